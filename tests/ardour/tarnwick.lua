-- Drives one step of an Ardour test in ardour7-lua on the dummy backend.
-- ardour_test.sh runs the steps of a concern in order, one Ardour process
-- each, and checks the saved project between them with check_state.py.
-- Facts for the checker go to <run folder>/<step>.facts as "key<TAB>value".
-- "FAIL: ..." lines fail the concern.
--
-- steps listing:    listing
-- steps startup:    startup
-- steps roundtrip:  rt-create rt-edit rt-reopen
-- steps automation: automation
-- steps transport:  tr-create transport
-- steps bypass:     bypass removal
-- steps dspload:    dsp-tarnwick dsp-synth
-- steps latency:    lat-create lat-open
-- steps oldproject: old-open

local format = os.getenv ("TARNWICK_ARDOUR_FORMAT")
local run = os.getenv ("TARNWICK_ARDOUR_RUN")
local step = os.getenv ("TARNWICK_ARDOUR_STEP")
-- The two load measurements are projects of their own.
local sessionDir = run .. (step:find ("^dsp%-") and ("/" .. step) or "/project")
local sessionName = "tarnwick"
local rate = 48000

local failures = 0
local function fail (text) print ("FAIL: " .. text); failures = failures + 1 end

local factsFile = assert (io.open (run .. "/" .. step .. ".facts", "w"))
local function fact (key, value) factsFile:write (key .. "\t" .. tostring (value) .. "\n") end

local function sleep (seconds) ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000)) end

--------------------------------------------------------------------------------
-- Finding and adding plug-ins

local pluginType = (format == "lv2") and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3

local function findPlugin (name, ptype)
    for p in ARDOUR.LuaAPI.list_plugins ():iter () do
        if p.name == name and p.type == ptype then return p end
    end
    return nil
end

-- A track is created together with its instrument: adding an instrument to an
-- existing track can deadlock Ardour 7.3's auto-connect thread.
local function newInstrumentTrack (info, name)
    local tl = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                       ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                       false, info, nil, nil, 1, name,
                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    for t in tl:iter () do return t end
    return nil
end

-- Ardour may still be discovering plug-ins when the project is open.
local function waitForPlugin (name, ptype)
    for _ = 1, 20 do
        local p = findPlugin (name, ptype)
        if p ~= nil then return p end
        sleep (0.5)
    end
    return nil
end

local function tarnwickInfo ()
    local p = waitForPlugin ("Tarnwick", pluginType)
    if p == nil then error ("NOT-LISTED: Ardour does not list Tarnwick (" .. format .. ")") end
    return p
end

local function firstTrack ()
    for t in Session:get_tracks ():iter () do return t end
    error ("the project has no track")
end

local function tarnwickInsert (track)
    local proc = (track or firstTrack ()):nth_plugin (0)
    if proc:isnil () then error ("the track holds no plug-in") end
    return proc:to_insert ()
end

--------------------------------------------------------------------------------
-- The plug-in's controls as Ardour sees them. VST3 parameters are plug-in
-- parameters; the LV2 build's parameters are LV2 properties (patch:Set).

-- Not among the Lua enums: the type right after PluginAutomation.
local propertyAutomation = ARDOUR.AutomationType.PluginPropertyAutomation or (ARDOUR.AutomationType.PluginAutomation + 1)

local function controlsOf (insert)
    local list = {}
    local auto = insert:to_automatable ()
    for p in auto:all_automatable_params ():iter () do
        if p:type () == ARDOUR.AutomationType.PluginAutomation then
            local ac = auto:automation_control (p, false)
            if not ac:isnil () then list[#list + 1] = { ac = ac, label = ac:desc ().label } end
        end
    end
    -- Ardour 7.3 does not list LV2 properties among the automatable
    -- parameters; they are found by their URID.
    for urid = 1, 2000 do
        local ac = auto:automation_control (Evoral.Parameter (propertyAutomation, 0, urid), false)
        if not ac:isnil () then list[#list + 1] = { ac = ac, label = ac:desc ().label } end
    end
    return list
end

-- Value texts (scale points) Ardour keeps for a plug-in's parameters, by
-- label. Only a plug-in parameter's descriptor can be read with them (VST3);
-- Ardour reads none for LV2 properties.
local function valueTexts (insert)
    local result = {}
    local plugin = insert:plugin (0)
    for i = 0, plugin:parameter_count () - 1 do
        local _, pd = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
        local points = {}
        for label, value in pairs (ARDOUR.LuaAPI.desc_scale_points (pd[2])) do
            points[#points + 1] = { label = label, value = value }
        end
        table.sort (points, function (a, b) return a.value < b.value end)
        local parts = {}
        for _, p in ipairs (points) do parts[#parts + 1] = p.label .. "=" .. string.format ("%.6g", p.value) end
        result[pd[2].label] = table.concat (parts, "|")
    end
    return result
end

local function writeControls (insert, prefix)
    local n = 0
    local texts = valueTexts (insert)
    for _, c in ipairs (controlsOf (insert)) do
        local d = c.ac:desc ()
        n = n + 1
        fact (prefix .. c.label, string.format ("%.6g\t%.6g\t%s\t%s\t%s\t%.6g\t%s",
              d.lower, d.upper, tostring (d.toggled), tostring (d.integer_step), tostring (d.enumeration),
              c.ac:get_value (), texts[c.label] or ""))
    end
    return n
end

local function controlNamed (insert, name)
    for _, c in ipairs (controlsOf (insert)) do
        if c.label == name then return c.ac end
    end
    error ("no control named " .. name)
end

--------------------------------------------------------------------------------
-- Sessions and transport

local function newSession ()
    AudioEngine:set_backend ("None (Dummy)", "", "")
    if create_session (sessionDir, sessionName, rate) == nil then error ("could not create the project") end
end

local function openSession ()
    AudioEngine:set_backend ("None (Dummy)", "", "")
    if load_session (sessionDir, sessionName) == nil then error ("could not open the project") end
end

local function save (snapshot)
    Session:save_state (snapshot or "", false, false, false, false, false)
end

local function roll (seconds)
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    sleep (seconds)
end

local function stop ()
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    sleep (0.5)
end

local function locate (seconds)
    Session:request_locate (math.floor (seconds * rate), false, ARDOUR.LocateTransportDisposition.RollIfAppropriate,
                            ARDOUR.TransportRequestSource.TRS_UI)
end

local function setTempo (bpm)
    local tm = Temporal.TempoMap.fetch_writable ()
    tm:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
    Temporal.TempoMap.update (tm)
end

--------------------------------------------------------------------------------
-- Steps

local steps = {}

steps["listing"] = function ()
    newSession ()
    local p = tarnwickInfo ()
    fact ("instrument", p:is_instrument ())
    fact ("category", p.category)
    local presets = p:get_presets ()
    local n = 0
    if not presets:empty () then
        for pset in presets:iter () do
            n = n + 1
            fact ("preset", "[" .. pset.label .. "]")
        end
    end
    fact ("presets", n)
    local t = newInstrumentTrack (p, "Voyager")
    local insert = tarnwickInsert (t)
    fact ("is-instrument-insert", insert:is_instrument ())
    fact ("controls", writeControls (insert, "control:"))
    save ()
end

steps["startup"] = function ()
    newSession ()
    newInstrumentTrack (tarnwickInfo (), "Voyager")
    -- The host writes its defaults into a fresh instance; the start-up sound must win.
    roll (3.0)
    stop ()
    save ()
    writeControls (tarnwickInsert (), "host:")
end

steps["rt-create"] = function ()
    newSession ()
    newInstrumentTrack (tarnwickInfo (), "Voyager")
    sleep (1.0)
    save ()
end

-- One control of every kind, set by the host: a knob to a value, the others
-- to a position (a switch, a two-way switch and an EDIT setting).
local edits = {
    { name = "Filter Cutoff", value = 0.25 },
    { name = "Mixer Osc 1 On", position = 0, positions = 2 },
    { name = "Osc 2 Octave", position = -2, positions = 6 },        -- second-last
    { name = "EDIT Key Priority", position = -1, positions = 4 },   -- last
}

-- The host values of a stepped control's positions: the LV2 build's range is
-- the positions themselves, the VST3 build's the normalised range.
local function positionsOf (ac, count)
    local d = ac:desc ()
    local points = {}
    for i = 0, count - 1 do
        points[#points + 1] = (d.upper > 1) and (d.lower + i) or (d.lower + (d.upper - d.lower) * i / (count - 1))
    end
    return points
end

local function setPosition (ac, position, count)
    local points = positionsOf (ac, count)
    local index = position >= 0 and position + 1 or #points + 1 + position
    ac:set_value (points[index], PBD.GroupControlDisposition.NoGroup)
    return index - 1, points[index]
end

steps["rt-edit"] = function ()
    openSession ()
    local insert = tarnwickInsert ()
    for _, e in ipairs (edits) do
        local ok, ac = pcall (controlNamed, insert, e.name)
        if not ok then
            fail ("no control named " .. e.name)
        elseif e.value ~= nil then
            ac:set_value (e.value, PBD.GroupControlDisposition.NoGroup)
            fact ("set:" .. e.name, string.format ("%.6g", e.value))
        else
            local index, value = setPosition (ac, e.position, e.positions)
            fact ("set:" .. e.name, string.format ("%.6g", value))
            fact ("index:" .. e.name, index)
        end
    end
    roll (1.0)
    stop ()
    save ()
    writeControls (insert, "host:")
end

steps["rt-reopen"] = function ()
    openSession ()
    roll (1.0)
    stop ()
    writeControls (tarnwickInsert (), "host:")
    save ()
    save ("again")
end

steps["automation"] = function ()
    newSession ()
    local insert = tarnwickInsert (newInstrumentTrack (tarnwickInfo (), "Voyager"))
    local knob = controlNamed (insert, "Filter Cutoff")
    local switch = controlNamed (insert, "Osc 2 Octave")
    local function at (seconds) return Temporal.timepos_t (math.floor (seconds * rate)) end

    -- A curve on the knob (rising for a second, then held) and steps on the switch.
    local kl = knob:alist ()
    kl:clear_list ()
    for i = 0, 10 do kl:add (at (i / 10), 0.1 + 0.07 * i, false, true) end
    kl:add (at (30), 0.8, false, true)
    local sl = switch:alist ()
    sl:clear_list ()
    local points = positionsOf (switch, 6)
    for i = 1, #points do
        sl:add (at ((i - 1) * 0.2), points[i], false, true)
        sl:add (at ((i - 1) * 0.2 + 0.19), points[i], false, true)
    end
    sl:add (at (30), points[#points], false, true)
    knob:set_automation_state (ARDOUR.AutoState.Play)
    switch:set_automation_state (ARDOUR.AutoState.Play)
    fact ("knob-end", 0.8)
    fact ("switch-index-end", #points - 1)

    locate (0)
    sleep (0.5)
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    for i = 1, 12 do
        sleep (0.2)
        fact ("knob-while-rolling", string.format ("%.3f", knob:get_value ()))
    end
    stop ()
    save ()
end

-- The loop range (a second from 2 s) is put into the saved project by the
-- checker: Ardour's Lua API cannot mark a range as the loop.
steps["tr-create"] = function ()
    newSession ()
    newInstrumentTrack (tarnwickInfo (), "Voyager")
    sleep (1.0)
    save ()
    save ("before")
end

steps["transport"] = function ()
    openSession ()
    local loop = Session:locations ():auto_loop_location ()
    if loop == nil then error ("the project has no loop range") end
    roll (1.0)
    locate (10.0)            -- while rolling
    sleep (1.0)
    locate (0.5)
    sleep (0.5)
    Session:request_play_loop (true, true)
    sleep (0.3)
    local outside = 0
    for i = 1, 30 do         -- three times round the one-second loop
        sleep (0.1)
        local t = Session:transport_sample () / rate
        if t < 1.95 or t > 3.05 then outside = outside + 1 end
    end
    if outside > 2 then fail ("the transport left the loop range while looping") end
    Session:request_play_loop (false, false)
    setTempo (90)            -- while playing
    sleep (0.7)
    setTempo (174)
    sleep (0.7)
    stop ()
    if not Session:transport_stopped () then fail ("the transport did not stop") end
    save ()
end

local function exportRange (from, to)
    local e = Session:simple_export ()
    e:set_name ("range")
    e:set_folder (run .. "/export")
    e:set_range (math.floor (from * rate), math.floor (to * rate))
    e:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348")   -- "WAV @ session-rate"
    if not e:check_outputs () then fail ("the export has no outputs") end
    if not e:run_export () then fail ("the export did not finish") end
    -- The exporter must go before the project closes.
    e = nil
    collectgarbage ()
end

steps["bypass"] = function ()
    newSession ()
    local info = tarnwickInfo ()
    local first = newInstrumentTrack (info, "Voyager")
    newInstrumentTrack (info, "Removed")
    sleep (1.0)
    save ("before")
    local insert = tarnwickInsert (first)
    roll (0.5)
    insert:deactivate ()     -- bypass while playing
    sleep (0.7)
    insert:activate ()
    sleep (0.5)
    stop ()
    exportRange (1.0, 3.0)   -- offline
    save ()
end

-- A project of its own: Ardour 7.3 itself crashes removing an instrument
-- after an export in the same run (its bundled synth too).
steps["removal"] = function ()
    openSession ()
    roll (0.5)
    local second = Session:route_by_name ("Removed")
    second:remove_processor (second:nth_plugin (0), nil, true)   -- removal while playing
    sleep (0.7)
    stop ()
    save ()
end

-- The latency Ardour takes from the plug-in (samples). An LV2 plug-in reports
-- it on its latency port as it runs, so the transport rolls first.
local function latencyFacts (insert)
    roll (1.0)
    stop ()
    fact ("active", insert:active ())
    fact ("plugin-latency", insert:signal_latency ())
    fact ("track-latency", firstTrack ():signal_latency ())
end

-- A project whose state holds a measured round trip (the checker puts it in
-- after lat-create), opened: Ardour must report it as Tarnwick's latency.
steps["lat-create"] = function ()
    newSession ()
    newInstrumentTrack (tarnwickInfo (), "Voyager")
    sleep (1.0)
    save ()
end

steps["lat-open"] = function ()
    openSession ()
    latencyFacts (tarnwickInsert ())
    save ()
end

-- A project saved by the version before the audio return (checked in under
-- projects/), opened and saved as another snapshot: the checker compares the
-- two.
steps["old-open"] = function ()
    openSession ()
    local insert = tarnwickInsert ()
    latencyFacts (insert)
    writeControls (insert, "host:")
    save ("opened")
end

-- Sixteen instrument tracks playing; the median DSP load over a few seconds.
local function dspLoad (findInfo, label)
    newSession ()
    local info = findInfo ()   -- Ardour lists plug-ins only once a project is open
    for i = 1, 16 do
        -- One track per call: many instrument tracks in one call can crash Ardour 7.3.
        if newInstrumentTrack (info, label .. " " .. i) == nil then error ("could not add track " .. i) end
    end
    roll (1.0)
    local loads = {}
    for i = 1, 40 do
        sleep (0.1)
        loads[#loads + 1] = AudioEngine:get_dsp_load ()
    end
    stop ()
    table.sort (loads)
    fact ("dsp-median", string.format ("%.4f", loads[#loads // 2 + 1]))
end

steps["dsp-tarnwick"] = function () dspLoad (tarnwickInfo, "Voyager") end
steps["dsp-synth"] = function ()
    dspLoad (function ()
        local synth = waitForPlugin ("ACE Reasonable Synth", ARDOUR.PluginType.LV2)
        if synth == nil then error ("NOT-LISTED: Ardour's bundled synth is missing") end
        return synth
    end, "Synth")
end

--------------------------------------------------------------------------------

local ok, err = pcall (steps[step])
if not ok then fail (tostring (err)) end
factsFile:close ()
if Session then close_session () end
print ("TARNWICK-LUA-DONE " .. step .. " failures=" .. failures)

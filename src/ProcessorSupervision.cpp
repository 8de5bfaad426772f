// Link supervision: the start-up step, the port check with reconnection, the
// read time-out, the periodic link check, and the status and warning texts the
// editor shows. Everything here runs on the message thread, from the 10 ms
// timer or from the editor.

#include "PluginProcessor.h"
#include "StatusText.h"

namespace
{
using Msg = VoyagerProcessor::Msg;

constexpr double infoMs = 4000.0;      // information
constexpr double problemMs = 8000.0;   // problems the user has to act on

struct StatusEntry
{
    Msg message;
    const char* text;   // "{}" marks where a detail goes
    double lifetimeMs;
};

// Every status message the processor sets, in one place.
// clang-format off
constexpr StatusEntry statusTable[] = {
    { Msg::reading,           "Reading the Voyager's current sound...", infoMs },
    { Msg::autoSendOff,       "AUTO-SEND is off - press SEND ALL to put this sound on the Voyager", problemMs },
    { Msg::asking,            "Asking the Voyager for its current sound...", infoMs },
    { Msg::noOutput,          "No MIDI output chosen - press MASTER to pick the Voyager's port", problemMs },
    { Msg::sentAll,           "Sent the whole panel to the Voyager", infoMs },
    { Msg::readFrom,          "Read from the Voyager: {}", infoMs },
    { Msg::noAnswer,          "No answer from the Voyager - check the MIDI ports, SysEx ID and SysEx enable (MASTER)", problemMs },
    { Msg::linkLost,          "The Voyager stopped answering. Turn one of its knobs: if the screen follows, the cable into the "
                              "Voyager's MIDI IN is out. If nothing moves, check the cable from its MIDI OUT.", problemMs },
    { Msg::foundCable,        "Found it: the cable into the Voyager's MIDI IN is unplugged", problemMs },
    { Msg::answeringAgain,    "The Voyager is answering again", problemMs },
    { Msg::outputReconnected, "Output reconnected: {}", problemMs },
    { Msg::notInLibrary,      "{} is not in the library - scan this bank first", problemMs },
    { Msg::presetLoaded,      "{}  {}{}", infoMs },                              // key, name, knobs-only note
    { Msg::libraryEmpty,      "The library is empty - press the display to open PRESETS", problemMs },
    { Msg::scanNeedsPorts,    "Scanning needs both MIDI ports - press MASTER", problemMs },
    { Msg::scanComplete,      "Scan complete - {} presets{}{}", problemMs },     // count, saved note, misses note
    { Msg::scanGaveUp,        "The Voyager isn't answering - check MIDI ports, SysEx ID and that SysEx is enabled on the synth", problemMs },
    { Msg::scanStopped,       "Scan stopped - {} presets in the library", problemMs },
    { Msg::searchNeedsScanStopped, "FIND VOYAGER waits for the scan - stop the scan first", problemMs },
    { Msg::searchCancelled,   "FIND VOYAGER cancelled - the ports are as they were", infoMs },
    { Msg::foundVoyager,      "Found the Voyager: out {}, in {}, SysEx ID {}", problemMs },
    { Msg::noPortsToSearch,   "FIND VOYAGER found no MIDI ports - plug in the MIDI interface, then try again", problemMs },
    { Msg::notFoundSilent,    "The Voyager did not answer on any port. Still to check: both MIDI cables (interface MIDI OUT > "
                              "Voyager MIDI IN, Voyager MIDI OUT > interface MIDI IN), the Voyager switched on, MIDI In and "
                              "MIDI Out on, SysEx receive on", problemMs },
    { Msg::notFoundHeard,     "MIDI arrives on {} but the Voyager did not answer. Still to check: the cable from the "
                              "interface MIDI OUT to the Voyager's MIDI IN, MIDI In on, SysEx receive on", problemMs },
    { Msg::channelTaken,      "MIDI channel {} taken from the Voyager", infoMs },
    { Msg::channelNotMoved,   "No knob moved on the Voyager - set the MIDI channel by hand", problemMs },
    { Msg::sentOverSynthChange, "Sent the whole panel to the Voyager - its sound had changed while it was out of "
                              "reach: UNDO brings the Voyager's version back", problemMs },
    { Msg::testAsking,        "Testing the connection: asked the Voyager for its sound with SysEx ID {} (your sound stays as it is)...", problemMs },
    { Msg::testAnswered,      "Both cables work: the Voyager answered in {} ms (ID {}, channel {})", problemMs },
    { Msg::testSlow,          "Both cables work, but the Voyager took {} ms to answer (ID {}, channel {}) - the cable check waits only "
                              "{} ms: is a MIDI merger or a busy interface in between?", problemMs },
    { Msg::testOtherId,       "Both cables work, but the Voyager answers to SysEx ID {}, not ID {} - choose ID {} under SysEx device ID "
                              "(or set ID {} on the Voyager)", problemMs },
    { Msg::testOtherChannel,  "Both cables work: the Voyager answered in {} ms (ID {}), but it sends on MIDI channel {}, not {} - "
                              "set MIDI channel {}", problemMs },
    { Msg::testOnlyFromSynth, "Only the cable from the Voyager works: MIDI arrives from it, but it did not answer with any SysEx ID. "
                              "Check the cable from the interface MIDI OUT to the Voyager's MIDI IN, MIDI In on, SysEx receive on", problemMs },
    { Msg::testNothing,       "No answer from the Voyager with any SysEx ID, and nothing arrives from it. Check both cables (interface "
                              "MIDI OUT > Voyager MIDI IN, Voyager MIDI OUT > interface MIDI IN), that it is on, MIDI In and Out on, "
                              "SysEx receive on. Turn a knob on it during the test: if that arrives, the cable into its MIDI IN is the one", problemMs },
    { Msg::testNeedsInput,    "No MIDI input chosen - TEST CONNECTION needs the port the Voyager's MIDI OUT is cabled to (MASTER)", problemMs },
    { Msg::testWaits,         "TEST CONNECTION waits until the scan or FIND VOYAGER has ended", problemMs },
    { Msg::measuring,         "Measuring the round trip: test notes on the Voyager...", problemMs },
    { Msg::measureCancelled,  "MEASURE cancelled - your sound is back on the Voyager", infoMs },
    { Msg::measureWaits,      "MEASURE waits until the scan or FIND VOYAGER has ended, and for real-time playback", problemMs },
    { Msg::offlineReturn,     "The Voyager cannot play faster than real time: Tarnwick's output stays silent while the "
                              "host renders offline - bounce in real time to record it", problemMs },
};
// clang-format on

const StatusEntry& entryFor (Msg message)
{
    for (const auto& e : statusTable)
        if (e.message == message)
            return e;
    jassertfalse;
    return statusTable[0];
}

// The warnings, in capitals: the current connection problem.
namespace warn
{
constexpr const char* pickOutput = "PICK THE PORT TO THE VOYAGER'S MIDI IN - PRESS MASTER";
constexpr const char* outputGone = "OUTPUT NOT CONNECTED: ";
constexpr const char* pickInput = "PICK THE VOYAGER'S MIDI OUT IN MASTER";
constexpr const char* inputGone = "INPUT NOT CONNECTED: ";
constexpr const char* foreignChannel = "VOYAGER IS SENDING ON CH {} - SET MIDI CHANNEL {} IN MASTER";
constexpr const char* nothingArriving = "NOTHING ARRIVING FROM THE VOYAGER - CHECK CABLES, SYSEX ID, SYSEX ON";
constexpr const char* cableOut = "CABLE OUT: INTERFACE MIDI OUT > VOYAGER MIDI IN";
constexpr const char* noAnswer = "NO ANSWER - TURN A KNOB ON THE VOYAGER TO FIND WHICH CABLE";
}

juce::String chosenPort (const juce::String& name, const juce::String& id)
{
    return (name.isNotEmpty() ? name : id).toUpperCase();
}
}

//==============================================================================
juce::String VoyagerProcessor::statusText (Msg message, const juce::StringArray& details)
{
    return fillIn (entryFor (message).text, details);
}

void VoyagerProcessor::showStatus (Msg message, const juce::StringArray& details)
{
    // message thread
    setStatus (statusText (message, details), entryFor (message).lifetimeMs);
}

juce::String VoyagerProcessor::warning() const
{
    // message thread (the editor's tick)
    if (settings.outPort.isEmpty() && settings.outName.isEmpty())
        return warn::pickOutput;
    if (! hasOutput())
        return warn::outputGone + chosenPort (settings.outName, settings.outPort);
    if (settings.inPort.isEmpty() && settings.inName.isEmpty())
        return warn::pickInput;
    if (! hasInput())
        return warn::inputGone + chosenPort (settings.inName, settings.inPort);

    const int foreign = link.foreignChannel.load();
    if (foreign > 0 && readUnanswered && foreign != settings.channel + 1)
        return fillIn (warn::foreignChannel, { juce::String (foreign), juce::String (foreign) });

    if (! linkWatch.isLost())
        return readUnanswered ? warn::nothingArriving : "";
    return linkWatch.cableFound() ? warn::cableOut : warn::noAnswer;
}

VoyagerProcessor::WarningInputs VoyagerProcessor::warningInputs() const
{
    // message thread (the editor's tick): nothing allocated
    WarningInputs in;
    in.outPort = settings.outPort;
    in.outName = settings.outName;
    in.inPort = settings.inPort;
    in.inName = settings.inName;
    in.outOpen = hasOutput();
    in.inOpen = hasInput();
    in.readUnanswered = readUnanswered;
    in.linkLost = linkWatch.isLost();
    in.cableFound = linkWatch.cableFound();
    in.foreignChannel = link.foreignChannel.load();
    in.channel = settings.channel;
    return in;
}

//==============================================================================
// Timer steps (message thread).

void VoyagerProcessor::startupStep (double t)
{
    if (started || t - createdMs <= 1500.0)
        return;
    started = true;
    if (! hasOutput())
        return;   // the port check takes over when a port turns up

    if (restoredBeforeStart)
    {
        if (settings.autoSend)
            sendAll();
        else
            showStatus (Msg::autoSendOff);
        return;
    }
    readFromVoyager();
    showStatus (Msg::reading);
}

void VoyagerProcessor::portCheckStep (double t)
{
    if (t <= nextPortCheck)
        return;
    nextPortCheck = t + 2000.0;
    checkPorts();
}

void VoyagerProcessor::readTimeoutStep (double t)
{
    if (linkWatch.soundBeforeSendingOverdue (t))
        sendAll();   // the synth did not say what it holds: the plug-in's sound goes out all the same

    if (readDeadline > 0 && readDeadline < t)
    {
        readDeadline = 0;
        readUnanswered = true;
        showStatus (Msg::noAnswer);
    }
}

void VoyagerProcessor::linkCheckStep (double t)
{
    if (! settings.linkCheck || ! started || ! hasOutput() || ! hasInput())
    {
        linkWatch.pause();
        return;
    }

    // Requests wait while the synth is busy answering something else, and while
    // the queue is long enough that an answer could not come in time.
    const bool maySend = ! scan.isRunning() && readDeadline == 0 && ! linkTest.isRunning() && link.queuedCount.load() < 64;
    // clang-format off
    switch (linkWatch.step (t, maySend))
    {
        case LinkSupervision::Step::sendRequest: link.sendSysEx (voy::makeDumpRequest (settings.deviceId)); break;
        case LinkSupervision::Step::lostNow:     showStatus (Msg::linkLost); break;
        case LinkSupervision::Step::none:        break;
    }
    // clang-format on
}

//==============================================================================
void VoyagerProcessor::checkPorts()
{
    // message thread: every 2 s from the timer, and from the MASTER page's RESCAN
    if (hasOutput())
    {
        juce::String id, name;
        {
            const juce::ScopedLock sl (link.outLock);
            id = link.outId;
            name = link.outName;
        }
        if (findDevice (midiDevices.outputDevices(), id, name).identifier.isEmpty())
            link.closeOutput();
    }

    if (hasInput())
        if (findDevice (midiDevices.inputDevices(), link.inId, link.inName).identifier.isEmpty())
            link.closeInput();

    if (! hasOutput() && (settings.outPort.isNotEmpty() || settings.outName.isNotEmpty()))
    {
        if (link.openOutput (settings.outPort, settings.outName))
        {
            juce::String name;
            {
                const juce::ScopedLock sl (link.outLock);
                name = link.outName;
            }
            showStatus (Msg::outputReconnected, { name });
            // Note-offs the track sent while the output was gone never reached
            // the synth: whatever it still holds from before is ended, also on
            // channels the plug-in left meanwhile (a note ends where it began).
            const auto channels = link.takeNoteChannels() | (1u << juce::jlimit (0, 15, settings.channel.load()));
            for (int ch = 0; ch < 16; ++ch)
                if ((channels & (1u << ch)) != 0)
                    link.sendRaw (juce::MidiMessage::allNotesOff (ch + 1));
            if (started)
                portsBecameReady (PortsReady::cameBack);
        }
    }

    if (! hasInput() && (settings.inPort.isNotEmpty() || settings.inName.isNotEmpty()))
        if (link.openInput (settings.inPort, settings.inName) && started && ! soundChosen)
            portsBecameReady (PortsReady::cameBack);
}

void VoyagerProcessor::rescanPorts()
{
    // message thread
    nextPortCheck = 0;
    checkPorts();
}

void VoyagerProcessor::allNotesOff()
{
    // message thread. Notes a held pedal sustains would drone on after their
    // note-offs: the pedal comes up too, on the channel it went down on; a
    // note that went out on an earlier channel gets its note-off there.
    // Controller 64 is also the synth's Release switch, so it is sent only
    // when the track pressed the pedal: otherwise it would change the sound.
    const int ch = juce::jlimit (0, 15, settings.channel.load());
    if (const int pedal = pedalChannel.exchange (0); pedal > 0)
        link.sendRaw (juce::MidiMessage::controllerEvent (pedal, 64, 0));
    link.sendRaw (juce::MidiMessage::allNotesOff (ch + 1));
    for (int n = 0; n < 128; ++n)
        if (const int held = heldNotes[(size_t) n].exchange (0); held > 0 && held != ch + 1)
            link.sendRaw (juce::MidiMessage::noteOff (held, n, (juce::uint8) 0));
    for (int n = 0; n < 128; ++n)
        link.sendRaw (juce::MidiMessage (0x80 + ch, n, 0));
}

void VoyagerProcessor::portsBecameReady (PortsReady why)
{
    // message thread
    if (! hasOutput())
        return;

    if (soundChosen)
    {
        // The synth gets the plug-in's sound; the pause lets a freshly powered
        // interface settle before a long dump goes out.
        if (settings.autoSend)
            runLater (1500, [this, why] { askBeforeSendingBack (why == PortsReady::cameBack); });
        return;
    }
    // A sound chosen meanwhile (a restored project, an edit) is not replaced.
    if (hasInput())
        runLater (300, [this] {
            if (! soundChosen)
                readFromVoyager();
        });
}

//==============================================================================
// TEST CONNECTION (message thread)

void VoyagerProcessor::testConnection()
{
    if (scan.isRunning() || portFinder.isRunning())
    {
        showStatus (Msg::testWaits);
        return;
    }
    if (! hasOutput())
    {
        showStatus (Msg::noOutput);
        return;
    }
    if (! hasInput())
    {
        showStatus (Msg::testNeedsInput);
        return;
    }
    // An answer the link check still awaits would be taken for the test's.
    restartLinkCheck();
    link.foreignChannel = 0;
    linkTest.start (settings.deviceId, now());
    link.sendSysEx (voy::makeDumpRequest (settings.deviceId));
    showStatus (Msg::testAsking, { juce::String (settings.deviceId + 1) });
}

void VoyagerProcessor::connectionTestStep (double t)
{
    switch (linkTest.step (t))
    {
        case ConnectionTest::Step::askOtherIds:
            for (int id = 0; id < ConnectionTest::kNumDeviceIds; ++id)
                if (id != linkTest.configuredDeviceId())
                    link.sendSysEx (voy::makeDumpRequest (id));
            break;
        case ConnectionTest::Step::finished: reportConnectionTest(); break;
        case ConnectionTest::Step::none: break;
    }
}

// A dump while the test waits: the test's answer, checked but never applied.
// True when nothing else waits for it; a read or scan asked meanwhile takes
// it as well.
bool VoyagerProcessor::takeTestAnswer (const juce::MidiMessage& message)
{
    if (! linkTest.isRunning())
        return false;
    const int id = voy::replyDeviceId (message.getRawData(), (size_t) message.getRawDataSize());
    const double t = now();
    if (id < 0 || ! linkTest.takeAnswer (id, t))
        return false;
    reportConnectionTest();
    if (readDeadline > 0 || scan.isRunning())
        return false;
    lastReplyMs = t;
    PanelDump synthSound {};
    if (voy::dumpFromReply (message, synthSound))
        noteLinkAnswer (t, synthSound);
    return true;
}

void VoyagerProcessor::reportConnectionTest()
{
    using Finding = ConnectionTest::Finding;
    const auto ms = juce::String (juce::roundToInt (linkTest.roundTripMs()));
    const auto id = juce::String (linkTest.answeredDeviceId() + 1);
    const auto channel = juce::String (settings.channel + 1);
    const int heardChannel = link.foreignChannel.load();
    switch (linkTest.finding())
    {
        case Finding::answered:
            if (heardChannel > 0 && heardChannel != settings.channel + 1)
                showStatus (Msg::testOtherChannel, { ms, id, juce::String (heardChannel), channel, juce::String (heardChannel) });
            else if (linkTest.roundTripMs() > linkWatch.timeout)
                showStatus (Msg::testSlow, { ms, id, channel, juce::String (juce::roundToInt (linkWatch.timeout)) });
            else
                showStatus (Msg::testAnswered, { ms, id, channel });
            break;
        case Finding::otherId:
            showStatus (Msg::testOtherId, { id, juce::String (linkTest.configuredDeviceId() + 1), id, juce::String (linkTest.configuredDeviceId() + 1) });
            break;
        case Finding::onlyFromSynth: showStatus (Msg::testOnlyFromSynth); break;
        case Finding::nothing: showStatus (Msg::testNothing); break;
        case Finding::none: break;
    }
}

//==============================================================================
// Sending the sound back after the link returns (message thread).

void VoyagerProcessor::askBeforeSendingBack (bool synthHadOurSound)
{
    if (! hasInput())
    {
        sendAll();   // nothing could tell what the synth holds now
        return;
    }
    link.sendSysEx (voy::makeDumpRequest (settings.deviceId));
    linkWatch.awaitSoundBeforeSending (now() + 2500.0, synthHadOurSound);
}

// What it was last sent, compared in the dump's own resolution; a knob a row
// is playing holds a step, not a change.
bool VoyagerProcessor::synthChangedSinceSent (const PanelDump& synthSound) const
{
    for (int i = 0; i < numControls; ++i)
    {
        if (seqValue[(size_t) i].load() >= 0)
            continue;
        const auto& c = voy::controls()[(size_t) i];
        PanelDump sent = synthSound;
        voy::writeValue (sent, c, sentValue[(size_t) i].load());
        if (voy::readValue (sent, c) != voy::readValue (synthSound, c))
            return true;
    }
    return false;
}

// The plug-in's sound goes back on the synth: it is the one the user sees and
// saves. A change made on the synth while it was out of reach is not lost
// silently: it becomes the undo step just before the plug-in's sound.
void VoyagerProcessor::sendBackOver (const PanelDump& synthSound, bool synthHadOurSound)
{
    syncDumpFromParams();
    // A change the plug-in already took (a knob heard on the way back) leaves
    // nothing to keep apart.
    const auto theirs = withOwnSequencedKnobs (synthSound);
    bool differs = false;
    for (const auto& c : voy::controls())
        differs = differs || voy::readValue (theirs, c) != voy::readValue (dump, c);
    const bool changed = differs && synthHadOurSound && synthChangedSinceSent (synthSound);
    if (changed)
    {
        history.commit (dump, abSlots.active);   // an edit not yet recorded keeps its own step
        history.commit (theirs, abSlots.active);
        history.commit (dump, abSlots.active);
        soundEdited = false;
    }
    // called off when the synth picks a program meanwhile: that is its sound now
    runLaterForThisSound (500, [this, changed] {
        sendAll();
        // after sendAll's own report, which it queues first
        if (changed && hasOutput() && ! soundHeld())
            runLater (250, [this] { showStatus (Msg::sentOverSynthChange); });
    });
}

#!/usr/bin/env python3
"""Checks what an Ardour test step left behind: the plug-in's own state in the
saved project (LV2: the state file in the project folder; VST3: the chunk in
the project file) and the facts the Lua driver wrote.

Usage: check_state.py <lv2|vst3> <concern> <run folder> <step>
Prints "FAIL: ..." and exits 1 on a fault; "INFO: ..." lines are figures."""

import base64
import json
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

FORMAT, CONCERN, RUN, STEP = sys.argv[1:5]
PROJECT = os.path.join(RUN, "project")
FAILURES = []

KNOB_MAX = 16383
DUMP_HEADER = 5
MAGIC = 0x21324356          # the framework's binary wrapping of XML
JUCE_B64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def fail(text):
    FAILURES.append(text)
    print("FAIL: " + text)


def info(text):
    print("INFO: " + text)


# ---- the framework's own base64 ("<size>.<chars>", bits least significant first)

def juce_b64_decode(text):
    size_text, _, chars = text.strip().partition(".")
    size = int(size_text)
    out = bytearray(size)
    bit = 0
    for ch in chars:
        v = JUCE_B64.index(ch)
        for j in range(6):
            if bit // 8 < size and (v >> j) & 1:
                out[bit // 8] |= 1 << (bit % 8)
            bit += 1
    return bytes(out)


def juce_b64_encode(data):
    chars = []
    total = (len(data) * 8 + 5) // 6
    for i in range(total):
        v = 0
        for j in range(6):
            b = i * 6 + j
            if b // 8 < len(data) and (data[b // 8] >> (b % 8)) & 1:
                v |= 1 << j
        chars.append(JUCE_B64[v])
    return "%d.%s" % (len(data), "".join(chars))


# ---- the plug-in's XML inside a state blob

def xml_span(blob):
    at = blob.find(struct.pack("<I", MAGIC))
    if at < 0:
        return None
    size = struct.unpack("<I", blob[at + 4:at + 8])[0]
    return at, at + 8 + size


def plugin_xml(blob):
    span = xml_span(blob)
    if span is None:
        return None
    text = blob[span[0] + 8:span[1]].rstrip(b"\0").decode("utf-8")
    return ET.fromstring(text)


def replace_xml(blob, root):
    at, end = xml_span(blob)
    text = ET.tostring(root, encoding="utf-8") + b"\0"
    return blob[:at] + struct.pack("<II", MAGIC, len(text)) + text + blob[end:]


# ---- where each format keeps the state in the project

def snapshot_file(snapshot):
    return os.path.join(PROJECT, (snapshot or "tarnwick") + ".ardour")


def tarnwick_processors(snapshot=None):
    tree = ET.parse(snapshot_file(snapshot))
    procs = [p for p in tree.iter("Processor")
             if p.get("type") in ("lv2", "vst3") and p.get("name", "").startswith("Tarnwick")]
    return tree, procs


def lv2_state_file(proc):
    lv2 = proc.find("lv2")
    if lv2 is None or not lv2.get("state-dir"):
        return None
    return os.path.join(PROJECT, "plugins", proc.get("id"), lv2.get("state-dir"), "state.ttl")


LV2_STATE_RE = re.compile(r'((?:StateString|JucePluginLV2UriState)>?\s+)("""(.*?)"""|"(.*?)")', re.S)


def vst3_chunk_node(proc):
    for node in proc.iter():
        text = (node.text or "").strip()
        if len(text) < 16:
            continue
        try:
            blob = base64.b64decode(text, validate=True)
        except Exception:
            continue
        if xml_span(blob) is not None:
            return node, blob
    return None, None


def vst3_chunks(preset):
    """The chunks of a VST3 preset stream ("VST3", version, class id, list offset; a "List" at the end)."""
    list_at = struct.unpack("<q", preset[40:48])[0]
    count = struct.unpack("<i", preset[list_at + 4:list_at + 8])[0]
    chunks = []
    for k in range(count):
        e = list_at + 8 + 20 * k
        cid = preset[e:e + 4]
        off, size = struct.unpack("<qq", preset[e + 4:e + 20])
        chunks.append((cid, preset[off:off + size]))
    return chunks


def with_component(preset, component):
    """The preset with its component ("Comp") chunk replaced; offsets rebuilt."""
    chunks = [(cid, component if cid == b"Comp" else data) for cid, data in vst3_chunks(preset)]
    out = bytearray(preset[:40]) + b"\0" * 8
    entries = []
    for cid, data in chunks:
        entries.append((cid, len(out), len(data)))
        out += data
    list_at = len(out)
    out += b"List" + struct.pack("<i", len(entries))
    for cid, off, size in entries:
        out += cid + struct.pack("<qq", off, size)
    out[40:48] = struct.pack("<q", list_at)
    return bytes(out)


def read_blob(proc):
    if FORMAT == "lv2":
        path = lv2_state_file(proc)
        if path is None or not os.path.exists(path):
            return None
        m = LV2_STATE_RE.search(open(path, encoding="utf-8").read())
        return juce_b64_decode(m.group(3) or m.group(4)) if m else None
    _, preset = vst3_chunk_node(proc)
    if preset is None:
        return None
    return dict(vst3_chunks(preset)).get(b"Comp")


def write_blob(tree, proc, snapshot, blob):
    if FORMAT == "lv2":
        path = lv2_state_file(proc)
        text = open(path, encoding="utf-8").read()
        new = LV2_STATE_RE.sub(lambda m: m.group(1) + '"' + juce_b64_encode(blob) + '"', text, count=1)
        open(path, "w", encoding="utf-8").write(new)
    else:
        node, old = vst3_chunk_node(proc)
        node.text = base64.b64encode(with_component(old, blob)).decode("ascii")
        tree.write(snapshot_file(snapshot), encoding="UTF-8", xml_declaration=True)


def states(snapshot=None):
    """The plug-in XML of every Tarnwick instance in a snapshot, in project order."""
    _, procs = tarnwick_processors(snapshot)
    result = []
    for p in procs:
        blob = read_blob(p)
        result.append(plugin_xml(blob) if blob is not None else None)
    return result


def first_state(snapshot=None):
    found = states(snapshot)
    if not found or found[0] is None:
        fail("no Tarnwick state in the saved project (%s)" % (snapshot or "main snapshot"))
        return None
    return found[0]


# ---- what a state holds

def dump_of(state):
    return juce_b64_decode(state.get("dump"))


def name_of(dump):
    # 24 slots of 8 bits from bit 672; 7-bit data bytes, value bit 0 first
    def bit(b):
        return (dump[b // 7] >> (b % 7)) & 1
    chars = []
    for k in range(24):
        code = sum(bit(672 + 8 * k + j) << j for j in range(7))
        chars.append(" " if code < 32 or code == 127 else chr(code))
    return "".join(chars).rstrip()


def params_of(state):
    p = state.find("Params")
    return dict(p.attrib) if p is not None else {}


def rows_of(state):
    seq = state.find("Sequencer")
    return [dict(r.attrib) for r in seq] if seq is not None else []


def summary(state):
    return {"dump": dump_of(state).hex(), "params": params_of(state), "rows": rows_of(state)}


# ---- facts from the Lua driver and the panel's own table

def facts(step=None):
    result = {}
    path = os.path.join(RUN, (step or STEP) + ".facts")
    if os.path.exists(path):
        for line in open(path, encoding="utf-8"):
            key, _, value = line.rstrip("\n").partition("\t")
            result.setdefault(key, value)
            result.setdefault("all:" + key, []).append(value)
    return result


def panel_table():
    out = subprocess.run([os.environ["TARNWICK_PANEL_TABLE"]], capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        cid, name, kind, labels = line.split("\t")
        rows.append({"id": cid, "name": name, "kind": kind, "labels": labels.split("|") if labels else []})
    return rows


def factory(slot):
    path = os.path.join(os.environ["TARNWICK_SOURCE_DIR"], "resources", "factory_presets.json")
    entry = json.load(open(path, encoding="utf-8"))[slot]
    return bytes(entry["dump"][DUMP_HEADER:DUMP_HEADER + 143]), entry["name"]


def host_controls(f):
    """name -> (lower, upper, toggled, integer, enumeration, value, [(label, value)])"""
    result = {}
    for key, value in f.items():
        if key.startswith("all:") or ":" not in key:
            continue
        prefix, _, name = key.partition(":")
        if prefix not in ("control", "host"):
            continue
        lo, hi, tog, integer, enum, val, points = value.split("\t")
        pts = [(p.rpartition("=")[0], float(p.rpartition("=")[2])) for p in points.split("|")] if points else []
        result[name] = (float(lo), float(hi), tog == "true", integer == "true", enum == "true", float(val), pts)
    return result


# ---- the checks of each step

# Controls the plug-in formats add of their own accord (bypass, free-wheeling).
WRAPPER_CONTROLS = {"Bypass", "Enabled", "Free Wheeling"}


def check_listing():
    f = facts()
    if f.get("instrument") != "true" or f.get("is-instrument-insert") != "true":
        fail("Ardour does not list Tarnwick as an instrument")
    for label in f.get("all:preset", []):
        if label.strip("[]").strip() == "":
            fail("Ardour offers a preset without a name")
    host = {k: v for k, v in host_controls(f).items() if k not in WRAPPER_CONTROLS}
    table = panel_table()
    if len(host) != len(table):
        fail("Ardour shows %d controls, the panel has %d: %s" % (len(host), len(table), sorted(host)))
    without_texts = 0
    for c in table:
        h = host.get(c["name"])
        if h is None:
            fail("Ardour shows no control named %r" % c["name"])
            continue
        lo, hi, tog, integer, enum, _, points = h
        if c["kind"] == "knob":
            if tog or enum or integer or (lo, hi) != (0.0, 1.0):
                fail("%s: a knob, but Ardour shows it stepped or not over its whole range" % c["name"])
            continue
        positions = len(c["labels"])
        if c["kind"] == "toggle":
            if not tog and (lo, hi) != (0.0, 1.0):
                fail("%s: a two-way switch, but Ardour shows neither a toggle nor two positions" % c["name"])
        elif FORMAT == "lv2" and (lo, hi) != (0.0, float(positions - 1)):
            fail("%s: %d positions on the panel, Ardour's range is %g..%g" % (c["name"], positions, lo, hi))
        elif FORMAT == "vst3" and (lo, hi) != (0.0, 1.0):
            fail("%s: Ardour's range is %g..%g, not the whole normalised range" % (c["name"], lo, hi))
        if not points:
            without_texts += 1
        elif [p[0] for p in points] != c["labels"]:
            fail("%s: Ardour's value texts %s, the panel's positions %s" % (c["name"], [p[0] for p in points], c["labels"]))
    if without_texts:
        info("Ardour 7.3's Lua API gives no value texts for %d stepped %s controls; %s"
             % (without_texts, FORMAT.upper(),
                "the bundle's are checked instead" if FORMAT == "lv2" else "the host tests check the plug-in's"))
    if FORMAT == "lv2":
        check_lv2_value_texts(table)


def check_lv2_value_texts(table):
    # What an LV2 host reads as each switch's position labels: the bundle's scale points.
    ttl = open(os.path.join(RUN, "lv2", "Tarnwick.lv2", "dsp.ttl"), encoding="utf-8").read()
    for c in table:
        if c["kind"] == "knob":
            continue
        block = re.search(r"plug:%s\n(.*?) \.\n" % re.escape(c["id"]), ttl, re.S)
        labels = re.findall(r'rdfs:label "(.*?)" ;\n\t\trdf:value', block.group(1)) if block else []
        if labels != c["labels"]:
            fail("%s: the LV2 bundle's value texts %s, the panel's positions %s" % (c["name"], labels, c["labels"]))


def check_startup():
    state = first_state()
    if state is None:
        return
    expected, name = factory("A-001")
    got = dump_of(state)
    if got != expected:
        fail("the start-up sound (%r) is not held after the first seconds: the state holds %r"
             % (name, name_of(got)))
    else:
        info("%s holds the start-up sound %r" % (FORMAT, name))


ROWS = [
    {"target": "cutoff", "rate": "1", "on": "1", "smooth": "0",
     "steps": ",".join(str(round(k / 15.0, 4)) for k in range(16))},
    {"target": "osc2Oct", "rate": "2", "on": "1", "smooth": "1",
     "steps": ",".join("1" if k % 4 == 0 else "0" for k in range(16))},
    {"target": "resonance", "rate": "3", "on": "0", "smooth": "0",
     "steps": ",".join("0.5" for _ in range(16))},
]


def check_rt_create():
    # A whole sound with a name (a factory preset) and sequencer rows go into the
    # saved project as a restore brings them; the host then edits over them.
    tree, procs = tarnwick_processors()
    blob = read_blob(procs[0]) if procs else None
    if blob is None:
        fail("no Tarnwick state in the new project")
        return
    state = plugin_xml(blob)
    dump, _ = factory("B-001")
    state.set("dump", juce_b64_encode(dump))
    for old in state.findall("Params") + state.findall("Sequencer"):
        state.remove(old)
    seq = ET.SubElement(state, "Sequencer")
    for row in ROWS:
        ET.SubElement(seq, "Row", row)
    write_blob(tree, procs[0], None, replace_xml(blob, state))


def close(a, b, tol=0.02):
    return abs(float(a) - float(b)) <= tol


def check_rt_edit():
    state = first_state()
    if state is None:
        return
    _, name = factory("B-001")
    if name_of(dump_of(state)) != name:
        fail("the restored sound's name is %r, not %r" % (name_of(dump_of(state)), name))
    if [norm_row(r) for r in rows_of(state)] != [norm_row(r) for r in ROWS]:
        fail("the sequencer rows are not what was restored: %s" % rows_of(state))
    f = facts()
    params = params_of(state)
    table = {c["name"]: c for c in panel_table()}
    for key, value in f.items():
        if not key.startswith("set:") or key.startswith("all:"):
            continue
        cname = key[4:]
        c = table[cname]
        got = int(params.get(c["id"], "-1"))
        if c["kind"] == "knob":
            if not close(got / KNOB_MAX, value):
                fail("%s: set to %s by the host, the plug-in holds %d" % (cname, value, got))
        else:
            want = int(f.get("index:" + cname, "-1"))
            if got != want:
                fail("%s: set to position %d by the host, the plug-in holds %d" % (cname, want, got))


def norm_steps(text):
    return ",".join("%.4f" % float(s) for s in text.split(","))


def norm_row(r):
    return (r.get("target"), r.get("rate"), r.get("on"), r.get("smooth"), norm_steps(r.get("steps", "0")))


def check_rt_reopen():
    edited = json.load(open(os.path.join(RUN, "rt-edit.state.json")))
    reopened = first_state()
    again = first_state("again")
    if reopened is None or again is None:
        return
    s2, s3 = summary(reopened), summary(again)
    for what in ("dump", "params", "rows"):
        if s2[what] != edited[what]:
            fail("after reopening, the %s is not what was saved" % what)
        if s3[what] != s2[what]:
            fail("saving again changed the %s" % what)
    # Ardour's own view of the values the host set. Ardour 7.3 takes an LV2
    # plug-in's own reports of property values only for file paths, so its
    # controls for the LV2 build show 0 after a reopen (the README says so).
    f, fe = facts(), facts("rt-edit")
    host = host_controls(f)
    for key, value in fe.items():
        if key.startswith("set:") and not key.startswith("all:"):
            cname = key[4:]
            if cname in host and not close(host[cname][5], value):
                msg = "%s: Ardour shows %g after reopening, the host set %s" % (cname, host[cname][5], value)
                if FORMAT == "lv2":
                    info(msg + " (Ardour 7.3 does not read LV2 property values back)")
                else:
                    fail(msg)


def check_automation():
    state = first_state()
    if state is None:
        return
    f = facts()
    params = params_of(state)
    table = {c["name"]: c for c in panel_table()}
    knob, switch = table["Filter Cutoff"], table["Osc 2 Octave"]
    if not close(int(params[knob["id"]]) / KNOB_MAX, f["knob-end"], 0.03):
        fail("the knob did not follow its automation: the plug-in holds %s of %d, the curve ends at %s"
             % (params[knob["id"]], KNOB_MAX, f["knob-end"]))
    if int(params[switch["id"]]) != int(f["switch-index-end"]):
        fail("the switch did not follow its automation: the plug-in holds position %s, the steps end at %s"
             % (params[switch["id"]], f["switch-index-end"]))
    seen = f.get("all:knob-while-rolling", [])
    if len(set(seen)) < 3:
        fail("the knob's value did not move while the automation played: %s" % seen)


def check_unchanged():
    before, after = states("before"), states()
    if not before or before[0] is None or not after or after[0] is None:
        fail("no Tarnwick state to compare")
        return
    if summary(before[0]) != summary(after[0]):
        fail("the plug-in's state changed")


SUPERCLOCK = 282240000      # Ardour 7's time positions per second


def check_tr_create():
    # The loop range a musician would draw: one second from 2 s.
    path = snapshot_file(None)
    tree = ET.parse(path)
    locations = tree.getroot().find("Locations")
    ET.SubElement(locations, "Location", {
        "id": "990001", "name": "Loop", "start": "a%d" % (2 * SUPERCLOCK), "end": "a%d" % (3 * SUPERCLOCK),
        "flags": "IsAutoLoop,IsHidden", "locked": "0", "timestamp": "0", "cue": "0"})
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def check_transport():
    check_unchanged()


def check_bypass():
    check_unchanged()
    folder = os.path.join(RUN, "export")
    if not os.path.isdir(folder) or not any(n.endswith(".wav") for n in os.listdir(folder)):
        fail("the offline export wrote no file")


def check_removal():
    check_unchanged()
    if len(states()) != 1:
        fail("the removed instance is still in the project")


def check_dsp_synth():
    t = float(facts("dsp-tarnwick").get("dsp-median", "nan"))
    s = float(facts("dsp-synth").get("dsp-median", "nan"))
    ratio = t / s if s > 0 else float("nan")
    line = ("Ardour DSP load, 16 tracks, median: Tarnwick %s %.2f%%, Ardour's ACE Reasonable Synth %.2f%%, ratio %.2f"
            % (FORMAT.upper(), t, s, ratio))
    info(line)
    # A passing test's output is hidden; the test command prints this file.
    with open(os.path.join(os.path.dirname(RUN), "dsp-load-%s.txt" % FORMAT), "w", encoding="utf-8") as out:
        out.write(line + "\n")


ROUND_TRIP_MS = 12.5        # the measured figure the latency project holds
RATE = 48000


def check_lat_create():
    # What MEASURE leaves in the project: the round trip in the plug-in's state.
    tree, procs = tarnwick_processors()
    blob = read_blob(procs[0]) if procs else None
    if blob is None:
        fail("no Tarnwick state in the new project")
        return
    state = plugin_xml(blob)
    for old in state.findall("Return"):
        state.remove(old)
    ET.SubElement(state, "Return", {"roundTripMs": "%g" % ROUND_TRIP_MS})
    write_blob(tree, procs[0], None, replace_xml(blob, state))


def check_latency(f, want, what):
    if f.get("active") != "true":
        fail("Ardour did not run Tarnwick in %s" % what)
    got = int(float(f.get("plugin-latency", "-1")))
    track = int(float(f.get("track-latency", "-1")))
    if got != want:
        fail("%s: Ardour reports Tarnwick's latency as %d samples, not %d" % (what, got, want))
    elif track != want:
        fail("%s: Ardour takes Tarnwick's latency as %d samples, but its track's as %d" % (what, got, track))
    else:
        info("%s %s: Ardour reports Tarnwick's latency as %d samples (%.2f ms at %d Hz)"
             % (FORMAT, what, got, got * 1000.0 / RATE, RATE))


def check_lat_open():
    check_latency(facts(), round(ROUND_TRIP_MS * RATE / 1000.0), "the project with a measured round trip")
    state = first_state()
    if state is None:
        return
    ret = state.find("Return")
    if ret is None or float(ret.get("roundTripMs", "nan")) != ROUND_TRIP_MS:
        fail("saved again, the project lost its round trip: %s" % (None if ret is None else ret.attrib))


def host_values(snapshot):
    # Ardour's own record of the plug-in's controls in a snapshot, by name.
    _, procs = tarnwick_processors(snapshot)
    return {c.get("name"): c.get("value") for c in procs[0].iter("Controllable")} if procs else {}


def check_old_open():
    before, after = states(), states("opened")
    if not before or before[0] is None or not after or after[0] is None:
        fail("no Tarnwick state to compare in the older project")
        return
    s1, s2 = summary(before[0]), summary(after[0])
    for what in ("dump", "params", "rows"):
        if s1[what] != s2[what]:
            fail("the project saved by the previous version opened with another %s" % what)
    if after[0].find("Return") is not None:
        fail("the older project gained a round trip it never had")
    check_latency(facts(), 0, "the project saved by the previous version")
    h1, h2 = host_values(None), host_values("opened")
    changed = sorted(k for k in h1 if k in h2 and h1[k] != h2[k])
    if changed:
        fail("Ardour's values of these controls changed on opening: %s" % changed)
    info("%s: the previous version's project opened with its sound %r, %d parameters and %d of Ardour's control values unchanged"
         % (FORMAT, name_of(dump_of(after[0])), len(s2["params"]), len(h2)))


CHECKS = {
    "listing": check_listing,
    "startup": check_startup,
    "rt-create": check_rt_create,
    "rt-edit": check_rt_edit,
    "rt-reopen": check_rt_reopen,
    "automation": check_automation,
    "tr-create": check_tr_create,
    "transport": check_transport,
    "bypass": check_bypass,
    "removal": check_removal,
    "dsp-synth": check_dsp_synth,
    "lat-create": check_lat_create,
    "lat-open": check_lat_open,
    "old-open": check_old_open,
}

if STEP in CHECKS:
    try:
        CHECKS[STEP]()
    except Exception as e:  # a damaged or missing project is a failure with a reason
        fail("%s: %s: %s" % (STEP, type(e).__name__, e))
if STEP == "rt-edit" and not FAILURES:
    json.dump(summary(first_state()), open(os.path.join(RUN, "rt-edit.state.json"), "w"))
sys.exit(1 if FAILURES else 0)

// Persistence: the project state the host saves with its project, and the
// per-user settings file every new instance starts from. Message thread only.
//
// Project data and settings files may come from older versions, other
// machines or a damaged disk: every value read is brought into its range, and
// anything unusable leaves the current state as it is.

#include "PluginProcessor.h"
#include "UserFolder.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

namespace
{
constexpr const char* rootTag = "VoyagerRME";

const voy::Control& controlAt (int index) noexcept { return voy::controls()[(size_t) index]; }

// The first child with this tag, compared without regard to case.
const juce::XmlElement* childIgnoringCase (const juce::XmlElement& parent, const char* tag)
{
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

// A control value brought into the control's own domain.
int valueInDomain (const voy::Control& c, juce::int64 v)
{
    juce::int64 top = 1;
    // clang-format off
    switch (c.kind)
    {
        case voy::Kind::Knob:   top = voy::kKnobMax; break;
        case voy::Kind::Toggle: top = 1; break;
        case voy::Kind::Switch:
        case voy::Kind::Edit:
        default:                top = juce::jmax ((juce::int64) 0, (juce::int64) c.choices.size() - 1); break;
    }
    // clang-format on
    return (int) juce::jlimit ((juce::int64) 0, top, v);
}

int channelInRange (int channel) { return juce::jlimit (0, 15, channel); }
int deviceIdInRange (int id) { return juce::jlimit (0, 127, id); }

// A note delay outside what the MASTER page offers (or not a number at all)
// would hold timed output back indefinitely.
float noteDelayInRange (double ms)
{
    return std::isfinite (ms) ? (float) juce::jlimit (-50.0, 100.0, ms) : 0.0f;
}

juce::String stepsText (const VoyagerProcessor::SeqRow& row)
{
    juce::StringArray steps;
    for (const auto& s : row.steps)
        steps.add (juce::String ((double) s.load(), 4));
    return steps.joinIntoString (",");
}

float stepFromText (const juce::String& token)
{
    const double v = token.getDoubleValue();
    return std::isfinite (v) ? (float) juce::jlimit (0.0, 1.0, v) : 0.0f;
}

void writeSequencer (juce::XmlElement& root, const std::array<VoyagerProcessor::SeqRow, VoyagerProcessor::numSeqRows>& rows)
{
    auto* seq = root.createNewChildElement ("Sequencer");
    for (const auto& row : rows)
    {
        auto* r = seq->createNewChildElement ("Row");
        const int target = row.target.load();
        r->setAttribute ("target", juce::isPositiveAndBelow (target, VoyagerProcessor::numControls)
                                       ? juce::String (controlAt (target).id)
                                       : juce::String());
        r->setAttribute ("rate", row.rate.load());
        r->setAttribute ("on", row.on.load() ? "1" : "0");
        r->setAttribute ("smooth", row.smooth.load() ? "1" : "0");
        r->setAttribute ("steps", stepsText (row));
    }
}

// The settings file's keys with the values they would be saved with, in the
// file's order.
juce::NamedValueSet settingsValues (const VoyagerProcessor::Settings& s)
{
    juce::NamedValueSet v;
    v.set ("outPort", s.outPort);
    v.set ("inPort", s.inPort);
    v.set ("outName", s.outName);
    v.set ("inName", s.inName);
    v.set ("autoSend", (bool) s.autoSend);
    v.set ("linkCheck", (bool) s.linkCheck);
    v.set ("channel", (int) s.channel);
    v.set ("deviceId", (int) s.deviceId);
    v.set ("recordHardware", (bool) s.recordHardware);
    v.set ("followPC", (bool) s.followPC);
    v.set ("autoSendEdits", (bool) s.autoSendEdits);
    v.set ("noteDelayMs", (double) s.noteDelayMs);
    return v;
}
}

//==============================================================================
// The XML inside project data in the framework's binary wrapping (a magic
// number, the text's length, the text). Unlike the framework's own reader it
// refuses text its XML parser would read past the end of or never finish
// (isReadableXml).
std::unique_ptr<juce::XmlElement> xmlFromState (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;   // what copyXmlToBinary writes
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};

    const auto stated = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    auto length = (size_t) juce::jmin ((juce::int64) sizeInBytes - 8, stated);
    length = (size_t) (std::find (text, text + length, '\0') - text);
    if (length == 0 || ! isReadableXml (text, length))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
}

// A settings file the XML parser would read past the end of or never finish
// (isReadableXml) is moved aside — kept, not deleted — and the defaults apply.
// True when that happened.
static bool setAsideIfUnreadable (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes) || bytes.isEmpty())
        return false;
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    const bool utf16 = bytes.getSize() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
    if (utf16 || isReadableXml (b, bytes.getSize()))
        return false;
    return file.moveFileTo (file.withFileExtension ("damaged.xml"));
}

std::unique_ptr<juce::PropertiesFile> openProps()
{
    // message thread. JUCE parses the file as the object is made: the editor
    // and a save open it again later, when another process may have left it
    // damaged, so each opening checks it first.
    const auto options = settingsFileOptions();
    setAsideIfUnreadable (options.getDefaultFile());
    return std::make_unique<juce::PropertiesFile> (options);
}

juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "settings";
    o.filenameSuffix = ".xml";
#if JUCE_LINUX || JUCE_BSD
    // JUCE puts a Linux settings folder straight into the home folder; keep it
    // in ~/.config/Tarnwick beside the preset library, where users look for it.
    o.folderName = ".config/Tarnwick";
#else
    o.folderName = "Tarnwick";
#endif
    // A tool with a folder of its own (an absolute folder name replaces the user's place).
    if (const auto own = userFolder::redirected(); own != juce::File())
        o.folderName = own.getFullPathName();
    o.osxLibrarySubFolder = "Application Support";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = 3000;
    return o;
}

void VoyagerProcessor::loadGlobalSettings()
{
    // message thread: at construction
    const auto file = settingsFileOptions().getDefaultFile();
    if (setAsideIfUnreadable (file))
        setStatus ("The settings file was damaged - defaults are used; it was kept as "
                       + file.withFileExtension ("damaged.xml").getFullPathName(),
                   8000);
    const auto props = openProps();
    settings = readSettings (*props);
    settingsBaseline = settingsValues (settings);
    // A new instance starts with the round trip last measured through its port.
    roundTripFigure = rememberedRoundTrip (*props, settings.outPort);
    reportLatency();
}

VoyagerProcessor::Settings VoyagerProcessor::readSettings (const juce::PropertySet& props)
{
    Settings s;
    s.outPort = props.getValue ("outPort");
    s.inPort = props.getValue ("inPort");
    s.outName = props.getValue ("outName");
    s.inName = props.getValue ("inName");
    s.autoSend = props.getBoolValue ("autoSend", true);
    s.linkCheck = props.getBoolValue ("linkCheck", true);
    s.recordHardware = props.getBoolValue ("recordHardware", true);
    s.followPC = props.getBoolValue ("followPC", true);
    s.autoSendEdits = props.getBoolValue ("autoSendEdits", true);
    // An edited file could name channel 17: status bytes would then address
    // another message type altogether.
    s.channel = channelInRange (props.getIntValue ("channel", 0));
    s.deviceId = deviceIdInRange (props.getIntValue ("deviceId", 0));
    s.noteDelayMs = noteDelayInRange (props.getDoubleValue ("noteDelayMs", 0.0));
    return s;
}

void VoyagerProcessor::saveGlobalSettings()
{
    // message thread: after every change on the MASTER and EDIT pages. Only
    // the keys whose values the user changed are written: a restored
    // project's ports, channel and ID belong to that project, and keys this
    // instance did not change keep what other instances saved.
    const auto values = settingsValues (settings);
    const auto props = openProps();
    for (const auto& value : values)
        if (! settingsBaseline.contains (value.name) || settingsBaseline[value.name] != value.value)
            props->setValue (value.name.toString(), value.value);
    props->saveIfNeeded();   // a failure leaves the defaults for the next instance; nothing to tell
    settingsBaseline = values;
}

void VoyagerProcessor::setOutputPort (const juce::String& id, const juce::String& name)
{
    // message thread. A port picked by hand while FIND VOYAGER runs is the
    // user's answer: the search ends and takes nothing over it.
    if (portFinder.cancel())
        holdSearchAnswers();
    const auto was = link.outputState();
    const bool sameSynth = was.open && was.id == id;
    settings.outPort = id;
    settings.outName = name;
    if (link.openOutput (id, name))
        portsBecameReady (sameSynth ? PortsReady::cameBack : PortsReady::chosen);
    saveGlobalSettings();
}

void VoyagerProcessor::setInputPort (const juce::String& id, const juce::String& name)
{
    // message thread; as setOutputPort, the search ends.
    if (portFinder.cancel())
        holdSearchAnswers();
    settings.inPort = id;
    settings.inName = name;
    readUnanswered = false;
    if (link.openInput (id, name) && ! soundChosen)
        portsBecameReady (PortsReady::chosen);
    saveGlobalSettings();
}

void VoyagerProcessor::setChannel (int channel)
{
    // message thread
    settings.channel = juce::jlimit (0, 15, channel);
    link.channel = settings.channel + 1;
    // The wrong-channel warning was about the old channel.
    link.foreignChannel = 0;
    readUnanswered = false;
    saveGlobalSettings();
}

void VoyagerProcessor::setDeviceId (int id)
{
    // message thread
    settings.deviceId = juce::jlimit (0, 127, id);
    saveGlobalSettings();
}

void VoyagerProcessor::setRecordHardware (bool on)
{
    // message thread
    settings.recordHardware = on;
    saveGlobalSettings();
}

void VoyagerProcessor::setNoteDelay (float ms)
{
    // message thread
    settings.noteDelayMs = juce::jlimit (-50.0f, 100.0f, ms);
    saveGlobalSettings();
}

void VoyagerProcessor::setFollowProgramChanges (bool on)
{
    // message thread
    settings.followPC = on;
    saveGlobalSettings();
}

void VoyagerProcessor::setAutoSend (bool on)
{
    // message thread
    settings.autoSend = on;
    saveGlobalSettings();
}

void VoyagerProcessor::setLinkCheck (bool on)
{
    // message thread: a check switched off forgets what it found, so no
    // warning stays from it.
    settings.linkCheck = on;
    if (! on)
        linkWatch.reset();
    saveGlobalSettings();
}

void VoyagerProcessor::setAutoSendEdits (bool on)
{
    // message thread
    settings.autoSendEdits = on;
    saveGlobalSettings();
}

//==============================================================================
// The step sequencer's rows: written here, read by the audio thread each block.

void VoyagerProcessor::setSeqTarget (int row, int controlIndex)
{
    // message thread
    if (! juce::isPositiveAndBelow (row, numSeqRows))
        return;
    seqRows[(size_t) row].target.store (controlIndex);
    rowsChanged();
}

void VoyagerProcessor::setSeqStep (int row, int step, float value)
{
    // message thread
    if (! juce::isPositiveAndBelow (row, numSeqRows) || ! juce::isPositiveAndBelow (step, numSeqSteps))
        return;
    seqRows[(size_t) row].steps[(size_t) step].store (juce::jlimit (0.0f, 1.0f, value));
    rowsChanged();
}

void VoyagerProcessor::setSeqRate (int row, int rate)
{
    // message thread
    if (! juce::isPositiveAndBelow (row, numSeqRows))
        return;
    seqRows[(size_t) row].rate.store (juce::jlimit (0, 3, rate));
    rowsChanged();
}

void VoyagerProcessor::setSeqSmooth (int row, bool on)
{
    // message thread
    if (! juce::isPositiveAndBelow (row, numSeqRows))
        return;
    seqRows[(size_t) row].smooth.store (on);
    rowsChanged();
}

void VoyagerProcessor::setSeqOn (int row, bool on)
{
    // message thread
    if (! juce::isPositiveAndBelow (row, numSeqRows))
        return;
    seqRows[(size_t) row].on.store (on);
    rowsChanged();
}

void VoyagerProcessor::rowsChanged()
{
    // message thread: the rows are saved with the project, so the host must
    // know the project changed.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
// A project as read from its data, before anything of it is applied: reading
// may fail at any point and then nothing has changed.
struct SavedProject
{
    std::optional<PanelDump> dump;   // empty: none, or damaged
    bool dumpDamaged = false;
    std::array<std::optional<int>, VoyagerProcessor::numControls> values;
    int bank = 0, program = -1;

    struct Row
    {
        int target = -1, rate = 2;
        bool on = true, smooth = false;
        std::array<float, VoyagerProcessor::numSeqSteps> steps {};
    };
    std::vector<Row> rows;   // at most one per sequencer row

    juce::String outPort, outName, inPort, inName;
    std::optional<int> channel, deviceId;

    std::array<std::optional<PanelDump>, 2> abSlots;   // A and B; empty: none, or damaged
    int abActive = 0;

    std::optional<double> roundTripMs;   // the measured round trip; empty: none saved
};

namespace
{
constexpr const char* damagedDumpText =
    "This project's stored sound was damaged - only its control values were restored";
constexpr const char* damagedProjectText = "This project's data could not be read - nothing was changed";
constexpr const char* portsMissingText = "This project's MIDI ports were not found here ({}) - the current ports are kept";
constexpr const char* stateNotSavedText = "The project state could not be saved - please save again";

// The "dump" attribute as the framework writes 143 bytes: "143.", then 191
// characters of its own alphabet. Checked before decoding: the decoder takes
// the count as given (a damaged "-1." asks for all memory) and fills what its
// body does not cover with zero bytes.
bool isWholeDumpText (const juce::String& text)
{
    static const juce::String alphabet (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
    const juce::String head = juce::String ((int) std::tuple_size_v<PanelDump>) + ".";
    constexpr int bodyLength = ((int) std::tuple_size_v<PanelDump> * 8 + 5) / 6;
    return text.length() == head.length() + bodyLength && text.startsWith (head)
        && text.substring (head.length()).containsOnly (alphabet);
}

std::optional<PanelDump> dumpFrom (const juce::XmlElement& root, bool& damaged, const char* attribute = "dump")
{
    if (! root.hasAttribute (attribute))
        return {};
    const auto text = root.getStringAttribute (attribute);
    juce::MemoryBlock bytes;
    damaged = ! isWholeDumpText (text) || ! bytes.fromBase64Encoding (text) || bytes.getSize() != sizeof (PanelDump);
    if (damaged)
        return {};

    // Only data bytes: a byte with its top bit set would break the dump on the wire.
    PanelDump dump {};
    for (size_t k = 0; k < dump.size(); ++k)
        dump[k] = (uint8_t) (bytes[k] & 0x7F);
    return dump;
}

SavedProject::Row rowFrom (const juce::XmlElement& e)
{
    SavedProject::Row row;
    const auto targetId = e.getStringAttribute ("target");
    row.target = targetId.isEmpty() ? -1 : voy::indexOf (targetId);
    row.rate = juce::jlimit (0, 3, e.getIntAttribute ("rate", 2));
    row.on = e.getBoolAttribute ("on", true);
    row.smooth = e.getBoolAttribute ("smooth", false);

    juce::StringArray tokens;
    tokens.addTokens (e.getStringAttribute ("steps"), ",", "");
    for (int k = 0; k < VoyagerProcessor::numSeqSteps; ++k)
        row.steps[(size_t) k] = k < tokens.size() ? stepFromText (tokens[k]) : 0.0f;
    return row;
}

SavedProject projectFrom (const juce::XmlElement& root)
{
    SavedProject p;
    p.dump = dumpFrom (root, p.dumpDamaged);
    if (const auto* ab = root.getChildByName ("AbSlots"))
    {
        bool slotDamaged = false;   // a damaged slot is left empty: the sound itself is the project's dump
        p.abSlots[0] = dumpFrom (*ab, slotDamaged, "A");
        p.abSlots[1] = dumpFrom (*ab, slotDamaged, "B");
        p.abActive = ab->getIntAttribute ("active", 0) == 1 ? 1 : 0;
    }
    if (const auto* values = childIgnoringCase (root, "Params"))
        for (int i = 0; i < VoyagerProcessor::numControls; ++i)
            if (const juce::String id (controlAt (i).id); values->hasAttribute (id))
                p.values[(size_t) i] = valueInDomain (controlAt (i), values->getStringAttribute (id).getLargeIntValue());

    p.bank = juce::jlimit (0, voy::kNumBanks - 1, root.getIntAttribute ("bank", 0));
    p.program = juce::jlimit (-1, voy::kNumPrograms - 1, root.getIntAttribute ("program", -1));
    if (const auto* seq = childIgnoringCase (root, "Sequencer"))
        for (const auto* e : seq->getChildIterator())
            if (p.rows.size() < (size_t) VoyagerProcessor::numSeqRows)
                p.rows.push_back (rowFrom (*e));

    p.outPort = root.getStringAttribute ("outPort");
    p.outName = root.getStringAttribute ("outName");
    p.inPort = root.getStringAttribute ("inPort");
    p.inName = root.getStringAttribute ("inName");
    if (root.hasAttribute ("channel"))
        p.channel = channelInRange (root.getIntAttribute ("channel"));
    if (root.hasAttribute ("deviceId"))
        p.deviceId = deviceIdInRange (root.getIntAttribute ("deviceId"));
    // Older versions neither write nor read this child; a damaged figure is none.
    if (const auto* ret = root.getChildByName ("Return"))
        if (const double ms = ret->getDoubleAttribute ("roundTripMs", -1.0); std::isfinite (ms) && ms >= 0.0 && ms <= 1000.0)
            p.roundTripMs = ms;
    return p;
}

void storeRow (const SavedProject::Row& from, VoyagerProcessor::SeqRow& row)
{
    // message thread; the audio thread reads the rows' single words meanwhile
    row.target.store (from.target);
    row.rate.store (from.rate);
    row.on.store (from.on);
    row.smooth.store (from.smooth);
    for (size_t k = 0; k < row.steps.size(); ++k)
        row.steps[k].store (from.steps[k]);
}

}

//==============================================================================
void VoyagerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // message thread (the host's). Nothing may leave this call: on a failure
    // the host keeps what it had.
    try
    {
        juce::MemoryBlock written;
        writeState (written);
        destData.swapWith (written);
    }
    catch (...)
    {
        setStatus (stateNotSavedText, 8000);
    }
}

void VoyagerProcessor::writeState (juce::MemoryBlock& destData)
{
    // message thread
    syncDumpFromParams();

    juce::XmlElement root (rootTag);
    root.setAttribute ("version", "1");
    root.setAttribute ("dump", juce::MemoryBlock (dump.data(), dump.size()).toBase64Encoding());
    root.setAttribute ("bank", bank);
    root.setAttribute ("program", program);
    root.setAttribute ("outPort", settings.outPort);
    root.setAttribute ("inPort", settings.inPort);
    root.setAttribute ("outName", settings.outName);
    root.setAttribute ("inName", settings.inName);
    root.setAttribute ("channel", settings.channel);
    root.setAttribute ("deviceId", settings.deviceId);

    auto* values = root.createNewChildElement ("Params");
    for (int i = 0; i < numControls; ++i)
        values->setAttribute (juce::String (controlAt (i).id), quantized (i));

    writeSequencer (root, seqRows);
    writeAbSlots (root);
    if (roundTripFigure > 0.0)
        root.createNewChildElement ("Return")->setAttribute ("roundTripMs", roundTripFigure);
    copyXmlToBinary (root, destData);
}

void VoyagerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // message thread (the host's). The project is read whole before any of it
    // is applied, so damaged data changes nothing; nothing may leave this call.
    SavedProject project;
    try
    {
        if (data == nullptr)
            return;
        const auto xml = xmlFromState (data, sizeInBytes);
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
            return;   // foreign or damaged: the instance keeps what it has
        project = projectFrom (*xml);
    }
    catch (...)
    {
        setStatus (damagedProjectText, 8000);
        return;
    }

    try
    {
        applyProject (project);
    }
    catch (...)
    {
        setStatus (damagedProjectText, 8000);
    }
}

void VoyagerProcessor::applyProject (const SavedProject& project)
{
    // message thread
    applySound (project);
    bank = project.bank;
    program = project.program;
    takeOriginFromLabel();
    for (size_t r = 0; r < project.rows.size(); ++r)
        storeRow (project.rows[r], seqRows[r]);
    const auto missingPorts = applyPorts (project);

    if (project.channel.has_value())
        settings.channel = *project.channel;
    if (project.deviceId.has_value())
        settings.deviceId = *project.deviceId;
    link.channel = settings.channel + 1;
    soundChosen = true;
    cancelPendingRead();   // the synth's answer must not replace the project's sound
    // The project's choices are this instance's, not the user's: a later save
    // writes only what the user changes.
    settingsBaseline = settingsValues (settings);

    if (project.dumpDamaged)
        setStatus (damagedDumpText, 8000);
    if (missingPorts.isNotEmpty())
        setStatus (juce::String (portsMissingText).replace ("{}", missingPorts), 8000);
    restoreAbSlots (project.abSlots, project.abActive);
    // The project's own figure, or none: a project never measured (or saved
    // before the return existed) keeps the timing it was made with. The
    // figure remembered for the port is for new instances only.
    if (const double figure = project.roundTripMs.value_or (0.0); figure != roundTripFigure)
        setRoundTrip (figure);

    if (! started)
        restoredBeforeStart = true;   // the start-up step sends it instead of reading the synth
    else if (settings.autoSend)
        runLater (300, [this] { sendAll(); });
}

void VoyagerProcessor::applySound (const SavedProject& project)
{
    // message thread: the dump first, then the saved control values over it
    applyDump (project.dump.value_or (dump), false);

    const juce::SpinLock::ScopedLockType lock (dumpLock);
    for (int i = 0; i < numControls; ++i)
    {
        if (const auto& value = project.values[(size_t) i])
        {
            params[(size_t) i]->setValue (normalisedFor (i, *value));
            sentValue[(size_t) i].store (*value);
        }
    }
}

juce::String VoyagerProcessor::applyPorts (const SavedProject& project)
{
    // message thread. A port the project names opens only when this machine
    // has it: another studio's port names must not close the user's working
    // ports. Returns the names of the ports not found.
    juce::StringArray missing;
    if (project.outPort.isNotEmpty() || project.outName.isNotEmpty())
    {
        if (findDevice (midiDevices.outputDevices(), project.outPort, project.outName).identifier.isEmpty())
        {
            missing.add (project.outName.isNotEmpty() ? project.outName : project.outPort);
        }
        else
        {
            settings.outPort = project.outPort;
            settings.outName = project.outName;
            bool same = false;
            {
                const juce::ScopedLock sl (link.outLock);
                same = link.outId == project.outPort;
            }
            if (! (same && hasOutput()))
                link.openOutput (project.outPort, project.outName);
        }
    }

    if (project.inPort.isNotEmpty() || project.inName.isNotEmpty())
    {
        if (findDevice (midiDevices.inputDevices(), project.inPort, project.inName).identifier.isEmpty())
        {
            missing.add (project.inName.isNotEmpty() ? project.inName : project.inPort);
        }
        else
        {
            settings.inPort = project.inPort;
            settings.inName = project.inName;
            if (! (hasInput() && link.inId == project.inPort))
                link.openInput (project.inPort, project.inName);
        }
    }
    return missing.joinIntoString (", ");
}

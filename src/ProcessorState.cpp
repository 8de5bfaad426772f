// Persistence: the project state the host saves with its project, and the
// per-user settings file every new instance starts from. Message thread only.
//
// Project data and settings files may come from older versions, other
// machines or a damaged disk: every value read is brought into its range, and
// anything unusable leaves the current state as it is.

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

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
    switch (c.kind)
    {
        case voy::Kind::Knob:   top = voy::kKnobMax; break;
        case voy::Kind::Toggle: top = 1; break;
        case voy::Kind::Switch:
        case voy::Kind::Edit:
        default:                top = juce::jmax ((juce::int64) 0, (juce::int64) c.choices.size() - 1); break;
    }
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
                                       ? juce::String (controlAt (target).id) : juce::String());
        r->setAttribute ("rate", row.rate.load());
        r->setAttribute ("on", row.on.load() ? "1" : "0");
        r->setAttribute ("smooth", row.smooth.load() ? "1" : "0");
        r->setAttribute ("steps", stepsText (row));
    }
}

void readRow (const juce::XmlElement& e, VoyagerProcessor::SeqRow& row)
{
    const auto targetId = e.getStringAttribute ("target");
    row.target.store (targetId.isEmpty() ? -1 : voy::indexOf (targetId));
    row.rate.store (juce::jlimit (0, 3, e.getIntAttribute ("rate", 2)));
    row.on.store (e.getBoolAttribute ("on", true));
    row.smooth.store (e.getBoolAttribute ("smooth", false));

    juce::StringArray tokens;
    tokens.addTokens (e.getStringAttribute ("steps"), ",", "");
    for (int k = 0; k < VoyagerProcessor::numSeqSteps; ++k)
        row.steps[(size_t) k].store (k < tokens.size() ? stepFromText (tokens[k]) : 0.0f);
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
    // message thread
    return std::make_unique<juce::PropertiesFile> (settingsFileOptions());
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
                   + file.withFileExtension ("damaged.xml").getFullPathName(), 8000);
    settings = readSettings (*openProps());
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
    // message thread: after every change on the MASTER and EDIT pages
    const auto props = openProps();
    props->setValue ("outPort", settings.outPort);
    props->setValue ("inPort", settings.inPort);
    props->setValue ("outName", settings.outName);
    props->setValue ("inName", settings.inName);
    props->setValue ("autoSend", settings.autoSend);
    props->setValue ("linkCheck", settings.linkCheck);
    props->setValue ("channel", settings.channel);
    props->setValue ("deviceId", settings.deviceId);
    props->setValue ("recordHardware", settings.recordHardware);
    props->setValue ("followPC", settings.followPC);
    props->setValue ("autoSendEdits", settings.autoSendEdits);
    props->setValue ("noteDelayMs", (double) settings.noteDelayMs);
    props->saveIfNeeded();   // a failure leaves the defaults for the next instance; nothing to tell
}

void VoyagerProcessor::setOutputPort (const juce::String& id, const juce::String& name)
{
    // message thread
    settings.outPort = id;
    settings.outName = name;
    if (link.openOutput (id, name))
        portsBecameReady();
    saveGlobalSettings();
}

void VoyagerProcessor::setInputPort (const juce::String& id, const juce::String& name)
{
    // message thread
    settings.inPort = id;
    settings.inName = name;
    readUnanswered = false;
    if (link.openInput (id, name) && ! soundChosen)
        portsBecameReady();
    saveGlobalSettings();
}

//==============================================================================
void VoyagerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // message thread (the host's)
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
    copyXmlToBinary (root, destData);
}

void VoyagerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // message thread (the host's)
    if (data == nullptr)
        return;
    const auto xml = xmlFromState (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
        return;   // foreign or damaged: the instance keeps what it has

    restoreSound (*xml);
    bank = juce::jlimit (0, voy::kNumBanks - 1, xml->getIntAttribute ("bank", 0));
    program = juce::jlimit (-1, voy::kNumPrograms - 1, xml->getIntAttribute ("program", -1));
    if (const auto* seq = childIgnoringCase (*xml, "Sequencer"))
        restoreSequencer (*seq);
    restorePorts (*xml);

    settings.channel = channelInRange (xml->getIntAttribute ("channel", settings.channel));
    settings.deviceId = deviceIdInRange (xml->getIntAttribute ("deviceId", settings.deviceId));
    link.channel = settings.channel + 1;
    soundChosen = true;
    restoreAbSlots (*xml);

    if (! started)
        restoredBeforeStart = true;   // the start-up step sends it instead of reading the synth
    else if (settings.autoSend)
        runLater (300, [this] { sendAll(); });
}

void VoyagerProcessor::restoreSound (const juce::XmlElement& root)
{
    // message thread: the dump first, then the saved control values over it
    PanelDump restored = dump;
    juce::MemoryBlock bytes;
    if (root.hasAttribute ("dump") && bytes.fromBase64Encoding (root.getStringAttribute ("dump"))
        && bytes.getSize() == restored.size())
    {
        // Only data bytes: a byte with its top bit set would break the dump on the wire.
        for (size_t k = 0; k < restored.size(); ++k)
            restored[k] = (uint8_t) (bytes[k] & 0x7F);
    }
    applyDump (restored, false);

    const auto* values = childIgnoringCase (root, "Params");
    if (values == nullptr)
        return;

    const juce::SpinLock::ScopedLockType lock (dumpLock);
    for (int i = 0; i < numControls; ++i)
    {
        const auto& c = controlAt (i);
        const juce::String id (c.id);
        if (! values->hasAttribute (id))
            continue;
        const int value = valueInDomain (c, values->getStringAttribute (id).getLargeIntValue());
        params[(size_t) i]->setValue (normalisedFor (i, value));
        sentValue[(size_t) i].store (value);
    }
}

void VoyagerProcessor::restoreSequencer (const juce::XmlElement& seq)
{
    // message thread; the audio thread reads the rows' single words meanwhile
    size_t r = 0;
    for (const auto* e : seq.getChildIterator())
    {
        if (r >= seqRows.size())
            break;
        readRow (*e, seqRows[r++]);
    }
}

void VoyagerProcessor::restorePorts (const juce::XmlElement& root)
{
    // message thread. A project's ports do not become the user's default
    // ports: the settings file is not written.
    const auto outPort = root.getStringAttribute ("outPort");
    const auto outName = root.getStringAttribute ("outName");
    if (outPort.isNotEmpty() || outName.isNotEmpty())
    {
        settings.outPort = outPort;
        settings.outName = outName;
        bool same = false;
        {
            const juce::ScopedLock sl (link.outLock);
            same = link.outId == outPort;
        }
        if (! (same && hasOutput()))
            link.openOutput (outPort, outName);
    }

    const auto inPort = root.getStringAttribute ("inPort");
    const auto inName = root.getStringAttribute ("inName");
    if (inPort.isNotEmpty() || inName.isNotEmpty())
    {
        settings.inPort = inPort;
        settings.inName = inName;
        if (! (hasInput() && link.inId == inPort))
            link.openInput (inPort, inName);
    }
}

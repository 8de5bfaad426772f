/*
 * Reads .syx bytes into panel dumps plus counts of what was skipped, words the status line, and
 * writes dumps back. readFile limits the size before and during reading, then parse scans the
 * bytes. Outside a message an 0xF0 starts one. Inside, data bytes and 0xF7 are collected, realtime
 * bytes are skipped, and any other status byte cuts the message off. finish lets the synth model
 * sort each complete message into dumps or other messages. presetsFrom and build decode each dump,
 * and build re-encodes it with the chosen device ID. writeFile replaces the target through a
 * temporary file after keeping a backup.
 */
#include "SyxFile.h"
#include "StatusText.h"

#include "VoyagerModel.h"

namespace syx
{
namespace
{
// Bytes from kFirstRealtime up are MIDI realtime messages, which may appear anywhere in a stream.
constexpr uint8_t kStart = 0xF0, kEnd = 0xF7, kFirstRealtime = 0xF8;

// The status line's texts; each "{}" takes the next detail.
struct Texts
{
    const char* tooLarge = "{} is larger than 4 MB - not a .syx file of Voyager sounds";
    const char* unreadable = "{} could not be read";
    const char* notSysEx = "{} is not a SysEx (.syx) file";
    const char* noDumps = "{} holds no Voyager panel dumps";
    const char* summary = "Imported {} sounds from {}";
    const char* other = "{} other SysEx message{} skipped";
    const char* cutOff = "{} cut-off message{} skipped";
    const char* stray = "{} byte{} outside SysEx ignored";
    const char* notPlaced = "{} did not fit before the end of bank G";
};

// Built once, on the first call.
const Texts& texts()
{
    static const Texts instance;
    return instance;
}

// The second detail is a plural suffix: 1 gives "1 byte outside SysEx ignored", 3 gives "3 bytes
// outside SysEx ignored".
juce::String counted (const char* pattern, juce::int64 n)
{
    return fillIn (pattern, { juce::String (n), n == 1 ? "" : "s" });
}

void finish (Contents& out, const std::vector<uint8_t>& message)
{
    if (voy::isPanelDumpReply (message.data(), message.size()))
        out.dumps.push_back (message);
    else
        ++out.otherMessages;
}
}

Contents parse (const uint8_t* data, size_t size)
{
    Contents out;
    std::vector<uint8_t> message;
    bool inside = false;

    for (size_t i = 0; i < size; ++i)
    {
        const uint8_t b = data[i];
        if (inside)
        {
            if (b >= kFirstRealtime)
                continue;   // realtime bytes may sit inside SysEx on a live stream; not part of it
            if (b < 0x80 || b == kEnd)
            {
                message.push_back (b);
                if (b == kEnd)
                {
                    finish (out, message);
                    inside = false;
                }
                continue;
            }
            // The same byte then falls through to the outside branch: an 0xF0 starts a new message
            // at once, and any other byte counts as stray. Example: F0 01 F0 02 F7 gives one
            // cut-off and one complete message.
            ++out.cutOff;   // another status byte ends an unfinished message; it is read as outside
            inside = false;
        }

        if (b == kStart)
        {
            // Drops whatever an earlier message left behind.
            message.assign (1, b);
            inside = true;
        }
        else
            ++out.strayBytes;
    }
    // A message still open at the end of the data is counted but never finished.
    if (inside)
        ++out.cutOff;
    return out;
}

Reading readFile (const juce::File& file)
{
    // message thread
    Reading reading;
    const auto name = file.getFileName();
    // Checked before opening, so an oversized file is never read.
    if (file.getSize() > kMaxFileBytes)
    {
        reading.error = fillIn (texts().tooLarge, { name });
        return reading;
    }

    juce::MemoryBlock bytes;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
        {
            reading.error = fillIn (texts().unreadable, { name });
            return reading;
        }
        // A file that grew since its size was asked for is still read no further.
        in.readIntoMemoryBlock (bytes, kMaxFileBytes + 1);
    }
    // The read is capped one byte past the limit, so a larger result means the file grew past the
    // limit. It is refused rather than parsed in part.
    if ((juce::int64) bytes.getSize() > kMaxFileBytes)
    {
        reading.error = fillIn (texts().tooLarge, { name });
        return reading;
    }

    reading.contents = parse (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
    const auto& c = reading.contents;
    // No message at all, complete or cut off, means the file is not SysEx.
    if (c.dumps.empty() && c.otherMessages == 0 && c.cutOff == 0)
        reading.error = fillIn (texts().notSysEx, { name });
    else if (c.dumps.empty())
        reading.error = fillIn (texts().noDumps, { name });
    return reading;
}

std::vector<VoyagerPreset> presetsFrom (const Contents& contents)
{
    std::vector<VoyagerPreset> presets;
    presets.reserve (contents.dumps.size());
    for (auto& message : contents.dumps)
    {
        PanelDump sound {};
        // Each message already passed isPanelDumpReply in parse. The preset keeps the message as
        // found; its name and controller pairs come from the decoded sound.
        voy::dumpFromReply (message, sound);
        presets.push_back ({ voy::getName (sound), message, voy::ccPairsFromDump (sound) });
    }
    return presets;
}

juce::String importSummary (const juce::String& fileName, int placed, int notPlaced, const Contents& contents)
{
    juce::StringArray notes;
    if (contents.otherMessages > 0)
        notes.add (counted (texts().other, contents.otherMessages));
    if (contents.cutOff > 0)
        notes.add (counted (texts().cutOff, contents.cutOff));
    if (contents.strayBytes > 0)
        notes.add (counted (texts().stray, (juce::int64) contents.strayBytes));
    if (notPlaced > 0)
        notes.add (fillIn (texts().notPlaced, { juce::String (notPlaced) }));

    auto text = fillIn (texts().summary, { juce::String (placed), fileName });
    // Example: "Imported 37 sounds from bank.syx (2 other SysEx messages skipped, 1 cut-off
    // message skipped)".
    return notes.isEmpty() ? text : text + " (" + notes.joinIntoString (", ") + ")";
}

std::vector<uint8_t> build (const std::vector<std::vector<uint8_t>>& dumps, int deviceId)
{
    std::vector<uint8_t> bytes;
    bytes.reserve (dumps.size() * (size_t) voy::kDumpMessageSize);
    for (auto& message : dumps)
    {
        PanelDump sound {};
        // A message that does not decode is left out, so the output may hold fewer dumps than it
        // was given.
        if (! voy::dumpFromReply (message, sound))
            continue;
        const auto rebuilt = voy::makePanelDump (sound, deviceId);
        bytes.insert (bytes.end(), rebuilt.begin(), rebuilt.end());
    }
    return bytes;
}

bool writeFile (const juce::File& file, const std::vector<uint8_t>& bytes)
{
    // message thread
    if (! file.getParentDirectory().createDirectory())
        return false;
    // The extension is appended, so "bank.syx" is kept as "bank.syx.bak"; if the copy fails,
    // nothing is written.
    if (file.existsAsFile() && ! file.copyFileTo (file.withFileExtension (file.getFileExtension() + ".bak")))
        return false;

    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk() || ! out.write (bytes.data(), bytes.size()))
            return false;
        // The flush and the status check catch write errors before the target is replaced.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // Only here is the target replaced, so any earlier failure leaves the old file as it was.
    return temp.overwriteTargetFileWithTemporary();
}
}

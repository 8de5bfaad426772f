#include "PresetLibrary.h"

#include <cstring>
#include "VoyagerModel.h"

#include <BinaryData.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
struct Ids
{
    const juce::Identifier name { "name" }, cc { "cc" }, dump { "dump" };
};

const Ids& ids()
{
    static const Ids instance;
    return instance;
}

// "A-001" style: five characters, bank letter A..G, a hyphen; the number part
// is not checked, so files from older editors with odd numbering still load.
bool isLibraryKey (const juce::String& key)
{
    return key.length() == 5 && key[0] >= 'A' && key[0] <= 'G' && key[1] == '-';
}

// JSON numbers may be anything a file holds; doubles out of range would make
// the plain cast undefined.
int toInt (const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = value;
        if (! std::isfinite (d) || std::abs (d) >= 9.0e18)
            return 0;
        return (int) (juce::int64) d;
    }
    return (int) (juce::int64) value;
}

// JUCE's JSON parser recurses per nesting level and accumulates integer digits
// in a plain int64, so a hostile file could overflow the stack or the number.
// A library nests three levels and holds small integers: refuse anything far
// beyond that before parsing.
struct ParserGuard
{
    static constexpr int maxDepth = 64;
    static constexpr int maxIntegerDigits = 18;     // fits an int64
    static constexpr int maxExponentDigits = 9;     // fits an int

    static bool accepts (const char* text)
    {
        int depth = 0;
        char quote = 0;

        for (const char* p = text; *p != 0; ++p)
        {
            const char c = *p;

            if (quote != 0)
            {
                if (c == '\\' && p[1] != 0)
                    ++p;
                else if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '{' || c == '[')
            {
                if (++depth > maxDepth)
                    return false;
            }
            else if (c == '}' || c == ']')
                --depth;
            else if (c == '-' && ! (p > text && (p[-1] == 'e' || p[-1] == 'E')))
            {
                // After a minus (and blanks) the parser takes the next character
                // as the first digit whatever it is, even a quote, then reads
                // digits: the run counts from that character.
                const char* first = p + 1;
                while (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r')
                    ++first;
                if (*first == 0)
                    return false;   // it would take the end of the text as a digit and read on past it
                const char* end = first + 1;
                while (isDigit (*end))
                    ++end;
                if (end - first > maxIntegerDigits)
                    return false;
                p = end - 1;
            }
            else if (isDigit (c))
            {
                const char* end = p;
                while (isDigit (*end))
                    ++end;
                if (end - p > maxDigits (text, p))
                    return false;
                p = end - 1;
            }
        }
        return true;
    }

    static bool isDigit (char c) { return c >= '0' && c <= '9'; }

    // How many digits the parser can take in the run starting at p.
    static int maxDigits (const char* text, const char* p)
    {
        const char prev = p > text ? p[-1] : 0;
        const char prevPrev = p > text + 1 ? p[-2] : 0;

        if (prev == '.')
            return std::numeric_limits<int>::max();     // fraction digits past 17 are skipped

        const bool exponent = prev == 'e' || prev == 'E' || prev == '+'
                              || (prev == '-' && (prevPrev == 'e' || prevPrev == 'E'));
        return exponent ? maxExponentDigits : maxIntegerDigits;
    }
};

VoyagerPreset presetFrom (const juce::var& entry)
{
    VoyagerPreset preset;
    preset.name = entry.getProperty (ids().name, {}).toString();

    if (auto* dump = entry.getProperty (ids().dump, {}).getArray())
    {
        preset.dump.reserve ((size_t) dump->size());
        for (auto& byte : *dump)
            preset.dump.push_back ((uint8_t) (toInt (byte) & 0xff));
    }

    if (auto* cc = entry.getProperty (ids().cc, {}).getArray())
    {
        preset.cc.reserve ((size_t) cc->size());
        for (auto& number : *cc)
            preset.cc.push_back (toInt (number));
    }
    return preset;
}

// The controller list that matches the dump under the current control table.
std::vector<int> ccFromDumpMessage (const std::vector<uint8_t>& message)
{
    PanelDump dump {};
    voy::dumpFromReply (message, dump);
    return voy::ccPairsFromDump (dump);
}

template <typename Number>
juce::var toVarArray (const std::vector<Number>& numbers)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) numbers.size());
    for (auto n : numbers)
        list.add ((int) n);
    return list;
}

// JUCE's one-line form puts a blank after each colon and comma; dropping every
// blank outside strings gives the same document without them.
juce::String withoutBlanks (const juce::String& text)
{
    std::string out;
    out.reserve ((size_t) text.getNumBytesAsUTF8());
    bool inString = false;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (inString)
        {
            out += c;
            if (c == '\\' && p[1] != 0)
                out += *++p;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
            out += c;
        }
        else if (c != ' ')
            out += c;
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

// Reads at most limit + 1 bytes, so a device file or a huge file cannot fill
// memory; false when the file is larger than the limit.
bool readLimited (const juce::File& file, juce::int64 limit, juce::MemoryBlock& bytes)
{
    juce::FileInputStream in (file);
    bytes.reset();
    if (! in.openedOk())
        return true;    // unreadable reads as empty text

    in.readIntoMemoryBlock (bytes, (juce::int64) (limit + 1));
    return (juce::int64) bytes.getSize() <= limit;
}

bool hasUtf16Mark (const uint8_t* b, size_t size)
{
    return size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
}

// message thread: the text goes to a hidden file beside the target, which then
// replaces the target in one move. The target is left alone when anything
// before the move fails, so a full disk cannot truncate the user's library.
bool writeThroughTemporary (const juce::File& target, const juce::String& text)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (! out.openedOk())
            return false;

        out.setNewLineString ("\r\n");
        const bool written = out.writeText (text, false, false, "\r\n");
        out.flush();
        if (! written || out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
}

//==============================================================================
bool VoyagerPreset::hasValidDump() const noexcept
{
    return PresetLibrary::isValidDump (dump);
}

bool PresetLibrary::isValidDump (const std::vector<uint8_t>& dump) noexcept
{
    return voy::isPanelDumpReply (dump.data(), dump.size());
}

juce::String PresetLibrary::key (int bank, int program)
{
    const auto letter = (juce::juce_wchar) ('A' + juce::jlimit (0, voy::kNumBanks - 1, bank));
    return juce::String::charToString (letter) + "-" + juce::String (program + 1).paddedLeft ('0', 3);
}

const VoyagerPreset* PresetLibrary::get (int bank, int program) const
{
    const auto found = presets.find (key (bank, program));
    return found != presets.end() ? &found->second : nullptr;
}

int PresetLibrary::readFile (const juce::File& file)
{
    // message thread
    if (file == juce::File() || ! file.existsAsFile())
    {
        lastError = kErrNotFound + file.getFullPathName();
        return -1;
    }

    juce::MemoryBlock bytes;
    if (! readLimited (file, kMaxFileBytes, bytes))
    {
        lastError = kErrNotLibrary;
        return -1;
    }
    return readBytes (bytes.getData(), bytes.getSize());
}

int PresetLibrary::readBytes (const void* data, size_t size)
{
    // message thread
    const auto* b = static_cast<const uint8_t*> (data);
    // A text file has no NUL byte; the text would end there for some readers
    // and not for others.
    if (size > (size_t) kMaxFileBytes
        || (size > 0 && ! hasUtf16Mark (b, size)
            && (! isReadableUtf8 (b, size) || std::memchr (b, 0, size) != nullptr)))
    {
        lastError = kErrNotLibrary;
        return -1;
    }
    return readJson (size == 0 ? juce::String() : juce::String::createStringFromData (b, (int) size));
}

int PresetLibrary::readJson (const juce::String& text)
{
    // message thread
    juce::var root;
    if ((juce::int64) text.getNumBytesAsUTF8() > kMaxFileBytes
        || ! ParserGuard::accepts (text.toRawUTF8())
        || juce::JSON::parse (text, root).failed()
        || root.getDynamicObject() == nullptr)
    {
        lastError = kErrNotLibrary;
        return -1;
    }

    std::map<juce::String, VoyagerPreset> fresh;
    for (auto& property : root.getDynamicObject()->getProperties())
    {
        auto k = property.name.toString();
        if (! isLibraryKey (k))
            continue;

        auto preset = presetFrom (property.value);
        if (! preset.hasValidDump())
        {
            // Presets stored as controller lists alone (older editors) still load.
            if (preset.cc.empty())
                continue;
            preset.dump.clear();
        }
        fresh.insert_or_assign (std::move (k), std::move (preset));
    }

    if (fresh.empty())
    {
        lastError = kErrNoPresets;
        return -1;
    }

    presets = std::move (fresh);
    return (int) presets.size();
}

juce::String PresetLibrary::toJson (Spacing spacing) const
{
    juce::DynamicObject::Ptr root (new juce::DynamicObject());
    for (auto& [k, preset] : presets)
    {
        juce::DynamicObject::Ptr entry (new juce::DynamicObject());
        entry->setProperty (ids().name, preset.name);
        // Derived afresh so a file always matches the current control table.
        entry->setProperty (ids().cc, toVarArray (preset.hasValidDump() ? ccFromDumpMessage (preset.dump)
                                                                        : preset.cc));
        entry->setProperty (ids().dump, toVarArray (preset.dump));
        root->setProperty (juce::Identifier (k), juce::var (entry.get()));
    }

    auto text = juce::JSON::toString (juce::var (root.get()), true, 15);
    return spacing == Spacing::compact ? withoutBlanks (text) : text;
}

bool PresetLibrary::writeFile (const juce::File& file) const
{
    // message thread
    // A library that could not be read back (nothing in it, or a key a reader
    // would skip) is refused before the old file is touched.
    if (file == juce::File() || presets.empty())
        return false;
    for (auto& entry : presets)
        if (! isLibraryKey (entry.first))
            return false;

    if (! file.getParentDirectory().createDirectory())
        return false;
    if (! writeThroughTemporary (file, toJson (Spacing::singleLine)))
        return false;

    PresetLibrary check;
    return check.readFile (file) == (int) presets.size();
}

juce::File PresetLibrary::defaultFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tarnwick")
        .getChildFile ("voyager_presets.json");
}

juce::File PresetLibrary::maxLibraryFile()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    for (auto* maxFolder : { "Max 9", "Max 8" })
    {
        auto candidate = documents.getChildFile (maxFolder).getChildFile ("Library").getChildFile ("voyager_presets.json");
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}

juce::String PresetLibrary::factoryJson()
{
    return juce::String::fromUTF8 (BinaryData::factory_presets_json, BinaryData::factory_presets_jsonSize);
}

//==============================================================================
bool isReadableUtf8 (const void* data, size_t size) noexcept
{
    const auto* b = static_cast<const uint8_t*> (data);
    for (size_t i = 0; i < size;)
    {
        const uint8_t lead = b[i];
        if (lead < 0x80) { ++i; continue; }

        size_t extra;
        uint32_t cp, min;
        if ((lead & 0xE0) == 0xC0)      { extra = 1; cp = lead & 0x1Fu; min = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0Fu; min = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07u; min = 0x10000; }
        else return false;

        if (size - i <= extra)
            return false;   // cut off
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b[i + k] & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool isReadableXml (const void* data, size_t size) noexcept
{
    if (! isReadableUtf8 (data, size))
        return false;

    const auto* b = static_cast<const char*> (data);
    bool inElements = false;
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (b[i] != '<')
            continue;
        if (b[i + 1] == '?')
        {
            if (inElements)
                return false;
        }
        else if (b[i + 1] != '!')
        {
            inElements = true;
        }
    }
    return true;
}

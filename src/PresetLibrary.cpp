#include "PresetLibrary.h"

#include <cstring>
#include "UserFolder.h"
#include "VoyagerModel.h"

#include <BinaryData.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <string>
#include <string_view>

namespace
{
struct Ids
{
    const juce::Identifier name { "name" }, cc { "cc" }, dump { "dump" };
    // The user's tags, after the three keys every version reads.
    const juce::Identifier favourite { "favourite" }, category { "category" };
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

// A double from a file as an int: out of range (or not a number) gives 0,
// where a plain cast would be undefined.
int toInt (double d)
{
    if (! std::isfinite (d) || std::abs (d) >= 9.0e18)
        return 0;
    return (int) (juce::int64) d;
}

// Reads a library straight from the JSON parser's events, keeping only what
// the three levels of the format hold: top object, preset objects, and their
// "name", "dump" and "cc", and the tags "favourite" and "category". A value
// read where the format has another kind converts the way a JSON value
// converts to a number or text: a string by its leading digits, true as 1,
// null, arrays and objects as 0 or nothing. A tag of the wrong kind, or a
// category this version does not know, leaves the tag unset.
class LibraryReader
{
public:
    using json = nlohmann::json;

    std::map<juce::String, VoyagerPreset> presets;

    // clang-format off
    bool null()                             { return scalar (0, [] { return juce::String(); }); }
    bool boolean (bool b)
    {
        const bool ok = scalar (b ? 1 : 0, [b] { return juce::String (b ? "1" : "0"); });
        if (depth == 2 && field == Field::favourite)
            entry.favourite = b;
        return ok;
    }
    bool number_integer (json::number_integer_t v)   { return scalar ((int) v, [v] { return juce::String (v); }); }
    bool number_unsigned (json::number_unsigned_t v) { return scalar ((int) v, [v] { return juce::String (v); }); }
    bool number_float (json::number_float_t v, const json::string_t&)
    {
        return scalar (toInt (v), [v] { return juce::var (v).toString(); });
    }
    bool binary (json::binary_t&)           { return false; }
    // clang-format on

    bool string (json::string_t& s)
    {
        // JUCE's strings end at a NUL character, so a file with one could not
        // be written back as read.
        if (s.find ('\0') != std::string::npos)
            return false;
        const auto text = juce::String::fromUTF8 (s.data(), (int) s.size());
        const bool ok = scalar ((int) text.getLargeIntValue(), [&text] { return text; });
        if (depth == 2 && field == Field::category)
            entry.category = categoryFromName (text);
        return ok;
    }

    bool key (json::string_t& k)
    {
        if (k.find ('\0') != std::string::npos)
            return false;
        if (depth == 1)
            entryKey = juce::String::fromUTF8 (k.data(), (int) k.size());
        else if (depth == 2)
            field = fieldOf (k);
        return true;
    }

    bool start_object (std::size_t)
    {
        if (depth == 0)
            top = true;
        else if (depth == 1)
            entry = VoyagerPreset();
        else
            nested();
        return ++depth <= maxDepth;
    }

    bool end_object()
    {
        if (--depth == 1)
            endEntry (true);
        return true;
    }

    bool start_array (std::size_t)
    {
        if (depth == 0)
            return false;   // a library is an object
        if (depth == 1)
            endEntry (false);
        else if (depth == 2)
            startList();
        else
            nested();
        return ++depth <= maxDepth;
    }

    bool end_array()
    {
        if (--depth == 2)
            listOpen = false;
        return true;
    }

    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool isLibrary() const { return top; }

private:
    // A library nests three levels; far deeper is no library, and stops the read.
    static constexpr int maxDepth = 64;

    // clang-format off
    enum class Field { name, dump, cc, favourite, category, other };
    // clang-format on

    static Field fieldOf (const json::string_t& k)
    {
        // clang-format off
        struct Name { const char* key; Field field; };
        static constexpr Name names[] { { "name", Field::name }, { "dump", Field::dump }, { "cc", Field::cc },
                                        { "favourite", Field::favourite }, { "category", Field::category } };
        // clang-format on
        for (auto& n : names)
            if (k == n.key)
                return n.field;
        return Field::other;
    }

    int depth = 0;
    bool top = false;
    juce::String entryKey;
    VoyagerPreset entry;
    Field field = Field::other;
    bool listOpen = false;   // inside the array of the field at the third level

    template <typename Text>
    bool scalar (int number, Text&& text)
    {
        if (depth == 0)
            return false;   // a library is an object
        if (depth == 1)
            endEntry (false);
        else if (depth == 2)
            setField (number, text);
        else if (depth == 3 && listOpen)
            addToList (number);
        return true;
    }

    template <typename Text>
    void setField (int, Text&& text)
    {
        if (field == Field::name)
            entry.name = text();
        else if (field == Field::dump)
            entry.dump.clear();
        else if (field == Field::cc)
            entry.cc.clear();
        clearTag();
    }

    // Any value read for a tag first unsets it; only the right kind sets it again.
    void clearTag()
    {
        if (field == Field::favourite)
            entry.favourite = false;
        else if (field == Field::category)
            entry.category.reset();
    }

    void startList()
    {
        listOpen = true;
        if (field == Field::dump)
        {
            entry.dump.clear();
            entry.dump.reserve (voy::kDumpSize + voy::kDumpHeaderSize + 1);
        }
        else if (field == Field::cc)
        {
            entry.cc.clear();
            entry.cc.reserve ((size_t) voy::kCcPairsSize);
        }
        else if (field == Field::name)
        {
            entry.name.clear();
        }
        clearTag();
    }

    void addToList (int number)
    {
        if (field == Field::dump)
            entry.dump.push_back ((uint8_t) (number & 0xff));
        else if (field == Field::cc)
            entry.cc.push_back (number);
    }

    // An object or array where a value is expected: the preset's field holds
    // nothing (at the second level), or the list gains a 0 (at the third).
    void nested()
    {
        if (depth == 2)
            setField (0, [] { return juce::String(); });
        else if (depth == 3 && listOpen)
            addToList (0);
    }

    // A top-level property is complete; only a preset object under a library
    // key is kept, and it replaces an earlier one under the same key.
    void endEntry (bool isObject)
    {
        if (! isLibraryKey (entryKey))
            return;
        if (isObject && ! entry.hasValidDump())
        {
            // Presets stored as controller lists alone (older editors) still load.
            isObject = ! entry.cc.empty();
            entry.dump.clear();
        }
        if (isObject)
            presets.insert_or_assign (entryKey, std::move (entry));
        else
            presets.erase (entryKey);
        entry = VoyagerPreset();
    }
};

// JUCE's writer puts a BEL character as "\a", an escape JSON itself does not
// have: it becomes "\u0007" before parsing. A backslash outside a string is
// an error either way, so pairs are taken from the start.
bool withStandardEscapes (const char* text, size_t size, std::string& out)
{
    const std::string_view view (text, size);
    if (view.find ("\\a") == std::string_view::npos)
        return false;

    out.reserve (size + 16);
    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] == '\\' && i + 1 < size)
        {
            if (text[i + 1] == 'a')
                out += "\\u0007";
            else
                out.append (text + i, 2);
            ++i;
        }
        else
        {
            out += text[i];
        }
    }
    return true;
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
        return true;   // unreadable reads as empty text

    in.readIntoMemoryBlock (bytes, (juce::int64) (limit + 1));
    return (juce::int64) bytes.getSize() <= limit;
}

bool hasUtf16Mark (const uint8_t* b, size_t size)
{
    return size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
}

bool writeText (const juce::File& file, const juce::String& text)
{
    juce::FileOutputStream out (file, 16384);
    if (! out.openedOk())
        return false;
    out.setPosition (0);
    out.truncate();
    out.setNewLineString ("\r\n");
    const bool written = out.writeText (text, false, false, "\r\n");
    out.flush();
    return written && ! out.getStatus().failed();
}

// message thread: the text goes to a hidden file beside the real file (a
// symbolic link's target, so a link into a synced folder stays a link and the
// synced copy gets the change), which then replaces it in one move. The file
// is left alone when anything before the move fails, so a full disk cannot
// truncate the user's library. A target whose folder takes no new file (but
// whose file may be written) is written in place.
bool writeThroughTemporary (const juce::File& target, const juce::String& text)
{
    const auto real = PresetLibrary::linkTarget (target);
    juce::TemporaryFile temp (real, juce::TemporaryFile::useHiddenFile);
    if (! writeText (temp.getFile(), text))
    {
        temp.deleteTemporaryFile();
        return real != target && real.existsAsFile() && real.hasWriteAccess() && writeText (real, text);
    }
    // Windows will not replace a read-only file, where a POSIX rename does:
    // the mark comes off for the move (and back on if the move fails).
    const bool readOnly = target.existsAsFile() && ! target.hasWriteAccess();
    if (readOnly)
        target.setReadOnly (false);
    if (temp.overwriteTargetFileWithTemporary())
        return true;
    if (readOnly)
        target.setReadOnly (true);
    return false;
}
}

//==============================================================================
bool VoyagerPreset::hasValidDump() const noexcept
{
    return PresetLibrary::isValidDump (dump);
}

bool VoyagerPreset::sameSound (const VoyagerPreset& o) const
{
    if (! hasValidDump() || ! o.hasValidDump())
        return false;
    PanelDump mine {}, theirs {};
    voy::dumpFromReply (dump, mine);
    voy::dumpFromReply (o.dump, theirs);
    return mine == theirs;
}

bool PresetLibrary::isValidDump (const std::vector<uint8_t>& dump) noexcept
{
    return voy::isPanelDumpReply (dump.data(), dump.size());
}

juce::File PresetLibrary::linkTarget (const juce::File& file)
{
    // A link to a link is followed too, but not around a loop.
    auto real = file;
    for (int hops = 0; hops < 32 && real.isSymbolicLink(); ++hops)
        real = real.getLinkedTarget();
    return real;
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
    if (size > (size_t) kMaxFileBytes)
    {
        lastError = kErrNotLibrary;
        return -1;
    }
    if (hasUtf16Mark (b, size))
        return readJson (juce::String::createStringFromData (b, (int) size));
    return readUtf8 (reinterpret_cast<const char*> (b), size);
}

int PresetLibrary::readJson (const juce::String& text)
{
    // message thread
    return readUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

int PresetLibrary::readUtf8 (const char* text, size_t size)
{
    // message thread. The parser checks the text's UTF-8 itself, and reports
    // every error (overflowing numbers included) through the reader, so
    // nothing is thrown but a failed allocation.
    LibraryReader reader;
    bool parsed = false;
    if (size <= (size_t) kMaxFileBytes)
    {
        try
        {
            std::string standard;
            if (withStandardEscapes (text, size, standard))
            {
                text = standard.data();
                size = standard.size();
            }
            // Not strict: whatever follows the library's object is ignored, as
            // it always was.
            parsed = nlohmann::json::sax_parse (text, text + size, &reader, nlohmann::json::input_format_t::json, false)
                  && reader.isLibrary();
        }
        catch (...)
        {
            parsed = false;
        }
    }

    if (! parsed)
    {
        lastError = kErrNotLibrary;
        return -1;
    }
    if (reader.presets.empty())
    {
        lastError = kErrNoPresets;
        return -1;
    }

    presets = std::move (reader.presets);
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
        if (preset.favourite)
            entry->setProperty (ids().favourite, true);
        if (preset.category)
            entry->setProperty (ids().category, juce::String (categoryName (*preset.category)));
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

//==============================================================================
namespace
{
constexpr const char* backupTag = ".backup-";

// A backup's name ends in the time it was made, in UTC ("20250131-142501Z"),
// and for further backups within the same second a count ("-1", "-2" ..).
// Older versions named them in local time, without the "Z". Backups are
// ordered by that time, so a clock put back (end of summer time, travel)
// cannot make the newest look oldest; a name that does not parse is no
// backup of ours and is neither counted nor deleted.
struct Stamp
{
    juce::int64 utcMs = 0;
    int count = 0;
};

std::optional<Stamp> stampOf (const juce::File& backup)
{
    const auto tail = backup.getFileNameWithoutExtension().fromLastOccurrenceOf (backupTag, false, false);
    if (tail.length() < 15)
        return std::nullopt;
    const auto digits = [&tail] (int from, int n) {
        const auto part = tail.substring (from, from + n);
        return part.length() == n && part.containsOnly ("0123456789") ? part.getIntValue() : -1;
    };
    const int year = digits (0, 4), month = digits (4, 2), day = digits (6, 2);
    const int hours = digits (9, 2), minutes = digits (11, 2), seconds = digits (13, 2);
    if (tail[8] != '-' || year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hours < 0 || hours > 23
        || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 60)
        return std::nullopt;

    const bool utc = tail[15] == 'Z';
    auto rest = tail.substring (utc ? 16 : 15);
    Stamp stamp;
    if (rest.isNotEmpty())
    {
        if (rest[0] != '-' || rest.length() < 2 || ! rest.substring (1).containsOnly ("0123456789") || rest.length() > 7)
            return std::nullopt;
        stamp.count = rest.substring (1).getIntValue();
    }
    stamp.utcMs = juce::Time (year, month - 1, day, hours, minutes, seconds, 0, ! utc).toMilliseconds();
    return stamp;
}

juce::String utcStampOf (juce::Time time)
{
    const auto ms = time.toMilliseconds();
    const std::time_t seconds = (std::time_t) (ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm parts {};
#if JUCE_WINDOWS
    gmtime_s (&parts, &seconds);
#else
    gmtime_r (&seconds, &parts);
#endif
    char text[32] {};
    std::strftime (text, sizeof (text), "%Y%m%d-%H%M%SZ", &parts);
    return text;
}

juce::File newBackupFor (const juce::File& file, const juce::Array<juce::File>& existing, juce::Time now)
{
    const auto stamp = utcStampOf (now);
    int count = -1;
    for (const auto& f : existing)
    {
        const auto tail = f.getFileNameWithoutExtension().fromLastOccurrenceOf (backupTag, false, false);
        if (tail == stamp || tail.startsWith (stamp + "-"))
            count = juce::jmax (count, stampOf (f)->count);
    }

    auto name = file.getFileNameWithoutExtension() + backupTag + stamp;
    if (count >= 0)
        name << "-" << (count + 1);
    return file.getSiblingFile (name + file.getFileExtension());
}
}

juce::Array<juce::File> PresetLibrary::backupsOf (const juce::File& file)
{
    const auto pattern = file.getFileNameWithoutExtension() + backupTag + "*" + file.getFileExtension();
    juce::Array<juce::File> found;
    for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern))
        if (stampOf (f))
            found.add (f);

    struct ByTime
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            const auto x = *stampOf (a), y = *stampOf (b);
            if (x.utcMs != y.utcMs)
                return x.utcMs < y.utcMs ? -1 : 1;
            return x.count - y.count;
        }
    } byTime;
    found.sort (byTime, true);
    return found;
}

bool PresetLibrary::backUp (const juce::File& file, juce::File& backup, juce::Time now)
{
    // message thread
    backup = juce::File();
    if (! file.existsAsFile() || file.getSize() == 0)
        return true;   // nothing to keep

    auto kept = backupsOf (file);
    if (! kept.isEmpty() && file.hasIdenticalContentTo (kept.getLast()))
    {
        backup = kept.getLast();
        return true;
    }

    // Whatever stands at the new name already (a folder) is not ours to replace.
    const auto copy = newBackupFor (file, kept, now);
    if (copy.exists())
        return false;
    if (! file.copyFileTo (copy) || ! copy.hasIdenticalContentTo (file))
    {
        copy.deleteFile();
        return false;
    }
    backup = copy;

    kept.add (copy);
    for (int i = 0; i < kept.size() - kMaxBackups; ++i)
        kept.getReference (i).deleteFile();
    return true;
}

PresetLibrary::Replacement PresetLibrary::replaceFile (const juce::File& file) const
{
    // message thread
    Replacement result;
    if (! backUp (file, result.backup))
        result.refusal = juce::String (kErrNoBackup).replace ("{}", file.getFullPathName());
    else if (! (result.saved = writeFile (file)))
        result.refusal = juce::String (kErrNotWritten).replace ("{}", file.getFullPathName());
    return result;
}

juce::File PresetLibrary::defaultFile()
{
    if (const auto own = userFolder::redirected(); own != juce::File())
        return own.getChildFile ("voyager_presets.json");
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
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra;
        uint32_t cp, min;
        // clang-format off
        if ((lead & 0xE0) == 0xC0)      { extra = 1; cp = lead & 0x1Fu; min = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0Fu; min = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07u; min = 0x10000; }
        else return false;
        // clang-format on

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

// A reference at b[i] ('&') that XML without a document type allows: one of
// the five named ones or a character's number. JUCE's parser reads anything
// else as an entity name, parses the name as markup when it starts with '<'
// and reads past the end of that.
static bool isWellFormedReference (const char* b, size_t i, size_t size) noexcept
{
    for (const std::string_view name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (size - i - 1 >= name.size() && std::string_view (b + i + 1, name.size()) == name)
            return true;

    size_t k = i + 1;
    if (k >= size || b[k] != '#')
        return false;
    const bool hex = ++k < size && (b[k] == 'x' || b[k] == 'X');
    if (hex)
        ++k;
    uint32_t value = 0;
    size_t digits = 0;
    for (; k < size && digits < 8; ++k, ++digits)
    {
        const int d = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) b[k])
                          : (b[k] >= '0' && b[k] <= '9' ? b[k] - '0' : -1);
        if (d < 0)
            break;
        value = value * (hex ? 16u : 10u) + (uint32_t) d;
    }
    return digits > 0 && k < size && b[k] == ';' && value > 0 && value <= 0x10FFFF
        && ! (value >= 0xD800 && value <= 0xDFFF);
}

namespace
{
bool startsWith (const char* b, size_t i, size_t size, std::string_view text) noexcept
{
    return size - i >= text.size() && std::string_view (b + i, text.size()) == text;
}

// Where text ending with `end` closes after position from; size when it never does.
size_t endOf (const char* b, size_t from, size_t size, std::string_view end) noexcept
{
    for (size_t k = from; k < size; ++k)
        if (startsWith (b, k, size, end))
            return k + end.size();
    return size;
}

bool isDocumentType (const char* b, size_t i, size_t size) noexcept
{
    static constexpr char doctype[] = "DOCTYPE";
    size_t k = 0;
    while (k < 7 && i + 2 + k < size && (b[i + 2 + k] & ~0x20) == doctype[k])
        ++k;
    return k == 7;
}
}

// The parser reads references only in text and in attribute values; it skips
// comments, CDATA sections and processing instructions by looking for their
// end and nothing else, so whatever they hold is safe and a settings file
// whose comment says "A & B" is a good one.
bool isReadableXml (const void* data, size_t size) noexcept
{
    if (! isReadableUtf8 (data, size))
        return false;

    const auto* b = static_cast<const char*> (data);
    bool inElements = false, inTag = false;
    char quote = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const char c = b[i];
        if (c == '&')
        {
            if (! isWellFormedReference (b, i, size))
                return false;
            continue;
        }
        if (inTag)
        {
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                inTag = false;
            continue;
        }
        if (c != '<' || i + 1 == size)
            continue;

        if (startsWith (b, i, size, "<!--"))
        {
            i = endOf (b, i + 4, size, "-->") - 1;
        }
        else if (inElements && startsWith (b, i, size, "<![CDATA["))
        {
            i = endOf (b, i + 9, size, "]]>") - 1;
        }
        else if (b[i + 1] == '?')
        {
            // one inside an element followed by text makes the parser loop forever
            if (inElements)
                return false;
            i = endOf (b, i + 2, size, "?>") - 1;
        }
        else if (b[i + 1] == '!')
        {
            // a document type: the parser expands its entities without a
            // limit, and one that names itself recurses until the stack ends
            if (isDocumentType (b, i, size))
                return false;
            inTag = true;
        }
        else
        {
            // An instruction anywhere after the first element makes the parser
            // loop forever when text follows it; the parser's idea of where a
            // tag ends differs from ours (quotes, odd names), so none is let
            // through, inside a tag or not. Our writer puts none there.
            if (! inElements)
                for (size_t k = i; k + 1 < size; ++k)
                    if (b[k] == '<' && b[k + 1] == '?')
                        return false;
            inElements = true;
            inTag = true;
        }
    }
    return true;
}

// The preset library file: the key rule, reading (every bad kind of file fails
// with its text and changes nothing), writing (exact bytes, fresh controller
// lists, temporary file, failures that leave the old file alone).

#include <gtest/gtest.h>

#include "FileChoice.h"

#include "PresetLibrary.h"
#include "TestSupport.h"
#include "VoyagerModel.h"

#include <cstdlib>
#include <regex>
#include <string>

#include "WindowsHeaders.h"
#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

// GCC 12 wrongly reports -Wrestrict for "literal" + std::string (its bug 105329).
#if defined(__GNUC__) && ! defined(__clang__) && __GNUC__ == 12
 #pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace
{
using tarnwick::test::testHome;

// Sets the C library's time zone ("" puts back the system's).
void setTimeZone (const juce::String& zone)
{
#if JUCE_WINDOWS
    // On Windows an empty value given to _putenv_s removes TZ from the environment. _tzset has to
    // follow because the C library rereads TZ only when told to, and until then later local-time
    // conversions keep the old zone.
    _putenv_s ("TZ", zone.toRawUTF8());
    _tzset();
#else
    // An empty zone unsets TZ rather than storing an empty value, so the system's own zone comes
    // back.
    if (zone.isEmpty())
        unsetenv ("TZ");
    else
        setenv ("TZ", zone.toRawUTF8(), 1);
    // tzset makes the C library reread TZ, so local-time conversions in the backup test see the
    // new zone.
    tzset();
#endif
}

// A symbolic link holding linkText. Windows makes one only with developer
// mode or administrator rights; Wine 8 reports success and makes none.
bool makeLink (const juce::String& linkText, const juce::File& link)
{
#if JUCE_WINDOWS
    // Link texts are written with forward slashes, so they are turned into backslashes for
    // Windows. The call's own result is ignored, and success is judged on the next line instead.
    CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(), linkText.replace ("/", "\\").toWideCharPointer(),
                         SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Success is read from the file system: a link that reads back as a symbolic link is the only
    // proof accepted here.
    return link.isSymbolicLink();
#else
    // symlink stores linkText exactly as given, so a relative text such as
    // "Synced/voyager_presets.json" resolves against the link's own folder. It returns 0 on
    // success.
    return symlink (linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
#endif
}

// Looks a control up by its id in the model's table. Callers pass only ids the model knows,
// because indexOf's result is used as an index with no check.
const voy::Control& control (const char* id) { return voy::controls()[(size_t) voy::indexOf (id)]; }

// Builds a complete panel dump message for a preset with the given name and cutoff. The tests
// treat this as the 149-byte form that the library keeps as a valid dump.
std::vector<uint8_t> dumpMessage (const juce::String& name, int cutoff)
{
    // Zero-initialised, so every control other than the cutoff and the name has the same value on
    // every call, and two messages built with equal arguments are equal.
    PanelDump dump {};
    voy::setName (dump, name);
    voy::writeValue (dump, control ("cutoff"), cutoff);
    return voy::makePanelDump (dump, 0);
}

// Formats numbers as a JSON array with no spaces, for example {240, 4} becomes "[240,4]" and an
// empty list becomes "[]". The cast to int makes uint8_t elements print as numbers rather than
// characters.
template <typename Numbers>
std::string list (const Numbers& numbers)
{
    std::string text;
    for (auto n : numbers)
        text += (text.empty() ? "" : ",") + std::to_string ((int) n);
    return "[" + text + "]";
}

// Builds one object member, "key":{...}, without the outer braces, so callers can join several
// with commas. The name is pasted in unescaped. cc and dump are pasted as raw JSON text, so cases
// can pass malformed or already-escaped values on purpose.
std::string entry (const std::string& key, const std::string& name, const std::string& cc, const std::string& dump)
{
    return "\"" + key + "\":{\"name\":\"" + name + "\",\"cc\":" + cc + ",\"dump\":" + dump + "}";
}

// An empty controller list with a valid dump is enough for the reader to keep the preset. The dump
// carries the same name and a cutoff of 9000.
std::string validEntry (const std::string& key, const std::string& name = "Good")
{
    return entry (key, name, "[]", list (dumpMessage (name, 9000)));
}

// Library files live in their own folder under the redirected home.
struct LibraryFiles : ::testing::Test
{
    // gtest builds a fresh fixture for each test, so every test gets this folder path anew under
    // the redirected home.
    juce::File folder = testHome().getChildFile ("library-tests");

    void SetUp() override
    {
        // Deleting first clears anything left by an earlier run that stopped early. Tests that
        // count the files in this folder rely on it starting empty.
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Written straight, not through a temporary file, so that any name works
    // and an empty file stays a file.
    juce::File fileWith (const std::string& bytes, const juce::String& name = "lib.json")
    {
        // Any old file is deleted first because appendData adds to what is there. create then
        // leaves a zero-length file when bytes is empty.
        auto file = folder.getChildFile (name);
        file.deleteFile();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and
        // work only in functions returning void.
        EXPECT_TRUE (file.create());
        EXPECT_TRUE (file.appendData (bytes.data(), bytes.size()));
        return file;
    }

    // Gives a library holding one preset under "C-007", which the key rule maps to bank 2 and
    // program 6. Tests that expect a failed read to change nothing start from this state.
    static PresetLibrary oneGoodPreset()
    {
        PresetLibrary library;
        EXPECT_EQ (library.readJson ("{" + validEntry ("C-007", "Keep Me") + "}"), 1);
        return library;
    }
};

// Loads the file as text through JUCE's own decoding. Byte-exact checks use loadFileAsData
// instead.
juce::String fileText (const juce::File& file) { return file.loadFileAsString(); }

// The checkout's fuzz folder: the build folder lies inside the checkout.
juce::File fuzzFolder()
{
    // Walks upward from the test executable until a folder holds fuzz/regressions. The loop stops
    // at the file system root, where a folder is its own parent.
    for (auto f = juce::File::getSpecialLocation (juce::File::currentExecutableFile); f != f.getParentDirectory();
         f = f.getParentDirectory())
        if (f.getChildFile ("fuzz/regressions").isDirectory())
            return f.getChildFile ("fuzz");
    // With no such folder an empty File comes back, the regression test finds no files, and its
    // file-count check fails.
    return {};
}

// Rebuilds the controller list that a dump implies, using the same model call as the library. The
// message must be at least 149 bytes long.
std::vector<int> ccFromMessage (const std::vector<uint8_t>& message)
{
    PanelDump dump {};
    // Skips the five header bytes and the last byte, copying the 143 bytes between them into a
    // PanelDump.
    std::copy (message.begin() + 5, message.begin() + 148, dump.begin());
    return voy::ccPairsFromDump (dump);
}
}

//==============================================================================
TEST (LibraryKeys, KeyRule)
{
    // Each case pairs a bank and a program with the key expected. The letter comes from the bank,
    // counted from A and kept within A to G; the number is program plus one, padded to three
    // digits. So 3/41 gives D-042, bank 9 gives G, bank -1 gives A, and program 999 gives A-1000
    // with no upper limit.
    struct Case
    {
        int bank, program;
        const char* key;
    };
    // clang-format off
    const Case cases[] {
        { 0, 0, "A-001" }, { 6, 127, "G-128" }, { 9, 4, "G-005" }, { -1, 0, "A-001" }, { 0, 999, "A-1000" }, { 3, 41, "D-042" },
    };
    // clang-format on
    for (auto& c : cases)
        EXPECT_EQ (PresetLibrary::key (c.bank, c.program), c.key) << c.bank << "/" << c.program;
}

// "B-003" means bank 1 and program 2. The two null results show that bank and program must both
// match; matching either one alone finds nothing.
TEST (LibraryKeys, GetFindsByBankAndProgram)
{
    PresetLibrary library;
    ASSERT_EQ (library.readJson ("{" + validEntry ("B-003", "Three") + "}"), 1);
    ASSERT_NE (library.get (1, 2), nullptr);
    EXPECT_EQ (library.get (1, 2)->name, "Three");
    EXPECT_EQ (library.get (1, 3), nullptr);
    EXPECT_EQ (library.get (0, 2), nullptr);
}

//==============================================================================
TEST_F (LibraryFiles, BadFilesFailWithTheirTextAndChangeNothing)
{
    const std::string noPresets = PresetLibrary::kErrNoPresets;
    const std::string notLibrary = PresetLibrary::kErrNotLibrary;
    // A hundred thousand opening brackets. The only outcome the case accepts is the not-a-library
    // error.
    const std::string deep (100000, '[');
    auto badDump = dumpMessage ("x", 0);
    // Changing a single header byte makes an otherwise complete message fail the dump check, which
    // the last case uses.
    badDump[4] = 0x03;
    const auto wrongHeader = list (badDump);

    // The label names the case in failure output. The bytes go to the file exactly as written, and
    // the error must equal one of the two fixed texts exactly.
    struct Case
    {
        const char* label;
        std::string bytes;
        std::string error;
    };
    // clang-format off
    const Case cases[] {
        { "empty file", "", notLibrary },
        { "white space only", " \n\t ", notLibrary },
        { "plain text", "hello, Voyager", notLibrary },
        { "array", "[]", notLibrary },
        { "array of presets", "[{" + validEntry ("A-001") + "}]", notLibrary },
        { "truncated", "{" + validEntry ("A-001").substr (0, 60), notLibrary },
        { "binary SysEx", std::string ("\xF0\x04\x01\x00\x02\x10\x20\xF7", 8), notLibrary },
        { "deep nesting", deep, notLibrary },
        { "number too large for a double", "{\"A-001\":{\"cc\":[1e99999999999]}}", notLibrary },
        { "a quote as a single-quoted string", "{'A-001': {'name': 'x', 'cc': [19, 1]}}", notLibrary },
        // the framework's decoder reads past a cut-off sequence and turns stray
        // bytes into characters its JSON parser and our checks see differently
        { "cut-off UTF-8", "{" + validEntry ("A-001") + ", \"x\": \"\xE2", notLibrary },
        { "stray UTF-8 bytes", "{\"A-001\": {\"name\": \"x\", \"cc\": [19, 6666666666\xB6" "666666666666]}}", notLibrary },
        { "a quote taken as a digit after a minus", "[[-\", -1, -" + std::string (40, '2') + "]]", notLibrary },
        { "a minus at the end of the text", "{\"A-001\": {\"name\": \"x\", \"cc\": [19, -", notLibrary },
        { "overlong UTF-8", "{\"A-001\": {\"name\": \"\xC0\xAF\", \"cc\": [19, 1]}}", notLibrary },
        { "empty object", "{}", noPresets },
        { "keys out of range", "{" + validEntry ("H-001") + "," + validEntry ("a-001") + "," + validEntry ("A-01") + ","
                                   + validEntry ("A_001") + "," + validEntry ("AA-001") + "}", noPresets },
        { "preset is a number", "{\"A-001\":5}", noPresets },
        { "wrong field types", "{\"A-001\":{\"name\":3,\"dump\":\"F0 04\",\"cc\":{\"a\":1}}}", noPresets },
        { "short dump, no cc", "{" + entry ("A-001", "x", "[]", "[240,4,1,0,2,247]") + "}", noPresets },
        { "dump with wrong header", "{" + entry ("A-001", "x", "[]", wrongHeader) + "}", noPresets },
    };
    // clang-format on

    for (auto& c : cases)
    {
        // Each case starts from a fresh library holding one preset, so "changes nothing" can be
        // checked by comparing the whole compact text before and after.
        auto library = oneGoodPreset();
        const auto before = library.toJson (PresetLibrary::Spacing::compact);
        const auto file = fileWith (c.bytes);

        // -1 marks a failed read. Errors fall into two kinds: input that is not a library object
        // at all, and an object from which no preset survives.
        EXPECT_EQ (library.readFile (file), -1) << c.label;
        EXPECT_EQ (library.lastError.toStdString(), c.error) << c.label;
        EXPECT_EQ (library.toJson (PresetLibrary::Spacing::compact), before) << c.label;

        // The file on disk is read back byte for byte to show that reading never rewrites or
        // repairs it.
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (file.loadFileAsData (onDisk));
        EXPECT_EQ (std::string ((const char*) onDisk.getData(), onDisk.getSize()), c.bytes) << c.label;

        // The same bytes, and (when they are text) the same text, handed over
        // directly fail the same way.
        PresetLibrary fromBytes = oneGoodPreset();
        // readBytes takes the raw bytes and must reach the same verdict and the same error as
        // readFile.
        EXPECT_EQ (fromBytes.readBytes (c.bytes.data(), c.bytes.size()), -1) << c.label;
        EXPECT_EQ (fromBytes.lastError.toStdString(), c.error) << c.label;
        // readJson takes a juce::String, so only inputs that can pass through one unchanged are
        // tried there: no NUL byte and readable UTF-8.
        if (c.bytes.find ('\0') == std::string::npos && isReadableUtf8 (c.bytes.data(), c.bytes.size()))
        {
            PresetLibrary direct = oneGoodPreset();
            EXPECT_EQ (direct.readJson (juce::String::fromUTF8 (c.bytes.data(), (int) c.bytes.size())), -1) << c.label;
            EXPECT_EQ (direct.lastError.toStdString(), c.error) << c.label;
        }
    }
}

// A folder and an empty File count as missing just like an absent path. The error text is the
// fixed prefix followed by the full path, which is empty for a default File.
TEST_F (LibraryFiles, MissingFilesReportTheirPath)
{
    const juce::File missing = folder.getChildFile ("nowhere.json");
    struct Case
    {
        juce::File file;
        juce::String error;
    };
    const Case cases[] {
        { missing, "file not found: " + missing.getFullPathName() },
        { folder, "file not found: " + folder.getFullPathName() },
        { juce::File(), "file not found: " },
    };
    for (auto& c : cases)
    {
        auto library = oneGoodPreset();
        EXPECT_EQ (library.readFile (c.file), -1);
        EXPECT_EQ (library.lastError, c.error);
        // The one preset loaded before the failed read is still there.
        EXPECT_EQ (library.presets.size(), 1u);
    }
}

// The padding is trailing white space, so the content would be a valid library if it were read at
// all. Only the size can cause the refusal.
TEST_F (LibraryFiles, HugeFileIsRefusedWithoutReadingItWhole)
{
    // A valid library padded past the size limit with white space.
    std::string bytes = "{" + validEntry ("A-001") + "}";
    // Pads four MiB past the size limit with spaces.
    bytes.resize ((size_t) PresetLibrary::kMaxFileBytes + 4 * 1024 * 1024, ' ');
    const auto file = fileWith (bytes);
    // Guards the test's premise: the padded file really is over twenty million bytes.
    ASSERT_GT (file.getSize(), 20 * 1000 * 1000);

    auto library = oneGoodPreset();
    EXPECT_EQ (library.readFile (file), -1);
    EXPECT_EQ (library.lastError, PresetLibrary::kErrNotLibrary);
    // The preset from oneGoodPreset, key C-007, is still found under bank 2, program 6.
    ASSERT_NE (library.get (2, 6), nullptr);
    // The refused file keeps its full size; the read neither truncates nor replaces it.
    EXPECT_EQ (file.getSize(), (juce::int64) bytes.size());
}

// A successful read does not clear lastError, so callers must judge a read by its return value,
// not by whether lastError is empty.
TEST_F (LibraryFiles, LastErrorSurvivesAGoodRead)
{
    PresetLibrary library;
    EXPECT_EQ (library.readJson ("[]"), -1);
    EXPECT_EQ (library.readJson ("{" + validEntry ("A-001") + "}"), 1);
    EXPECT_EQ (library.lastError, PresetLibrary::kErrNotLibrary);
}

//==============================================================================
TEST (LibraryRead, DumpValidityAndKnobsOnlyPresets)
{
    // good is the 149-byte message; shortDump drops its last byte to leave 148 numbers; badHeader
    // keeps the length but changes one header byte.
    const auto good = dumpMessage ("Valid", 1234);
    auto badHeader = good;
    badHeader[4] = 0x03;
    const std::vector<uint8_t> shortDump (good.begin(), good.end() - 1);

    struct Case
    {
        const char* label;
        std::string cc, dump;
        bool kept;
        size_t dumpSize;
    };
    // A preset is kept when it has a valid dump or a non-empty controller list. An invalid dump is
    // then dropped, which the expected dump size of 0 records. A preset with neither is discarded.
    const Case cases[] {
        { "valid dump", "[]", list (good), true, 149 },
        { "148 numbers with cc", "[19,64,51,0]", list (shortDump), true, 0 },
        { "148 numbers without cc", "[]", list (shortDump), false, 0 },
        { "wrong header with cc", "[19,64]", list (badHeader), true, 0 },
        { "wrong header without cc", "[]", list (badHeader), false, 0 },
        { "knobs only, no dump field", "[19,64,51,0]", "", true, 0 },
    };

    for (auto& c : cases)
    {
        std::string body = "\"name\":\"P\",\"cc\":" + c.cc;
        if (! c.dump.empty())
            body += ",\"dump\":" + c.dump;
        PresetLibrary library;
        // The valid G-128 entry keeps the file a library even when E-010 is discarded, so the
        // count falls from 2 to 1 instead of the read failing. E-010 is bank 4, program 9.
        const int read = library.readJson ("{\"E-010\":{" + body + "}," + validEntry ("G-128") + "}");

        EXPECT_EQ (read, c.kept ? 2 : 1) << c.label;
        const auto* preset = library.get (4, 9);
        ASSERT_EQ (preset != nullptr, c.kept) << c.label;
        if (preset != nullptr)
        {
            EXPECT_EQ (preset->dump.size(), c.dumpSize) << c.label;
        }
    }
}

TEST (LibraryRead, NumbersBecomeBytesAndInts)
{
    // A dump element keeps its low 8 bits; numbers a file could hold in any
    // form end up as plain integers without undefined conversions.
    struct Case
    {
        // The JSON text placed both at dump position 5 and as the only controller value, with the
        // byte expected back. Each case follows a rule: 496 is 256 + 240, so its low 8 bits give
        // 240. -1 wraps to 255. 4294967536 is 2^32 + 240. 240.9 truncates. 2^64 - 1 gives 255.
        // Values out of range, nested values and null give 0. The string "17" gives 17 and true
        // gives 1.
        const char* json;
        int byte;
    };
    // clang-format off
    const Case cases[] {
        { "496", 240 }, { "240", 240 }, { "-1", 255 }, { "4294967536", 240 }, { "240.9", 240 },
        { "1e300", 0 }, { "-1e300", 0 }, { "\"17\"", 17 }, { "true", 1 }, { "null", 0 }, { "[5]", 0 },
        { "{\"a\": 5}", 0 }, { "123456789012345678901234567890", 0 }, { "18446744073709551615", 255 },
    };
    // clang-format on
    for (auto& c : cases)
    {
        auto bytes = dumpMessage ("N", 0);
        // Writes the five header numbers, then the case's value, then the real message from index
        // 6 on, so the dump keeps its 149 elements and only position 5 varies.
        std::string dump = "[240,4,1,0,2," + std::string (c.json);
        for (size_t i = 6; i < bytes.size(); ++i)
            dump += "," + std::to_string (bytes[i]);
        dump += "]";

        PresetLibrary library;
        ASSERT_EQ (library.readJson ("{" + entry ("A-001", "N", "[" + std::string (c.json) + "]", dump) + "}"), 1) << c.json;
        const auto& preset = *library.get (0, 0);
        ASSERT_EQ (preset.dump.size(), 149u) << c.json;
        EXPECT_EQ (preset.dump[5], c.byte) << c.json;
        // The controller list keeps its one element whatever form that element had in the file.
        ASSERT_EQ (preset.cc.size(), 1u);
    }
}

// First loads A-001 and B-001 so the second read can show that a read replaces the whole library
// instead of merging into it.
TEST (LibraryRead, KeyRuleAndReplacement)
{
    PresetLibrary library;
    ASSERT_EQ (library.readJson ("{" + validEntry ("A-001") + "," + validEntry ("B-001") + "}"), 2);

    // The number part is not checked; a later duplicate key wins; old keys are gone.
    const auto text = "{ \"A-0x1\" : {\"name\":\"Odd\",\"cc\":[1,2]}, " + validEntry ("C-001", "First") + ","
                    + validEntry ("C-001", "Second") + "}";
    // 2 counts "A-0x1" and a single C-001: the second C-001 replaces the first instead of adding a
    // preset.
    EXPECT_EQ (library.readJson (text), 2);
    EXPECT_EQ (library.presets.count ("A-0x1"), 1u);
    EXPECT_EQ (library.get (0, 0), nullptr);
    EXPECT_EQ (library.get (1, 0), nullptr);
    ASSERT_NE (library.get (2, 0), nullptr);
    EXPECT_EQ (library.get (2, 0)->name, "Second");
}

//==============================================================================
TEST (LibraryWrite, ExactBytesOfBothSpacings)
{
    PresetLibrary library;
    // Members are name, dump and cc in that order. An empty dump is written as "dump": [] and the
    // given cc list is kept.
    library.presets["A-002"] = { "Lead \"Q\" \\ 2", {}, { 19, 64, 51, 0 } };
    library.presets["A-001"] = { "Bass", {}, { 7, 100 } };

    // A-001 comes first in the output though it was added second, so presets are written in key
    // order. Quotes and backslashes in names are escaped with a backslash.
    EXPECT_EQ (library.toJson (PresetLibrary::Spacing::singleLine),
               R"({"A-001": {"name": "Bass", "cc": [7, 100], "dump": []}, )"
               R"("A-002": {"name": "Lead \"Q\" \\ 2", "cc": [19, 64, 51, 0], "dump": []}})");
    EXPECT_EQ (library.toJson (PresetLibrary::Spacing::compact),
               R"({"A-001":{"name":"Bass","cc":[7,100],"dump":[]},)"
               R"("A-002":{"name":"Lead \"Q\" \\ 2","cc":[19,64,51,0],"dump":[]}})");
}

TEST (LibraryWrite, ControllerListIsDerivedFromAValidDump)
{
    const auto message = dumpMessage ("Derived", 16383);

    PresetLibrary library;
    // The dump is valid, so the writer replaces the stale {1, 2, 3} with the list the dump
    // implies. D-002 has no dump and keeps its list unchanged.
    library.presets["D-001"] = { "Derived", message, { 1, 2, 3 } };   // an outdated list
    library.presets["D-002"] = { "Knobs", {}, { 1, 2, 3 } };

    PresetLibrary reread;
    ASSERT_EQ (reread.readJson (library.toJson (PresetLibrary::Spacing::singleLine)), 2);
    EXPECT_EQ (reread.get (3, 0)->cc, ccFromMessage (message));
    EXPECT_EQ (reread.get (3, 0)->cc.size(), (size_t) voy::kCcPairsSize);
    EXPECT_EQ (reread.get (3, 1)->cc, (std::vector<int> { 1, 2, 3 }));
}

TEST_F (LibraryFiles, RoundTripThroughANewFolder)
{
    PresetLibrary library;
    library.presets["A-001"] = { "Plain", dumpMessage ("Plain", 100), {} };
    // The name mixes non-ASCII letters, quotes, a backslash and a tab, so the file exercises both
    // escaping and UTF-8 output.
    library.presets["B-064"] = { juce::String::fromUTF8 ("S\xc3\xbc\xc3\x9f \"q\" \\ tab\t"), dumpMessage ("x", 5000), {} };
    library.presets["G-128"] = { "Knobs", {}, { 19, 1, 51, 2 } };
    // An empty name is allowed both in the preset and in its dump.
    library.presets["C-005"] = { "", dumpMessage ("", 16383), {} };

    // Folders named after their users hold any letters (Windows: C:\Users\<name>).
    const auto file = folder.getChildFile (juce::String::fromUTF8 ("new/J\xc3\xbcrgen \xc3\x98rsted \xe9\x9f\xb3/voyager_presets.json"));
    // writeFile has to create the missing nested folders, whose names are not ASCII, before the
    // file can exist.
    ASSERT_TRUE (library.writeFile (file));

    const auto text = fileText (file);
    // containsAnyOf tests each character, so the file holds no carriage return and no line feed at
    // all: the single-line form.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_EQ (text, library.toJson (PresetLibrary::Spacing::singleLine));

    PresetLibrary reread;
    ASSERT_EQ (reread.readFile (file), 4);
    for (auto& [key, preset] : library.presets)
    {
        const auto& back = reread.presets.at (key);
        EXPECT_EQ (back.name, preset.name) << key;
        EXPECT_EQ (back.dump, preset.dump) << key;
        // What comes back follows the writer's rule: a valid dump decides the controller list;
        // otherwise the stored list is kept.
        EXPECT_EQ (back.cc, preset.hasValidDump() ? ccFromMessage (preset.dump) : preset.cc) << key;
    }
    // One child means the folder holds only the written file; the temporary file used to write it
    // has been renamed or removed.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "the temporary file is gone";
}

TEST_F (LibraryFiles, FailedWritesLeaveTheOldFileAlone)
{
    const auto library = oneGoodPreset();
    const std::string oldBytes = "{" + validEntry ("A-001", "Old") + "}";

    // Tests run as root, which ignores permission bits, so each case makes the
    // write fail in a way no user can override.
    struct Case
    {
        const char* label;
        juce::File target;
        // Each case holds its own copy of the library to write, so the empty-library case can
        // differ from the others.
        PresetLibrary what;
    };

    // The parent "folder" is a regular file: the folder cannot be made.
    const auto plainFile = fileWith ("not a folder", "plain.txt");
    // A name the file system takes, whose hidden temporary sibling (about 14
    // characters longer) it cannot: the stream never opens.
    const auto longName = fileWith (oldBytes, juce::String::repeatedString ("n", 245) + ".json");
    // An existing file with known old bytes, used for the empty-library case.
    const auto existing = fileWith (oldBytes, "existing.json");

    const Case cases[] {
        { "parent is a file", plainFile.getChildFile ("voyager_presets.json"), library },
        { "temporary file cannot be made", longName, library },
        { "empty library", existing, PresetLibrary() },
    };

    for (auto& c : cases)
    {
        // Checked before the write, because a write that failed part-way must still leave whatever
        // existed untouched.
        const bool existed = c.target.existsAsFile();
        EXPECT_FALSE (c.what.writeFile (c.target)) << c.label;
        if (existed)
        {
            EXPECT_EQ (fileText (c.target).toStdString(), oldBytes) << c.label;
        }
    }
    // The file that stood where a folder was needed is neither replaced nor turned into a folder.
    EXPECT_EQ (plainFile.loadFileAsString(), "not a folder");
    // The ".*" wildcard matches only names starting with a dot, so this counts hidden temporary
    // files left in the folder and expects none.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary file left";
}

TEST_F (LibraryFiles, WriteReplacesAnExistingFile)
{
    // Old content under key A-001; the new library holds only F-100, bank 5 and program 99.
    const auto file = fileWith ("{" + validEntry ("A-001", "Old") + "}");
    PresetLibrary library;
    library.presets["F-100"] = { "New", dumpMessage ("New", 42), {} };
    ASSERT_TRUE (library.writeFile (file));

    PresetLibrary reread;
    EXPECT_EQ (reread.readFile (file), 1);
    // A-001 is gone: the write replaces the file's whole content and does not merge with it.
    EXPECT_EQ (reread.get (5, 99)->name, "New");
}

// Windows refuses to replace a read-only file or one another program holds
// open; a POSIX rename does both. Either way the library file ends whole: the
// new library when the write reports success, the old one when it fails, and
// a write after the other program let go succeeds.
TEST_F (LibraryFiles, ReadOnlyAndOpenFilesAreReplacedOrLeftWhole)
{
    const std::string oldBytes = "{" + validEntry ("A-001", "Old") + "}";
    PresetLibrary library;
    library.presets["F-100"] = { "New", dumpMessage ("New", 42), {} };
    // Reads a file and returns its first preset's name, or "(unreadable)" when the read does not
    // give exactly one preset.
    auto namesIn = [] (const juce::File& f) {
        PresetLibrary reread;
        return reread.readFile (f) == 1 ? reread.presets.begin()->second.name : juce::String ("(unreadable)");
    };

    const auto readOnly = fileWith (oldBytes, "read-only.json");
    ASSERT_TRUE (readOnly.setReadOnly (true));
    // Marking the file read-only must not stop the write, and the new content must be readable
    // afterwards.
    EXPECT_TRUE (library.writeFile (readOnly));
    EXPECT_EQ (namesIn (readOnly), "New");

    const auto open = fileWith (oldBytes, "open.json");
    {
        // Holding the file open for reading inside this block. The reader closes when the block
        // ends, before the last write.
        juce::FileInputStream reader (open);
        ASSERT_TRUE (reader.openedOk());
        const bool saved = library.writeFile (open);
        // Either result is accepted, but the file must then hold the matching whole library, never
        // a mix or a truncated file.
        EXPECT_EQ (namesIn (open), saved ? "New" : "Old");
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "no temporary file left";
    }
    // Writes the old bytes again now that the reader has closed, so the last write starts from the
    // same state as before.
    ASSERT_TRUE (fileWith (oldBytes, "open.json").existsAsFile());
    EXPECT_TRUE (library.writeFile (open));
    EXPECT_EQ (namesIn (open), "New");
}

//==============================================================================
// The user's tags ride after the three keys every version reads, and only
// when set: an untagged library keeps its bytes, and a tagged one without
// its tags is exactly the untagged file, which an older version reads as ever.
TEST (LibraryTags, WrittenOnlyWhenSetAfterTheKeysOlderVersionsRead)
{
    PresetLibrary plain;
    plain.presets["A-001"] = { "Bass", {}, { 7, 100 } };
    plain.presets["A-002"] = { "Pad", {}, { 19, 64 } };
    plain.presets["A-003"] = { "Kit", {}, { 51, 0 } };
    const auto untagged = plain.toJson (PresetLibrary::Spacing::singleLine);

    // A copy of plain, so the tags differ between the two while the rest of each preset stays the
    // same.
    auto tagged = plain;
    tagged.presets["A-001"].favourite = true;
    tagged.presets["A-002"].category = SoundCategory::pad;
    tagged.presets["A-003"].favourite = true;
    tagged.presets["A-003"].category = SoundCategory::percussion;
    // Tags follow name, cc and dump, favourite before category. Each appears only when set: A-001
    // has no category key and A-002 has no favourite key.
    EXPECT_EQ (tagged.toJson (PresetLibrary::Spacing::compact),
               R"({"A-001":{"name":"Bass","cc":[7,100],"dump":[],"favourite":true},)"
               R"("A-002":{"name":"Pad","cc":[19,64],"dump":[],"category":"pad"},)"
               R"("A-003":{"name":"Kit","cc":[51,0],"dump":[],"favourite":true,"category":"percussion"}})");

    const auto withoutTags = [] (const juce::String& json) {
        // Matches a tag member with or without the space after the comma and the colon, so one
        // pattern serves both spacings.
        const std::regex tag (R"re(, ?"(favourite|category)": ?("[a-z]*"|true))re");
        return juce::String (std::regex_replace (json.toStdString(), tag, ""));
    };
    EXPECT_EQ (withoutTags (tagged.toJson (PresetLibrary::Spacing::singleLine)), untagged);

    PresetLibrary reread;
    ASSERT_EQ (reread.readJson (tagged.toJson (PresetLibrary::Spacing::singleLine)), 3);
    for (auto& [key, preset] : tagged.presets)
    {
        // sameTags compares the favourite flag and the category of the preset read back with the
        // one written.
        EXPECT_TRUE (reread.presets.at (key).sameTags (preset)) << key;
        EXPECT_EQ (reread.presets.at (key).cc, preset.cc) << key;
    }

    // The built-in set: read and written back byte for byte, untagged; tagged,
    // the same bytes once the tags are taken out.
    PresetLibrary factory;
    // 896 is 7 banks of 128 presets, the full A-001 to G-128 set.
    ASSERT_EQ (factory.readJson (PresetLibrary::factoryJson()), 896);
    // Reading and writing the built-in set gives its compact text back byte for byte.
    EXPECT_EQ (factory.toJson (PresetLibrary::Spacing::compact), PresetLibrary::factoryJson());
    factory.presets["C-017"].favourite = true;
    factory.presets["G-128"].category = SoundCategory::sequence;
    EXPECT_EQ (withoutTags (factory.toJson (PresetLibrary::Spacing::compact)), PresetLibrary::factoryJson());
}

TEST (LibraryTags, DamagedTagValuesAreUnsetAndNothingElseIsLost)
{
    struct Case
    {
        const char* tags;
        bool favourite;
        std::optional<SoundCategory> category;
    };
    // Only the JSON value true sets favourite. A category string names a known category regardless
    // of case, as "Bass" shows. An unknown name, a non-string or an empty string leaves the
    // category unset. When a tag repeats, the later value wins, so a damaged later value unsets
    // it.
    const Case cases[] {
        { R"("favourite": true, "category": "keys")", true, SoundCategory::keys },
        { R"("favourite": false)", false, std::nullopt },
        { R"("category": "Bass")", false, SoundCategory::bass },
        { R"("favourite": 1, "category": "synth brass")", false, std::nullopt },
        { R"("favourite": "true", "category": 3)", false, std::nullopt },
        { R"("favourite": [true], "category": ["pad"])", false, std::nullopt },
        { R"("favourite": {"a": true}, "category": {"pad": 1})", false, std::nullopt },
        { R"("favourite": null, "category": null)", false, std::nullopt },
        { R"("favourite": true, "favourite": 0, "category": "pad", "category": false)", false, std::nullopt },
        { R"("category": "", "favourite": true)", true, std::nullopt },
    };
    const auto dump = dumpMessage ("Kept", 4321);
    for (auto& c : cases)
    {
        PresetLibrary library;
        // B-001 follows the tagged preset so each case also shows that bad tags on one preset
        // leave its neighbour alone.
        const auto text = "{\"A-001\": {\"name\": \"Kept\", \"cc\": [], \"dump\": " + list (dump) + ", "
                        + std::string (c.tags) + "}, " + validEntry ("B-001") + "}";
        // Damaged tags never discard the preset: both presets are read in every case.
        ASSERT_EQ (library.readJson (text), 2) << c.tags;
        const auto& preset = *library.get (0, 0);
        EXPECT_EQ (preset.name, "Kept") << c.tags;
        EXPECT_EQ (preset.dump, dump) << c.tags;
        EXPECT_EQ (preset.favourite, c.favourite) << c.tags;
        EXPECT_EQ (preset.category, c.category) << c.tags;
        EXPECT_FALSE (library.get (1, 0)->favourite) << c.tags;
    }
}

//==============================================================================
TEST_F (LibraryFiles, DefaultAndMaxLibraryLocations)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Tarnwick/voyager_presets.json");
    // The default library lives under the user's application data folder, in a Tarnwick subfolder.
    EXPECT_EQ (PresetLibrary::defaultFile(), expected);
    // The home folder is redirected for tests, so the default file falls under testHome and real
    // user data is never touched.
    EXPECT_TRUE (PresetLibrary::defaultFile().isAChildOf (testHome()));

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto max9 = documents.getChildFile ("Max 9/Library/voyager_presets.json");
    const auto max8 = documents.getChildFile ("Max 8/Library/voyager_presets.json");
    // Removes any files left from an earlier run so the first lookup finds neither.
    max9.deleteFile();
    max8.deleteFile();

    // With neither file present the lookup gives an empty File.
    EXPECT_EQ (PresetLibrary::maxLibraryFile(), juce::File());
    ASSERT_TRUE (max9.createDirectory());   // a folder of that name does not count
    ASSERT_TRUE (max8.create());
    // Only max8 exists as a file, so it is chosen even though a folder stands at max9's path.
    EXPECT_EQ (PresetLibrary::maxLibraryFile(), max8);
    ASSERT_TRUE (max9.deleteFile() && max9.create());
    // With both present as files, max9 is preferred.
    EXPECT_EQ (PresetLibrary::maxLibraryFile(), max9);

    // Removes both folder trees so later tests start without them.
    documents.getChildFile ("Max 9").deleteRecursively();
    documents.getChildFile ("Max 8").deleteRecursively();
}

//==============================================================================
// What JUCE's reader and writer made of library files reads the same way.
TEST (LibraryRead, TextsOfEveryWriterStillRead)
{
    const std::string body = "{" + validEntry ("A-001", "Plain") + "}";
    // Turns text into UTF-16 with a byte-order mark by pairing each byte with a zero byte. This
    // gives the right result only for ASCII text, which body is.
    auto utf16 = [] (const std::string& text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text)
            bytes += bigEndian ? std::string { '\0', c } : std::string { c, '\0' };
        return bytes;
    };

    struct Case
    {
        const char* label;
        std::string bytes;
        juce::String name;
    };
    const Case cases[] {
        { "UTF-8", body, "Plain" },
        { "UTF-8 with byte-order mark", "\xEF\xBB\xBF" + body, "Plain" },
        { "UTF-16 little-endian", utf16 (body, false), "Plain" },
        { "UTF-16 big-endian", utf16 (body, true), "Plain" },
        { "text after the object", body + " trailing words", "Plain" },
        { "blanks, tabs and line breaks", "\r\n{\t" + validEntry ("A-001", "Plain") + "\n}\n", "Plain" },
        { "JUCE's escapes", "{" + validEntry ("A-001", "a\\a\\t\\u00fc\\ud83c\\udfb9\\\\a\\/") + "}",
          juce::String::fromUTF8 ("a\a\t\xc3\xbc\xf0\x9f\x8e\xb9\\a/") },
        { "name as a number", "{\"A-001\": {\"name\": 7, \"cc\": [19, 2]}}", "7" },
    };
    for (auto& c : cases)
    {
        PresetLibrary library;
        ASSERT_EQ (library.readBytes (c.bytes.data(), c.bytes.size()), 1) << c.label;
        EXPECT_EQ (library.get (0, 0)->name, c.name) << c.label;

        // and what the writer makes of it reads back the same
        PresetLibrary again;
        // Writing each result and reading it back must give the same name again, so the writer's
        // escaping matches the reader.
        ASSERT_EQ (again.readJson (library.toJson (PresetLibrary::Spacing::singleLine)), 1) << c.label;
        EXPECT_EQ (again.get (0, 0)->name, c.name) << c.label;
    }
}

TEST (LibraryRead, ALaterValueUnderTheSameKeyWinsWhateverItIs)
{
    struct Case
    {
        const char* label;
        std::string text;
        int count;
    };
    // clang-format off
    const Case cases[] {
        { "a preset, then a number", "{" + validEntry ("A-001") + ", \"A-001\": 5, " + validEntry ("B-001") + "}", 1 },
        { "a preset, then an array", "{" + validEntry ("A-001") + ", \"A-001\": [1], " + validEntry ("B-001") + "}", 1 },
        { "a number, then a preset", "{\"A-001\": 5, " + validEntry ("A-001") + "}", 1 },
        { "a dump, then a dump that is no list", "{\"A-001\": {\"cc\": [], \"dump\": "
                                                     + list (dumpMessage ("x", 1)) + ", \"dump\": 5}, " + validEntry ("B-001") + "}", 1 },
        { "cc as an object", "{\"A-001\": {\"cc\": {\"a\": 19, \"b\": 2}}, " + validEntry ("B-001") + "}", 1 },
    };
    // clang-format on
    for (auto& c : cases)
    {
        PresetLibrary library;
        EXPECT_EQ (library.readJson (c.text), c.count) << c.label;
    }
}

// The fuzzer's seeds and every input that once broke the reader: nothing is
// thrown, and what reads survives the writer unchanged.
TEST (LibraryRead, FuzzRegressionsAndSeedsReadSafely)
{
    // An empty File here makes every search find nothing, and the count check below then fails.
    const auto fuzz = fuzzFolder();
    int files = 0, read = 0;
    for (const auto* folder : { "regressions/LibraryFuzz", "corpus/LibraryFuzz" })
    {
        for (const auto& file : fuzz.getChildFile (folder).findChildFiles (juce::File::findFiles, false))
        {
            ++files;
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            PresetLibrary library;
            int count = -1;
            // count stays -1 if readBytes throws, so a throwing file is also skipped after being
            // reported.
            EXPECT_NO_THROW (count = library.readBytes (bytes.getData(), bytes.getSize())) << file.getFileName();
            if (count < 0)
                continue;
            ++read;
            const auto written = library.toJson (PresetLibrary::Spacing::singleLine);
            PresetLibrary again;
            // Reading the writer's output gives the same count, and writing that again gives the
            // same text, so one pass through the writer settles the form.
            EXPECT_EQ (again.readJson (written), count) << file.getFileName();
            EXPECT_EQ (again.toJson (PresetLibrary::Spacing::singleLine), written) << file.getFileName();
        }
    }
    // The folders must really have been found and hold files, not merely have failed quietly.
    EXPECT_GT (files, 8);
    EXPECT_GE (read, 2);   // the two seeds that are libraries
}

//==============================================================================
// Replacing the library file keeps the file as it was beside it.
struct Backups : LibraryFiles
{
    // The library path for the backup tests, inside the fixture's fresh folder.
    juce::File target = folder.getChildFile ("voyager_presets.json");

    static PresetLibrary libraryNamed (const juce::String& name)
    {
        PresetLibrary library;
        library.presets["A-001"] = { name, dumpMessage (name, 100), {} };
        return library;
    }

    // Loads each backup's text in the order backupsOf returns them. The tests that follow expect
    // the oldest first.
    juce::StringArray backupTexts() const
    {
        juce::StringArray texts;
        for (const auto& f : PresetLibrary::backupsOf (target))
            texts.add (f.loadFileAsString());
        return texts;
    }
};

TEST_F (Backups, AReplacementKeepsThePreviousFileAsADatedCopy)
{
    ASSERT_TRUE (libraryNamed ("Old").writeFile (target));
    const auto oldText = fileText (target);

    // replaceFile reports whether it saved and which copy of the old file it made. The copy sits
    // beside the target as stem + ".backup-" + year and the rest of the time stamp, keeping the
    // .json extension.
    const auto replaced = libraryNamed ("New").replaceFile (target);
    EXPECT_TRUE (replaced.saved);
    EXPECT_EQ (replaced.backup.getParentDirectory(), folder);
    EXPECT_TRUE (replaced.backup.getFileName().startsWith ("voyager_presets.backup-20")) << replaced.backup.getFileName();
    EXPECT_EQ (replaced.backup.getFileExtension(), ".json");
    EXPECT_EQ (fileText (replaced.backup), oldText);

    PresetLibrary now;
    ASSERT_EQ (now.readFile (target), 1);
    EXPECT_EQ (now.get (0, 0)->name, "New");
}

TEST_F (Backups, TheLastFiveAreKeptAndAnUnchangedFileMakesNoNewOne)
{
    // no file yet: nothing to keep
    auto replaced = libraryNamed ("v0").replaceFile (target);
    EXPECT_TRUE (replaced.saved);
    EXPECT_EQ (replaced.backup, juce::File());

    // v1 to v7 each copy the file before them, so the backups hold v0 to v6. Pruning to the newest
    // five leaves v2 to v6, which is why texts[i] holds "v(i+2)".
    for (int v = 1; v <= 7; ++v)   // several within one second
        ASSERT_TRUE (libraryNamed ("v" + juce::String (v)).replaceFile (target).saved);

    const auto texts = backupTexts();
    ASSERT_EQ (texts.size(), PresetLibrary::kMaxBackups);
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_TRUE (texts[i].contains ("\"v" + juce::String (i + 2) + "\"")) << i << ": " << texts[i];

    // the same library again: its previous file equals the newest backup
    replaced = libraryNamed ("v7").replaceFile (target);
    // Now the file (v7) equals the newest backup, so no copy is made and backup names the existing
    // newest one.
    replaced = libraryNamed ("v7").replaceFile (target);
    EXPECT_EQ (backupTexts().size(), PresetLibrary::kMaxBackups);
    EXPECT_EQ (replaced.backup, PresetLibrary::backupsOf (target).getLast());
}

TEST_F (Backups, AnUnreadableFileIsKeptByteForByte)
{
    // Cut off inside a UTF-8 sequence, so the file cannot be read as a library, yet it must still
    // be copied unchanged.
    const std::string damaged = "{\"A-001\": {\"name\": \"half a scan\xE2";
    const auto file = fileWith (damaged, "voyager_presets.json");
    const auto replaced = libraryNamed ("New").replaceFile (file);
    ASSERT_TRUE (replaced.saved);
    juce::MemoryBlock kept;
    ASSERT_TRUE (replaced.backup.loadFileAsData (kept));
    EXPECT_EQ (std::string ((const char*) kept.getData(), kept.getSize()), damaged);
}

TEST_F (Backups, WithoutACopyNothingIsWritten)
{
    // a name the file system takes, but not with the backup's 23 more characters
    const std::string oldBytes = "{" + validEntry ("A-001", "Old") + "}";
    // A 245-character name, with old bytes that must survive.
    const auto file = fileWith (oldBytes, juce::String::repeatedString ("n", 240) + ".json");
    juce::File backup;
    // backUp fails and leaves backup as an empty File.
    EXPECT_FALSE (PresetLibrary::backUp (file, backup));
    EXPECT_EQ (backup, juce::File());

    // Without a copy, replaceFile refuses to write: the old bytes stay and the folder still holds
    // only the one file.
    const auto replaced = libraryNamed ("New").replaceFile (file);
    EXPECT_FALSE (replaced.saved);
    EXPECT_EQ (fileText (file).toStdString(), oldBytes);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (Backups, TheNewestAreKeptByWhenTheyWereMadeWhateverTheClockSaysOrStrayNames)
{
    // Summer time ends in Berlin at 01:00 UTC on 26 October 2025: the local
    // clock goes from 02:59 back to 02:00.
    const juce::String oldTz = std::getenv ("TZ") != nullptr ? std::getenv ("TZ") : "";
#if JUCE_WINDOWS
    // A POSIX-style zone rule with summer time, so the local clock still repeats an hour.
    setTimeZone ("CET-1CEST");   // Windows' C library knows no zone names
#else
    setTimeZone ("Europe/Berlin");
#endif
    // false marks the hour and minute as UTC. The seven times run from 00:10 to 01:15 UTC across
    // the hour when the local clock goes back.
    const auto utc = [] (int hours, int minutes) { return juce::Time (2025, 9, 26, hours, minutes, 0, 0, false); };
    const juce::Time made[] { utc (0, 10), utc (0, 20), utc (0, 30), utc (0, 40), utc (0, 50), utc (1, 5), utc (1, 15) };

    // Files only named like backups: not ours, neither counted nor deleted.
    juce::StringArray strays { "voyager_presets.backup-mine.json", "voyager_presets.backup-99999999-999999.json",
                               "voyager_presets.backup-20251026-0120.json" };
    for (auto& name : strays)
        fileWith ("{}", name);

    for (int v = 0; v < (int) std::size (made); ++v)
    {
        ASSERT_TRUE (libraryNamed ("v" + juce::String (v)).writeFile (target));
        juce::File backup;
        // Seven backups are made, v0 to v6. Their local times are out of order, so a correct
        // ranking must come from time order, not from local clock readings.
        ASSERT_TRUE (PresetLibrary::backUp (target, backup, made[v]));
    }
    // Puts the caller's zone back before the checks, so later tests see the usual local time.
    setTimeZone (oldTz);

    const auto texts = backupTexts();
    ASSERT_EQ (texts.size(), PresetLibrary::kMaxBackups);
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_TRUE (texts[i].contains ("\"v" + juce::String (i + 2) + "\"")) << i << ": " << texts[i];
    // The newest kept backup is v6, made at 01:15 UTC, and its name records that time with a Z
    // suffix.
    EXPECT_TRUE (PresetLibrary::backupsOf (target).getLast().getFileName().endsWith ("-011500Z.json"))
        << PresetLibrary::backupsOf (target).getLast().getFileName();
    for (auto& name : strays)
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
}

TEST_F (Backups, BackupsNamedInLocalTimeByOlderVersionsKeepTheirPlace)
{
    // An older version's backup (local time, no "Z") made an hour before.
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // A name in the older form, local time with no Z, made an hour before now.
    fileWith ("{\"older\": 1}", "voyager_presets.backup-" + hourAgo.formatted ("%Y%m%d-%H%M%S") + ".json");
    ASSERT_TRUE (libraryNamed ("Now").writeFile (target));
    juce::File backup;
    ASSERT_TRUE (PresetLibrary::backUp (target, backup));
    const auto kept = PresetLibrary::backupsOf (target);
    // The older backup and the new one are both kept. The older sorts first by when it was made,
    // despite its different name form.
    ASSERT_EQ (kept.size(), 2);
    EXPECT_TRUE (kept[0].loadFileAsString().contains ("older"));
    EXPECT_EQ (kept[1], backup);
}

//==============================================================================
TEST_F (Backups, AWriteThroughASymbolicLinkChangesItsTargetAndKeepsTheLink)
{
    const auto synced = folder.getChildFile ("Synced");
    ASSERT_TRUE (synced.createDirectory());
    const auto real = synced.getChildFile ("voyager_presets.json");
    ASSERT_TRUE (libraryNamed ("Old").writeFile (real));

    struct Case
    {
        const char* what;
        juce::String linkText;   // what the link holds
        bool viaSecondLink;
    };
    // Link texts: the real path, a path relative to the link's folder, and a link pointing to a
    // second link, middle.json, which points to the real file.
    const Case cases[] { { "absolute link", real.getFullPathName(), false },
                         { "relative link", "Synced/voyager_presets.json", false },
                         { "link to a link", real.getFullPathName(), true } };
    int version = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto link = folder.getChildFile ("voyager_presets.json");
        const auto middle = folder.getChildFile ("middle.json");
        // Clears the previous case's links so each case makes its own.
        link.deleteFile();
        middle.deleteFile();
        const bool made = c.viaSecondLink ? makeLink (c.linkText, middle) && makeLink ("middle.json", link)
                                          : makeLink (c.linkText, link);
#if JUCE_WINDOWS
        if (! made)
            GTEST_SKIP() << "this system makes no symbolic links (Wine; Windows without developer mode)";
#endif
        ASSERT_TRUE (made);

        // The version rises each case, so every case expects a name the file did not already hold.
        const auto name = "v" + juce::String (++version);
        const auto replaced = libraryNamed (name).replaceFile (link);
        ASSERT_TRUE (replaced.saved);
        // The links survive the write: replaceFile wrote through them to the real file instead of
        // putting a plain file in their place.
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_TRUE (! c.viaSecondLink || middle.isSymbolicLink());
        PresetLibrary there;
        ASSERT_EQ (there.readFile (real), 1);
        EXPECT_EQ (there.get (0, 0)->name, name);
        // Synced holds only the real file, so no temporary file is left beside the target.
        EXPECT_EQ (synced.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file left";
        // The copy of what was there is a plain file beside the link.
        EXPECT_EQ (replaced.backup.getParentDirectory(), folder);
        // The backup is a plain copy of the old content, placed in the link's folder and not in
        // the target's.
        EXPECT_FALSE (replaced.backup.isSymbolicLink());
    }
}

TEST (FileChoices, ANameIsWrittenAsChosenAndGainsAnExtensionOnlyWithoutOne)
{
    const auto folder = testHome().getChildFile ("choices");
    struct Case
    {
        const char* chosen;
        filechoice::Kind kind;
        const char* written;
    };
    // The type's extension is added only when the name does not already carry its own. "notes.txt"
    // and "backup.JSON" stay as they are. "v1.2" and "Gig 12.03.2025" still gain one. "Pads."
    // gains ".syx" after its dot, and ".hidden" is taken as a whole name.
    const Case cases[] {
        { "Gig 12.03.2025", filechoice::Kind::libraryJson, "Gig 12.03.2025.json" },
        { "mylib", filechoice::Kind::libraryJson, "mylib.json" },
        { "other.json", filechoice::Kind::libraryJson, "other.json" },
        { "backup.JSON", filechoice::Kind::libraryJson, "backup.JSON" },
        { "notes.txt", filechoice::Kind::libraryJson, "notes.txt" },
        { "v1.2", filechoice::Kind::syx, "v1.2.syx" },
        { "bank.syx", filechoice::Kind::syx, "bank.syx" },
        { "Pads.", filechoice::Kind::syx, "Pads..syx" },
        { ".hidden", filechoice::Kind::syx, ".hidden.syx" },
    };
    for (auto& c : cases)
        EXPECT_EQ (filechoice::targetFor (c.kind, folder.getChildFile (c.chosen)).getFileName(), c.written) << c.chosen;

    // A file the chooser did not name is never replaced.
    ASSERT_TRUE (folder.createDirectory());
    const auto chosen = folder.getChildFile ("Gig 12.03.2025");
    // The target gains ".json", so it differs from the name the chooser returned.
    const auto target = filechoice::targetFor (filechoice::Kind::libraryJson, chosen);
    // Writing is allowed while the target does not exist yet.
    EXPECT_TRUE (filechoice::mayWrite (chosen, target));
    ASSERT_TRUE (target.replaceWithText ("{}"));
    // Once a file stands at the target, a different chosen name no longer allows replacing it.
    EXPECT_FALSE (filechoice::mayWrite (chosen, target));
    EXPECT_TRUE (filechoice::mayWrite (target, target)) << "the chooser's overwrite question covered it";
}

TEST (FileChoices, EachKindOpensWhereItWasLastUsed)
{
    // Empty settings, so each kind starts with no remembered folder.
    juce::PropertySet settings;
    // Every kind starts in the same folder: Documents, or home without one.
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (! documents.isDirectory())
        documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (filechoice::folderFor (filechoice::Kind::syx, settings), documents);
    EXPECT_EQ (filechoice::folderFor (filechoice::Kind::libraryJson, settings), documents);

    const auto sounds = testHome().getChildFile ("Sounds");
    ASSERT_TRUE (sounds.createDirectory());
    // remember stores the folder of the chosen file for that kind only; the JSON kind still opens
    // the default.
    filechoice::remember (filechoice::Kind::syx, sounds.getChildFile ("bank.syx"), settings);
    EXPECT_EQ (filechoice::folderFor (filechoice::Kind::syx, settings), sounds);
    EXPECT_EQ (filechoice::folderFor (filechoice::Kind::libraryJson, settings), documents);

    // A folder since removed, or a relative or damaged value, opens Documents.
    for (auto* value : { "relative/folder", "", "\x01" })
    {
        // A relative path, an empty value and a control character each fall back to the default
        // folder.
        settings.setValue ("lastSyxFolder", value);
        EXPECT_EQ (filechoice::folderFor (filechoice::Kind::syx, settings), documents) << value;
    }
    filechoice::remember (filechoice::Kind::syx, sounds.getChildFile ("bank.syx"), settings);
    // A remembered folder that no longer exists also falls back to the default.
    ASSERT_TRUE (sounds.deleteRecursively());
    EXPECT_EQ (filechoice::folderFor (filechoice::Kind::syx, settings), documents);
}

TEST_F (Backups, ARefusedReplacementSaysWhyAndNothingIsTakenForDone)
{
    struct Case
    {
        const char* what;
        juce::File file;
        const char* refusal;
    };
    // A name too long for a backup's longer name; a folder that cannot be
    // made because a file stands in its place.
    const auto longName = fileWith ("{" + validEntry ("A-001", "Old") + "}", juce::String::repeatedString ("n", 240) + ".json");
    // An empty file named "blocked", so the folder of that name cannot be made.
    const auto blocker = fileWith ("", "blocked");
    const Case cases[] { { "no backup", longName, PresetLibrary::kErrNoBackup },
                         { "not writable", blocker.getChildFile ("voyager_presets.json"), PresetLibrary::kErrNotWritten } };
    for (auto& c : cases)
    {
        const auto replaced = libraryNamed ("New").replaceFile (c.file);
        EXPECT_FALSE (replaced.saved) << c.what;
        // Each refusal text comes from a fixed template in which "{}" is replaced by the full path
        // of the file that was refused.
        EXPECT_EQ (replaced.refusal, juce::String (c.refusal).replace ("{}", c.file.getFullPathName())) << c.what;
    }
    // The refusal for lack of a backup leaves the old file's content unchanged.
    EXPECT_TRUE (fileText (longName).contains ("Old"));
}

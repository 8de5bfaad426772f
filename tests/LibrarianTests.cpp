// The librarian: store, rename, copy, move/swap, delete and import as undoable
// steps each written to the file at once (a failed write leaves file and
// library as they were), and .syx files read and written byte for byte.

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "LibraryEditor.h"
#include "ProcessorTestAccess.h"
#include "SyxFile.h"
#include "TestSupport.h"
#include "VoyagerModel.h"

namespace
{
using tarnwick::test::testHome;
using tarnwick::test::HostHarness;
using Slot = LibraryEditor::Slot;

// Looks up a control's descriptor by its id through the model's index, for reading and writing one
// value in a panel dump. Every id used in these tests is one the model knows.
const voy::Control& control (const char* id) { return voy::controls()[(size_t) voy::indexOf (id)]; }

// Starts from a zero-filled dump and sets only the name and the cutoff. Two sounds made with the
// same arguments are therefore equal byte for byte, which the comparisons of whole dumps further
// down rely on.
PanelDump sound (const juce::String& name, int cutoff)
{
    PanelDump dump {};
    voy::setName (dump, name);
    voy::writeValue (dump, control ("cutoff"), cutoff);
    return dump;
}

// Wraps a sound into the SysEx panel dump message for the given device ID. The .syx tests take
// each such message to be 149 bytes long.
std::vector<uint8_t> message (const juce::String& name, int cutoff, int deviceId = 0)
{
    return voy::makePanelDump (sound (name, cutoff), deviceId);
}

// A preset that carries a full dump message for device 0 and an empty third field. That field
// holds controller-value pairs in the presets built from controller values elsewhere in this file.
VoyagerPreset preset (const juce::String& name, int cutoff = 8000)
{
    return { name, message (name, cutoff), {} };
}

// Joins the byte vectors in the order given; an empty list gives an empty vector. It is used to
// build .syx byte streams with other bytes mixed in.
std::vector<uint8_t> cat (std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

// Gives "-" for an empty slot so one string comparison covers both full and empty slots. A preset
// actually named "-" would read the same as an empty slot.
juce::String nameAt (const PresetLibrary& library, int bank, int program)
{
    const auto* p = library.get (bank, program);
    return p != nullptr ? p->name : juce::String ("-");
}

// A library of two presets in its own file, edited as the PRESETS page does.
struct Librarian : ::testing::Test
{
    // Each test gets its own folder under the test home. SetUp deletes it before every test, so
    // files left by an earlier run do not carry over.
    juce::File folder = testHome().getChildFile ("librarian-tests");
    juce::File file = folder.getChildFile ("voyager_presets.json");
    // The library must be declared before the editor, because members are built in declaration
    // order and the editor takes this library by reference.
    PresetLibrary library;
    // The editor saves through a writer bound to the file, so each successful step reaches the
    // disk before the step returns.
    LibraryEditor editor { library, LibraryEditor::fileWriter (file) };

    // Two presets at A-001 and A-002 (bank 0, programs 0 and 1) are written out, so onDisk has a
    // readable file from the first step on.
    void SetUp() override
    {
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        library.presets = { { "A-001", preset ("First") }, { "A-002", preset ("Second") } };
        ASSERT_TRUE (library.writeFile (file));
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The file read afresh, as another instance would.
    PresetLibrary onDisk() const
    {
        PresetLibrary fresh;
        // readFile returns the number of presets it read and a negative number for a file it
        // cannot read, so a count above zero shows the file parsed.
        EXPECT_GT (fresh.readFile (file), 0);
        return fresh;
    }
    // Compact JSON of a fresh read against the in-memory library is how the tests check that a
    // step, undo or redo also reached the file.
    void expectFileMatchesLibrary() const { EXPECT_EQ (onDisk().toJson (PresetLibrary::Spacing::compact), library.toJson (PresetLibrary::Spacing::compact)); }
};
}

//==============================================================================
TEST_F (Librarian, StoreRenameMoveSwapDeleteEachWrittenAndUndoneInTurn)
{
    // This is states[0], the JSON before any step, which the last undo must restore exactly.
    const auto original = library.toJson (PresetLibrary::Spacing::compact);
    // Each step names its action and the names expected at A-001, A-002 and C-010 afterwards. Slot
    // {2, 9} is shown as C-010: bank letters start at A for 0, and program numbers are shown
    // one-based with three digits.
    struct Step
    {
        const char* what;
        std::function<LibraryEditor::Result()> run;
        const char* a001;
        const char* a002;
        const char* c010;
    };
    // Traced in order: a store fills the empty C-010; a store over A-002 replaces Second; A-001 is
    // renamed; the renamed preset moves to the empty B-005, leaving A-001 empty. A-002 is then
    // moved onto the full C-010, so the two are swapped. C-010 is copied into the now empty A-001,
    // and C-010 is deleted.
    const Step steps[] {
        { "store into empty", [&] { return editor.store ({ 2, 9 }, sound ("Fat Bass", 3000)); }, "First", "Second", "Fat Bass" },
        { "store over full", [&] { return editor.store ({ 0, 1 }, sound ("Lead", 12000)); }, "First", "Lead", "Fat Bass" },
        { "rename", [&] { return editor.rename ({ 0, 0 }, "Renamed"); }, "Renamed", "Lead", "Fat Bass" },
        { "move to empty, other bank", [&] { return editor.move ({ 0, 0 }, { 1, 4 }); }, "-", "Lead", "Fat Bass" },
        { "swap across banks", [&] { return editor.move ({ 0, 1 }, { 2, 9 }); }, "-", "Fat Bass", "Lead" },
        { "copy", [&] { return editor.copy ({ 2, 9 }, { 0, 0 }); }, "Lead", "Fat Bass", "Lead" },
        { "delete", [&] { return editor.remove ({ 2, 9 }); }, "Lead", "Fat Bass", "-" },
    };

    // states[k] is the library's JSON after step k, so the vector holds one more entry than there
    // are steps.
    std::vector<juce::String> states { original };
    for (auto& s : steps)
    {
        const auto result = s.run();
        ASSERT_TRUE (result.ok) << s.what << ": " << result.text;
        EXPECT_EQ (nameAt (library, 0, 0), s.a001) << s.what;
        EXPECT_EQ (nameAt (library, 0, 1), s.a002) << s.what;
        EXPECT_EQ (nameAt (library, 2, 9), s.c010) << s.what;
        expectFileMatchesLibrary();
        states.push_back (library.toJson (PresetLibrary::Spacing::compact));
    }
    // The preset moved in the fourth step was not touched again, so B-005 still holds it under its
    // new name.
    EXPECT_EQ (nameAt (library, 1, 4), "Renamed");

    // Undo walks back from the last step. After undoing step k, the library must equal states[k -
    // 1], and the file must match after every single undo, not only at the end.
    for (size_t k = states.size() - 1; k > 0; --k)
    {
        ASSERT_TRUE (editor.undo().ok);
        EXPECT_EQ (library.toJson (PresetLibrary::Spacing::compact), states[k - 1]) << "undo of " << steps[k - 1].what;
        expectFileMatchesLibrary();
    }
    // With all seven steps undone the history is empty, and a further undo reports failure instead
    // of quietly doing nothing.
    EXPECT_FALSE (editor.canUndo());
    EXPECT_FALSE (editor.undo().ok);

    // Redo replays the steps forwards, and after each one the library must match the state
    // recorded when that step was first run.
    for (size_t k = 1; k < states.size(); ++k)
    {
        ASSERT_TRUE (editor.redo().ok);
        EXPECT_EQ (library.toJson (PresetLibrary::Spacing::compact), states[k]) << "redo of " << steps[k - 1].what;
    }
    expectFileMatchesLibrary();

    // A new step after an undo forgets what could be redone.
    editor.undo();
    // A new rename after the undo drops the step that could have been redone.
    editor.rename ({ 0, 0 }, "New");
    EXPECT_FALSE (editor.canRedo());
}

TEST_F (Librarian, RenameWritesTheNameIntoTheDump)
{
    // The stored dump is kept so the control values before the rename can be compared with those
    // after it.
    const auto original = library.get (0, 0)->dump;
    ASSERT_TRUE (editor.rename ({ 0, 0 }, "Warm Pad").ok);

    const auto* p = library.get (0, 0);
    PanelDump d {};
    // dumpFromReply returns false when the bytes are not a valid panel dump. The renamed preset
    // must still hold a message that parses.
    ASSERT_TRUE (voy::dumpFromReply (p->dump, d));
    EXPECT_EQ (p->name, "Warm Pad");
    EXPECT_EQ (voy::getName (d), "Warm Pad");
    // 8000 is the default cutoff that preset() gives, carried over unchanged through the rename.
    EXPECT_EQ (voy::readValue (d, control ("cutoff")), 8000);
    // Only the name changed: every control keeps its value.
    PanelDump before {};
    ASSERT_TRUE (voy::dumpFromReply (original, before));
    EXPECT_EQ (voy::ccPairsFromDump (d), voy::ccPairsFromDump (before));
}

TEST_F (Librarian, APresetOfControllerValuesGetsADumpFromTheBaseSoundWhenRenamed)
{
    // The base sound has a cutoff of 100 and a resonance of 5000. The preset's own controller
    // values must win wherever they cover a control.
    auto base = sound ("Start", 100);
    voy::writeValue (base, control ("resonance"), 5000);
    editor.setBaseSound (base);

    const auto cc = voy::ccPairsFromDump (sound ("x", 12345));
    // B-001 ({1, 0}) is filled directly, with no dump and only controller pairs, so this is not an
    // undo step. The rename then has to build a dump for it.
    library.presets["B-001"] = { "Knobs", {}, cc };
    ASSERT_TRUE (editor.rename ({ 1, 0 }, "Knobs Named").ok);

    const auto* p = library.get (1, 0);
    // The rename produced a real dump where there was none before.
    ASSERT_TRUE (p->hasValidDump());
    PanelDump d {};
    voy::dumpFromReply (p->dump, d);
    EXPECT_EQ (voy::getName (d), "Knobs Named");
    EXPECT_EQ (voy::readValue (d, control ("cutoff")), 12345);   // from its controller values
    // All controller pairs equal those of sound x. So the base's resonance of 5000 survives
    // nowhere the pairs reach; only the base's bytes outside them, and the new name, remain.
    EXPECT_EQ (voy::ccPairsFromDump (d), voy::ccPairsFromDump (sound ("x", 12345)));
}

TEST_F (Librarian, FavouriteAndCategoryAreStepsThatTravelWithThePreset)
{
    ASSERT_TRUE (editor.setFavourite ({ 0, 0 }, true).ok);
    // The status text takes the form key, name, "is now in the category", and then the category.
    const auto categorised = editor.setCategory ({ 0, 0 }, SoundCategory::bass);
    ASSERT_TRUE (categorised.ok);
    EXPECT_EQ (categorised.text, "A-001 First is now in the category bass");
    expectFileMatchesLibrary();
    // Each onDisk call reads the file afresh, so both tags are checked as they were written.
    EXPECT_TRUE (onDisk().get (0, 0)->favourite);
    EXPECT_EQ (onDisk().get (0, 0)->category, SoundCategory::bass);

    // Renamed, moved and copied, a preset keeps its tags; a new sound stored
    // over it starts without.
    ASSERT_TRUE (editor.rename ({ 0, 0 }, "Low One").ok);
    // A-001 moves to D-008 ({3, 7}) and is then copied over A-002. Both copies must keep the
    // favourite flag and the bass category.
    ASSERT_TRUE (editor.move ({ 0, 0 }, { 3, 7 }).ok);
    ASSERT_TRUE (editor.copy ({ 3, 7 }, { 0, 1 }).ok);
    for (auto* p : { library.get (3, 7), library.get (0, 1) })
    {
        EXPECT_TRUE (p->favourite);
        EXPECT_EQ (p->category, SoundCategory::bass);
    }
    // Storing a new sound over A-002 replaces the preset whole, so both tags go and the category
    // is left with no value.
    ASSERT_TRUE (editor.store ({ 0, 1 }, sound ("Fresh", 1)).ok);
    EXPECT_FALSE (library.get (0, 1)->favourite);
    EXPECT_FALSE (library.get (0, 1)->category.has_value());

    // Setting what is already set is no step.
    EXPECT_TRUE (editor.setFavourite ({ 3, 7 }, true).ok);
    ASSERT_TRUE (editor.undo().ok);
    EXPECT_EQ (nameAt (library, 0, 1), "Low One") << "the undo took back the store, not a no-op";

    // Each tag change undoes and redoes on its own; clearing is a step too.
    ASSERT_TRUE (editor.setCategory ({ 3, 7 }, std::nullopt).ok);
    EXPECT_FALSE (library.get (3, 7)->category.has_value());
    // The favourite is cleared last, so the first undo restores it. The second undo restores the
    // category, and the redo clears the category again.
    ASSERT_TRUE (editor.setFavourite ({ 3, 7 }, false).ok);
    ASSERT_TRUE (editor.undo().ok);
    EXPECT_TRUE (library.get (3, 7)->favourite);
    ASSERT_TRUE (editor.undo().ok);
    EXPECT_EQ (library.get (3, 7)->category, SoundCategory::bass);
    ASSERT_TRUE (editor.redo().ok);
    EXPECT_FALSE (library.get (3, 7)->category.has_value());
    expectFileMatchesLibrary();

    // F-006 ({5, 5}) was never filled.
    EXPECT_FALSE (editor.setFavourite ({ 5, 5 }, true).ok) << "an empty slot has nothing to tag";
}

TEST_F (Librarian, UndoKeepsAtLeastFiftySteps)
{
    // Sixty renames are made in a row. All sixty are undone below: 59 undos take the name back to
    // "Name 0" and the sixtieth to "First".
    for (int k = 0; k < 60; ++k)
        ASSERT_TRUE (editor.rename ({ 0, 0 }, "Name " + juce::String (k)).ok);
    for (int k = 0; k < 59; ++k)
        ASSERT_TRUE (editor.undo().ok) << k;
    EXPECT_EQ (library.get (0, 0)->name, "Name 0");
    ASSERT_TRUE (editor.undo().ok);
    EXPECT_EQ (library.get (0, 0)->name, "First");
}

TEST_F (Librarian, AFailedWriteLeavesFileAndLibraryAsTheyWere)
{
    // A folder that cannot be made (a file stands in its place) fails every
    // write, also for root, for whom a read-only folder is writable.
    const auto blocker = folder.getChildFile ("blocked");
    // An empty file named "blocked" means its child path can never be created, so every write
    // through it fails.
    ASSERT_TRUE (blocker.create());
    // The failing editor works on a copy of the library. Only the fixture's own file, and not this
    // copy, is ever saved to the fixture's path.
    PresetLibrary other = library;
    LibraryEditor failing { other, LibraryEditor::fileWriter (blocker.getChildFile ("voyager_presets.json")) };
    const auto before = other.toJson (PresetLibrary::Spacing::compact);
    // Kept to show that no failing action touches the fixture's file.
    const auto fileBefore = file.loadFileAsString();

    // One of each kind of step, including an import and both tag changes, so each one's
    // failed-write path is run.
    const std::function<LibraryEditor::Result()> actions[] {
        [&] { return failing.store ({ 3, 3 }, sound ("New", 1)); },
        [&] { return failing.rename ({ 0, 0 }, "Other"); },
        [&] { return failing.move ({ 0, 0 }, { 0, 1 }); },
        [&] { return failing.copy ({ 0, 0 }, { 6, 127 }); },
        [&] { return failing.remove ({ 0, 1 }); },
        [&] { return failing.importPresets ({ 0, 0 }, { preset ("I") }, true); },
        [&] { return failing.setFavourite ({ 0, 0 }, true); },
        [&] { return failing.setCategory ({ 0, 1 }, SoundCategory::lead); },
    };
    for (auto& action : actions)
    {
        const auto result = action();
        // Every action must fail with the write error and leave the library's JSON exactly as it
        // was before.
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.text.contains ("could not be written")) << result.text;
        EXPECT_EQ (other.toJson (PresetLibrary::Spacing::compact), before);
    }
    // A step whose write failed is not added to the undo history.
    EXPECT_FALSE (failing.canUndo());
    EXPECT_EQ (file.loadFileAsString(), fileBefore);
}

TEST_F (Librarian, AStepThatNoLongerAppliesIsNotUndone)
{
    ASSERT_TRUE (editor.rename ({ 0, 0 }, "Mine").ok);
    // The library is replaced another way (a library file loaded).
    library.presets["A-001"] = preset ("Loaded");
    // The undo finds that its step's result is gone. It reports that the history was cleared
    // instead of undoing, and "Loaded" stays in place.
    const auto result = editor.undo();
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.text.contains ("undo history was cleared")) << result.text;
    EXPECT_EQ (nameAt (library, 0, 0), "Loaded");
    EXPECT_FALSE (editor.canUndo());
}

TEST_F (Librarian, TheLastPresetIsNotDeleted)
{
    // After this, A-001 is the only preset left.
    ASSERT_TRUE (editor.remove ({ 0, 1 }).ok);
    // Deleting the only preset left is refused. The library and the file both keep "First".
    const auto result = editor.remove ({ 0, 0 });
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (nameAt (library, 0, 0), "First");
    expectFileMatchesLibrary();
}

TEST_F (Librarian, ImportFillsFreeSlotsIntoFollowingBanksAndStopsAtG128)
{
    // G-127 ({6, 126}) is taken before the imports, and it is not an undo step.
    library.presets["G-127"] = preset ("Taken");
    std::vector<VoyagerPreset> incoming;
    for (int k = 0; k < 5; ++k)
        incoming.push_back (preset ("In " + juce::String (k)));

    // Without replacing, an import skips full slots. A-001 and A-002 are full, so "In 0" goes to
    // A-003 and "In 1" to A-004.
    const auto fill = editor.importPresets ({ 0, 0 }, { incoming[0], incoming[1] }, false);
    ASSERT_TRUE (fill.ok);
    EXPECT_EQ (nameAt (library, 0, 2), "In 0");
    EXPECT_EQ (nameAt (library, 0, 3), "In 1");
    EXPECT_EQ (nameAt (library, 0, 0), "First");

    // Starting at G-126 with five presets: "In 0" goes to G-126, the taken G-127 is skipped, and
    // "In 1" goes to G-128. There is no bank after G, so the other three are counted as not
    // placed.
    const auto past = editor.importPresets ({ 6, 125 }, incoming, false);
    ASSERT_TRUE (past.ok);
    EXPECT_EQ (past.placed, 2);   // G-126 and G-128 free; G-127 taken
    EXPECT_EQ (past.notPlaced, 3);
    EXPECT_EQ (nameAt (library, 6, 125), "In 0");
    EXPECT_EQ (nameAt (library, 6, 126), "Taken");
    EXPECT_EQ (nameAt (library, 6, 127), "In 1");

    // The bank ends pass into the next bank; "replace" takes slots in order.
    ASSERT_TRUE (editor.importPresets ({ 0, 127 }, { incoming[0], incoming[1] }, true).ok);
    EXPECT_EQ (nameAt (library, 0, 127), "In 0");
    EXPECT_EQ (nameAt (library, 1, 0), "In 1");
    ASSERT_TRUE (editor.importPresets ({ 0, 0 }, { incoming[4] }, true).ok);
    EXPECT_EQ (nameAt (library, 0, 0), "In 4");

    // Each import is one undo step.
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE (editor.undo().ok);
    EXPECT_EQ (library.presets.size(), 3u);
    expectFileMatchesLibrary();
}

//==============================================================================
TEST (SyxFiles, ParsingCountsDumpsOthersCutOffAndStrayBytes)
{
    // Three dumps with device IDs 0, 5 and 127. The parser must accept a dump whatever its device
    // ID.
    const auto a = message ("A", 1, 0), b = message ("B", 2, 5), c = message ("C", 3, 127);
    // A short, complete SysEx message that is not a panel dump, so it is counted among the other
    // messages.
    const std::vector<uint8_t> identity { 0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7 };
    const std::vector<uint8_t> request = voy::makeDumpRequest (0);
    // Only the first 80 of the dump's 149 bytes, with no end byte, so the message is cut off.
    auto cut = a;
    cut.resize (80);
    // Removing one byte leaves a complete 148-byte SysEx message. The length does not match a
    // dump, so it is counted as another message, not as a dump.
    auto shortened = a;
    shortened.erase (shortened.begin() + 10);   // 148 bytes: not a dump

    // For each byte stream: the expected number of dumps, other SysEx messages, cut-off messages
    // and stray bytes.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t dumps;
        int others, cutOff;
        size_t stray;
    };
    // clang-format off
    const Case cases[] {
        { "three device IDs", cat ({ a, b, c }), 3, 0, 0, 0 },
        { "mixed with other SysEx", cat ({ identity, a, request, b }), 2, 2, 0, 0 },
        { "cut off at the end", cat ({ a, cut }), 1, 0, 1, 0 },
        { "cut by a status byte", cat ({ cut, { 0x90, 0x40, 0x7F }, b }), 1, 0, 1, 3 },
        { "bytes between messages", cat ({ { 0x01, 0x02 }, a, { 0xF7 }, b }), 2, 0, 0, 3 },
        { "realtime inside a dump", cat ({ std::vector<uint8_t> (a.begin(), a.begin() + 40), { 0xF8 },
                                           std::vector<uint8_t> (a.begin() + 40, a.end()) }), 1, 0, 0, 0 },
        { "a dump one byte short", shortened, 0, 1, 0, 0 },
        { "no SysEx at all", { 'h', 'e', 'l', 'l', 'o' }, 0, 0, 0, 5 },
        { "empty", {}, 0, 0, 0, 0 },
    };
    // clang-format on
    for (auto& k : cases)
    {
        // "Cut by a status byte": the note bytes end the unfinished dump, which counts as cut off,
        // and those three bytes count as stray. A realtime byte inside a dump is skipped and
        // counts as nothing.
        const auto got = syx::parse (k.bytes.data(), k.bytes.size());
        EXPECT_EQ (got.dumps.size(), k.dumps) << k.what;
        EXPECT_EQ (got.otherMessages, k.others) << k.what;
        EXPECT_EQ (got.cutOff, k.cutOff) << k.what;
        EXPECT_EQ (got.strayBytes, k.stray) << k.what;
    }

    // Three dumps of 149 bytes make 447. The dumps come back in file order and byte for byte, each
    // with its own device ID.
    const auto three = syx::parse (cat ({ a, b, c }).data(), 3 * 149);
    EXPECT_EQ (three.dumps[1], b);
    EXPECT_EQ (voy::replyDeviceId (three.dumps[2].data(), 149), 127);
}

TEST_F (Librarian, SyxFilesGiveClearMessagesAndChangeNothingWhenNothingImports)
{
    auto write = [this] (const char* name, const std::vector<uint8_t>& bytes) {
        // The file is deleted and made again on each call, so every case starts from a file
        // holding exactly its own bytes.
        auto f = folder.getChildFile (name);
        f.deleteFile();
        f.create();   // replaceWithData would delete a file of no bytes
        f.appendData (bytes.data(), bytes.size());
        return f;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // A file that is not SysEx at all and an empty file give the same error. A valid SysEx file
    // without dumps gets a different one, and a file larger than the limit is refused by its size
    // alone.
    const Case cases[] {
        { "text.syx", { 'h', 'i' }, "text.syx is not a SysEx (.syx) file" },
        { "empty.syx", {}, "empty.syx is not a SysEx (.syx) file" },
        { "identity.syx", { 0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7 }, "identity.syx holds no Voyager panel dumps" },
        { "huge.syx", std::vector<uint8_t> ((size_t) syx::kMaxFileBytes + 1, 0xF0),
          "huge.syx is larger than 4 MB - not a .syx file of Voyager sounds" },
    };
    for (auto& k : cases)
    {
        const auto reading = syx::readFile (write (k.name, k.bytes));
        EXPECT_EQ (reading.error, k.error);
    }
}

TEST_F (Librarian, ImportSummarySaysWhatHappened)
{
    std::vector<uint8_t> bytes;
    // Dump k is named "S" followed by k and has a cutoff of k, for k from 0 to 36.
    for (int k = 0; k < 37; ++k)
        bytes = cat ({ bytes, message ("S" + juce::String (k), k) });
    // A dump request and a short non-dump message follow the dumps, which accounts for "2 other
    // SysEx messages".
    bytes = cat ({ bytes, voy::makeDumpRequest (0), { 0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7 } });
    const auto f = folder.getChildFile ("bank.syx");
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));

    const auto reading = syx::readFile (f);
    ASSERT_TRUE (reading.error.isEmpty());
    // Without replacing, import from A-001 skips the two full slots. "S0" lands at A-003 ({0, 2})
    // and "S36" at A-039 ({0, 38}), since 2 + 36 = 38.
    const auto result = editor.importPresets ({ 0, 0 }, syx::presetsFrom (reading.contents), false);
    ASSERT_TRUE (result.ok);
    EXPECT_EQ (syx::importSummary (f.getFileName(), result.placed, result.notPlaced, reading.contents),
               "Imported 37 sounds from bank.syx (2 other SysEx messages skipped)");
    EXPECT_EQ (nameAt (library, 0, 2), "S0");
    EXPECT_EQ (nameAt (library, 0, 38), "S36");

    // The counts alone drive the summary; no dumps are needed. Each count that is not zero adds
    // its clause, in the order: other messages, cut-off messages, stray bytes, presets that did
    // not fit. A count of one gives the singular word.
    syx::Contents mixed;
    mixed.otherMessages = 1;
    mixed.cutOff = 1;
    mixed.strayBytes = 12;
    EXPECT_EQ (syx::importSummary ("x.syx", 5, 3, mixed),
               "Imported 5 sounds from x.syx (1 other SysEx message skipped, 1 cut-off message skipped, "
               "12 bytes outside SysEx ignored, 3 did not fit before the end of bank G)");
}

TEST_F (Librarian, SyxExportImportsBackByteForByte)
{
    // B-001 holds only controller pairs, so dumpOf has to build a dump for it from those pairs.
    library.presets["B-001"] = { "Knobs", {}, voy::ccPairsFromDump (sound ("k", 4000)) };
    editor.setDeviceId (9);
    std::vector<std::vector<uint8_t>> dumps;
    for (auto& [key, p] : library.presets)
        dumps.push_back (editor.dumpOf (p));
    // Every dump is built for device 9, as the per-dump check of the device ID confirms.
    const auto bytes = syx::build (dumps, 9);
    ASSERT_EQ (bytes.size(), 3u * 149);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ (voy::replyDeviceId (bytes.data() + 149 * k, 149), 9);

    const auto f = folder.getChildFile ("out.syx");
    ASSERT_TRUE (syx::writeFile (f, bytes));
    const auto reading = syx::readFile (f);
    ASSERT_TRUE (reading.error.isEmpty());
    ASSERT_EQ (reading.contents.dumps.size(), 3u);
    // Parsing the written file and building it again gives the same bytes.
    EXPECT_EQ (syx::build (reading.contents.dumps, 9), bytes);

    // Into an empty library: the same presets, and their export the same file.
    PresetLibrary copy;
    // The writer reports success without writing anything, so this second library lives only in
    // memory.
    LibraryEditor copyEditor { copy, [] (const PresetLibrary&) { return true; } };
    // Into an empty library the three presets land at A-001, A-002 and A-003, in the order they
    // were exported. That is why their export matches the first one.
    ASSERT_TRUE (copyEditor.importPresets ({ 0, 0 }, syx::presetsFrom (reading.contents), false).ok);
    ASSERT_EQ (copy.presets.size(), 3u);
    std::vector<std::vector<uint8_t>> again;
    for (auto& [key, p] : copy.presets)
        again.push_back (copyEditor.dumpOf (p));
    EXPECT_EQ (syx::build (again, 9), bytes);
    PanelDump imported {}, stored {};
    voy::dumpFromReply (copy.get (0, 0)->dump, imported);
    voy::dumpFromReply (library.get (0, 0)->dump, stored);
    EXPECT_EQ (imported, stored);

    // Writing over an earlier export keeps that one as a backup.
    ASSERT_TRUE (syx::writeFile (f, syx::build ({ dumps[0] }, 9)));
    EXPECT_EQ (f.getSize(), 149);
    EXPECT_EQ (f.withFileExtension (".syx.bak").getSize(), 3 * 149);
}

TEST (ModelCcPairs, DumpWithCcPairsIsTheInverseOfCcPairsFromDump)
{
    auto target = sound ("t", 9999);
    voy::writeValue (target, control ("resonance"), 321);
    const auto cc = voy::ccPairsFromDump (target);
    // The pairs taken from the target are applied onto a different base. The pairs read back must
    // be the target's, while the name stays the base's.
    const auto rebuilt = voy::dumpWithCcPairs (sound ("base", 0), cc);
    EXPECT_EQ (voy::ccPairsFromDump (rebuilt), cc);
    EXPECT_EQ (voy::getName (rebuilt), "base");
    // Out-of-range controllers and an odd last number are skipped.
    EXPECT_EQ (voy::dumpWithCcPairs (sound ("b", 5), { -1, 3, 500, 7, 74 }), sound ("b", 5));
}

//==============================================================================
// Instances of one process share the library; another program's change to the
// file is taken in before a write, never written over.
struct SharedLibraries : ::testing::Test
{
    // The library's default location. The harnessed processors open this same file, so the tests
    // can edit it behind their backs.
    juce::File file = PresetLibrary::defaultFile();

    void SetUp() override
    {
        // Clears the test home, so each test starts with no backups, .syx files or earlier
        // libraries.
        tarnwick::test::clearTestHome();
        PresetLibrary start;
        start.presets = { { "A-001", preset ("First") }, { "A-002", preset ("Second") } };
        ASSERT_TRUE (start.writeFile (file));
    }
    static HostHarness::Options quiet()
    {
        HostHarness::Options o;
        // The harnessed processors run without opening MIDI ports.
        o.openPorts = false;
        return o;
    }
    PresetLibrary onDisk() const
    {
        PresetLibrary fresh;
        EXPECT_GT (fresh.readFile (file), 0);
        return fresh;
    }
};

TEST_F (SharedLibraries, AStoreInOneInstanceShowsInTheOtherAndNeitherLosesAChange)
{
    HostHarness one (quiet()), two (quiet());
    auto& a = one.proc();
    auto& b = two.proc();
    // The change counter is compared, not its value, so any advance shows that B was told of the
    // library change.
    const auto seenByB = b.libraryChangeCount();

    // The name is set on processor A's current panel dump, which storeSound then stores into C-005
    // ({2, 4}).
    voy::setName (ProcessorTestAccess::dump (a), "From One");
    ASSERT_TRUE (a.storeSound ({ 2, 4 }));
    EXPECT_NE (b.libraryChangeCount(), seenByB);
    ASSERT_NE (b.getLibrary().get (2, 4), nullptr);
    EXPECT_EQ (b.getLibrary().get (2, 4)->name, "From One");

    // A rename made in B must land in the same file as A's store, with nothing of either lost.
    ASSERT_TRUE (b.renamePreset ({ 0, 0 }, "Renamed In Two"));
    const auto disk = onDisk();
    EXPECT_EQ (nameAt (disk, 2, 4), "From One");
    EXPECT_EQ (nameAt (disk, 0, 0), "Renamed In Two");

    // One history: the other instance undoes the last change, whoever made it.
    ASSERT_TRUE (a.undoLibraryChange());
    EXPECT_EQ (nameAt (b.getLibrary(), 0, 0), "First");
    EXPECT_EQ (nameAt (onDisk(), 2, 4), "From One");

    // An instance opened later starts from the same library without reading it.
    HostHarness three (quiet());
    // The third instance refers to the very same library object as the first.
    EXPECT_EQ (&three.proc().getLibrary(), &a.getLibrary());
}

TEST_F (SharedLibraries, AFileChangedByAnotherProgramIsTakenInNotOverwritten)
{
    HostHarness one (quiet());
    auto& a = one.proc();
    // A's own copy of A-002 into B-002 comes first, so the later write must merge the other
    // program's changes with a state A has already written.
    ASSERT_TRUE (a.copyPreset ({ 0, 1 }, { 1, 1 }));

    // Another program (another DAW) changes A-001 and adds C-003.
    PresetLibrary other;
    ASSERT_GT (other.readFile (file), 0);
    other.presets["A-001"] = preset ("Theirs");
    other.presets["C-003"] = preset ("Their New");
    ASSERT_TRUE (other.writeFile (file));

    // Here A-001 is renamed too (both changed it: theirs stays, the rename is
    // refused and says so) and E-005 stored.
    EXPECT_FALSE (a.renamePreset ({ 0, 0 }, "Mine"));
    EXPECT_TRUE (a.status.contains ("Another program changed A-001")) << a.status;
    voy::setName (ProcessorTestAccess::dump (a), "Stored Here");
    // E-005 ({4, 4}) was not touched by the other program, so the store goes through and takes
    // their changes in with it.
    ASSERT_TRUE (a.storeSound ({ 4, 4 }));

    const auto disk = onDisk();
    EXPECT_EQ (nameAt (disk, 0, 0), "Theirs");
    EXPECT_EQ (nameAt (disk, 2, 2), "Their New");
    EXPECT_EQ (nameAt (disk, 1, 1), "Second");
    EXPECT_EQ (nameAt (disk, 4, 4), "Stored Here");
    EXPECT_EQ (disk.toJson (PresetLibrary::Spacing::compact), a.getLibrary().toJson (PresetLibrary::Spacing::compact));
}

// A second DAW changes the library while this one only plays: the change
// shows here within a timer tick, not first at this instance's next write,
// even when the second write keeps the file's size and time stamp.
TEST_F (SharedLibraries, AnotherProgramsChangeShowsWithoutAWriteHere)
{
    HostHarness one (quiet());
    auto& a = one.proc();
    // A first tick before the other program writes, so the next tick has something earlier to
    // compare against.
    one.tick();

    PresetLibrary other;
    ASSERT_GT (other.readFile (file), 0);
    other.presets["A-001"] = preset ("Theirs");
    other.presets["C-003"] = preset ("Their New");
    other.presets.erase ("A-002");
    ASSERT_TRUE (other.writeFile (file));
    const auto seen = a.libraryChangeCount();
    // A single tick takes in the change, including the deleted A-002, without any write from this
    // instance.
    one.tick();
    EXPECT_NE (a.libraryChangeCount(), seen);
    EXPECT_EQ (nameAt (a.getLibrary(), 0, 0), "Theirs");
    EXPECT_EQ (nameAt (a.getLibrary(), 2, 2), "Their New");
    EXPECT_EQ (a.getLibrary().get (0, 1), nullptr);
    EXPECT_EQ (onDisk().toJson (PresetLibrary::Spacing::compact), a.getLibrary().toJson (PresetLibrary::Spacing::compact));

    // the same size and time stamp: only the content tells
    const auto stamp = file.getLastModificationTime();
    const auto size = file.getSize();
    // Swapping the contents of two presets keeps the file's size. With the time stamp put back as
    // well, only a comparison of the content shows the change.
    std::swap (other.presets["A-001"], other.presets["C-003"]);
    ASSERT_TRUE (other.writeFile (file));
    ASSERT_TRUE (file.setLastModificationTime (stamp));
    ASSERT_EQ (file.getSize(), size);
    // The change is found within a bounded number of waits, not necessarily on the first tick.
    tarnwick::test::pumpUntil ([&] {
        one.tick();
        return nameAt (a.getLibrary(), 0, 0) == "Their New";
    },
                               2000);
    EXPECT_EQ (nameAt (a.getLibrary(), 0, 0), "Their New");
    EXPECT_EQ (nameAt (a.getLibrary(), 2, 2), "Theirs");
}

TEST_F (SharedLibraries, TagsShowInEveryInstanceAndAnotherProgramsTagIsNotOverwritten)
{
    HostHarness one (quiet()), two (quiet());
    auto& a = one.proc();
    auto& b = two.proc();

    ASSERT_TRUE (a.setPresetFavourite ({ 0, 1 }, true));
    EXPECT_TRUE (b.getLibrary().get (0, 1)->favourite);
    // The category is set from the other instance. The undo below, made from the first instance,
    // takes it back while the favourite stays.
    ASSERT_TRUE (b.setPresetCategory ({ 0, 1 }, SoundCategory::lead));
    EXPECT_EQ (a.getLibrary().get (0, 1)->category, SoundCategory::lead);
    ASSERT_TRUE (a.undoLibraryChange());
    EXPECT_FALSE (onDisk().get (0, 1)->category.has_value());
    EXPECT_TRUE (onDisk().get (0, 1)->favourite);

    // Another program categorises A-001 and favours A-002; here A-001 is
    // made a favourite: both changed A-001, so theirs stands; A-002 is theirs.
    PresetLibrary other;
    ASSERT_GT (other.readFile (file), 0);
    // Their category on A-001 comes against this instance's favourite on A-001. Their cleared
    // favourite on A-002 does not conflict with anything here.
    other.presets["A-001"].category = SoundCategory::keys;
    other.presets["A-002"].favourite = false;
    ASSERT_TRUE (other.writeFile (file));

    // Refused because A-001 changed in the file. The disk therefore keeps their category and no
    // favourite on A-001.
    EXPECT_FALSE (a.setPresetFavourite ({ 0, 0 }, true)) << "refused: theirs stands";
    EXPECT_TRUE (a.status.contains ("Another program changed A-001")) << a.status;
    const auto disk = onDisk();
    EXPECT_EQ (disk.get (0, 0)->category, SoundCategory::keys);
    EXPECT_FALSE (disk.get (0, 0)->favourite);
    EXPECT_FALSE (disk.get (0, 1)->favourite);
    // B, which made no call here, already holds the merged library, because the instances share
    // it.
    EXPECT_EQ (disk.toJson (PresetLibrary::Spacing::compact), b.getLibrary().toJson (PresetLibrary::Spacing::compact));
}

TEST_F (SharedLibraries, SyxImportAndExportThroughTheProcessor)
{
    HostHarness one (quiet());
    auto& a = one.proc();
    const auto f = testHome().getChildFile ("bank.syx");
    // Two dumps for device 3 with one stray byte between them, which explains the "1 byte outside
    // SysEx ignored" in the status.
    const auto bytes = cat ({ message ("One", 1, 3), { 0x10 }, message ("Two", 2, 3) });
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));

    // Without replacing, A-001 and A-002 are full, so "One" goes to A-003 and "Two" to A-004.
    ASSERT_TRUE (a.importSyx (f, { 0, 0 }, false));
    EXPECT_EQ (a.status, "Imported 2 sounds from bank.syx (1 byte outside SysEx ignored)");
    EXPECT_EQ (nameAt (a.getLibrary(), 0, 2), "One");
    EXPECT_EQ (nameAt (onDisk(), 0, 3), "Two");

    // With replacing, "One" goes over A-001. Exactly one backup exists afterwards, so the earlier
    // non-replacing import kept none.
    ASSERT_TRUE (a.importSyx (f, { 0, 0 }, true));
    EXPECT_EQ (nameAt (a.getLibrary(), 0, 0), "One");
    EXPECT_EQ (PresetLibrary::backupsOf (file).size(), 1) << "a replacing import keeps a dated backup";

    ProcessorTestAccess::settings (a).deviceId = 3;
    const auto out = testHome().getChildFile ("out.syx");
    // Exported with device ID 3 from A-003 and A-004. The result equals the two original messages,
    // without the stray byte.
    ASSERT_TRUE (a.exportPresetsSyx (out, { { 0, 2 }, { 0, 3 } }));
    juce::MemoryBlock written;
    ASSERT_TRUE (out.loadFileAsData (written));
    const auto* w = static_cast<const uint8_t*> (written.getData());
    EXPECT_EQ (std::vector<uint8_t> (w, w + written.getSize()), cat ({ message ("One", 1, 3), message ("Two", 2, 3) }));

    const auto bad = testHome().getChildFile ("notes.syx");
    ASSERT_TRUE (bad.replaceWithText ("not sysex"));
    const auto before = a.getLibrary().toJson (PresetLibrary::Spacing::compact);
    // A text file is refused with the "not a SysEx" message, and the library stays unchanged.
    EXPECT_FALSE (a.importSyx (bad, { 0, 0 }, true));
    EXPECT_EQ (a.status, "notes.syx is not a SysEx (.syx) file");
    EXPECT_EQ (a.getLibrary().toJson (PresetLibrary::Spacing::compact), before);
}

TEST_F (SharedLibraries, AReplacedLibraryIsNotTakenForAnotherProgramsChange)
{
    HostHarness one (quiet());
    auto& a = one.proc();
    // The rename gives the shared library a history and a saved state before the replacement.
    ASSERT_TRUE (a.renamePreset ({ 0, 1 }, "Before"));

    PresetLibrary fresh;
    fresh.presets = { { "D-001", preset ("Loaded") } };
    // The replacement clears the undo history.
    ASSERT_TRUE (ProcessorTestAccess::sharedLibrary (a).replaceAll (fresh));
    EXPECT_FALSE (a.canUndoLibraryChange());

    // D-001 ({3, 0}) exists only in the replaced library. The file differing from the state before
    // the replacement must not be reported as another program's change.
    ASSERT_TRUE (a.renamePreset ({ 3, 0 }, "Renamed"));
    EXPECT_FALSE (a.status.contains ("Another program")) << a.status;
    const auto disk = onDisk();
    EXPECT_EQ (disk.presets.size(), 1u);
    EXPECT_EQ (nameAt (disk, 3, 0), "Renamed");
}

//==============================================================================
// Another program writes the library file between our steps: a step over
// several slots is taken whole or not at all, and nothing the user made is lost.
namespace
{
// Another program (a second DAW) reads the file, changes it and writes it back.
void anotherProgramWrites (const juce::File& file, const std::function<void (PresetLibrary&)>& change)
{
    // A separate library object, not the shared one, so this write counts as coming from outside
    // the processor.
    PresetLibrary other;
    ASSERT_GT (other.readFile (file), 0);
    change (other);
    ASSERT_TRUE (other.writeFile (file));
}

juce::StringArray namesIn (const PresetLibrary& library)
{
    juce::StringArray names;
    // Each entry is the key and the name. Comparing against a sorted list below relies on presets
    // being visited in key order.
    for (auto& [key, p] : library.presets)
        names.add (key + " " + p.name);
    return names;
}
}

TEST_F (SharedLibraries, AMoveOrSwapOverASlotAnotherProgramChangedIsRefusedWholeAndLosesNothing)
{
    struct Case
    {
        const char* what;
        Slot from, to;
        const char* theirKey;   // the slot the other program changes
        bool undoAfter;         // the step is made first, their change comes before its undo
        std::vector<const char*> after;
    };
    // In every case A-003 also holds "Earlier". Last case, traced: the swap makes A-001 "Second"
    // and A-002 "First"; they then set A-001 to "Theirs", so the swap's undo is refused and A-002
    // keeps "First".
    const Case cases[] {
        { "move onto a slot they filled", { 0, 0 }, { 0, 4 }, "A-005", false, { "A-001 First", "A-002 Second", "A-005 Theirs" } },
        { "swap onto a slot they changed", { 0, 0 }, { 0, 1 }, "A-002", false, { "A-001 First", "A-002 Theirs" } },
        { "swap from a slot they changed", { 0, 0 }, { 0, 1 }, "A-001", false, { "A-001 Theirs", "A-002 Second" } },
        { "undo of a swap after they changed one side", { 0, 0 }, { 0, 1 }, "A-001", true, { "A-001 Theirs", "A-002 First" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // SetUp is called again for each case to write the two-preset file afresh. The harness is
        // also made anew inside the loop.
        SetUp();
        HostHarness one (quiet());
        auto& a = one.proc();
        // An earlier step of the history, which stays undoable.
        voy::setName (ProcessorTestAccess::dump (a), "Earlier");
        // Stores at A-003 ({0, 2}) before anything else, so a step older than the refused one is
        // in the history.
        ASSERT_TRUE (a.storeSound ({ 0, 2 })) << a.status;
        if (c.undoAfter)
            ASSERT_TRUE (a.movePreset (c.from, c.to));

        anotherProgramWrites (file, [&] (PresetLibrary& l) { l.presets[c.theirKey] = preset ("Theirs"); });
        // Depending on the case, either the step itself or the undo of the already made swap meets
        // their change.
        const bool done = c.undoAfter ? a.undoLibraryChange() : a.movePreset (c.from, c.to);

        EXPECT_FALSE (done);
        EXPECT_TRUE (a.status.contains (juce::String ("Another program changed ") + c.theirKey + " in the library file"))
            << a.status;
        EXPECT_TRUE (a.status.contains ("was not done")) << a.status;
        auto expected = juce::StringArray (c.after.data(), (int) c.after.size());
        expected.add ("A-003 Earlier");
        // "A-003 Earlier" is added and the list sorted, to match namesIn's key order.
        expected.sort (false);
        EXPECT_EQ (namesIn (a.getLibrary()).joinIntoString ("|"), expected.joinIntoString ("|"));
        EXPECT_EQ (namesIn (onDisk()).joinIntoString ("|"), expected.joinIntoString ("|"));

        // The history is not thrown away: the earlier rename still undoes.
        ASSERT_TRUE (a.canUndoLibraryChange());
        EXPECT_TRUE (a.undoLibraryChange()) << a.status;
        // Undoing the earlier store empties A-003 again, on disk as well.
        EXPECT_EQ (nameAt (onDisk(), 0, 2), "-");
    }
}

TEST_F (SharedLibraries, AStepAnotherProgramLeftAloneTakesInTheirChangeAndAppliesWhole)
{
    HostHarness one (quiet());
    auto& a = one.proc();
    // They fill C-001 ({2, 0}) before A's step, which touches only A-001 and A-002.
    anotherProgramWrites (file, [] (PresetLibrary& l) { l.presets["C-001"] = preset ("Theirs"); });

    // Swapping two full slots, merged with their C-001 and written whole.
    ASSERT_TRUE (a.movePreset ({ 0, 0 }, { 0, 1 })) << a.status;
    EXPECT_EQ (a.status, "Swapped A-001 and A-002");
    const auto disk = onDisk();
    EXPECT_EQ (nameAt (disk, 0, 0), "Second");
    EXPECT_EQ (nameAt (disk, 0, 1), "First");
    EXPECT_EQ (nameAt (disk, 2, 0), "Theirs");

    // Their change to C-001 came after the step: the step's undo is untouched by it.
    anotherProgramWrites (file, [] (PresetLibrary& l) { l.presets["C-001"] = preset ("Theirs Again"); });
    // The swap's undo touches only A-001 and A-002, so their second change to C-001 goes through
    // and stays.
    ASSERT_TRUE (a.undoLibraryChange()) << a.status;
    EXPECT_EQ (nameAt (onDisk(), 0, 0), "First");
    EXPECT_EQ (nameAt (onDisk(), 2, 0), "Theirs Again");
}

// The other program deleted every preset but the one deleted here: the
// library keeps one, and the status says that, not a failed write.
TEST_F (SharedLibraries, ADeleteThatWouldEmptyTheLibraryAfterAnotherProgramsDeleteSaysWhy)
{
    HostHarness one (quiet());
    auto& a = one.proc();
    // The file now holds only A-001, while this instance still shows two presets.
    anotherProgramWrites (file, [] (PresetLibrary& l) { l.presets.erase ("A-002"); });

    // Merging their deletion makes A-001 the last preset, so the delete is refused with the
    // keep-one message rather than a write error.
    EXPECT_FALSE (a.deletePreset ({ 0, 0 }));
    EXPECT_EQ (a.status, "The library must keep at least one preset - A-001 was not deleted");
    EXPECT_EQ (namesIn (a.getLibrary()).joinIntoString ("|"), "A-001 First");
    EXPECT_EQ (namesIn (onDisk()).joinIntoString ("|"), "A-001 First");
}

TEST_F (SharedLibraries, AnUnreadableLibraryIsKeptAsADatedCopyBeforeAnyWrite)
{
    // A JSON text cut off in the middle, so reading it fails.
    const std::string damaged = "{\"A-001\": {\"name\": \"what a rescue could still find";
    struct Case
    {
        const char* what;
        bool damagedWhileOpen;
        std::function<bool (VoyagerProcessor&)> action;
    };
    const auto syx = testHome().getChildFile ("one.syx");
    // The first two cases damage the file before the processor opens; the last two, after it has
    // opened and read a good file.
    const Case cases[] {
        { "store into a library that did not read", false, [] (VoyagerProcessor& a) { return a.storeSound ({ 1, 0 }); } },
        { "import .syx into a library that did not read", false,
          [&] (VoyagerProcessor& a) { return a.importSyx (syx, { 1, 0 }, false); } },
        { "store after the file was damaged while open", true, [] (VoyagerProcessor& a) { return a.storeSound ({ 1, 0 }); } },
        { "rename after the file was damaged while open", true,
          [] (VoyagerProcessor& a) { return a.renamePreset ({ 0, 0 }, "Renamed"); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        const auto bytes = message ("From Syx", 5);
        // one.syx holds one dump, for the import case.
        ASSERT_TRUE (syx.replaceWithData (bytes.data(), bytes.size()));
        if (! c.damagedWhileOpen)
            ASSERT_TRUE (file.replaceWithData (damaged.data(), damaged.size()));

        HostHarness one (quiet());
        auto& a = one.proc();
        if (c.damagedWhileOpen)
            ASSERT_TRUE (file.replaceWithData (damaged.data(), damaged.size()));
        else
            EXPECT_TRUE (a.status.contains ("could not be read")) << a.status;

        // Whatever the action returns, exactly one dated backup must exist and hold the damaged
        // bytes unchanged. The status must give that backup's full path.
        c.action (a);
        const auto backups = PresetLibrary::backupsOf (file);
        ASSERT_EQ (backups.size(), 1);
        juce::MemoryBlock kept;
        ASSERT_TRUE (backups[0].loadFileAsData (kept));
        EXPECT_EQ (std::string ((const char*) kept.getData(), kept.getSize()), damaged);
        EXPECT_TRUE (a.status.contains ("could not be read - it is kept as " + backups[0].getFullPathName())) << a.status;
        tarnwick::test::clearTestHome();
    }
}

TEST_F (SharedLibraries, AnUnreadableLibraryThatCannotBeCopiedIsNotWrittenOver)
{
    // a name the file system takes, but not with a backup's longer name
    const auto longFile = testHome().getChildFile (juce::String::repeatedString ("n", 240) + ".json");
    const std::string damaged = "{\"A-001\": [";
    ASSERT_TRUE (longFile.create());
    ASSERT_TRUE (longFile.appendData (damaged.data(), damaged.size()));
    SharedLibrary shared (longFile);
    // The damaged file gives a negative count and leaves the library empty.
    EXPECT_LT (shared.library.readFile (longFile), 0);
    shared.markRead();

    // No backup can be made, so the store is refused. The library stays empty and the damaged
    // bytes stay on disk untouched.
    const auto result = shared.editor.store ({ 0, 0 }, sound ("New", 1));
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (shared.takeNote().contains ("no copy of it could be kept - it was not written over"));
    EXPECT_TRUE (shared.library.presets.empty());
    EXPECT_EQ (longFile.loadFileAsString().toStdString(), damaged);
}

TEST_F (Librarian, UndoOfTheOnlyPresetsStoreSaysWhyAndIsNotOffered)
{
    // A first store into an empty library (a first start without a file).
    library.presets.clear();
    ASSERT_TRUE (editor.store ({ 0, 0 }, sound ("Only", 1)).ok);
    // Undoing that store would leave no preset, so undo is not offered. An attempt fails with a
    // text that names the step.
    EXPECT_FALSE (editor.canUndo());
    const auto result = editor.undo();
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.text, "The library must keep at least one preset - this cannot be undone: Stored A-001 Only");
    EXPECT_EQ (nameAt (library, 0, 0), "Only");
    expectFileMatchesLibrary();

    // Once there is another preset, the same step undoes.
    ASSERT_TRUE (editor.store ({ 0, 1 }, sound ("Two", 2)).ok);
    ASSERT_TRUE (editor.undo().ok);
    EXPECT_FALSE (editor.canUndo());
    ASSERT_TRUE (editor.redo().ok);
    // After the redo, A-002 still holds "Two", so A-001 may be deleted and its deletion undone.
    ASSERT_TRUE (editor.remove ({ 0, 0 }).ok);
    ASSERT_TRUE (editor.undo().ok);
    EXPECT_EQ (nameAt (library, 0, 0), "Only");
}

TEST_F (Librarian, PasteGivesThePresetAsItWasCopied)
{
    // A value copy of "First", taken before A-001 is stored over and then deleted.
    const auto copied = *library.get (0, 0);
    ASSERT_TRUE (editor.store ({ 0, 0 }, sound ("Stored Over", 3)).ok);
    ASSERT_TRUE (editor.remove ({ 0, 0 }).ok);

    // The paste puts the preset as it was copied into A-011 ({0, 10}). It does not take whatever
    // A-001 holds now, which is nothing.
    const auto result = editor.paste (copied, "A-001", { 0, 10 });
    ASSERT_TRUE (result.ok);
    EXPECT_EQ (result.text, "Pasted A-001 to A-011");
    EXPECT_EQ (library.get (0, 10)->dump, copied.dump);
    // Pasting an identical preset into the same slot returns empty text, so the following undo
    // takes back the first paste.
    EXPECT_TRUE (editor.paste (copied, "A-001", { 0, 10 }).text.isEmpty()) << "the same preset again changes nothing";
    ASSERT_TRUE (editor.undo().ok);
    EXPECT_EQ (nameAt (library, 0, 10), "-");
    expectFileMatchesLibrary();
}

TEST_F (SharedLibraries, ALibraryLinkedIntoASyncedFolderStaysALinkThroughEveryChange)
{
    const auto synced = testHome().getChildFile ("Synced");
    ASSERT_TRUE (synced.createDirectory());
    const auto real = synced.getChildFile ("voyager_presets.json");
    // The library is moved into "Synced"; a symbolic link at the default path then points to it.
    ASSERT_TRUE (file.moveFileTo (real));
    const bool linked = real.createSymbolicLink (file, true) && file.isSymbolicLink();
#if JUCE_WINDOWS
    // On Windows, a system that cannot make the link skips the test.
    if (! linked)
        GTEST_SKIP() << "this system makes no symbolic links (Wine; Windows without developer mode)";
#endif
    ASSERT_TRUE (linked);

    HostHarness one (quiet());
    auto& a = one.proc();
    ASSERT_EQ (a.getLibrary().presets.size(), 2u);
    voy::setName (ProcessorTestAccess::dump (a), "Synced Sound");
    ASSERT_TRUE (a.storeSound ({ 1, 0 })) << a.status;
    ASSERT_TRUE (a.movePreset ({ 0, 0 }, { 0, 1 })) << a.status;
    PresetLibrary fresh;
    fresh.presets = { { "D-001", preset ("Loaded") } };
    // Replacing the library must report that it was saved, and it must save through the link.
    EXPECT_TRUE (a.replaceLibrary (fresh).saved);

    // Writes went into the target file, so the link itself is still a link.
    EXPECT_TRUE (file.isSymbolicLink());
    PresetLibrary there;
    ASSERT_EQ (there.readFile (real), 1);
    EXPECT_EQ (nameAt (there, 3, 0), "Loaded");
    // The copy kept before the replacement holds the store and the swap.
    const auto backups = PresetLibrary::backupsOf (file);
    ASSERT_EQ (backups.size(), 1);
    PresetLibrary kept;
    ASSERT_EQ (kept.readFile (backups[0]), 3);
    EXPECT_EQ (nameAt (kept, 1, 0), "Synced Sound");
    EXPECT_EQ (nameAt (kept, 0, 0), "Second");
}

TEST_F (SharedLibraries, ALibraryThatCannotBeWrittenIsNotTakenForLoaded)
{
    const auto blocker = testHome().getChildFile ("blocked");
    ASSERT_TRUE (blocker.create());
    // The path sits under a plain file, so nothing can be written there.
    SharedLibrary shared (blocker.getChildFile ("voyager_presets.json"));
    shared.library.presets = { { "A-001", preset ("Mine") } };
    PresetLibrary fresh;
    fresh.presets = { { "D-001", preset ("Loaded") } };
    // The replacement could not be saved, so it is refused. "Mine" stays in memory, and "Loaded"
    // is not taken in.
    EXPECT_FALSE (shared.replaceAll (fresh));
    EXPECT_EQ (nameAt (shared.library, 0, 0), "Mine");
    EXPECT_EQ (nameAt (shared.library, 3, 0), "-");
}

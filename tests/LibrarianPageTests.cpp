// test-labels: gui
// The PRESETS page's librarian driven through its real widgets: STORE into an
// empty and a full slot, rename, drag to move and swap across banks, delete and
// undo/redo from the keyboard and the buttons, favourites and categories.

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "Pages.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

#include <ctime>

namespace
{
using tarnwick::test::HostHarness;
using MK = juce::ModifierKeys;

struct CleanHome
{
    CleanHome() { tarnwick::test::clearTestHome(); }
};

struct LibrarianPage : ::testing::Test, protected CleanHome
{
    static HostHarness::Options options()
    {
        HostHarness::Options o;
        o.openPorts = true;
        return o;
    }

    HostHarness h { options() };
    VoyagerProcessor& proc = h.proc();
    ui::VoyLookAndFeel lnf;
    std::unique_ptr<ui::PresetPage> page;

    void SetUp() override
    {
        ProcessorTestAccess::library (proc).presets.clear();
        ProcessorTestAccess::library (proc).presets["A-001"] = named ("First");
        ProcessorTestAccess::library (proc).presets["A-002"] = named ("Second");
        ASSERT_TRUE (proc.saveLibrary());
        proc.program = -1;
        page = std::make_unique<ui::PresetPage> (proc);
    }

    VoyagerPreset named (const juce::String& name)
    {
        PanelDump d = proc.getDump();
        voy::setName (d, name);
        return { name, voy::makePanelDump (d, 0), {} };
    }

    juce::String nameAt (int bank, int program) const
    {
        const auto* p = proc.getLibrary().get (bank, program);
        return p != nullptr ? p->name : juce::String ("-");
    }

    juce::Point<float> cellCentre (int p) const { return page->grid.cellBox (p).getCentre().toFloat(); }

    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> downAt, MK mods, bool dragged = false) const
    {
        auto& grid = page->grid;
        const auto t = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0, 0, 0, 0,
                                 &grid, &grid, t, downAt, t, 1, dragged);
    }

    void click (int p, MK mods = MK (MK::leftButtonModifier))
    {
        const auto e = event (cellCentre (p), cellCentre (p), mods);
        page->grid.mouseDown (e);
        page->grid.mouseUp (e);
    }

    // Down on one cell, moved through the given page points, released on the last.
    void drag (int from, std::vector<juce::Point<float>> path)
    {
        auto& grid = page->grid;
        const auto start = cellCentre (from);
        grid.mouseDown (event (start, start, MK (MK::leftButtonModifier)));
        for (auto& at : path)
            grid.mouseDrag (event (at, start, MK (MK::leftButtonModifier), true));
        grid.mouseUp (event (path.back(), start, {}, true));
    }

    bool key (int code, MK mods = {}) { return page->grid.keyPressed (juce::KeyPress (code, mods, 0)); }
    // A typed character, as the grid receives it while it has the focus.
    bool type (juce::juce_wchar c) { return page->grid.keyPressed (juce::KeyPress ((int) c, {}, c)); }

    // STORE's last step: the name box over the picked slot; Return stores.
    void confirmName()
    {
        ASSERT_TRUE (page->renameBox.isVisible());
        EXPECT_TRUE (key (juce::KeyPress::returnKey));
    }

    size_t dumpsSent()
    {
        h.settle (80);
        return tarnwick::test::sysExOf (h.wireEntries()).size();
    }
};
}   // namespace

TEST_F (LibrarianPage, StoreIntoAnEmptySlotThenOverAFullOneWithConfirmationLoadingNothing)
{
    voy::setName (ProcessorTestAccess::dump (proc), "My Sound");
    const auto sentBefore = dumpsSent();

    page->storeButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return page->storeArmed(); }, 1000));
    EXPECT_EQ (page->storeButton.getButtonText(), "PICK A SLOT 5s");
    click (20);
    EXPECT_EQ (proc.program, -1) << "the picking click loads nothing";
    EXPECT_EQ (page->renameBox.getText(), "My Sound") << "STORE offers the sound's name";
    confirmName();
    EXPECT_EQ (nameAt (0, 20), "My Sound");
    EXPECT_FALSE (page->storeArmed());

    // Over a full slot: the first click asks and names the preset replaced.
    voy::setName (ProcessorTestAccess::dump (proc), "Better");
    page->armStore();
    click (0);
    EXPECT_EQ (nameAt (0, 0), "First");
    EXPECT_TRUE (proc.status.contains ("A-001")) << proc.status;
    EXPECT_TRUE (proc.status.contains ("First")) << proc.status;
    click (0);
    confirmName();
    EXPECT_EQ (nameAt (0, 0), "Better");
    EXPECT_EQ (dumpsSent(), sentBefore) << "storing sends nothing to the synth";

    // Esc and the time-out both cancel; a click afterwards loads as usual.
    page->armStore();
    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_FALSE (page->storeArmed());
    page->armStore();
    h.clock.advance (5001.0);
    page->timerCallback();
    EXPECT_EQ (page->storeButton.getButtonText(), "STORE");
    const int before = proc.program;
    click (1);
    EXPECT_EQ (proc.program, before) << "the click just after the time-out loads nothing";
    click (1);
    EXPECT_EQ (proc.program, 1);
    EXPECT_EQ (nameAt (0, 1), "Second");

    // Both stores undo from the keyboard, and redo.
    EXPECT_TRUE (key ('Z', MK (MK::ctrlModifier)));
    EXPECT_EQ (nameAt (0, 0), "First");
    EXPECT_TRUE (key ('Z', MK (MK::ctrlModifier)));
    EXPECT_EQ (nameAt (0, 20), "-");
    EXPECT_TRUE (key ('Y', MK (MK::ctrlModifier)));
    EXPECT_EQ (nameAt (0, 20), "My Sound");
    EXPECT_TRUE (key ('Z', MK (MK::ctrlModifier | MK::shiftModifier)));
    EXPECT_EQ (nameAt (0, 0), "Better");
}

TEST_F (LibrarianPage, RightClickRenamesIntoTheDumpAndNeverLoads)
{
    click (0, MK (MK::rightButtonModifier));
    EXPECT_EQ (proc.program, -1);
    page->menuAction (0, ui::PresetPage::menuRename);
    ASSERT_TRUE (page->renameBox.isVisible());
    page->renameBox.setText ("Warm Pad", false);
    page->renameBox.onReturnKey();

    EXPECT_FALSE (page->renameBox.isVisible());
    EXPECT_EQ (nameAt (0, 0), "Warm Pad");
    PanelDump d {};
    ASSERT_TRUE (voy::dumpFromReply (proc.getLibrary().get (0, 0)->dump, d));
    EXPECT_EQ (voy::getName (d), "Warm Pad");

    page->undoButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return nameAt (0, 0) == "First"; }, 1000));
    page->redoButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return nameAt (0, 0) == "Warm Pad"; }, 1000));
}

TEST_F (LibrarianPage, DragMovesAcrossBanksAndSwapsOntoAFullCell)
{
    // Onto bank C's button: the grid shows C and the preset takes its first free slot.
    const auto bankC = page->bankButtons[2]->getBounds().getCentre().toFloat() - page->grid.getPosition().toFloat();
    drag (0, { cellCentre (0) + juce::Point<float> (20, 0), bankC });
    EXPECT_EQ (page->grid.bank, 2);
    EXPECT_EQ (nameAt (2, 0), "First");
    EXPECT_EQ (nameAt (0, 0), "-");
    EXPECT_EQ (proc.program, -1) << "a drag loads nothing";

    // Within bank A onto an empty cell: a move.
    page->showBank (0);
    drag (1, { cellCentre (40) });
    EXPECT_EQ (nameAt (0, 40), "Second");
    EXPECT_EQ (nameAt (0, 1), "-");

    // From bank C over bank A's button onto the full cell: the two swap.
    page->showBank (2);
    const auto bankA = page->bankButtons[0]->getBounds().getCentre().toFloat() - page->grid.getPosition().toFloat();
    drag (0, { cellCentre (0) + juce::Point<float> (20, 0), bankA, cellCentre (40) });
    EXPECT_EQ (page->grid.bank, 0);
    EXPECT_EQ (nameAt (0, 40), "First");
    EXPECT_EQ (nameAt (2, 0), "Second");

    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE (proc.undoLibraryChange());
    EXPECT_EQ (nameAt (0, 0), "First");
    EXPECT_EQ (nameAt (0, 1), "Second");
    EXPECT_EQ (proc.getLibrary().presets.size(), 2u);
}

TEST_F (LibrarianPage, KeysSelectLoadCopyPasteAndDeleteWithASecondPress)
{
    page->grid.selected = -1;
    EXPECT_TRUE (key (juce::KeyPress::downKey));
    EXPECT_EQ (page->grid.selected, 0);
    EXPECT_TRUE (key ('C', MK (MK::ctrlModifier)));
    EXPECT_TRUE (key (juce::KeyPress::rightKey));
    EXPECT_EQ (page->grid.selected, 16);
    EXPECT_TRUE (key ('V', MK (MK::ctrlModifier)));
    EXPECT_EQ (nameAt (0, 16), "First");

    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (nameAt (0, 16), "First") << "the first press only asks";
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (nameAt (0, 16), "-");

    EXPECT_TRUE (key (juce::KeyPress::upKey));
    EXPECT_TRUE (key (juce::KeyPress::leftKey));
    EXPECT_EQ (page->grid.selected, 0);
    EXPECT_TRUE (key (juce::KeyPress::returnKey));
    EXPECT_EQ (proc.program, 0);

    // Keys the grid does not use go on to the host.
    EXPECT_FALSE (key ('a'));
    EXPECT_FALSE (key (juce::KeyPress::spaceKey));
    EXPECT_FALSE (key ('S', MK (MK::ctrlModifier)));
}

// Between the asking click (or Delete) and the confirming one, another
// instance of the DAW puts another preset into the slot: the second click
// confirms nothing it was not asked about; it asks again, naming that preset.
TEST_F (LibrarianPage, ASecondClickConfirmsOnlyThePresetTheFirstNamed)
{
    HostHarness::Options o;
    o.openPorts = false;
    HostHarness other (o);
    const auto theirs = [&] {
        voy::setName (ProcessorTestAccess::dump (other.proc()), "Theirs");
        ASSERT_TRUE (other.proc().storeSound ({ 0, 0 }));
    };

    voy::setName (ProcessorTestAccess::dump (proc), "Mine");
    page->armStore();
    click (0);
    ASSERT_TRUE (proc.status.contains ("First")) << proc.status;
    theirs();
    click (0);
    EXPECT_FALSE (page->renameBox.isVisible());
    EXPECT_TRUE (proc.status.contains ("Theirs")) << proc.status;
    click (0);
    confirmName();
    EXPECT_EQ (nameAt (0, 0), "Mine") << "asked about and confirmed";

    page->grid.selected = 1;
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    voy::setName (ProcessorTestAccess::dump (other.proc()), "Theirs Too");
    ASSERT_TRUE (other.proc().storeSound ({ 0, 1 }));
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (nameAt (0, 1), "Theirs Too");
    EXPECT_TRUE (proc.status.contains ("Theirs Too")) << proc.status;
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (nameAt (0, 1), "-");

    // The slot was empty when picked and is filled while the name is typed.
    page->armStore();
    click (5);
    ASSERT_TRUE (page->renameBox.isVisible());
    voy::setName (ProcessorTestAccess::dump (other.proc()), "Theirs Meanwhile");
    ASSERT_TRUE (other.proc().storeSound ({ 0, 5 }));
    confirmName();
    EXPECT_EQ (nameAt (0, 5), "Theirs Meanwhile");
    EXPECT_TRUE (proc.status.contains ("Theirs Meanwhile")) << proc.status;
    click (5);
    confirmName();
    EXPECT_EQ (nameAt (0, 5), "Mine");
}

TEST_F (LibrarianPage, TheMenuAndFTagAPresetAndAGuessIsWrittenOnlyWhenConfirmed)
{
    ProcessorTestAccess::library (proc).presets["A-003"] = named ("Warm Pad");
    ASSERT_TRUE (proc.saveLibrary());
    page->libraryChanged();
    const auto file = PresetLibrary::defaultFile();
    const auto handler = page->grid.createAccessibilityHandler();
    const auto heard = [&] { return handler->getValueInterface()->getCurrentValueAsString(); };

    // The guess shows, on screen and to a screen reader, but is not in the file.
    click (2, MK (MK::rightButtonModifier));
    EXPECT_EQ (proc.program, -1);
    page->grid.selected = 2;
    EXPECT_EQ (heard(), "A-003 Warm Pad, pad (guess)");
    EXPECT_EQ (handler->getTitle(), "Presets");
    EXPECT_FALSE (file.loadFileAsString().contains ("category"));

    page->menuAction (2, ui::PresetPage::menuConfirmGuess);
    EXPECT_EQ (heard(), "A-003 Warm Pad, pad");
    EXPECT_TRUE (file.loadFileAsString().contains (R"("category": "pad")"));

    page->menuAction (2, ui::PresetPage::menuCategory + (int) SoundCategory::keys);
    page->menuAction (2, ui::PresetPage::menuFavourite);
    EXPECT_EQ (heard(), "A-003 Warm Pad, favourite, keys");
    EXPECT_TRUE (key ('f'));
    EXPECT_FALSE (proc.getLibrary().get (0, 2)->favourite);
    EXPECT_TRUE (key ('Z', MK (MK::ctrlModifier)));
    EXPECT_TRUE (proc.getLibrary().get (0, 2)->favourite);
    EXPECT_TRUE (file.loadFileAsString().contains (R"("favourite": true)"));

    // "No category" takes the tag out of the file, and the guess shows again.
    page->menuAction (2, ui::PresetPage::menuClearCategory);
    EXPECT_EQ (heard(), "A-003 Warm Pad, favourite, pad (guess)");
    EXPECT_FALSE (file.loadFileAsString().contains ("category"));
    EXPECT_EQ (proc.program, -1) << "no menu action loads";
}

TEST_F (LibrarianPage, FindMatchesCategoriesAndFavouritesShowsOnlyFavourites)
{
    ProcessorTestAccess::library (proc).presets["C-010"] = named ("Deep Thing");
    ProcessorTestAccess::library (proc).presets["D-005"] = named ("Warm Pad");
    ProcessorTestAccess::library (proc).presets["D-006"] = named ("Pad Two");
    ASSERT_TRUE (proc.saveLibrary());
    ASSERT_TRUE (proc.setPresetCategory ({ 2, 9 }, SoundCategory::bass));
    page->libraryChanged();
    const auto find = [&] (const char* text) {
        page->searchBox.setText (text, true);
        ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return page->grid.filter == text; }, 1000));
    };

    // FIND takes the user's category and the guess alike.
    find ("bass");
    EXPECT_EQ (page->grid.bank, 2);
    EXPECT_EQ (page->bankButtons[2]->getButtonText(), "BANK C  (1)");
    find ("pad");
    EXPECT_EQ (page->grid.bank, 3);
    EXPECT_EQ (page->bankButtons[3]->getButtonText(), "BANK D  (2)");
    find ("");

    // With no favourites the toggle says how to mark one.
    page->favouritesButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return page->grid.favouritesOnly; }, 1000));
    EXPECT_TRUE (proc.status.contains ("No favourites yet")) << proc.status;
    page->showFavouritesOnly (false);

    ASSERT_TRUE (proc.setPresetFavourite ({ 0, 1 }, true));
    ASSERT_TRUE (proc.setPresetFavourite ({ 3, 5 }, true));
    page->showBank (2);
    page->showFavouritesOnly (true);
    EXPECT_TRUE (page->favouritesButton.getToggleState());
    EXPECT_EQ (page->grid.bank, 0) << "to the first bank with a favourite";
    EXPECT_EQ (page->bankButtons[0]->getButtonText(), "BANK A  (1)");
    EXPECT_EQ (page->bankButtons[2]->getButtonText(), "BANK C");
    EXPECT_EQ (page->bankButtons[3]->getButtonText(), "BANK D  (1)");

    // A dimmed cell loads nothing and is not picked up; the keys pass over it.
    click (0);
    EXPECT_EQ (proc.program, -1);
    drag (0, { cellCentre (40) });
    EXPECT_EQ (nameAt (0, 0), "First");
    page->grid.selected = -1;
    EXPECT_TRUE (key (juce::KeyPress::downKey));
    EXPECT_EQ (page->grid.selected, 1);
    EXPECT_TRUE (key (juce::KeyPress::downKey));
    EXPECT_EQ (page->grid.selected, 1) << "no favourite further down";
    EXPECT_TRUE (key (juce::KeyPress::returnKey));
    EXPECT_EQ (proc.program, 1);

    // FIND within the favourites; off again, every cell is back.
    find ("pad");
    EXPECT_EQ (page->bankButtons[3]->getButtonText(), "BANK D  (1)");
    find ("");
    page->favouritesButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return ! page->grid.favouritesOnly; }, 1000));
    page->showBank (0);
    click (0);
    EXPECT_EQ (proc.program, 0);
}

TEST_F (LibrarianPage, StoreOffersTheNameEditableReturnStoresItAndEscStoresNothing)
{
    voy::setName (ProcessorTestAccess::dump (proc), "Rough Idea");
    struct Case
    {
        const char* what;
        std::vector<juce::juce_wchar> typed;
        int finalKey;
        juce::String stored;   // "-": nothing stored
    };
    const Case cases[] = {
        { "Return keeps the offered name", {}, juce::KeyPress::returnKey, "Rough Idea" },
        { "typing replaces it", { 'B', 'r', 'a', 's', 's' }, juce::KeyPress::returnKey, "Brass" },
        { "Esc stores nothing", { 'X' }, juce::KeyPress::escapeKey, "-" },
    };
    int p = 30;
    for (const auto& c : cases)
    {
        page->armStore();
        click (p);
        ASSERT_TRUE (page->renameBox.isVisible()) << c.what;
        EXPECT_TRUE (page->renameBox.getBounds().intersects (page->grid.cellBox (p) + page->grid.getPosition())) << c.what;
        EXPECT_EQ (nameAt (0, p), "-") << c.what << ": nothing stored before the name is confirmed";
        for (auto ch : c.typed)
            EXPECT_TRUE (type (ch)) << c.what;
        EXPECT_TRUE (key (c.finalKey)) << c.what;
        EXPECT_FALSE (page->renameBox.isVisible()) << c.what;
        EXPECT_EQ (nameAt (0, p), c.stored) << c.what;
        ++p;
    }
    // A click on another slot while the name is asked closes the box and
    // neither stores nor loads.
    page->armStore();
    click (40);
    ASSERT_TRUE (page->renameBox.isVisible());
    click (1);
    EXPECT_FALSE (page->renameBox.isVisible());
    EXPECT_EQ (nameAt (0, 40), "-");
    EXPECT_EQ (proc.program, 31) << "nothing loaded over the sound";
    click (1);
    EXPECT_EQ (proc.program, 1) << "the next click loads as usual";
    proc.undoSound();
    h.advance (400);

    // Stored under a new name, the sound carries it too: the preset and the sound agree.
    EXPECT_EQ (voy::getName (proc.getDump()).trimEnd(), "Brass");
    EXPECT_EQ (proc.program, 31);
    EXPECT_FALSE (proc.soundIsEdited());
}

TEST_F (LibrarianPage, RenameFromTheMenuTakesClicksAndKeysEscClosesItAndItStaysWithItsBank)
{
    page->setVisible (true);
    page->menuAction (127, ui::PresetPage::menuRename);
    EXPECT_FALSE (page->renameBox.isVisible()) << "an empty slot has nothing to rename";

    page->menuAction (1, ui::PresetPage::menuRename);
    ASSERT_TRUE (page->renameBox.isVisible());
    const auto inBox = page->renameBox.getBounds().getCentre();
    EXPECT_EQ (page->getComponentAt (inBox), &page->renameBox) << "a click into the box reaches the box, not the slot";

    // Keys reach the box even while the grid kept the focus.
    for (auto c : { 'S', 'y', 'n', 'c' })
        EXPECT_TRUE (type (c));
    EXPECT_EQ (page->renameBox.getText(), "Sync");
    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_FALSE (page->renameBox.isVisible());
    EXPECT_EQ (nameAt (0, 1), "Second");

    // Esc in the box itself closes it too; Return renames.
    page->menuAction (1, ui::PresetPage::menuRename);
    page->renameBox.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (tarnwick::test::pumpUntil ([&] { return ! page->renameBox.isVisible(); }, 1000));
    page->menuAction (1, ui::PresetPage::menuRename);
    type ('Q');
    EXPECT_TRUE (key (juce::KeyPress::returnKey));
    EXPECT_EQ (nameAt (0, 1), "Q");

    // Another bank: the box does not stay over a slot of it.
    page->menuAction (0, ui::PresetPage::menuRename);
    page->showBank (3);
    EXPECT_FALSE (page->renameBox.isVisible());
    EXPECT_EQ (page->renaming, -1);
    EXPECT_EQ (nameAt (0, 0), "First");
    EXPECT_EQ (proc.program, -1) << "renaming loads nothing";

    // Nor over the page after leaving it.
    page->showBank (0);
    page->menuAction (0, ui::PresetPage::menuRename);
    ASSERT_TRUE (page->renameBox.isVisible());
    page->setVisible (false);
    page->setVisible (true);
    EXPECT_FALSE (page->renameBox.isVisible());
}

TEST_F (LibrarianPage, TheMenuOpensAtTheSlotClicked)
{
    page->setBounds (0, 0, ui::Page::kWidth, ui::Page::kHeight);
    for (int p : { 0, 17, 127 })
    {
        const auto area = page->cellMenuOptions (p).getTargetScreenArea();
        EXPECT_EQ (area, page->grid.localAreaToGlobal (page->grid.cellBox (p))) << p;
        EXPECT_NE (area, page->grid.getScreenBounds()) << p;
    }
}

TEST_F (LibrarianPage, AClickJustAfterStoreRanOutNeverLosesTheEditedSound)
{
    proc.loadPreset (0, 0);
    h.advance (400);
    voy::setName (ProcessorTestAccess::dump (proc), "Unsaved Edit");
    proc.markSoundEdit();
    h.advance (400);
    ASSERT_TRUE (proc.soundIsEdited());

    // Armed, STORE says how long it waits and counts down.
    page->storeButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return page->storeArmed(); }, 1000));
    EXPECT_TRUE (proc.status.contains ("within 5 s")) << proc.status;
    EXPECT_EQ (page->storeButton.getButtonText(), "PICK A SLOT 5s");
    h.clock.advance (2100.0);
    page->timerCallback();
    EXPECT_EQ (page->storeButton.getButtonText(), "PICK A SLOT 3s");

    // It runs out, says so, and the click meant for it loads nothing.
    h.clock.advance (3000.0);
    page->timerCallback();
    EXPECT_FALSE (page->storeArmed());
    EXPECT_TRUE (proc.status.contains ("ran out")) << proc.status;
    h.clock.advance (1500.0);
    click (1);
    EXPECT_EQ (voy::getName (proc.getDump()).trimEnd(), "Unsaved Edit");
    EXPECT_TRUE (proc.status.contains ("Nothing loaded")) << proc.status;

    // The next click loads, and the sound's undo brings the edit back.
    click (1);
    EXPECT_EQ (proc.program, 1);
    h.advance (400);
    ASSERT_TRUE (proc.undoSound());
    EXPECT_EQ (voy::getName (proc.getDump()).trimEnd(), "Unsaved Edit");
}

TEST_F (LibrarianPage, AnEditJustMadeIsOneUndoAwayFromThePresetLoadedOverIt)
{
    proc.loadPreset (0, 0);
    h.advance (400);
    const int cutoff = voy::indexOf ("cutoff");
    const int edited = proc.quantized (cutoff) + 100;
    proc.setFromUi (cutoff, edited);
    proc.loadPreset (0, 1);   // before the edit had settled into a step
    h.advance (400);
    ASSERT_TRUE (proc.undoSound());
    EXPECT_EQ (proc.quantized (cutoff), edited);
    EXPECT_EQ (voy::getName (proc.getDump()).trimEnd(), "First");
}

TEST_F (LibrarianPage, ADragShowsWhereThePresetWillLandBeforeTheDrop)
{
    auto& grid = page->grid;
    const auto start = cellCentre (0);
    grid.mouseDown (event (start, start, MK (MK::leftButtonModifier)));
    const auto over = [&] (juce::Point<float> at) { grid.mouseDrag (event (at, start, MK (MK::leftButtonModifier), true)); };

    over (start + juce::Point<float> (20, 0));
    EXPECT_FALSE (grid.landing.has_value()) << "over its own cell it lands nowhere";
    over (cellCentre (1));
    ASSERT_TRUE (grid.landing.has_value());
    EXPECT_EQ (grid.landing->program, 1);
    EXPECT_TRUE (grid.landing->swap) << "a full cell swaps";
    EXPECT_EQ (ui::PresetGrid::landingText (*grid.landing), "SWAP");
    over (cellCentre (50));
    ASSERT_TRUE (grid.landing.has_value());
    EXPECT_EQ (grid.landing->program, 50);
    EXPECT_FALSE (grid.landing->swap);
    EXPECT_EQ (ui::PresetGrid::landingText (*grid.landing), "MOVE HERE");
    over ({ -40.0f, -40.0f });
    EXPECT_FALSE (grid.landing.has_value()) << "off the grid";

    // Over a bank's button: that bank shows with the slot it would take.
    ProcessorTestAccess::library (proc).presets["C-001"] = named ("Taken");
    const auto bankC = page->bankButtons[2]->getBounds().getCentre().toFloat() - grid.getPosition().toFloat();
    over (bankC);
    EXPECT_EQ (grid.bank, 2);
    ASSERT_TRUE (grid.landing.has_value());
    EXPECT_EQ (grid.landing->program, 1);

    // What it shows is where the drop puts it; afterwards nothing is shown.
    grid.mouseUp (event (bankC, start, {}, true));
    EXPECT_EQ (nameAt (2, 1), "First");
    EXPECT_FALSE (grid.landing.has_value());
}

TEST_F (LibrarianPage, FindDimsThePresetsItDoesNotMatchAndKeepsThemInPlace)
{
    auto& grid = page->grid;
    grid.setSize (1600, 616);
    // The brightest red-green-blue level of a cell's name as drawn.
    const auto brightness = [&] (int p) {
        const auto box = grid.cellBox (p).withTrimmedLeft (58).withTrimmedRight (80);
        const auto image = grid.createComponentSnapshot (box, false, 1.0f);
        float most = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                most = std::max (most, image.getPixelAt (x, y).getBrightness());
        return most;
    };
    const float plain = brightness (1);

    page->searchBox.setText ("first", true);
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return grid.filter == "first"; }, 1000));
    EXPECT_FALSE (grid.dims (0));
    EXPECT_TRUE (grid.dims (1));
    EXPECT_LT (brightness (1), plain * 0.6f) << "the preset FIND does not match is dimmed";
    EXPECT_GT (brightness (0), plain * 0.9f);
    EXPECT_EQ (nameAt (0, 1), "Second") << "in its place";

    click (1);
    EXPECT_EQ (proc.program, 1) << "a dimmed match still loads";
    page->searchBox.setText ({}, true);
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return grid.filter.isEmpty(); }, 1000));
    EXPECT_FALSE (grid.dims (1));
}

TEST_F (LibrarianPage, AnEmptyLibraryFillsWithTheBuiltInSetInOneClickAndAFullOneAsksFirst)
{
    struct Case
    {
        const char* what;
        std::function<void (ui::PresetPage&)> click;
    };
    const Case cases[] = {
        { "the empty library's own button", [] (ui::PresetPage& p) { p.fillButton.triggerClick(); } },
        { "BUILT-IN SET", [] (ui::PresetPage& p) { p.factoryButton.triggerClick(); } },
    };
    for (const auto& c : cases)
    {
        ProcessorTestAccess::library (proc).presets.clear();   // an empty library is never written
        ASSERT_TRUE (proc.getLibrary().presets.empty());
        page = std::make_unique<ui::PresetPage> (proc);
        EXPECT_TRUE (page->fillButton.isVisible()) << c.what;
        EXPECT_TRUE (page->grid.emptyPanelBox().contains (page->fillButton.getBounds() - page->grid.getPosition())) << c.what;
        c.click (*page);
        ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return proc.getLibrary().presets.size() == 896u; }, 1000)) << c.what;
        EXPECT_FALSE (page->fillButton.isVisible()) << c.what;
        EXPECT_TRUE (proc.status.contains ("built-in set")) << proc.status;
    }

    // While a scan fills an empty library the set is not offered.
    ProcessorTestAccess::library (proc).presets.clear();   // an empty library is never written
    page = std::make_unique<ui::PresetPage> (proc);
    ProcessorTestAccess::pretendScan (proc);
    page->refresh();
    EXPECT_FALSE (page->fillButton.isVisible());
    ProcessorTestAccess::endPretendScan (proc);
    page->refresh();
    EXPECT_TRUE (page->fillButton.isVisible());
    page->fillButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return proc.getLibrary().presets.size() == 896u; }, 1000));

    // With presets in it, the first click only asks.
    ASSERT_TRUE (proc.renamePreset ({ 0, 0 }, "Mine"));
    page->factoryButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return page->factoryButton.getButtonText().startsWith ("CLICK AGAIN"); }, 1000));
    EXPECT_EQ (nameAt (0, 0), "Mine");
}

TEST_F (LibrarianPage, PasteGivesWhatWasCopiedEvenAfterItsSlotChangedOrWasDeleted)
{
    const auto first = proc.getLibrary().get (0, 0)->dump;
    page->grid.selected = 0;
    EXPECT_TRUE (key ('C', MK (MK::ctrlModifier)));
    // The musician stores a new sound over A-001, then pastes the copy into A-011.
    voy::setName (ProcessorTestAccess::dump (proc), "New Sound");
    ASSERT_TRUE (proc.storeSound ({ 0, 0 }));
    page->grid.selected = 10;
    EXPECT_TRUE (key ('V', MK (MK::ctrlModifier)));
    EXPECT_EQ (nameAt (0, 10), "First");
    EXPECT_EQ (proc.getLibrary().get (0, 10)->dump, first);
    EXPECT_EQ (proc.status, "Pasted A-001 to A-011");

    // Cut and paste: copy, delete (two presses), paste elsewhere.
    page->grid.selected = 1;
    EXPECT_TRUE (key ('C', MK (MK::ctrlModifier)));
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    ASSERT_EQ (nameAt (0, 1), "-");
    page->grid.selected = 20;
    EXPECT_TRUE (key ('V', MK (MK::ctrlModifier)));
    EXPECT_EQ (nameAt (0, 20), "Second");

    // Copying an empty slot keeps what was copied before.
    page->grid.selected = 50;
    EXPECT_TRUE (key ('C', MK (MK::ctrlModifier)));
    EXPECT_EQ (proc.status, "A-051 is empty - nothing copied");
    page->grid.selected = 30;
    EXPECT_TRUE (key ('V', MK (MK::ctrlModifier)));
    EXPECT_EQ (nameAt (0, 30), "Second");

    PresetLibrary disk;
    ASSERT_GT (disk.readFile (PresetLibrary::defaultFile()), 0);
    EXPECT_EQ (disk.toJson (PresetLibrary::Spacing::compact), proc.getLibrary().toJson (PresetLibrary::Spacing::compact));
}

TEST_F (LibrarianPage, LoadFileAndBuiltInSetSayNothingWasLoadedWhenNoBackupCouldBeMade)
{
    // Folders stand where the next seconds' backups would be written.
    const auto file = PresetLibrary::defaultFile();
    for (int s = 0; s < 20; ++s)
    {
        const std::time_t t = std::time (nullptr) + s;
        std::tm parts {};
        gmtime_r (&t, &parts);
        char stamp[32] {};
        std::strftime (stamp, sizeof (stamp), "%Y%m%d-%H%M%S", &parts);
        ASSERT_TRUE (file.getSiblingFile (juce::String ("voyager_presets.backup-") + juce::String (stamp) + "Z.json").createDirectory()) << stamp;
    }
    const auto before = file.loadFileAsString();
    const auto good = tarnwick::test::testHome().getChildFile ("good.json");
    ASSERT_TRUE (good.replaceWithText (R"({"B-003": {"name": "New A", "cc": [19, 1]}})"));

    const std::function<void()> actions[] { [&] { page->loadLibraryFrom (good); }, [&] { page->replaceWithFactory(); } };
    for (auto& action : actions)
    {
        action();
        EXPECT_EQ (proc.status, "The library file could not be backed up - nothing was replaced: " + file.getFullPathName());
        EXPECT_FALSE (proc.status.contains ("Loaded"));
        EXPECT_EQ (nameAt (0, 0), "First");
        EXPECT_EQ (proc.getLibrary().presets.size(), 2u);
        EXPECT_EQ (file.loadFileAsString(), before);
    }
}

TEST_F (LibrarianPage, SaveCopyAndExportWriteTheChosenNameAndReplaceOnlyWhatWasChosen)
{
    const auto home = tarnwick::test::testHome();
    const auto other = home.getChildFile ("Gig 12.03.json");
    ASSERT_TRUE (other.replaceWithText ("another gig's library"));

    page->saveLibraryTo (home.getChildFile ("Gig 12.03.2025"));
    EXPECT_EQ (proc.status, "Saved 2 presets to Gig 12.03.2025.json");
    EXPECT_EQ (other.loadFileAsString(), "another gig's library");
    PresetLibrary saved;
    EXPECT_EQ (saved.readFile (home.getChildFile ("Gig 12.03.2025.json")), 2);

    // The same name again: the chooser confirmed "Gig 12.03.2025", not the
    // file with ".json" added, so that one is not replaced.
    ProcessorTestAccess::library (proc).presets["C-001"] = named ("Third");
    page->saveLibraryTo (home.getChildFile ("Gig 12.03.2025"));
    EXPECT_TRUE (proc.status.startsWith ("Gig 12.03.2025.json exists and was not chosen - nothing was written")) << proc.status;
    EXPECT_EQ (saved.readFile (home.getChildFile ("Gig 12.03.2025.json")), 2);
    // Chosen by its full name, it is.
    page->saveLibraryTo (home.getChildFile ("Gig 12.03.2025.json"));
    EXPECT_EQ (saved.readFile (home.getChildFile ("Gig 12.03.2025.json")), 3);

    // Export .syx the same way, and its folder is remembered for the next chooser.
    const auto sounds = home.getChildFile ("Sounds");
    ASSERT_TRUE (sounds.createDirectory());
    ASSERT_TRUE (sounds.getChildFile ("Pads 1.5.syx").replaceWithText ("kept"));
    page->exportSyxChosen (sounds.getChildFile ("Pads 1.5"), 3);
    EXPECT_TRUE (proc.status.startsWith ("Pads 1.5.syx exists and was not chosen")) << proc.status;
    EXPECT_EQ (sounds.getChildFile ("Pads 1.5.syx").loadFileAsString(), "kept");
    page->exportSyxChosen (sounds.getChildFile ("Pads 1.6"), 3);
    EXPECT_EQ (proc.status, "Exported 3 sounds to Pads 1.6.syx");
    EXPECT_EQ (proc.chooserFolder (filechoice::Kind::syx), sounds);
    EXPECT_NE (proc.chooserFolder (filechoice::Kind::libraryJson), sounds);

    // The folder is in the settings file, which reads as before.
    auto props = openProps();
    EXPECT_EQ (props->getValue ("lastSyxFolder"), sounds.getFullPathName());
    EXPECT_EQ (VoyagerProcessor::readSettings (*props).channel.load(), proc.getSettings().channel.load());
}

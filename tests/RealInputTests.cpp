// test-labels: gui realinput
// The editor in a real top-level window on a private X display with a real
// window manager, used only through X input events as a person uses it:
// typing into FIND, the right-click menu, drag and drop on the grid, a knob
// drag, Tab from a fresh window and keyboard-only work on each page. The
// simulated Voyager is on the other end of the cables.

#include <gtest/gtest.h>

#include "DemoRig.h"
#include "Pages.h"
#include "PluginEditor.h"
#include "ProcessorTestAccess.h"
#include "RealInput.h"
#include "TestSupport.h"
#include "TextProbe.h"

#include <memory>

using namespace tarnwick::test;
using tarnwick::demo::DemoRig;
using tarnwick::test::realinput::Desk;
using tarnwick::test::realinput::Display;

namespace
{
struct RealInput : ::testing::Test
{
    std::unique_ptr<DemoRig> rig;
    std::unique_ptr<juce::AudioProcessorEditor> editorOwner;
    VoyagerEditor* editor = nullptr;
    std::unique_ptr<Desk> desk;

    static void SetUpTestSuite() { Display::get(); }

    void SetUp() override
    {
        ASSERT_EQ (Display::get().problem(), "");
        clearTestHome();
        rig = std::make_unique<DemoRig>();   // with its audio thread, as a host plays
        seedLibrary();
        editorOwner.reset (rig->proc().createEditorIfNeeded());
        editor = dynamic_cast<VoyagerEditor*> (editorOwner.get());
        ASSERT_NE (editor, nullptr);
        desk = std::make_unique<Desk> (*editor, "Tarnwick");
        juce::String problem;
        ASSERT_TRUE (desk->ready (problem)) << problem;
    }

    void TearDown() override
    {
        desk.reset();
        editorOwner.reset();
        rig.reset();
    }

    // A small library: two presets in bank A, one pad in bank C.
    void seedLibrary()
    {
        auto& library = ProcessorTestAccess::library (proc()).presets;
        library.clear();
        library["A-001"] = named ("First");
        library["A-002"] = named ("Second");
        library["C-005"] = named ("Warm Strings");
        ASSERT_TRUE (proc().saveLibrary());
    }

    VoyagerPreset named (const juce::String& name)
    {
        PanelDump d = proc().getDump();
        voy::setName (d, name);
        return { name, voy::makePanelDump (d, 0), {}, false, {} };
    }

    VoyagerProcessor& proc() { return rig->proc(); }
    ui::PresetPage& presets() { return *editor->presetPage; }
    juce::String nameAt (int bank, int program)
    {
        const auto* p = proc().getLibrary().get (bank, program);
        return p != nullptr ? p->name : juce::String ("-");
    }

    juce::Component& find (const juce::String& text)
    {
        auto* c = desk->find (text);
        if (c == nullptr)
            throw std::runtime_error (("nothing on screen reads " + text).toStdString());
        return *c;
    }

    // The display opens PRESETS, as a musician finds it.
    void openPresetsByClick()
    {
        desk->clickOn (find ("Display"));
        ASSERT_TRUE (Desk::waitFor ([&] { return presets().isShowing(); }));
    }

    juce::Point<int> cellOnScreen (int p) { return desk->screenPoint (presets().grid, presets().grid.cellBox (p).getCentre()); }
};

//==============================================================================
TEST_F (RealInput, TypingIntoFindFiltersTheGridAndShowsTheBankWithMatches)
{
    openPresetsByClick();
    desk->clickOn (presets().searchBox);
    desk->type ("warm");
    ASSERT_TRUE (Desk::waitFor ([&] { return presets().grid.filter == "warm"; })) << presets().grid.filter;
    EXPECT_EQ (presets().grid.bank, 2);
    EXPECT_EQ (presets().matchesIn (2), 1);

    // Backspace to nothing: every preset shows again, in the bank it stayed on.
    for (int i = 0; i < 4; ++i)
        desk->key ("BackSpace");
    EXPECT_TRUE (Desk::waitFor ([&] { return presets().grid.filter.isEmpty(); })) << presets().grid.filter;
    EXPECT_EQ (presets().matchesIn (2), 0);
}

TEST_F (RealInput, ChoosingFromTheRightClickMenuActsOnTheClickedSlot)
{
    openPresetsByClick();
    desk->click (cellOnScreen (1), 3);
    ASSERT_TRUE (Desk::waitFor ([&] { return desk->menuItem ("Favourite") != nullptr; }));
    desk->clickOn (*desk->menuItem ("Favourite"));
    ASSERT_TRUE (Desk::waitFor ([&] { return proc().getLibrary().get (0, 1)->favourite; }));
    EXPECT_FALSE (proc().getLibrary().get (0, 0)->favourite);
    EXPECT_TRUE (Desk::waitFor ([&] { return desk->otherWindows().empty(); })) << "the menu stayed open";
    // a right-click loads nothing
    EXPECT_NE (proc().program, 1);
}

TEST_F (RealInput, RightClickMenuOpensAtTheClickedSlot)
{
    openPresetsByClick();
    const auto at = cellOnScreen (3 * 16 + 5);   // a cell in the middle of the grid
    desk->click (at, 3);
    ASSERT_TRUE (Desk::waitFor ([&] { return desk->menuItem ("Copy") != nullptr; }));
    const auto menu = desk->screenArea (*desk->menuItem ("Copy")->getTopLevelComponent());
    desk->key ("Escape");
    EXPECT_TRUE (Desk::waitFor ([&] { return desk->otherWindows().empty(); }));

    // The menu's corner is at the pointer (or flipped beside it near a screen edge).
    const auto nearest = menu.getConstrainedPoint (at);
    EXPECT_LE (nearest.getDistanceFrom (at), 24) << "menu at " << menu.toString() << ", click at " << at.toString();
}

TEST_F (RealInput, MenusUseThePanelsTypefaceAtAReadableSizeAndLeaveNoGhostWhenClosed)
{
    openPresetsByClick();
    struct Case
    {
        const char* what;
        std::function<void()> open;
        const char* item;
    };
    const Case cases[] {
        { "cell menu", [&] { desk->click (cellOnScreen (0), 3); }, "Copy" },
        { "IMPORT .SYX menu", [&] { desk->clickOn (presets().importButton); }, "Into free slots from the selected one" },
        { "EXPORT .SYX menu", [&] { desk->clickOn (presets().exportButton); }, "The current sound" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.open();
        ASSERT_TRUE (Desk::waitFor ([&] { return desk->menuItem (c.item) != nullptr; }));
        auto* menu = desk->menuItem (c.item)->getTopLevelComponent();
        const float onScreen = menu->getDesktopScaleFactor();
        const auto glyphs = drawnGlyphs (*menu);
        ASSERT_FALSE (glyphs.empty());
        for (const auto& glyph : glyphs)
        {
            EXPECT_GE (glyph.heightPx * onScreen, 9.95f) << "at " << glyph.at.toString();
            EXPECT_TRUE (glyph.typeface.startsWith ("Inter")) << glyph.typeface;
        }
        desk->key ("Escape");
        // gone at once, shadow and all: nothing is left on the panel for a moment
        EXPECT_TRUE (Desk::waitFor ([&] { return desk->otherWindows().empty(); }, 1000));
        for (auto* w : desk->otherWindows())
            ADD_FAILURE() << "left on screen: " << typeid (*w).name() << " " << desk->screenArea (*w).toString();
    }
}

TEST_F (RealInput, DraggingAPresetMovesItToAnEmptySlotAndSwapsWithAFullOne)
{
    openPresetsByClick();
    struct Case
    {
        int from, to;
        const char* atFrom;
        const char* atTo;
    };
    const Case cases[] {
        { 0, 2 * 16 + 3, "-", "First" },        // A-001 to the empty A-036: moved
        { 1, 2 * 16 + 3, "First", "Second" },   // A-002 onto it: the two swap
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to));
        desk->drag (cellOnScreen (c.from), cellOnScreen (c.to));
        EXPECT_TRUE (Desk::waitFor ([&] { return nameAt (0, c.to) == c.atTo && nameAt (0, c.from) == c.atFrom; }))
            << nameAt (0, c.from) << " / " << nameAt (0, c.to);
        EXPECT_FALSE (presets().grid.dragging.has_value());
    }
    // a drag loads nothing
    EXPECT_EQ (proc().program, -1);
}

TEST_F (RealInput, DraggingAKnobUpChangesTheSoundOnTheSynth)
{
    const int cutoff = voy::indexOf ("cutoff");
    auto& knob = find ("Filter Cutoff");
    const int before = proc().quantized (cutoff);
    const auto centre = desk->screenArea (knob).getCentre();
    desk->drag (centre, centre - juce::Point<int> (0, 60));
    ASSERT_TRUE (Desk::waitFor ([&] { return proc().quantized (cutoff) > before; }));
    EXPECT_TRUE (Desk::waitFor ([&] { return rig->synth().value (cutoff) == proc().quantized (cutoff); }))
        << rig->synth().value (cutoff) << " on the synth, " << proc().quantized (cutoff) << " on screen";
}

TEST_F (RealInput, TabFromAFreshWindowEntersThePanel)
{
    // The window has just opened and has the window manager's focus; nothing was clicked.
    desk->key ("Tab");
    const bool entered = Desk::waitFor (
        [&] {
            auto* f = Desk::focused();
            return f != nullptr && f != editor && editor->isParentOf (f);
        },
        3000);
    ASSERT_TRUE (entered) << "Tab did nothing in a fresh window";
    EXPECT_EQ (Desk::focused(), editor->focusStops (true).front());
}

TEST_F (RealInput, KeyboardOnlyOnTheEditPageChangesTheSoundOnTheSynth)
{
    // A click on a button puts the keyboard into the window; A is the sound already chosen.
    desk->clickOn (find ("A"));
    ASSERT_TRUE (desk->tabUntil ([&] (juce::Component* c) { return c != nullptr && c->getTitle() == "EDIT"; }));
    desk->key ("space");
    ASSERT_TRUE (Desk::waitFor ([&] { return editor->page == VoyagerEditor::PageId::Edit; }));

    auto& setting = *editor->editPage->boxes.front();
    ASSERT_TRUE (desk->tabUntil ([&] (juce::Component* c) { return c == &setting.box; }));
    const int index = setting.index;
    const int before = rig->synth().value (index);
    desk->key (before > 0 ? "Up" : "Down");
    EXPECT_TRUE (Desk::waitFor ([&] { return rig->synth().value (index) != before; }))
        << voy::controls()[(size_t) index].id << " stayed " << before;
    EXPECT_EQ (rig->synth().value (index), proc().quantized (index));

    // Escape-free way back: DONE from the keyboard.
    ASSERT_TRUE (desk->tabUntil ([&] (juce::Component* c) { return c == &editor->editPage->doneButton; }));
    desk->key ("Return");
    EXPECT_TRUE (Desk::waitFor ([&] { return editor->page == VoyagerEditor::PageId::Panel; }));
}

TEST_F (RealInput, KeyboardOnlyOnTheMasterPageSetsChannelAndFollow)
{
    desk->clickOn (find ("A"));
    ASSERT_TRUE (desk->tabUntil ([&] (juce::Component* c) { return c != nullptr && c->getTitle() == "MASTER"; }));
    desk->key ("Return");
    ASSERT_TRUE (Desk::waitFor ([&] { return editor->page == VoyagerEditor::PageId::Master; }));
    auto& master = *editor->masterPage;

    ASSERT_TRUE (desk->tabUntil ([&] (juce::Component* c) { return c == &master.channelBox; }));
    desk->key ("Down");
    EXPECT_TRUE (Desk::waitFor ([&] { return proc().getSettings().channel == 1; }));

    const bool follow = proc().getSettings().followPC;
    ASSERT_TRUE (desk->tabUntil ([&] (juce::Component* c) { return c == &master.followToggle; }));
    desk->key ("space");
    EXPECT_TRUE (Desk::waitFor ([&] { return proc().getSettings().followPC != follow; }));
}

TEST_F (RealInput, KeyboardOnlyOnThePresetsPageLoadsTheSelectedPreset)
{
    desk->clickOn (find ("A"));
    ASSERT_TRUE (desk->tabUntil ([&] (juce::Component* c) { return c == &editor->lcd; }));
    desk->key ("Return");
    ASSERT_TRUE (Desk::waitFor ([&] { return presets().isShowing(); }));
    ASSERT_TRUE (desk->tabUntil ([&] (juce::Component* c) { return c == &presets().grid; }));
    desk->key ("Down");   // the first key selects the first cell
    desk->key ("Down");
    ASSERT_TRUE (Desk::waitFor ([&] { return presets().grid.selected == 1; })) << presets().grid.selected;
    desk->key ("Return");
    ASSERT_TRUE (Desk::waitFor ([&] { return proc().bank == 0 && proc().program == 1; }));
    EXPECT_TRUE (Desk::waitFor ([&] { return voy::getName (rig->synth().sound()).trim() == "Second"; }))
        << voy::getName (rig->synth().sound());
}
}   // namespace

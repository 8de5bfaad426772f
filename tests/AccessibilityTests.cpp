// test-labels: gui
// Keyboard and screen readers on the real editor, cabled to the simulated
// synth: Tab order, the accessibility tree a screen reader walks, keys that
// step knobs, switches and sequencer steps through the mouse's change path,
// keys left to the host, the focus outline and spoken news.

#include <gtest/gtest.h>

#include "Accessibility.h"
#include "FaceArt.h"
#include "PluginEditor.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"
#include "VoyagerSession.h"

#include <dlfcn.h>
#include <functional>
#include <memory>
#include <vector>

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;
using Event = HostListener::Event;

namespace
{
int idx (const char* id) { return voy::indexOf (id); }

// Xvfb runs without a window manager, so nobody has made the window-manager
// atoms the framework looks up (and only looks up) when it first opens the
// display; a window made without them dies with an X error. Make them first,
// through the same X library the framework loads.
void makeWindowManagerAtoms()
{
    // The connection stays open (and reachable): the server forgets atoms
    // when its last client leaves.
    static void* const display = []() -> void* {
        auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY);
        if (x11 == nullptr)
            return nullptr;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        auto* d = open != nullptr && intern != nullptr ? open (nullptr) : nullptr;
        if (d != nullptr)
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN" })
                intern (d, name, 0);
        return d;
    }();
    juce::ignoreUnused (display);
}

const voy::Control& controlOf (const char* id) { return voy::controls()[(size_t) idx (id)]; }

// What a screen reader calls a component, and what the tests compare.
juce::String nameOf (const juce::Component* c)
{
    if (c == nullptr)
        return "(nothing)";
    if (c->getTitle().isNotEmpty())
        return c->getTitle();
    if (auto* b = dynamic_cast<const juce::Button*> (c))
        return b->getButtonText();
    return c->getName();
}

// The names the table gives the front panel's stops, in its order.
juce::StringArray tableNames()
{
    juce::StringArray names;
    for (const auto& stop : ui::panelFocusOrder())
    {
        // clang-format off
        switch (stop.kind)
        {
            case ui::FocusStop::Kind::Button:  names.add (stop.name); break;
            case ui::FocusStop::Kind::Display: names.add ("Display"); break;
            case ui::FocusStop::Kind::Control: names.add (controlOf (stop.name).name); break;
        }
        // clang-format on
    }
    return names;
}

juce::StringArray rowNames (int rows)
{
    juce::StringArray names;
    for (int r = 1; r <= rows; ++r)
    {
        const auto row = "Sequencer row " + juce::String (r);
        names.addArray ({ row + " target", row + ", step 1", row + " rate", row + " smooth", row + " on" });
    }
    return names;
}

class AccessibilityTest : public ::testing::Test
{
protected:
    AccessibilityTest() { makeWindowManagerAtoms(); }

    void SetUp() override
    {
        editor = std::make_unique<VoyagerEditor> (proc());
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->toFront (true);
        // The window may still be mapping: focus comes once it shows.
        // clang-format off
        ASSERT_TRUE (pumpUntil ([&]
        {
            editor->grabKeyboardFocus();
            return editor->hasKeyboardFocus (false);
        }, 3000)) << "needs a display (run under xvfb-run)";
        // clang-format on
        session.settle();
        session.synth.clearReceived();
        host().clear();
    }

    void TearDown() override
    {
        ui::setAnnouncementSink ({});
        editor->removeFromDesktop();
        editor.reset();
    }

    VoyagerProcessor& proc() { return session.proc(); }
    HostListener& host() { return *session.harness.host; }

    // A key as the host's window delivers it; true when the editor used it.
    // Keys reach only a window that has the system's focus: Xvfb has no window
    // manager to hand it back when something takes it for a moment, so the
    // test hands it back (the framework then restores the focused control).
    bool key (int code, juce::ModifierKeys mods = {}, juce::juce_wchar character = 0)
    {
        auto* peer = editor->getPeer();
        if (! peer->isFocused() || focused() == nullptr)
        {
            juce::Component::SafePointer<juce::Component> before (focused());
            // clang-format off
            pumpUntil ([&]
            {
                if (! peer->isFocused())
                    peer->grabFocus();
                return peer->isFocused() && focused() != nullptr;
            }, 3000);
            // clang-format on
            // Xvfb has no window manager: a window given its focus back may
            // hand it to itself instead of to the control that had it, as a
            // desktop would restore.
            if (before != nullptr && focused() != before.getComponent() && before->isShowing())
                before->grabKeyboardFocus();
        }
        return peer->handleKeyPress (juce::KeyPress (code, mods, character));
    }

    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    // The status line's buttons, as Tab meets them.
    static juce::StringArray statusLineStops() { return { "UNDO", "REDO", "A", "B", "EXPLORE", "SEQ", "FIT" }; }

    // Tabs from the window into the panel; the first stop is PANEL.
    void enterPanel() { ASSERT_TRUE (key (juce::KeyPress::tabKey)); }

    // Tabs until the named stop has the focus.
    void tabTo (const juce::String& name)
    {
        for (int i = 0; i < 200 && nameOf (focused()) != name; ++i)
            key (juce::KeyPress::tabKey);
        ASSERT_EQ (nameOf (focused()), name);
    }

    // Names of one whole Tab cycle, from the first stop.
    juce::StringArray tabCycle()
    {
        enterPanel();
        juce::StringArray names;
        const auto* first = focused();
        do
        {
            names.add (nameOf (focused()));
            key (juce::KeyPress::tabKey);
        } while (focused() != first && names.size() < 300);
        return names;
    }

    // Everything the synth heard after the link and the synth went quiet.
    std::vector<Bytes> heard()
    {
        session.runFor (30);
        session.settle();
        return session.synthHeard();
    }

    static std::vector<Bytes> knobPair (const voy::Control& c, int v)
    {
        return { { 0xB0, (uint8_t) c.cc, (uint8_t) (v >> 7) }, { 0xB0, (uint8_t) c.ccFine, (uint8_t) (v & 127) } };
    }

    // Every unignored handler under the window, depth first, as a screen reader walks them.
    std::vector<juce::AccessibilityHandler*> screenReaderWalk()
    {
        std::vector<juce::AccessibilityHandler*> out;
        std::function<void (juce::AccessibilityHandler&)> walk = [&] (juce::AccessibilityHandler& h) {
            for (auto* child : h.getChildren())
            {
                out.push_back (child);
                walk (*child);
            }
        };
        walk (*editor->getAccessibilityHandler());
        return out;
    }

    juce::AccessibilityHandler& handlerOf (const char* id)
    {
        for (auto* v : editor->views)
            if (v->index == idx (id))
                return *v->getAccessibilityHandler();
        throw std::runtime_error ("no view");
    }

    VoyagerSession session;
    std::unique_ptr<VoyagerEditor> editor;
};
}   // namespace

//==============================================================================
TEST (FocusOrder, TheTableNamesEveryPanelPartOnceSectionBySectionInReadingOrder)
{
    using Kind = ui::FocusStop::Kind;
    const auto& table = ui::panelFocusOrder();

    juce::StringArray buttons, controls;
    for (const auto& stop : table)
        (stop.kind == Kind::Control ? controls : buttons).add (stop.name);
    juce::StringArray expectedButtons;
    for (const auto& row : ui::panelButtons())
        expectedButtons.add (row.label);
    expectedButtons.add ("display");
    EXPECT_EQ (buttons, expectedButtons);

    juce::StringArray panelControls;
    for (const auto& c : voy::controls())
        if (c.widget != voy::Widget::None)
            panelControls.add (c.id);
    auto sorted = controls;
    sorted.sort (false);
    panelControls.sort (false);
    EXPECT_EQ (sorted, panelControls) << "every control on the panel, once";

    // Within a section: rows from the top (centres within 40 units share a
    // row), each left to right. Sections follow each other left to right.
    const voy::Control* previous = nullptr;
    juce::String section;
    int sectionRight = 0;
    for (const auto& stop : table)
    {
        if (stop.kind != Kind::Control)
            continue;
        const auto& c = voy::controls()[(size_t) voy::indexOf (stop.name)];
        if (section != stop.section)
        {
            EXPECT_GT (c.x, sectionRight) << stop.name << " starts " << stop.section;
            section = stop.section;
            previous = nullptr;
        }
        if (previous != nullptr)
        {
            const bool sameRow = std::abs (c.y - previous->y) <= 40;
            EXPECT_TRUE (sameRow ? c.x > previous->x : c.y > previous->y) << previous->id << " then " << stop.name;
        }
        previous = &c;
        sectionRight = std::max (sectionRight, c.x);
    }
}

TEST_F (AccessibilityTest, TabWalksThePanelInTheTablesOrderThenTheStatusLineAndWraps)
{
    auto expected = tableNames();
    expected.addArray (statusLineStops());
    EXPECT_EQ (tabCycle(), expected);

    // Shift+Tab from the first stop goes round to the last, then back along the table.
    ASSERT_EQ (nameOf (focused()), "PANEL");
    key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (nameOf (focused()), "FIT");
    for (int i = 0; i < statusLineStops().size(); ++i)
        key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (nameOf (focused()), "Master Volume");
}

TEST_F (AccessibilityTest, TheFirstTabInAFreshWindowEntersThePanel)
{
    // A host's window that takes no focus itself holds the editor; it has the
    // system's focus, and no control has the keyboard yet.
    editor->removeFromDesktop();
    juce::Component window;
    window.setSize (editor->getWidth(), editor->getHeight());
    window.addAndMakeVisible (*editor);
    window.addToDesktop (0);
    window.setVisible (true);
    window.toFront (true);
    auto* peer = window.getPeer();
    // clang-format off
    ASSERT_TRUE (pumpUntil ([&]
    {
        if (! peer->isFocused())
            peer->grabFocus();
        return peer->isFocused();
    }, 3000));
    // clang-format on
    juce::Component::unfocusAllComponents();
    ASSERT_EQ (focused(), nullptr);

    editor->tick (proc().now());
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (nameOf (focused()), "PANEL");
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (nameOf (focused()), "EDIT");

    window.removeChildComponent (editor.get());
    window.removeFromDesktop();
    editor->addToDesktop (0);
}

TEST_F (AccessibilityTest, AnOpenPageHidesTheControlsItCoversAndTheSequencerComesLast)
{
    struct Case
    {
        const char* what;
        VoyagerEditor::PageId page;
        bool seqOpen;
    };
    const Case cases[] = {
        { "EDIT page", VoyagerEditor::PageId::Edit, false },
        { "sequencer", VoyagerEditor::PageId::Panel, true },
    };
    for (const auto& c : cases)
    {
        editor->showPage (c.page);
        if (editor->seqOpen != c.seqOpen)
            editor->toggleSeq();
        editor->grabKeyboardFocus();

        const auto names = tabCycle();
        juce::StringArray expected;
        if (c.page == VoyagerEditor::PageId::Edit)
        {
            // Only the parts of the panel above the page still show.
            expected.addArray ({ "PANEL", "EDIT", "MASTER", "PRESETS", "ENTER", "CURSOR", "-1", "+1", "Display",
                                 "Mixer External", "Mixer External On", "Filter Cutoff", "Filter Env Attack",
                                 "Volume Env Attack", "Master Volume" });
            ASSERT_GT (names.size(), expected.size() + 2) << c.what;
            for (int i = 0; i < expected.size(); ++i)
                EXPECT_EQ (names[i], expected[i]) << c.what << " stop " << i;
            // then the page's own widgets, then the status line
            editor->grabKeyboardFocus();
            enterPanel();
            for (int i = 0; i < expected.size(); ++i)
                key (juce::KeyPress::tabKey);
            EXPECT_TRUE (editor->editPage->isParentOf (focused())) << nameOf (focused());
            EXPECT_EQ (names[names.size() - 2], "SEQ");
            EXPECT_EQ (names[names.size() - 1], "FIT");
        }
        else
        {
            expected = tableNames();
            expected.addArray (statusLineStops());
            expected.addArray (rowNames (3));
            EXPECT_EQ (names, expected) << c.what;
        }
        editor->showPage (VoyagerEditor::PageId::Panel);
        if (editor->seqOpen)
            editor->toggleSeq();
        editor->grabKeyboardFocus();
    }
}

TEST_F (AccessibilityTest, AScreenReaderFindsEveryControlWithRoleTitleValueAndHelp)
{
    editor->toggleSeq();
    editor->tick (proc().now());

    int controls = 0, buttons = 0, displays = 0, steps = 0;
    juce::StringArray panelOrder;
    for (auto* h : screenReaderWalk())
    {
        auto& c = h->getComponent();
        const bool isControl = dynamic_cast<ui::ControlView*> (&c) != nullptr;
        const bool isButton = dynamic_cast<ui::PanelButton*> (&c) != nullptr;
        const bool isDisplay = &c == &editor->lcd;
        const bool isStep = dynamic_cast<ui::StepCell*> (&c) != nullptr;
        if (! (isControl || isButton || isDisplay || isStep))
            continue;
        controls += isControl ? 1 : 0;
        buttons += isButton ? 1 : 0;
        displays += isDisplay ? 1 : 0;
        steps += isStep ? 1 : 0;
        if (! isStep)
            panelOrder.add (h->getTitle());

        const auto what = h->getTitle().toStdString();
        EXPECT_NE (h->getRole(), juce::AccessibilityRole::unspecified) << what;
        EXPECT_TRUE (h->getTitle().isNotEmpty()) << nameOf (&c);
        EXPECT_TRUE (h->getHelp().isNotEmpty()) << what;
        EXPECT_TRUE (h->getCurrentState().isFocusable()) << what;
        ASSERT_NE (h->getValueInterface(), nullptr) << what;
        EXPECT_TRUE (h->getValueInterface()->getCurrentValueAsString().isNotEmpty()) << what;
    }
    EXPECT_EQ (controls, 51);
    EXPECT_EQ (buttons, 8);   // with PRESETS
    EXPECT_EQ (displays, 1);
    EXPECT_EQ (steps, 48);
    EXPECT_EQ (panelOrder, tableNames());
}

TEST_F (AccessibilityTest, ValueTextsAreWhatTheDisplayShows)
{
    for (const char* id : { "cutoff", "osc2Freq", "envAmount", "mwSource", "osc3Range" })
    {
        auto& h = handlerOf (id);
        auto* value = h.getValueInterface();
        ASSERT_NE (value, nullptr) << id;
        const auto range = value->getRange();
        ASSERT_TRUE (range.isValid()) << id;
        // a screen reader sets the value, to one it does not have yet
        const double top = range.getMaximumValue();
        value->setValue (value->getCurrentValue() > top / 2 ? top * 0.25 : top * 0.75);
        editor->tick (proc().now());
        // the whole name: the display fits it to its line at a word when drawing
        EXPECT_EQ (editor->lcd.lines.upper, controlOf (id).name.toUpperCase()) << id;
        EXPECT_EQ (value->getCurrentValueAsString(), editor->lcd.lines.lower) << id;
    }
}

//==============================================================================
TEST_F (AccessibilityTest, ArrowKeysStepAKnobAndEachStepSendsOneControllerPairInAGesture)
{
    const auto& c = controlOf ("cutoff");
    const int cutoff = idx ("cutoff");
    proc().setFromUi (cutoff, 8192);
    session.settle();
    session.synth.clearReceived();
    host().clear();
    tabTo (c.name);
    EXPECT_TRUE (heard().empty()) << "focus alone sends nothing";
    EXPECT_TRUE (host().events.empty());

    struct Case
    {
        const char* what;
        int key;
        juce::ModifierKeys mods;
        int (*expected) (int current);
    };
    const auto shift = juce::ModifierKeys::shiftModifier;
    const Case cases[] = {
        { "Home", juce::KeyPress::homeKey, {}, [] (int) { return 0; } },
        { "Up: 1 %", juce::KeyPress::upKey, {}, [] (int v) { return juce::roundToInt (v + 163.83); } },
        { "Right: 1 %", juce::KeyPress::rightKey, {}, [] (int v) { return juce::roundToInt (v + 163.83); } },
        { "Shift+Up: 0.1 %", juce::KeyPress::upKey, shift, [] (int v) { return juce::roundToInt (v + 16.383); } },
        { "Page Up: 10 %", juce::KeyPress::pageUpKey, {}, [] (int v) { return juce::roundToInt (v + 1638.3); } },
        { "Down: 1 %", juce::KeyPress::downKey, {}, [] (int v) { return juce::roundToInt (v - 163.83); } },
        { "Shift+Left: 0.1 %", juce::KeyPress::leftKey, shift, [] (int v) { return juce::roundToInt (v - 16.383); } },
        { "Page Down: 10 %", juce::KeyPress::pageDownKey, {}, [] (int v) { return juce::roundToInt (v - 1638.3); } },
        { "End", juce::KeyPress::endKey, {}, [] (int) { return 16383; } },
    };
    for (const auto& k : cases)
    {
        // Under Xvfb (no window manager) the window sometimes takes the focus
        // back for itself between keys; a desktop gives it back to the control.
        if (nameOf (focused()) != "Filter Cutoff")
            tabTo ("Filter Cutoff");
        const int expected = k.expected (proc().quantized (cutoff));
        session.synth.clearReceived();
        host().clear();

        EXPECT_TRUE (key (k.key, k.mods)) << k.what;
        EXPECT_EQ (proc().quantized (cutoff), expected) << k.what;
        EXPECT_EQ (heard(), knobPair (c, expected)) << k.what;
        EXPECT_EQ (host().count (Event::Begin, cutoff), 1) << k.what;
        EXPECT_EQ (host().count (Event::End, cutoff), 1) << k.what;
        ASSERT_FALSE (host().events.empty());
        EXPECT_EQ (host().events.front().kind, Event::Begin) << k.what;
        EXPECT_EQ (host().events.back().kind, Event::End) << k.what;
    }

    // At the end of the range a key is still the knob's, but nothing moves or goes out.
    session.synth.clearReceived();
    host().clear();
    EXPECT_TRUE (key (juce::KeyPress::upKey));
    EXPECT_TRUE (heard().empty());
    EXPECT_TRUE (host().events.empty());
}

TEST_F (AccessibilityTest, SpaceAdvancesASwitchAndFlipsARockerSendingTheNewPosition)
{
    struct Case
    {
        const char* id;
        int from, to;
    };
    const Case cases[] = {
        { "lfoSync", 1, 2 },
        { "lfoSync", 3, 0 },   // round from the last position
        { "mwSource", 5, 0 },
        { "sync", 0, 1 },
        { "sync", 1, 0 },
    };
    for (const auto& k : cases)
    {
        const auto& c = controlOf (k.id);
        const int index = idx (k.id);
        proc().setFromUi (index, k.from);
        session.settle();
        editor->grabKeyboardFocus();
        tabTo (c.name);
        session.synth.clearReceived();
        host().clear();

        EXPECT_TRUE (key (juce::KeyPress::spaceKey, {}, ' ')) << k.id;
        EXPECT_EQ (proc().quantized (index), k.to) << k.id;
        EXPECT_EQ (heard(), (std::vector<Bytes> { { 0xB0, (uint8_t) c.cc, (uint8_t) voy::ccData (c, k.to) } })) << k.id;
        EXPECT_EQ (host().count (Event::Begin, index), 1) << k.id;
        EXPECT_EQ (host().count (Event::End, index), 1) << k.id;
    }
}

TEST_F (AccessibilityTest, AScreenReaderSetsStepsAndPressesThroughTheSamePath)
{
    const int resonance = idx ("resonance");
    auto& knob = handlerOf ("resonance");
    ASSERT_EQ (knob.getRole(), juce::AccessibilityRole::slider);
    const auto range = knob.getValueInterface()->getRange();
    EXPECT_EQ (range.getMinimumValue(), 0.0);
    EXPECT_EQ (range.getMaximumValue(), 16383.0);
    EXPECT_NEAR (range.getInterval(), 163.83, 1e-9);

    knob.getValueInterface()->setValue (4000.0);
    EXPECT_EQ (proc().quantized (resonance), 4000);
    EXPECT_EQ (heard(), knobPair (controlOf ("resonance"), 4000));
    EXPECT_EQ (host().count (Event::Begin, resonance), 1);
    EXPECT_EQ (host().count (Event::End, resonance), 1);

    const int shaping = idx ("mwShaping");
    auto& sw = handlerOf ("mwShaping");
    const int before = proc().quantized (shaping);
    ASSERT_TRUE (sw.getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (proc().quantized (shaping), (before + 1) % 4);

    auto& rocker = handlerOf ("noiseOn");
    const bool wasOn = proc().quantized (idx ("noiseOn")) == 1;
    EXPECT_EQ (rocker.getRole(), juce::AccessibilityRole::toggleButton);
    EXPECT_EQ (rocker.getCurrentState().isChecked(), wasOn);
    ASSERT_TRUE (rocker.getActions().invoke (juce::AccessibilityActionType::toggle));
    EXPECT_EQ (rocker.getCurrentState().isChecked(), ! wasOn);
}

TEST_F (AccessibilityTest, KeysTheControlsDoNotUseGoToTheHost)
{
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto cmd = juce::ModifierKeys::commandModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    struct Case
    {
        const char* what;
        int code;
        juce::ModifierKeys mods;
        juce::juce_wchar character;
    };
    const Case cases[] = {
        // (Ctrl/Cmd+Z and Shift+Ctrl/Cmd+Z undo and redo the sound.)
        { "Ctrl+Q", 'q', ctrl, 0 },
        { "Cmd+Shift+S", 's', juce::ModifierKeys (cmd | juce::ModifierKeys::shiftModifier), 0 },
        { "Ctrl+Up", juce::KeyPress::upKey, ctrl, 0 },
        { "Alt+Down", juce::KeyPress::downKey, alt, 0 },
        { "a letter", 'a', {}, 'a' },
        { "Space on a knob with no row picking", juce::KeyPress::spaceKey, {}, ' ' },
        { "Delete on a knob", juce::KeyPress::deleteKey, {}, 0 },
    };
    const int cutoff = idx ("cutoff");
    tabTo ("Filter Cutoff");
    const int value = proc().quantized (cutoff);
    for (const auto& k : cases)
    {
        EXPECT_FALSE (key (k.code, k.mods, k.character)) << k.what;
        EXPECT_EQ (proc().quantized (cutoff), value) << k.what;
        EXPECT_EQ (nameOf (focused()), "Filter Cutoff") << k.what;
    }
    EXPECT_TRUE (heard().empty());
    EXPECT_TRUE (host().events.empty());

    // The window alone (before Tab) keeps nothing either.
    editor->grabKeyboardFocus();
    EXPECT_FALSE (key ('q', ctrl));
    EXPECT_FALSE (key (juce::KeyPress::spaceKey, {}, ' '));
}

TEST_F (AccessibilityTest, SpaceOnAKnobPicksItForAnArmedSequencerRow)
{
    editor->toggleSeq();
    editor->grabKeyboardFocus();
    tabTo ("Sequencer row 2 target");
    auto* target = focused()->getAccessibilityHandler();
    EXPECT_TRUE (key (juce::KeyPress::returnKey));
    ASSERT_EQ (editor->seq->armedRow, 1);
    editor->tick (proc().now());
    EXPECT_EQ (target->getValueInterface()->getCurrentValueAsString(), editor->seq->rows[1]->lcd.text);

    const int before = proc().quantized (idx ("resonance"));
    tabTo ("Filter Resonance");
    EXPECT_TRUE (key (juce::KeyPress::spaceKey, {}, ' '));
    EXPECT_EQ (proc().getSeqRows()[1].target.load(), idx ("resonance"));
    EXPECT_EQ (editor->seq->armedRow, -1);
    EXPECT_EQ (proc().quantized (idx ("resonance")), before);
    EXPECT_TRUE (heard().empty());
    editor->tick (proc().now());
    EXPECT_EQ (target->getValueInterface()->getCurrentValueAsString(), editor->seq->rows[1]->lcd.text);
    EXPECT_TRUE (editor->seq->rows[1]->lcd.text.containsIgnoreCase ("resonance"));

    tabTo ("Sequencer row 2 target");
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (proc().getSeqRows()[1].target.load(), -1);
}

TEST_F (AccessibilityTest, SequencerStepsArePickedAndSetFromTheKeyboard)
{
    editor->toggleSeq();
    editor->grabKeyboardFocus();
    auto& steps = ProcessorTestAccess::seqRows (proc())[0].steps;
    for (auto& s : steps)
        s = 0.0f;
    steps[3] = 0.5f;

    tabTo ("Sequencer row 1, step 1");
    struct Case
    {
        const char* what;
        int key;
        juce::ModifierKeys mods;
        int focusedStep;   // 0-based
        float value;       // of the focused step afterwards
    };
    const auto shift = juce::ModifierKeys::shiftModifier;
    const Case cases[] = {
        { "Up from a rest starts at the lowest height", juce::KeyPress::upKey, {}, 0, 0.05f },
        { "Page Up", juce::KeyPress::pageUpKey, {}, 0, 0.15f },
        { "Shift+Down", juce::KeyPress::downKey, shift, 0, 0.149f },
        { "Right picks the next step", juce::KeyPress::rightKey, {}, 1, 0.0f },
        { "End picks the last step", juce::KeyPress::endKey, {}, 15, 0.0f },
        { "Left", juce::KeyPress::leftKey, {}, 14, 0.0f },
        { "Home picks the first step", juce::KeyPress::homeKey, {}, 0, 0.15f - 0.001f },
        { "Delete makes it a rest", juce::KeyPress::deleteKey, {}, 0, 0.0f },
        { "Down at a rest stays a rest", juce::KeyPress::downKey, {}, 0, 0.0f },
    };
    for (const auto& k : cases)
    {
        EXPECT_TRUE (key (k.key, k.mods)) << k.what;
        auto* cell = dynamic_cast<ui::StepCell*> (focused());
        ASSERT_NE (cell, nullptr) << k.what;
        EXPECT_EQ (cell->step, k.focusedStep) << k.what;
        EXPECT_NEAR (steps[(size_t) cell->step].load(), k.value, 1e-5) << k.what;
        EXPECT_EQ (cell->valueText(), k.value > 0.04f ? juce::String (juce::roundToInt (k.value * 100)) + " %"
                                                      : juce::String ("SKIP"))
            << k.what;
    }
    EXPECT_NEAR (steps[3].load(), 0.5f, 1e-6) << "only the focused step changes";

    // Tab leaves the strip and comes back to the step last visited.
    key (juce::KeyPress::rightKey);
    key (juce::KeyPress::rightKey);
    key (juce::KeyPress::tabKey);
    EXPECT_EQ (nameOf (focused()), "Sequencer row 1 rate");
    key (juce::KeyPress::tabKey, shift);
    EXPECT_EQ (nameOf (focused()), "Sequencer row 1, step 3");
    EXPECT_TRUE (heard().empty()) << "steps play only while the host plays";
}

//==============================================================================
TEST_F (AccessibilityTest, TheOutlineFollowsTheKeyboardFocusOnly)
{
    ui::ControlView* knob = nullptr;
    for (auto* v : editor->views)
        if (v->index == idx ("resonance"))
            knob = v;
    ASSERT_NE (knob, nullptr);

    // The ring's top, where only the outline's light ring draws.
    const auto outlinePixel = [&] {
        const auto image = knob->createComponentSnapshot (knob->getLocalBounds(), false, 1.0f);
        return image.getPixelAt (knob->getWidth() / 2, juce::roundToInt (knob->focusArea().getY() + 1.5f));
    };
    const auto isOutline = [] (juce::Colour c) {
        return std::abs (c.getRed() - ui::kFocusLight.getRed()) <= 3
            && std::abs (c.getGreen() - ui::kFocusLight.getGreen()) <= 3
            && std::abs (c.getBlue() - ui::kFocusLight.getBlue()) <= 3;
    };

    EXPECT_FALSE (isOutline (outlinePixel()));
    EXPECT_FALSE (knob->getMouseClickGrabsKeyboardFocus()) << "a click never moves the keyboard here";
    tabTo ("Filter Resonance");
    EXPECT_TRUE (isOutline (outlinePixel()));
    key (juce::KeyPress::tabKey);
    EXPECT_FALSE (isOutline (outlinePixel()));
}

TEST_F (AccessibilityTest, ALoadedPresetAndWarningsRaisedOrClearedAreSpoken)
{
    juce::StringArray spoken;
    ui::setAnnouncementSink ([&] (const juce::String& text) { spoken.add (text); });
    editor->tick (proc().now());
    spoken.clear();

    const auto sound = SimulatedVoyager::makeProgram (0, 4);
    ProcessorTestAccess::library (proc()).presets["A-005"] = { "Spoken Bass", voy::makePanelDump (sound, 0), voy::ccPairsFromDump (sound) };
    proc().loadPreset (0, 4);
    editor->tick (proc().now());
    ASSERT_EQ (spoken.size(), 1);
    EXPECT_EQ (spoken[0], proc().status);
    EXPECT_TRUE (spoken[0].contains ("A-005")) << spoken[0];
    editor->tick (proc().now());
    EXPECT_EQ (spoken.size(), 1) << "said once";

    spoken.clear();
    ProcessorTestAccess::setReadUnanswered (proc(), true);
    editor->tick (proc().now());
    EXPECT_EQ (spoken, juce::StringArray (proc().warning()));
    ASSERT_TRUE (proc().warning().isNotEmpty());

    ProcessorTestAccess::setReadUnanswered (proc(), false);
    editor->tick (proc().now());
    ASSERT_EQ (spoken.size(), 2);
    EXPECT_EQ (spoken[1], "Warning cleared");
}

// test-labels: gui
// The EDIT, MASTER and PRESETS pages and the look-and-feel, driven through
// their real widgets.

#include <gtest/gtest.h>

#include "Clock.h"
#include "Controls.h"
#include "Pages.h"
#include "PluginProcessor.h"
#include "HostHarness.h"
#include "SimulatedVoyager.h"
#include "TestSupport.h"
#include "ProcessorTestAccess.h"

#include <dlfcn.h>
#include <cstdlib>

namespace
{
// A bare Xvfb has no window manager, so nobody has interned WM_PROTOCOLS;
// JUCE only looks that atom up and then sets a property on it, which fails
// with BadAtom and ends the process. Interning the window-manager atoms
// before JUCE connects (static initialisation runs before main) avoids that.
// The connection stays open so the server keeps the atoms.
const bool windowManagerAtoms = [] {
    // Without a DISPLAY there is no X server to reach, so no atoms are interned and the lambda
    // reports false.
    if (std::getenv ("DISPLAY") == nullptr)
        return false;
    // libX11 is opened at run time instead of being linked in. RTLD_LOCAL keeps its symbols out of
    // the global lookup that later libraries use.
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    // The two function types above match XOpenDisplay and XInternAtom, with the Display pointer
    // treated as an opaque void*.
    auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    // A null name makes Xlib open the display named by DISPLAY. If either symbol is missing the
    // lambda gives up before calling anything.
    void* display = open != nullptr ? open (nullptr) : nullptr;
    if (display == nullptr || intern == nullptr)
        return false;
    // Passing 0 as the only-if-exists flag makes the server create each atom that does not exist
    // yet. These are the window-manager atoms that JUCE may look up.
    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE" })
        intern (display, name, 0);
    // The display is deliberately never closed, so the interned atoms outlive this initialiser for
    // the whole test run.
    return true;
}();

// Runs before the processor is built, so it never sees an earlier test's files.
struct CleanHome
{
    // Base classes are constructed before members. PageFixture lists this base before its
    // HostHarness member, so the test home is emptied before the harness and processor exist.
    CleanHome() { tarnwick::test::clearTestHome(); }
};

using tarnwick::test::HostHarness;

// Counts the host notifications that mark the project as changed.
struct HostWatchCount : juce::AudioProcessorListener
{
    // Registers on construction and unregisters on destruction, so the watcher must not outlive
    // the processor it holds by reference.
    explicit HostWatchCount (juce::AudioProcessor& p) : proc (p) { proc.addListener (this); }
    ~HostWatchCount() override { proc.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // Parameter changes are ignored above. Only notifications flagged nonParameterStateChanged are
    // counted, so a test can assert how often the project was marked changed.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        stateChanges += d.nonParameterStateChanged ? 1 : 0;
    }
    juce::AudioProcessor& proc;
    int stateChanges = 0;
};

// A processor behind virtual ports that reach a recorded wire; with
// openPorts false the ports exist but none is chosen.
template <bool openPorts>
class PageFixture : public ::testing::Test, protected CleanHome
{
protected:
    // Builds the harness options from the template argument. PageTest gets a processor with its
    // ports chosen; OfflinePageTest gets the same ports with none chosen.
    static HostHarness::Options options()
    {
        HostHarness::Options o;
        o.openPorts = openPorts;
        return o;
    }

    // The harness must be declared before proc and clock because both references are bound from it
    // during member initialisation.
    HostHarness h { options() };
    VoyagerProcessor& proc = h.proc();
    ManualClock& clock = h.clock;
    // One look-and-feel per test, set on components only while they paint or are shown and then
    // cleared.
    ui::VoyLookAndFeel lnf;

    static int idx (const char* id) { return voy::indexOf (id); }

    // A preset that holds a valid dump with the given name.
    VoyagerPreset presetNamed (const juce::String& name)
    {
        // Starts from the processor's current dump so the result is a valid whole sound. It
        // renames that copy and packs it with device ID 0; the third field is left empty.
        PanelDump d = proc.getDump();
        voy::setName (d, name);
        return { name, voy::makePanelDump (d, 0), {} };
    }

    // A knobs-only preset: enough for the grid, the filter and the file round trip.
    static VoyagerPreset knobsOnly (const juce::String& name) { return { name, {}, { 19, 64 } }; }

    // Runs the recorded wire entries through sysExOf. The tests compare the results byte for byte
    // with panel dumps and dump requests.
    std::vector<std::vector<uint8_t>> sysExOnWire() const { return tarnwick::test::sysExOf (h.wireEntries()); }
};

using PageTest = PageFixture<true>;
using OfflinePageTest = PageFixture<false>;

// Writes into the test home, replacing any file of that name. CleanHome empties the home before
// the next test, so these files do not leak between tests.
juce::File writeText (const juce::String& fileName, const juce::String& text)
{
    auto f = tarnwick::test::testHome().getChildFile (fileName);
    f.replaceWithText (text);
    return f;
}
}   // namespace

//==============================================================================
// Look-and-feel and frame

TEST_F (PageTest, DoneWithoutBackHandlerDoesNothingAndWithOneGoesBack)
{
    // The page and its Done button have fixed bounds in page coordinates.
    ui::MasterPage page (proc);
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (59, 277, 2308, 917));
    EXPECT_EQ (page.doneButton.getBounds(), juce::Rectangle<int> (2122, 10, 170, 44));
    // With no onBack set, the click is pumped through and must simply do nothing.
    page.doneButton.triggerClick();
    tarnwick::test::pumpMessages (20);

    int backs = 0;
    // Once a handler is installed, one posted click must reach it exactly once within a second.
    page.onBack = [&] { ++backs; };
    page.doneButton.triggerClick();
    EXPECT_TRUE (tarnwick::test::pumpUntil ([&] { return backs == 1; }, 1000));
}

TEST_F (PageTest, TextButtonOutlineFollowsToggleStateAndToggleBoxShrinks)
{
    // Paints the component into a cleared ARGB image (the true flag) with the test look-and-feel.
    // It unsets the look-and-feel again before returning the colour at the given point.
    auto pixel = [&] (juce::Component& c, int x, int y) {
        c.setLookAndFeel (&lnf);
        juce::Image img (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (img);
        c.paintEntireComponent (g, false);
        c.setLookAndFeel (nullptr);
        return img.getPixelAt (x, y);
    };

    juce::TextButton on ("X"), off ("X");
    on.setBounds (0, 0, 100, 40);
    off.setBounds (0, 0, 100, 40);
    on.setToggleState (true, juce::dontSendNotification);
    // When toggled on, the pixel one unit in from the left edge matches an interior pixel, so the
    // outline is drawn in the fill colour.
    EXPECT_EQ (pixel (on, 1, 20), pixel (on, 3, 3));   // outline in the fill colour
    // When toggled off, the same outline pixel is the plain line colour.
    EXPECT_EQ (pixel (off, 1, 20), ui::kLine);

    juce::ToggleButton small ("text");
    small.setBounds (0, 0, 200, 20);
    small.setToggleState (true, juce::dontSendNotification);
    // The tick box is 12 units wide. A point 8 units in lies inside it in the blue text colour,
    // while x = 20 stays fully transparent.
    EXPECT_EQ (pixel (small, 8, 10), ui::kBlueText);   // inside the 12-unit box
    EXPECT_EQ (pixel (small, 20, 10).getAlpha(), 0);   // a 34-unit box would reach here
}

//==============================================================================
// EDIT

TEST_F (PageTest, EditTooltipExplainsTheCurrentValue)
{
    // Each case sets a raw quantized value and expects the middle tooltip line to explain it. The
    // eAGate value 7 shows how an unknown value is described.
    struct Case
    {
        const char* id;
        int value;
        const char* nowLine;
    };
    const Case cases[] = {
        { "eTrigger", 1, "Now: Multi trigger - Every new note restarts the envelopes - each note gets its full attack." },
        { "eBendUp", 10, "Now: Pre-value (user) - A custom amount set on the Voyager itself." },
        { "eBendDown", 3, "Now: +/- major 3rd - Full pitch bend: +/- major 3rd." },
        { "eBendUp", 0, "Now: Off - Pitch bend does nothing." },
        { "eClockDiv", 6, "Now: 12 - sixteenth - One cycle every sixteenth note." },
        { "eAGate", 7, "Now: (value 7) - A value this editor doesn't know, found in this sound." },
    };
    ui::EditPage page (proc);
    for (const auto& c : cases)
    {
        // Sets the quantized value directly. refresh() then pulls it into the combo box and its
        // tooltip.
        proc.setParamQ (idx (c.id), c.value, false);
        page.refresh();
        // clang-format off
        auto& pb = *std::find_if (page.boxes.begin(), page.boxes.end(),
                                        [&] (auto& b) { return b->index == idx (c.id); })->get();
        // clang-format on
        const auto lines = juce::StringArray::fromLines (pb.box.getTooltip());
        // The tooltip has three lines: the control's help text, the Now line for the current
        // value, and the note that this setting has no CC.
        ASSERT_EQ (lines.size(), 3) << c.id;
        EXPECT_EQ (lines[0], voy::controls()[(size_t) idx (c.id)].help);
        EXPECT_EQ (lines[1], c.nowLine) << c.id;
        EXPECT_EQ (lines[2], "Not on the front panel: sent to the Voyager as part of the whole sound (no CC).");
        // The selected item index equals the raw value, so each box lists its values in order from
        // 0.
        EXPECT_EQ (pb.box.getSelectedItemIndex(), c.value);
    }
}

TEST_F (PageTest, EditBoxesComeInOrderAndAChoiceSetsTheParameterInOneGesture)
{
    ui::EditPage page (proc);
    const char* ids[] = { "eBendUp", "eBendDown", "eKbMode", "eTrigger", "eFiltA", "eFiltB", "eFGate",
                          "eAGate", "eMwSrc", "eMwDst", "ePSrc", "ePDst", "eClockDiv" };
    // Exactly 13 boxes, in this order. Index 2 is eKbMode, used below, and index 12 is eClockDiv,
    // whose bounds are checked.
    ASSERT_EQ (page.boxes.size(), std::size (ids));
    for (size_t i = 0; i < std::size (ids); ++i)
        EXPECT_EQ (page.boxes[i]->index, idx (ids[i]));
    EXPECT_EQ (page.boxes[12]->box.getBounds(), juce::Rectangle<int> (1755, 178, 545, 54));

    // Counts only gesture begins and ends, to prove that a choice is wrapped in a single gesture.
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
        int begins = 0, ends = 0;
    } gestures;
    auto* param = proc.params[(size_t) idx ("eKbMode")];
    param->addListener (&gestures);
    // Adding one modulo 4 always picks a value different from the current one within 0..3; for
    // example, a current 3 gives 0.
    const int chosen = (proc.quantized (idx ("eKbMode")) + 1) % 4;
    // A synchronous notification makes the whole change, gesture included, happen before the
    // listener is removed on the next line.
    page.boxes[2]->box.setSelectedItemIndex (chosen, juce::sendNotificationSync);
    param->removeListener (&gestures);

    EXPECT_EQ (proc.quantized (idx ("eKbMode")), chosen);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
}

TEST_F (PageTest, NameBeingTypedSurvivesAPresetLoad)
{
    // The page is put on the desktop so its name editor can hold real keyboard focus.
    ui::EditPage page (proc);
    page.setLookAndFeel (&lnf);
    page.addToDesktop (0);
    page.setVisible (true);
    page.toFront (true);
    // clang-format off
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&]
    {
        // Focus is requested again on every poll because the first grab can be lost while the
        // window is still being mapped.
        page.nameEditor.grabKeyboardFocus(); // the window may still be mapping
        return page.nameEditor.hasKeyboardFocus (true);
    }, 3000));
    // clang-format on

    page.nameEditor.setText ("Half typed", true);
    // The preset is placed at bank 0, program 0 directly in the library, then loaded through the
    // normal path.
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (0, 0)] = presetNamed ("From the library");
    proc.loadPreset (0, 0);
    EXPECT_EQ (voy::getName (proc.getDump()), "From the library");
    page.refresh();
    // While the editor has focus, refresh leaves the half-typed text in place even though the
    // dump's name changed.
    EXPECT_EQ (page.nameEditor.getText(), "Half typed");

    // Once focus moves to the Done button, the next refresh shows the loaded name.
    page.doneButton.grabKeyboardFocus();
    page.refresh();
    EXPECT_EQ (page.nameEditor.getText(), "From the library");
    page.removeFromDesktop();
    page.setLookAndFeel (nullptr);
}

TEST_F (PageTest, RenameSendsTheWholeSoundOnlyWithAutoSend)
{
    struct Case
    {
        bool autoSend;
        const char* name;
        size_t dumps;
    };
    // With auto-send off, renaming sends nothing. With it on, renaming sends exactly one whole
    // dump.
    const Case cases[] = { { false, "Growl Bass", 0 }, { true, "Second", 1 } };
    ui::EditPage page (proc);
    HostWatchCount watch (proc);
    for (const auto& c : cases)
    {
        // The wire is cleared for each case so only that case's traffic is counted.
        h.wire.clear();
        ProcessorTestAccess::settings (proc).autoSendEdits = c.autoSend;
        // No change notification here; only the Rename click should act.
        page.nameEditor.setText (c.name, false);
        page.renameButton.triggerClick();   // a posted click, like the mouse
        ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return voy::getName (proc.getDump()) == c.name; }, 1000));
        // Gives any send triggered by the rename time to reach the recorded wire before it is
        // read.
        h.settle (100);

        const auto dumps = sysExOnWire();
        ASSERT_EQ (dumps.size(), c.dumps) << c.name;
        if (c.dumps > 0)
        {
            // The dump must match one built from the renamed sound with the current device ID.
            // After sending it, the edits count as not dirty.
            EXPECT_EQ (dumps[0], voy::makePanelDump (proc.getDump(), proc.getSettings().deviceId));
            EXPECT_FALSE (proc.editsAreDirty());
        }
    }
    // Each rename marks the project changed once, whether or not it was sent, hence two
    // notifications.
    EXPECT_EQ (watch.stateChanges, 2) << "the project is marked changed";
}

TEST_F (PageTest, ReturnInTheNameFieldRenames)
{
    ui::EditPage page (proc);
    page.nameEditor.setText ("By Return", false);
    // Calls the editor's return-key callback directly, as pressing Return would.
    page.nameEditor.onReturnKey();
    EXPECT_TRUE (tarnwick::test::pumpUntil ([&] { return voy::getName (proc.getDump()) == "By Return"; }, 1000));
}

TEST_F (PageTest, SendToVoyagerSendsTheDumpAndSaysSo)
{
    ui::EditPage page (proc);
    // Edits are marked dirty first so that the send is seen to clear the flag.
    ProcessorTestAccess::editsDirty (proc) = true;
    page.sendDumpButton.triggerClick();
    ASSERT_TRUE (h.waitForWire (1));
    EXPECT_EQ (sysExOnWire().front(), voy::makePanelDump (proc.getDump(), proc.getSettings().deviceId));
    EXPECT_FALSE (proc.editsAreDirty());
    EXPECT_EQ (proc.status, "Sent the complete sound (panel + EDIT settings)");
    // The manual clock does not move during the test, so the status deadline is exactly now plus
    // 4000 ms.
    EXPECT_EQ (proc.statusUntil, clock.nowMs() + 4000.0);
}

TEST_F (OfflinePageTest, WithoutAnOutputNothingClaimsToHaveBeenSent)
{
    ui::EditPage edit (proc);
    ui::MasterPage master (proc);
    // Both the EDIT send and the MASTER test must report this when no output is chosen.
    const juce::String noOutput = "No MIDI output chosen - press MASTER to pick the Voyager's port";
    for (auto* button : { &edit.sendDumpButton, &master.testButton })
    {
        // Status is cleared so the wait below only ends on the message from this click.
        proc.status.clear();
        button->triggerClick();
        ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return proc.status.isNotEmpty(); }, 1000));
        EXPECT_EQ (proc.status, noOutput) << button->getButtonText();
    }
    h.settle (50);
    // After both clicks nothing at all reached the wire.
    EXPECT_EQ (h.wire.size(), 0u);
}

//==============================================================================
// MASTER

namespace
{
juce::MidiDeviceInfo device (const char* name, const char* id) { return { name, id }; }

juce::StringArray itemsOf (const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));
    return items;
}
}   // namespace

TEST_F (PageTest, PortMenuShowsChosenPortByNameOrAsNotConnected)
{
    const juce::Array<juce::MidiDeviceInfo> two { device ("Interface 1", "id-1"), device ("Interface 2", "id-2") };
    // Ids follow a pattern. (none) is id 1 and listed devices follow from id 2. A chosen port that
    // is absent or not open is appended as id 1000. So the open Interface 2, at item index 2, gets
    // id 3.
    struct Case
    {
        const char* what;
        juce::Array<juce::MidiDeviceInfo> devices;
        const char* savedId;
        const char* savedName;
        bool connected;
        const char* openId;
        juce::StringArray items;
        int selectedId;
    };
    // clang-format off
    const Case cases[] = {
        { "no devices, nothing chosen", {}, "", "", false, "", { "(none)" }, 1 },
        { "absent port, by name", two, "id-9", "Gone Port", false, "",
          { "(none)", "Interface 1", "Interface 2", "Gone Port (not connected)" }, 1000 },
        { "absent port without a name, by identifier", two, "id-9", "", false, "",
          { "(none)", "Interface 1", "Interface 2", "id-9 (not connected)" }, 1000 },
        { "present and open", two, "id-2", "Interface 2", true, "id-2",
          { "(none)", "Interface 1", "Interface 2" }, 3 },
        { "present but not open", two, "id-2", "Interface 2", false, "id-2",
          { "(none)", "Interface 1", "Interface 2", "Interface 2 (not connected)" }, 1000 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        juce::ComboBox box;
        int notified = 0;
        box.onChange = [&] { ++notified; };
        // The saved name is preferred for the not-connected entry. When it is empty the identifier
        // is shown instead, as in the id-9 case.
        ui::buildPortMenu (box, c.devices, c.savedId, c.savedName, c.connected, c.openId);
        EXPECT_EQ (itemsOf (box), c.items) << c.what;
        EXPECT_EQ (box.getSelectedId(), c.selectedId) << c.what;
        // Building the menu must not fire onChange, even after posted messages are pumped.
        tarnwick::test::pumpMessages (5);
        EXPECT_EQ (notified, 0) << c.what;
    }
}

TEST_F (OfflinePageTest, MasterMenusWithNoDevicesHoldOnlyNone)
{
    // A separate processor on a MIDI backend with no devices, so both menus can only offer (none).
    tarnwick::test::VirtualMidi noDevices;
    VoyagerProcessor bare (clock, noDevices);
    ui::MasterPage page (bare);
    for (auto* box : { &page.outBox, &page.inBox })
    {
        EXPECT_EQ (itemsOf (*box), juce::StringArray ("(none)"));
        EXPECT_EQ (box->getSelectedId(), 1);
        EXPECT_TRUE (box->getTooltip().startsWith ("No port chosen yet.\nPick the interface port"));
    }
}

TEST_F (PageTest, PickingNoneClearsTheChosenOutput)
{
    ui::MasterPage page (proc);
    // The harness's output is listed after (none) and is selected as id 2.
    EXPECT_EQ (itemsOf (page.outBox), juce::StringArray ({ "(none)", HostHarness::outName }));
    EXPECT_EQ (page.outBox.getSelectedId(), 2);
    EXPECT_EQ (page.outBox.getTooltip(), juce::String ("Sending to: ") + HostHarness::outName
                                             + "\nPick the interface port whose MIDI OUT socket is cabled to the Voyager's MIDI IN.");

    // Choosing (none) synchronously clears both the stored port id and name. The page's cached
    // output signature is emptied too.
    page.outBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_TRUE (proc.getSettings().outPort.isEmpty());
    EXPECT_TRUE (proc.getSettings().outName.isEmpty());
    EXPECT_FALSE (proc.hasOutput());
    EXPECT_TRUE (page.outSignature.isEmpty());
    page.refresh();
    EXPECT_EQ (page.outBox.getSelectedId(), 1);
    EXPECT_TRUE (page.outBox.getTooltip().startsWith ("No port chosen yet."));

    // Vanished but still chosen: shown by name, "(not connected)"; picking it again changes nothing.
    page.inBox.setSelectedId (2, juce::sendNotificationSync);
    // The input vanishes from the MIDI backend; checkPorts lets the processor notice before the
    // page refreshes.
    h.midi.removeInput (HostHarness::inId);
    proc.checkPorts();
    page.refresh();
    EXPECT_EQ (page.inBox.getText(), juce::String (HostHarness::inName) + " (not connected)");
    // Re-picking the not-connected entry (id 1000) keeps the stored input id unchanged.
    page.inBox.setSelectedId (1000, juce::sendNotificationSync);
    EXPECT_EQ (proc.getSettings().inPort, HostHarness::inId);
}

TEST_F (PageTest, MasterControlsFollowTheSettings)
{
    struct Case
    {
        const char* what;
        std::function<void (VoyagerProcessor::Settings&)> set;
        juce::ComboBox ui::MasterPage::*box;
        int selectedIndex;
        const char* tipStart;
    };
    const Case cases[] = {
        { "channel 15", [] (auto& s) { s.channel = 15; }, &ui::MasterPage::channelBox, 15, "Now: channel 16." },
        { "channel out of range", [] (auto& s) { s.channel = 20; }, &ui::MasterPage::channelBox, -1, "Now: channel 21." },
        { "delay 7.4", [] (auto& s) { s.noteDelayMs = 7.4f; }, &ui::MasterPage::delayBox, -1, "Now: 7 ms." },
        { "delay -30", [] (auto& s) { s.noteDelayMs = -30.0f; }, &ui::MasterPage::delayBox, 0, "Now: -30 ms." },
        { "device ID 200", [] (auto& s) { s.deviceId = 200; }, &ui::MasterPage::idBox, 15, "Now: ID 201." },
        { "screen only", [] (auto& s) { s.recordHardware = false; }, &ui::MasterPage::knobMovesBox, 1,
          "Now: turning a knob on the Voyager only moves it on screen" },
    };
    ui::MasterPage page (proc);
    for (const auto& c : cases)
    {
        // Settings are reset to defaults before each case so no earlier case's value leaks into
        // the next.
        ProcessorTestAccess::settings (proc) = {};
        c.set (ProcessorTestAccess::settings (proc));
        page.refresh();
        auto& box = page.*(c.box);
        // Channel and ID are stored from 0 and shown from 1. Values with no menu item select
        // nothing (-1) while the tooltip still shows them: channel 20 reads "channel 21", and 7.4
        // ms reads "7 ms". Device ID 200 selects index 15 yet is shown as ID 201.
        EXPECT_EQ (box.getSelectedItemIndex(), c.selectedIndex) << c.what;
        EXPECT_TRUE (box.getTooltip().startsWith (c.tipStart)) << c.what << ": " << box.getTooltip();
    }
}

TEST_F (PageTest, MasterChoicesAreStoredAndSaved)
{
    ui::MasterPage page (proc);
    // Delay item ids are 1000 plus the milliseconds: 1000 gives 0 ms and 1100 gives 100 ms. The
    // list runs from -30 ms at index 0 to +100 ms at index 13.
    page.delayBox.setSelectedId (1000, juce::sendNotificationSync);
    EXPECT_EQ (proc.getSettings().noteDelayMs, 0.0f);
    EXPECT_EQ (page.delayBox.getText(), "0 ms  (none)");
    page.delayBox.setSelectedId (1100, juce::sendNotificationSync);
    EXPECT_EQ (proc.getSettings().noteDelayMs, 100.0f);
    EXPECT_EQ (page.delayBox.getItemText (0), "-30 ms");
    EXPECT_EQ (page.delayBox.getItemText (13), "+100 ms");

    // A foreign channel and an unanswered read are set up first, so the channel change below can
    // be seen to reset the foreign channel to 0.
    ProcessorTestAccess::link (proc).foreignChannel = 5;
    ProcessorTestAccess::setReadUnanswered (proc, true);
    page.channelBox.setSelectedId (5, juce::sendNotificationSync);
    // Item id 5 is stored as channel 4 (counted from 0). The link's channel reads 5.
    EXPECT_EQ (proc.getSettings().channel, 4);
    EXPECT_EQ (proc.getLink().channel.load(), 5);
    EXPECT_EQ (proc.getLink().foreignChannel.load(), 0);

    // ID item 1 is stored as device ID 0.
    page.idBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (proc.getSettings().deviceId, 0);

    ProcessorTestAccess::settings (proc).linkCheck = true;
    page.refresh();
    ProcessorTestAccess::setLink (proc, true, false, 2);
    // Turning link checking off also clears the supervision state that setLink put in place,
    // leaving it not lost with zero misses.
    page.linkCheckToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (proc.getSettings().linkCheck);
    EXPECT_FALSE (proc.linkSupervision().isLost());
    EXPECT_EQ (proc.linkSupervision().misses(), 0);

    // Reads the saved properties back. The linkCheck default of true means a missing key would
    // fail the check.
    auto props = openProps();
    EXPECT_EQ (props->getIntValue ("channel"), 4);
    EXPECT_EQ (props->getDoubleValue ("noteDelayMs"), 100.0);
    EXPECT_FALSE (props->getBoolValue ("linkCheck", true));
}

// The toggles reach the processor through its operations, which save at once.
TEST_F (PageTest, BehaviourTogglesAreStoredAndSaved)
{
    ui::MasterPage master (proc);
    ui::EditPage edit (proc);
    struct Case
    {
        const char* key;
        juce::ToggleButton& toggle;
        std::function<bool()> setting;
    };
    const Case cases[] = {
        { "followPC", master.followToggle, [&] { return proc.getSettings().followPC; } },
        { "autoSend", master.autoSendToggle, [&] { return proc.getSettings().autoSend; } },
        { "autoSendEdits", edit.autoSendEditsToggle, [&] { return proc.getSettings().autoSendEdits; } },
    };
    for (const auto& c : cases)
        for (const bool on : { false, true })
        {
            c.toggle.setToggleState (on, juce::sendNotificationSync);
            EXPECT_EQ (c.setting(), on) << c.key;
            // The default is the opposite of the expected value, so the check only passes if the
            // key was actually saved.
            EXPECT_EQ (openProps()->getBoolValue (c.key, ! on), on) << c.key;
        }
}

TEST_F (PageTest, MasterReadoutShowsPortsAndLastReply)
{
    ui::MasterPage page (proc);
    proc.setStatus ("hello", 4000.0);
    page.refresh();
    // With no reply yet, the readout lists both ports, says no reply, then shows the status after
    // a blank line.
    EXPECT_EQ (page.statusLabel.getText(), juce::String ("Output: ") + HostHarness::outName + "\nInput:  "
                                               + HostHarness::inName + "\nNo reply from the Voyager yet\n\nhello");

    // A reply 12.4 s ago is shown as 12 s.
    proc.lastReplyMs = clock.nowMs() - 12400.0;
    page.refresh();
    EXPECT_TRUE (page.statusLabel.getText().endsWith ("Last reply from the Voyager 12 s ago\n\nhello"));
}

TEST_F (PageTest, AllNotesOffPuts129MessagesOnTheChosenChannel)
{
    ui::MasterPage page (proc);
    // Channel 4 counts from 0, so the MIDI status bytes below carry 4 in their low nibble.
    ProcessorTestAccess::settings (proc).channel = 4;
    page.notesOffButton.triggerClick();
    ASSERT_TRUE (h.waitForWire (129, 5000));
    h.settle (50);
    const auto wire = h.wireEntries();
    ASSERT_EQ (wire.size(), 129u);
    // First a control change 123 (all notes off) with value 0. Then a note-off with velocity 0 for
    // each of the 128 note numbers, 129 messages in all.
    EXPECT_EQ (wire[0].bytes, (std::vector<uint8_t> { 0xB4, 123, 0 }));
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ (wire[(size_t) n + 1].bytes, (std::vector<uint8_t> { 0x84, (uint8_t) n, 0 })) << n;
}

TEST_F (PageTest, TestConnectionAsksForTheSoundWithoutReadingIt)
{
    ui::MasterPage page (proc);
    page.testButton.triggerClick();
    ASSERT_TRUE (h.waitForWire (1));
    // The test sends only a dump request. The status shows the default device ID 0 as SysEx ID 1.
    EXPECT_EQ (sysExOnWire().front(), voy::makeDumpRequest (proc.getSettings().deviceId));
    EXPECT_EQ (proc.status, "Testing the connection: asked the Voyager for its sound with SysEx ID 1 (your sound stays as it is)...");
    // No read deadline is set, so the reply will not replace the current sound.
    EXPECT_EQ (proc.readDeadline, 0.0);   // not a READ
    EXPECT_TRUE (proc.connectionTest().isRunning());
}

// The user reads one numbering for the SysEx ID everywhere: the ID box, its
// tooltip, the search's progress and finding, the connection test.
TEST_F (PageTest, TheSysExIdIsNumberedAlikeEverywhereTheUserReadsIt)
{
    // Device IDs 0 and 6 must appear as 1 and 7 in the ID box, its tooltip, the search label and
    // the connection-test status.
    for (const int id : { 0, 6 })
    {
        SCOPED_TRACE (id);
        proc.setDeviceId (id);
        const auto shown = juce::String (id + 1);
        ui::MasterPage page (proc);
        page.refresh();
        EXPECT_EQ (page.idBox.getText(), "ID " + shown);
        EXPECT_TRUE (page.idBox.getTooltip().startsWith ("Now: ID " + shown + "."));

        // The clock is advanced a little so the search has begun asking before the label is read;
        // it is then cancelled so the next id starts fresh.
        proc.startPortSearch();
        h.advance (10);
        page.refresh();
        EXPECT_TRUE (page.findLabel.getText().contains ("with SysEx ID " + shown + " ")) << page.findLabel.getText();
        proc.cancelPortSearch();

        proc.testConnection();
        EXPECT_TRUE (proc.status.contains ("with SysEx ID " + shown + " ")) << proc.status;
        // Moves the manual clock 6000 ms on before the next id is tried.
        h.advance (6000);
    }
}

namespace
{
// A press as the mouse makes it: down and up inside the button.
void clickOn (juce::Button& b)
{
    // Builds one event at the button's centre. mouseDown and mouseUp are public virtuals on
    // Component, so calling them through that reference reaches the button's own handlers at once,
    // unlike the posted triggerClick.
    const auto centre = b.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 1.0f, 0, 0, 0, 0,
                              &b, &b, now, centre, now, 1, false);
    auto& c = static_cast<juce::Component&> (b);
    c.mouseDown (e);
    c.mouseUp (e);
}
}   // namespace

TEST_F (OfflinePageTest, FindVoyagerInvitesAFirstUserFindsTheSynthAndAsksForTheChannel)
{
    // The simulated synth answers on the harness ports. In the offline fixture no port is chosen,
    // so the page invites a first search.
    tarnwick::test::SimulatedVoyager synth (h.midi, HostHarness::outId, HostHarness::inId);
    ui::MasterPage page (proc);
    page.refresh();
    EXPECT_TRUE (page.findButton.isVisible());
    // The find button is lit while no port is chosen. The progress bar stays hidden until a search
    // runs.
    EXPECT_TRUE (page.findButton.getToggleState());   // lit: nothing chosen yet
    EXPECT_TRUE (page.findLabel.getText().startsWith ("New here? Press FIND VOYAGER"));
    EXPECT_TRUE (page.findButton.getTooltip().contains ("every MIDI output - other instruments ignore it"));
    EXPECT_FALSE (page.findBar.isVisible());

    clickOn (page.findButton);
    EXPECT_TRUE (proc.isSearchingPorts());
    EXPECT_FALSE (page.findButton.isEnabled());
    EXPECT_TRUE (page.findBar.isVisible());
    EXPECT_TRUE (page.findCancelButton.isVisible());
    EXPECT_FALSE (page.findSkipButton.isVisible());
    // With one output there is one port to ask and none left after it; device ID 0 is shown as
    // SysEx ID 1.
    EXPECT_EQ (page.findLabel.getText(), juce::String ("Asking ") + HostHarness::outName
                                             + " with SysEx ID 1 (output 1 of 1, 0 left)...");

    // clang-format off
    const bool found = tarnwick::test::pumpUntil ([&]
    {
        // Each poll moves the clock, lets the synth finish replying, and refreshes the page, until
        // the finder waits for a knob move to learn the channel.
        h.advance (10);
        synth.waitUntilQuiet (500);
        page.refresh();
        return proc.portSearchProgress().state == PortFinder::State::waitingForChannel;
    }, 5000);
    // clang-format on
    ASSERT_TRUE (found);
    const auto foundText = juce::String ("Found the Voyager: out ") + HostHarness::outName + ", in " + HostHarness::inName
                         + ", SysEx ID 1";
    EXPECT_TRUE (page.findLabel.getText().startsWith (foundText + "\nNow move any knob on the Voyager")) << page.findLabel.getText();
    EXPECT_TRUE (page.findSkipButton.isVisible());
    EXPECT_FALSE (page.findBar.isVisible());
    // The found ports are not applied yet, so the output box still shows (none).
    EXPECT_EQ (page.outBox.getText(), "(none)");   // taken when the channel step ends
    EXPECT_FALSE (page.findButton.getToggleState());

    // Skipping the channel step applies the found ports and leaves the channel to be set by hand,
    // hiding the skip and cancel buttons.
    clickOn (page.findSkipButton);
    page.refresh();
    EXPECT_EQ (page.outBox.getText(), HostHarness::outName);
    EXPECT_EQ (page.findLabel.getText(), foundText + "\nSet the MIDI channel by hand.");
    EXPECT_FALSE (page.findSkipButton.isVisible());
    EXPECT_FALSE (page.findCancelButton.isVisible());
    EXPECT_TRUE (page.findButton.isEnabled());
}

TEST_F (PageTest, FindVoyagerCancelKeepsThePortsAndSaysSo)
{
    ui::MasterPage page (proc);
    page.refresh();
    // With ports already chosen, the button is not lit and the label offers a fresh search.
    EXPECT_FALSE (page.findButton.getToggleState());
    EXPECT_EQ (page.findLabel.getText(), "FIND VOYAGER looks for the synth on every MIDI port again.");

    // The search runs briefly and is then cancelled. The output chosen before it stays stored and
    // usable.
    clickOn (page.findButton);
    h.advance (30);
    page.refresh();
    clickOn (page.findCancelButton);
    EXPECT_FALSE (proc.isSearchingPorts());
    EXPECT_EQ (page.findLabel.getText(), VoyagerProcessor::statusText (VoyagerProcessor::Msg::searchCancelled));
    EXPECT_FALSE (page.findBar.isVisible());
    EXPECT_EQ (proc.getSettings().outPort, HostHarness::outId);
    EXPECT_TRUE (proc.hasOutput());
}

TEST_F (PageTest, HelpTextIsTheCablingGuide)
{
    ui::MasterPage page (proc);
    // The cabling guide is 18 lines; the first, second and last are checked exactly.
    const auto lines = juce::StringArray::fromLines (page.helpLabel.getText());
    EXPECT_EQ (lines.size(), 18);
    EXPECT_EQ (lines[0], "Cables");
    EXPECT_EQ (lines[1], "  interface MIDI OUT  >  Voyager MIDI IN");
    EXPECT_EQ (lines[17], "  separate audio track.");
}

TEST_F (PageTest, SettingUpNamesTheDawInUseAndTheCurrentChannelAndId)
{
    struct Case
    {
        const char* daw;
        int channel, deviceId;
        const char* says[3];
    };
    // Channel and device ID are passed counting from 0 and appear counting from 1. An empty DAW
    // name gives the general wording.
    const Case cases[] {
        { "", 0, 0, { "In your DAW", "channel 1\n", "SysEx ID 1," } },
        { "REAPER", 4, 2, { "In REAPER", "channel 5\n", "SysEx ID 3," } },
        { "Ardour", 15, 15, { "In Ardour", "channel 16\n", "SysEx ID 16," } },
    };
    for (const auto& c : cases)
    {
        const auto text = ui::MasterPage::setUpGuide (c.daw, c.channel, c.deviceId);
        for (const char* said : c.says)
            EXPECT_TRUE (text.contains (said)) << c.daw << ": " << said << "\n"
                                               << text;
        // the steps of one DAW (that does not run here) are never given to another
        EXPECT_FALSE (text.containsIgnoreCase ("Live")) << text;
    }
    // The tests' process is no plug-in host the framework knows: general words.
    EXPECT_EQ (ui::MasterPage::dawName(), "");
}

TEST_F (PageTest, EveryHeadingAndItsRuleStayInsideThePageFrame)
{
    ui::EditPage edit (proc);
    ui::MasterPage master (proc);
    ui::PresetPage presets (proc);
    for (ui::Page* page : { (ui::Page*) &edit, (ui::Page*) &master, (ui::Page*) &presets })
    {
        // Pages are sized to the shared page constants before their headings are checked.
        page->setSize (ui::Page::kWidth, ui::Page::kHeight);
        // the frame is 2 units; a rule ends at least as far inside it as a page's margin
        const auto inside = page->getLocalBounds().reduced (8);
        for (const auto& [area, text] : page->headings)
            EXPECT_TRUE (inside.contains (area)) << text << " at " << area.toString();
    }
}

TEST_F (PageTest, SettingUpFollowsAChannelAndIdChosenElsewhere)
{
    // The channel learned by FIND VOYAGER (or set in a project) reaches the
    // guide on the next refresh, not only a choice made on this page.
    ui::MasterPage page (proc);
    // Starts at the default channel 0, shown as channel 1. Changes made through the processor must
    // reach the guide on the next refresh.
    page.refresh();
    EXPECT_TRUE (page.helpLabel.getText().contains ("channel 1\n"));
    proc.setChannel (4);
    proc.setDeviceId (6);
    page.refresh();
    EXPECT_TRUE (page.helpLabel.getText().contains ("channel 5\n")) << page.helpLabel.getText();
    EXPECT_TRUE (page.helpLabel.getText().contains ("SysEx ID 7,")) << page.helpLabel.getText();
}

//==============================================================================
// PRESETS

TEST_F (PageTest, SecondClickWithinFiveSecondsConfirms)
{
    struct Case
    {
        double gapMs;
        bool scans;
    };
    // The confirm window is shorter than 5000 ms: a second click after 4900 ms scans, while one
    // after exactly 5000 ms arms again.
    const Case cases[] = { { 4900.0, true }, { 5000.0, false } };
    for (const auto& c : cases)
    {
        // Stops any scan left from the previous case before a new page is built.
        proc.stopScan();
        ui::PresetPage page (proc);
        // The first click is posted, so the test waits for it to arm slot 1 before going on.
        page.scanAllButton.triggerClick();
        ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return page.armed == 1; }, 1000));
        EXPECT_EQ (page.scanAllButton.getButtonText(), "CLICK AGAIN TO SCAN");
        EXPECT_FALSE (proc.isScanning()) << "the first click scans nothing";

        clock.advance (c.gapMs);
        // The second click is made directly through twoClick after the clock has moved.
        page.twoClick (1);
        EXPECT_EQ (proc.isScanning(), c.scans);
        if (c.scans)
        {
            EXPECT_EQ (page.armed, 0);
            // A full scan queues 7 banks of 128 programs, 896 cells.
            EXPECT_EQ (proc.bankScan().size(), 7u * 128u);
            EXPECT_EQ (page.scanAllButton.getButtonText(), "SCAN ALL BANKS");
        }
        else
        {
            EXPECT_EQ (page.armed, 1) << "armed again";
            // A late click re-arms with the current time as the new start of the window.
            EXPECT_EQ (page.armedAt, clock.nowMs());
            EXPECT_EQ (page.scanAllButton.getButtonText(), "CLICK AGAIN TO SCAN");
        }
    }
}

TEST_F (PageTest, WhileScanningOnlyStopIsEnabledAndTheInfoLineFollows)
{
    ui::PresetPage page (proc);
    // Bank index 2 is shown as C, so the first scanned cell reads C-001, bank 2 program 0.
    page.showBank (2);
    page.scanBankButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return proc.isScanning(); }, 1000));
    EXPECT_TRUE (page.stopButton.isEnabled());
    EXPECT_FALSE (page.scanBankButton.isEnabled());
    EXPECT_FALSE (page.scanAllButton.isEnabled());

    page.refresh();
    // While scanning, the info line shows the current cell and its position out of 128.
    EXPECT_EQ (page.infoLabel.getText(), "Scanning C-001  (1/128)   - the Voyager steps through its presets; "
                                         "the plugin's sound is sent back afterwards");
    EXPECT_EQ (page.scanCell, (std::pair<int, int> { 2, 0 }));

    page.stopButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return ! proc.isScanning(); }, 1000));
    page.refresh();
    // After stopping, the scan cell is reset to -1, -1 and the scan buttons are enabled again.
    EXPECT_EQ (page.scanCell, (std::pair<int, int> { -1, -1 }));
    EXPECT_FALSE (page.stopButton.isEnabled());
    EXPECT_TRUE (page.scanAllButton.isEnabled());
}

TEST_F (PageTest, ArmingOneButtonDisarmsTheOtherAndTheLabelFallsBack)
{
    // Something the built-in set would replace, so BUILT-IN SET asks first.
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (0, 0)] = knobsOnly ("Mine");
    ui::PresetPage page (proc);
    // Arming slot 2 and then slot 1 leaves only slot 1 armed and restores the factory button's
    // label.
    page.twoClick (2);
    EXPECT_EQ (page.factoryButton.getButtonText(), "CLICK AGAIN: REPLACE LIBRARY");
    page.twoClick (1);
    EXPECT_EQ (page.armed, 1);
    EXPECT_EQ (page.factoryButton.getButtonText(), "BUILT-IN SET");
    EXPECT_EQ (page.scanAllButton.getButtonText(), "CLICK AGAIN TO SCAN");

    // Just past the window, a direct timer call disarms the button and restores its label.
    clock.advance (5001.0);
    page.timerCallback();
    EXPECT_EQ (page.armed, 0);
    EXPECT_EQ (page.scanAllButton.getButtonText(), "SCAN ALL BANKS");
}

TEST_F (PageTest, FilterJumpsToTheMatchingBankAndCountsMatches)
{
    // Two names in bank D (index 3) contain "pad" in different cases, and one in bank A contains
    // "fat".
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (0, 0)] = knobsOnly ("Fat Bass");
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (3, 5)] = knobsOnly ("Warm PAD");
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (3, 77)] = knobsOnly ("pad two");
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (5, 1)] = knobsOnly ("Lead");
    ui::PresetPage page (proc);
    ASSERT_EQ (page.grid.bank, 0);

    struct Case
    {
        const char* typed;
        int bank;
        const char* bankD;
        const char* bankA;
    };
    // Matching ignores case and surrounding blanks: " fat " finds "Fat Bass" and jumps to bank A.
    // Empty or blank text removes the counts but keeps the current bank.
    const Case cases[] = {
        { "pad", 3, "BANK D  (2)", "BANK A" },
        { "", 3, "BANK D", "BANK A" },      // cleared: D stays, counts go
        { "   ", 3, "BANK D", "BANK A" },   // blanks are no filter
        { " fat ", 0, "BANK D", "BANK A  (1)" },
    };
    for (const auto& c : cases)
    {
        page.searchBox.setText (c.typed, true);   // the change arrives as a posted message
        // The grid's filter holds the text exactly as typed, blanks included.
        ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return page.grid.filter == c.typed; }, 1000));
        EXPECT_EQ (page.grid.bank, c.bank) << "'" << c.typed << "'";
        EXPECT_EQ (page.bankButtons[3]->getButtonText(), juce::String (c.bankD)) << "'" << c.typed << "'";
        EXPECT_EQ (page.bankButtons[0]->getButtonText(), juce::String (c.bankA)) << "'" << c.typed << "'";
        EXPECT_EQ (page.bankButtons[5]->getButtonText(), "BANK F");
        // Only the bank now shown has its button toggled on.
        for (int b = 0; b < 7; ++b)
            EXPECT_EQ (page.bankButtons[b]->getToggleState(), b == c.bank);
    }
}

TEST_F (PageTest, GridHitsWholeCellsDownTheColumnsAndTooltipsStoredPresets)
{
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (0, 17)] = knobsOnly ("Seventeen");
    ui::PresetPage page (proc);
    auto& grid = page.grid;
    // The grid is 8 columns by 16 rows, 2260 by 616 units, so each cell is 282.5 by 38.5.
    ASSERT_EQ (grid.getWidth(), 2260);
    const float cw = 2260.0f / 8, ch = 616.0f / 16;

    struct Case
    {
        float x, y;
        int program;
    };
    // clang-format off
    const Case cases[] = {
        { 1, 1, 0 }, { 1, ch * 15 + 1, 15 }, { cw + 1, 1, 16 }, { cw * 7 + 1, ch * 15 + 1, 127 },
        { -5, 10, -1 }, { 10, -5, -1 }, { 2265, 10, -1 }, { 10, 620, -1 },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (grid.programAt ({ c.x, c.y }), c.program) << c.x << ", " << c.y;

    const auto t = juce::Time::getCurrentTime();
    auto moveTo = [&] (juce::Point<float> p) {
        grid.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0, 0, 0, 0,
                                          &grid, &grid, t, p, t, 1, false));
    };
    moveTo ({ cw + 1, ch + 1 });
    // Hovering cell 17 shows its stored preset, numbered from 1 as A-018. An empty cell clears the
    // tooltip.
    EXPECT_EQ (grid.hover, 17);
    EXPECT_EQ (grid.getTooltip(), "A-018  Seventeen\nClick to load it into the Voyager (its stored presets are not changed).");
    moveTo ({ cw + 1, ch * 2 + 1 });
    EXPECT_EQ (grid.getTooltip(), "");

    // A click on an empty cell does nothing; on a stored one it loads it.
    auto releaseAt = [&] (juce::Point<float> p) {
        grid.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0, 0, 0, 0,
                                        &grid, &grid, t, p, t, 1, false));
    };
    // Releasing on an empty cell loads nothing and leaves program at -1.
    releaseAt ({ cw + 1, ch * 2 + 1 });
    EXPECT_EQ (proc.program, -1);
    // Releasing on the stored cell loads bank 0, program 17.
    releaseAt ({ cw + 1, ch + 1 });
    EXPECT_EQ (proc.bank, 0);
    EXPECT_EQ (proc.program, 17);
}

// Loading sends the whole sound to the synth: a plain left click does it,
// once, and nothing else does.
TEST_F (PageTest, OnlyASingleLeftClickOnTheGridLoadsAndSendsTheSoundOnce)
{
    // This preset holds a real dump, so loading it can send the whole sound to the wire.
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (0, 17)] = presetNamed ("Seventeen");
    ui::PresetPage page (proc);
    auto& grid = page.grid;
    const auto cell = grid.cellBox (17).getCentre().toFloat();
    using MK = juce::ModifierKeys;

    struct Click
    {
        int buttons;
        int count;
    };   // the button released and the click count the framework gives
    struct Case
    {
        const char* what;
        std::vector<Click> clicks;
        int program;
        size_t dumps;
    };
    // Only the left button loads. A double-click, which delivers a second release with click count
    // 2, still sends one dump. Right and middle clicks load and send nothing.
    const Case cases[] = {
        { "left click", { { MK::leftButtonModifier, 1 } }, 17, 1 },
        { "double-click", { { MK::leftButtonModifier, 1 }, { MK::leftButtonModifier, 2 } }, 17, 1 },
        { "right click", { { MK::rightButtonModifier, 1 } }, -1, 0 },
        { "middle click", { { MK::middleButtonModifier, 1 } }, -1, 0 },
        { "right double-click", { { MK::rightButtonModifier, 1 }, { MK::rightButtonModifier, 2 } }, -1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Program and wire are reset so each case starts from nothing loaded and nothing sent.
        proc.program = -1;
        h.wire.clear();
        for (const auto& k : c.clicks)
        {
            const auto t = juce::Time::getCurrentTime();
            const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), cell, MK (k.buttons), 1.0f,
                                      0, 0, 0, 0, &grid, &grid, t, cell, t, k.count, false);
            grid.mouseDown (e);
            grid.mouseUp (e);
        }
        h.settle (100);
        EXPECT_EQ (proc.program, c.program);
        const auto dumps = sysExOnWire();
        ASSERT_EQ (dumps.size(), c.dumps);
        if (c.dumps > 0)
        {
            EXPECT_EQ (dumps[0], voy::makePanelDump (proc.getDump(), proc.getSettings().deviceId));
        }
    }
}

TEST_F (PageTest, ConfirmedFactoryLoadReplacesAndStoresTheLibrary)
{
    // The preset stored at bank 6, program 127 shows whether the first click already changed the
    // library.
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (6, 127)] = knobsOnly ("Mine");
    ui::PresetPage page (proc);
    page.twoClick (2);
    EXPECT_EQ (proc.getLibrary().get (6, 127)->name, "Mine") << "one click changes nothing";
    // One second later is inside the confirm window, so the second click replaces the library with
    // the 896 built-in sounds.
    clock.advance (1000.0);
    page.twoClick (2);
    EXPECT_EQ (proc.getLibrary().presets.size(), 896u);
    EXPECT_EQ (proc.status, "Loaded the built-in set: Tarnwick's own 896 sounds");
    // The set is this plugin's own sounds, not the synth maker's presets for a firmware version.
    EXPECT_TRUE (page.factoryButton.getTooltip().contains ("Tarnwick's own sounds"));
    EXPECT_FALSE (page.factoryButton.getTooltip().contains ("3.6"));
    // Reading the default file back yields all 896 presets, so the replacement was also written to
    // disk.
    PresetLibrary stored;
    EXPECT_EQ (stored.readFile (PresetLibrary::defaultFile()), 896);
}

TEST_F (PageTest, SaveCopyAddsTheJsonExtension)
{
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (1, 2)] = knobsOnly ("Saved One");
    ui::PresetPage page (proc);
    struct Case
    {
        const char* chosen;
        const char* written;
    };
    // .json is appended only when the chosen name lacks it.
    const Case cases[] = { { "mylib", "mylib.json" }, { "other.json", "other.json" } };
    for (const auto& c : cases)
    {
        page.saveLibraryTo (tarnwick::test::testHome().getChildFile (c.chosen));
        const auto written = tarnwick::test::testHome().getChildFile (c.written);
        EXPECT_TRUE (written.existsAsFile()) << c.written;
        // The status reports the count of stored presets and the written file's name.
        EXPECT_EQ (proc.status, juce::String ("Saved 1 presets to ") + c.written);
    }
}

TEST_F (PageTest, LoadingABadFileShowsTheReadersErrorAndKeepsTheLibrary)
{
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (0, 0)] = knobsOnly ("Keep Me");
    ui::PresetPage page (proc);
    struct Case
    {
        juce::File file;
        juce::String message;
    };
    const auto missing = tarnwick::test::testHome().getChildFile ("missing.json");
    // Each bad input is rejected with the reader's own message: a JSON array, plain text, a file
    // with no usable presets, and a missing file.
    const Case cases[] = {
        { writeText ("array.json", "[]"), "not a preset library file" },
        { writeText ("text.json", "hello"), "not a preset library file" },
        { writeText ("foreign.json", R"({"H-001": {"name": "x", "cc": [1, 2]}})"),
          "that file has no Voyager presets made by this editor (for .syx files use IMPORT .SYX...)" },
        { missing, "file not found: " + missing.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        page.loadLibraryFrom (c.file);
        EXPECT_EQ (proc.status, c.message);
        // Error messages stay up for 8000 ms, twice as long as the send status.
        EXPECT_EQ (proc.statusUntil, clock.nowMs() + 8000.0);
        // After each failure the single original preset is still there.
        ASSERT_EQ (proc.getLibrary().presets.size(), 1u);
        EXPECT_EQ (proc.getLibrary().get (0, 0)->name, "Keep Me");
    }
}

TEST_F (PageTest, LoadingAGoodFileReplacesAndStoresTheLibrary)
{
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (0, 0)] = knobsOnly ("Old");
    ui::PresetPage page (proc);
    const auto file = writeText ("good.json",
                                 R"({"B-003": {"name": "New A", "cc": [19, 1]}, "C-004": {"name": "New B", "cc": [19, 2]}})");
    page.loadLibraryFrom (file);
    EXPECT_EQ (proc.status, "Loaded 2 presets from good.json");
    // The old preset at 0, 0 is gone: a loaded file replaces the library instead of merging with
    // it.
    EXPECT_EQ (proc.getLibrary().get (0, 0), nullptr);
    ASSERT_NE (proc.getLibrary().get (1, 2), nullptr);

    PresetLibrary stored;
    // The new library is also written to the default file, where reading it back gives 2 presets.
    EXPECT_EQ (stored.readFile (PresetLibrary::defaultFile()), 2);

    page.refresh();
    EXPECT_EQ (page.infoLabel.getText(), "2 presets in the library  -  " + PresetLibrary::defaultFile().getFullPathName());
}

//==============================================================================
// PRESETS: replacing the library file

TEST_F (PageTest, LoadFileAsksForASecondClickAndACancelledChooserChangesNothing)
{
    ProcessorTestAccess::library (proc).presets[PresetLibrary::key (0, 0)] = knobsOnly ("Seven Minute Scan");
    ui::PresetPage page (proc);
    // Load File arms slot 3 on a posted first click and opens no chooser yet.
    page.loadButton.triggerClick();
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return page.armed == 3; }, 1000));
    EXPECT_EQ (page.loadButton.getButtonText(), "CLICK AGAIN");
    EXPECT_EQ (page.chooser, nullptr) << "the first click opens nothing";

    // Exactly 5000 ms is too late, so this click only re-arms and restarts the window at the
    // current time.
    clock.advance (5000.0);
    page.twoClick (3);
    EXPECT_EQ (page.chooser, nullptr) << "too late: armed again";
    // 4900 ms after re-arming is inside the window, so the chooser opens and the button is
    // disarmed.
    clock.advance (4900.0);
    page.twoClick (3);
    ASSERT_NE (page.chooser, nullptr);
    EXPECT_EQ (page.armed, 0);
    EXPECT_EQ (page.loadButton.getButtonText(), "LOAD FILE...");

    // the chooser is cancelled
    juce::Component* dialog = nullptr;
    // Waits for the chooser to become the modal component, then cancels it with result 0.
    ASSERT_TRUE (tarnwick::test::pumpUntil ([&] { return (dialog = juce::Component::getCurrentlyModalComponent()) != nullptr; }, 2000));
    dialog->exitModalState (0);
    // Pumps messages for 100 ms so the cancelled chooser's callback can run before the checks.
    tarnwick::test::pumpUntil ([] { return false; }, 100);
    ASSERT_EQ (proc.getLibrary().presets.size(), 1u);
    EXPECT_EQ (proc.getLibrary().get (0, 0)->name, "Seven Minute Scan");
    // A cancelled chooser leaves the library unchanged and never creates the default file.
    EXPECT_FALSE (PresetLibrary::defaultFile().exists());
}

TEST_F (PageTest, ReplacingTheLibraryKeepsTheFileAsItWasAndSaysWhere)
{
    // The default file is written first and its text kept, so the backup can be compared with it
    // exactly.
    PresetLibrary mine;
    mine.presets[PresetLibrary::key (6, 127)] = knobsOnly ("Mine");
    const auto file = PresetLibrary::defaultFile();
    ASSERT_TRUE (mine.writeFile (file));
    const auto before = file.loadFileAsString();
    ProcessorTestAccess::library (proc) = mine;
    ui::PresetPage page (proc);

    // Replacing the library from a file keeps one backup holding the earlier file text, and the
    // status names that backup.
    page.loadLibraryFrom (writeText ("good.json", R"({"B-003": {"name": "New A", "cc": [19, 1]}})"));
    auto backups = PresetLibrary::backupsOf (file);
    ASSERT_EQ (backups.size(), 1);
    EXPECT_EQ (backups[0].loadFileAsString(), before);
    EXPECT_EQ (proc.status, "Loaded 1 presets from good.json - the previous library is kept as "
                                + backups[0].getFullPathName());

    // Two clicks in a row without moving the clock confirm the built-in set. That replacement
    // makes a second backup, and the newer one at index 1 holds the library loaded from good.json.
    page.twoClick (2);
    page.twoClick (2);
    ASSERT_EQ (proc.getLibrary().presets.size(), 896u);
    backups = PresetLibrary::backupsOf (file);
    ASSERT_EQ (backups.size(), 2);
    EXPECT_TRUE (backups[1].loadFileAsString().contains ("New A"));
    EXPECT_TRUE (proc.status.endsWith (" - the previous library is kept as " + backups[1].getFullPathName())) << proc.status;
}

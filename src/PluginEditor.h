#pragma once
// The plug-in's window. It builds the whole interface once (front panel face
// with its control views and buttons, the display, the three pages, the
// status line and the sequencer panel), lays it out on a canvas 2426 design
// units wide drawn through one uniform scale, and learns everything it shows
// by polling the processor on a 33 ms timer. It never touches the MIDI ports.

#include <JuceHeader.h>

#include "Accessibility.h"
#include "Controls.h"
#include "ExplorePanel.h"
#include "Pages.h"
#include "PluginProcessor.h"
#include "Sequencer.h"

#include <memory>
#include <optional>

// message thread: the per-user settings file, shared with the processor's
// settings (same options, so both read and write one file).
std::unique_ptr<juce::PropertiesFile> uiProps();

class VoyagerEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    enum class PageId
    {
        Panel = 0,
        Edit = 1,
        Master = 2,
        Presets = 3
    };

    // The drawn front panel; the control views, buttons, display and pages
    // are its children.
    class Face : public juce::Component
    {
    public:
        explicit Face (VoyagerEditor&);
        void paint (juce::Graphics&) override;
        void paintOverChildren (juce::Graphics&) override;

    private:
        void paintLamps (juce::Graphics&);
        void paintSeqMarks (juce::Graphics&);

        VoyagerEditor& editor;
    };

    // Canvas geometry in design units.
    static constexpr int kCanvasWidth = 2426;
    static constexpr int kFaceHeight = 1228;
    static constexpr int kClosedHeight = 1292;
    static constexpr int kOpenHeight = 1892;
    static constexpr int kMinWidth = 606;
    static constexpr int kMaxWidth = 3639;
    static constexpr int kDefaultWidth = 1456;
    static constexpr int kTickMs = 33;

    explicit VoyagerEditor (VoyagerProcessor&);
    ~VoyagerEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    // One poll at time now (milliseconds of the high-resolution counter).
    void tick (double now);

    void showPage (PageId);
    void toggleFit();
    // The status line's SEQ button.
    void toggleSeq();
    // The status line's EXPLORE button; EXPLORE and SEQ share the room under the panel.
    void toggleExplore();
    // Ctrl/Cmd+Z, Shift+Ctrl/Cmd+Z and Ctrl+Y undo and redo the sound, except
    // in the PRESETS page; other keys go on to the host.
    bool keyPressed (const juce::KeyPress&) override;
    // The knob views' pick hook: true when the click only picked a sequencer target.
    bool pickTarget (int controlIndex);

    // The canvas height for the sequencer's state.
    int canvasHeight() const { return seqOpen || exploreOpen ? kOpenHeight : kClosedHeight; }

    //==== Keyboard and screen readers (message thread) ======================
    // Everything Tab (keyboard) or a screen reader walks, in order: the
    // panel's reading order without what the open page covers, the open
    // page, the status line, then the sequencer panel when it is open.
    std::vector<juce::Component*> focusStops (bool keyboard);
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;
    // Tab into the panel when the window itself has the focus; every other
    // key goes on to the host.
    bool tabIntoPanel (const juce::KeyPress&);
    // Takes the keyboard focus while the window has the system's focus and no control has it.
    void takeFocusWhenNoneHasIt();

    // Members, in the order they are built (and destroyed in reverse).
    std::unique_ptr<ui::SeqPanel> seq;
    bool seqOpen = false;
    std::unique_ptr<ui::ExplorePanel> explorePanel;
    bool exploreOpen = false;
    VoyagerProcessor& proc;
    ui::VoyLookAndFeel lnf;
    juce::Component content;
    Face face { *this };
    std::unique_ptr<ui::StatusBar> status;
    juce::Rectangle<int> savedBounds;
    bool fitted = false;
    juce::OwnedArray<ui::ControlView> views;
    juce::OwnedArray<ui::PanelButton> buttons;
    ui::LcdView lcd { proc };
    std::unique_ptr<ui::EditPage> editPage;
    std::unique_ptr<ui::MasterPage> masterPage;
    std::unique_ptr<ui::PresetPage> presetPage;
    std::unique_ptr<juce::TooltipWindow> tips;
    PageId page = PageId::Panel;
    int seenReceived = 0, seenSent = 0;
    double midiLedUntil = 0;
    bool midiLed = false, lfoLed = false;
    double lfoPhase = 0;
    double lastTick = 0;

    // The two lamp regions repainted by the tick, in face units.
    static juce::Rectangle<int> midiLampRegion() { return { 733, 52, 80, 80 }; }
    static juce::Rectangle<int> lfoLampRegion() { return { 175, 309, 60, 60 }; }

private:
    void applyCanvasSize (int h);
    // Applies the canvas height h and sizes the window w wide, keeping its position.
    void setWidthFor (int w, int h);
    // The largest size the window may take on its display (width, height),
    // title bar room left; none when the window is on no display.
    std::optional<juce::Point<int>> screenRoom() const;
    // w, made smaller when needed so that a canvas of height h fits screenRoom.
    int widthThatFits (int w, int h) const;
    // Sizes the window to fill screenRoom for canvas height h; false (and no
    // change) when on no display.
    bool fitToScreen (int h);
    // The window width for the sequencer panel just opened or closed (canvas height h).
    int seqWidth (int h);
    // The width "uiWidth" keeps when the editor closes.
    int widthToKeep() const;
    void buildControlViews();
    void buildPanelButtons();
    void buildPages();
    void pageToggle (PageId);
    void setPageLabel (const juce::String&);
    void updateLamps (double now);
    juce::Component* stopComponent (const ui::FocusStop&);
    ui::Page* openPage() const;
    juce::String buttonState (int buttonIndex) const;
    // Sizes the window for the panel under the front panel just opened or closed.
    void lowerPanelChanged();

    int lfoRateIndex = -1;
    int widthBeforeSeq = 0;   // width the open sequencer narrowed the window from; 0 = it did not
    int widthWithSeq = 0;     // the narrowed width

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoyagerEditor)
};

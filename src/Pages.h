#pragma once
// The look of the stock widgets, the common page frame and the three
// full-window pages (EDIT, MASTER, PRESETS).
//
// The class is split over several files of the same subject:
//   Pages.cpp        VoyLookAndFeel, Page, styleLabel, EditPage
//   PagesMaster.cpp  MasterPage, buildPortMenu
//   PagesPresets.cpp PresetGrid, PresetPage
//   PagesLibrarian.cpp PresetPage's librarian: STORE, menu, drag, keys, undo, .syx
//
// Members are public: the editor reaches into the pages (the grid's bank,
// updateBankButtons, refreshPorts) and the tests drive the real widgets.

#include <JuceHeader.h>

#include "PluginProcessor.h"
#include "VoyagerModel.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace ui
{
//==============================================================================
// The editor's look-and-feel: the framework's dark scheme restyled in the
// panel's palette. It has no state besides its colours.
class VoyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VoyLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
};

// Text without notification, faceFont regular at size, top-left, min scale 0.8.
void styleLabel (juce::Label& label, const juce::String& text, float size, juce::Colour colour);

//==============================================================================
// Base of every full-window page: dark panel, light-blue header band with
// title and subtitle, a DONE button, and section headings laid out by the
// concrete page.
class Page : public juce::Component
{
public:
    Page (VoyagerProcessor&, juce::String title, juce::String subtitle);

    void paint (juce::Graphics&) override;

    // message thread: called by the editor on every tick while the page shows.
    virtual void refresh() {}

    std::function<void()> onBack;
    juce::TextButton doneButton { "DONE" };

    static constexpr int kWidth = 2308;
    static constexpr int kHeight = 917;

protected:
    VoyagerProcessor& processor;
    juce::String title, subtitle;

public:
    // Section headings in page coordinates; only x, y and width are used.
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> headings;
};

//==============================================================================
// One EDIT setting: caption and choice box for a control of kind Edit.
struct ParamBox
{
    int index = -1;
    juce::Label caption;
    juce::ComboBox box;
    int lastValue = -1;    // value index the tooltip was last built for
    int shownValue = -2;   // value index the box was last set to; -2 = set it again
};

class EditPage : public Page
{
public:
    explicit EditPage (VoyagerProcessor&);

    void resized() override;
    void refresh() override;

    void add (const char* id, const juce::String& caption);

    // The value index a box shows, read from its host parameter.
    int valueIndexOf (const ParamBox&) const;
    // The tooltip of a control at value index u.
    static juce::String tooltipFor (int controlIndex, int u);
    // What value index u of a control means, in a musician's words.
    static juce::String explanation (const juce::String& controlId, int u);

    void rename();
    void sendDump();

    std::vector<std::unique_ptr<ParamBox>> boxes;
    juce::Label nameLabel;
    juce::TextEditor nameEditor;
    juce::TextButton renameButton { "RENAME" };
    juce::TextButton sendDumpButton { "SEND TO VOYAGER" };
    juce::TextButton readDumpButton { "READ FROM VOYAGER" };
    juce::ToggleButton autoSendEditsToggle { "Send each change to the Voyager immediately" };
    juce::Label notesLabel;
    std::optional<std::array<char, voy::kNameLength>> shownName;   // what the name field was last given
};

//==============================================================================
// Fills a port menu: "(none)" = 1, device i = 2 + i, an absent chosen port = 1000.
// Returns the item ID it selected.
int buildPortMenu (juce::ComboBox& box, const juce::Array<juce::MidiDeviceInfo>& devices,
                   const juce::String& savedId, const juce::String& savedName,
                   bool connected, const juce::String& openId);

class MasterPage : public Page
{
public:
    explicit MasterPage (VoyagerProcessor&);

    void resized() override;
    void refresh() override;
    void refreshPorts();

    // The note timing offsets offered, in ms; item ID = offset + 1000.
    static const std::vector<int>& delayOffsets();
    static juce::String delayText (int offsetMs);
    // The SETTING UP guide for the current channel and SysEx ID (0-based);
    // daw: the host's name, empty for general words.
    static juce::String setUpGuide (const juce::String& daw, int channel, int deviceId);
    // The host's name as it tells it; empty in the Standalone app or an unknown host.
    static juce::String dawName();

    juce::Label outCaption, inCaption, channelCaption, idCaption, knobMovesCaption, delayCaption;
    juce::Label statusLabel, helpLabel;
    juce::ComboBox outBox, inBox, channelBox, idBox, knobMovesBox, delayBox;
    juce::ToggleButton followToggle { "Follow preset changes made on the Voyager" };
    juce::ToggleButton autoSendToggle {
        "AUTO-SEND: put the sound on the Voyager when a project opens or the port reconnects"
    };
    juce::ToggleButton linkCheckToggle { "Check the MIDI cables every few seconds" };
    juce::TextButton rescanButton { "RESCAN" }, sendAllButton { "SEND ALL" }, readButton { "READ" },
        testButton { "TEST CONNECTION" }, notesOffButton { "ALL NOTES OFF" };
    // FIND VOYAGER: the button, what the search is doing or found, its bar,
    // and the buttons that end it or its channel step.
    juce::TextButton findButton { "FIND VOYAGER" }, findCancelButton { "CANCEL" }, findSkipButton { "SKIP" };
    juce::Label findLabel;
    double findFraction = 0;
    juce::ProgressBar findBar { findFraction };
    // MEASURE: the button, its CANCEL, progress, and the figure or what went wrong.
    juce::TextButton measureButton { "MEASURE" }, measureCancelButton { "CANCEL" };
    juce::Label measureLabel;
    double measureFraction = 0;
    juce::ProgressBar measureBar { measureFraction };
    juce::Array<juce::MidiDeviceInfo> outDevices, inDevices;
    // The inputs a port menu was built from, as text; empty = build it again.
    juce::String outSignature, inSignature;

private:
    // What a port menu is built from. Copies of the strings share their text.
    struct PortInputs
    {
        juce::String savedId, savedName, openId;
        bool open = false;
        int devices = 0;
        bool operator== (const PortInputs&) const;
    };

    // What the readout, the choice boxes and the tooltips are formed from.
    struct Inputs
    {
        int channel = 0, deviceId = 0, delayMs = 0;
        bool recordHardware = true;
        bool outOpen = false, inOpen = false;
        juce::String outName, inName, status;   // status: the live status message, else empty
        int replyAgeS = -1;                     // -1 = no reply yet
        int outSelected = 0, inSelected = 0;
        bool operator== (const Inputs&) const;
    };

    void setUpTexts();
    void setUpMenus();
    void connectSettings();
    void connectActions();
    juce::Array<juce::MidiDeviceInfo> listDevices (bool output) const;
    void refreshPortMenu (bool output);
    Inputs inputs() const;
    void refreshControls (const Inputs&);
    void refreshReadout (const Inputs&);
    void refreshTooltips (const Inputs&);
    void portChosen (bool output);
    void settingChanged();
    void refreshFinder();
    void refreshMeasure();
    juce::String measureText() const;
    std::optional<std::tuple<RoundTripMeasure::State, RoundTripMeasure::Outcome, double>> measureShownFor;
    juce::String finderText (const PortFinder::Progress&) const;

    PortInputs outShown, inShown;
    int outSelected = 0, inSelected = 0;   // item IDs the port menus were built with
    std::optional<Inputs> shownFrom;       // none = form everything on the next refresh
    // What the FIND VOYAGER text is formed from. Copies of the name share its text.
    struct FinderInputs
    {
        PortFinder::State state = PortFinder::State::idle;
        int position = 0, secondsLeft = 0, channel = -1;
        bool firstUse = false;
        juce::String portName;
        bool operator== (const FinderInputs& o) const
        {
            return state == o.state && position == o.position && secondsLeft == o.secondsLeft && channel == o.channel
                && firstUse == o.firstUse && portName == o.portName;
        }
    };
    std::optional<FinderInputs> finderShownFor;   // none = form the text on the next refresh
};

//==============================================================================
// The 8 x 16 grid of one bank; programs run down the columns.
class PresetGrid : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit PresetGrid (VoyagerProcessor&);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The category a cell shows: the user's, or else the guess (guessed true).
    struct ShownCategory
    {
        std::optional<SoundCategory> category;
        bool guessed = false;
    };
    static ShownCategory categoryOf (const VoyagerPreset& preset);
    // False for an empty slot, and for one that is not a favourite while the
    // grid shows favourites only: such a cell is dimmed, loads nothing and
    // cannot be picked up.
    bool shows (const VoyagerPreset* preset) const { return preset != nullptr && (! favouritesOnly || preset->favourite); }
    // True for a cell drawn dimmed: hidden by FAVOURITES, or a preset FIND does
    // not match while FIND holds text. A FIND-dimmed cell keeps its place and still loads.
    bool dims (int p) const;
    // "favourite, pad (guess)": what a cell's tags say in words.
    static juce::String tagsOf (const VoyagerPreset& preset);
    // What a screen reader hears for a cell: key, name and its tags.
    juce::String describe (int p) const;

    // What the page does with the grid's gestures. onPick takes a left click
    // first (true: it was a STORE target, nothing loads); onMenu is a
    // right-click; onDrag follows a dragged preset (released: true) in grid
    // coordinates; onKey gets the keys while the grid has focus.
    std::function<bool (int p)> onPick;
    // A mouse press, before the grid takes the focus; true: the press only
    // closes something (an open name box) and its release does nothing.
    std::function<bool()> onPress;
    bool pressOnlyCloses = false;
    std::function<void (int p)> onMenu;
    std::function<void (LibraryEditor::Slot from, juce::Point<int> at, bool released)> onDrag;
    std::function<bool (const juce::KeyPress&)> onKey;
    int selected = -1;                             // keyboard selection in this bank
    std::optional<LibraryEditor::Slot> dragging;   // the preset being dragged
    // Where the dragged preset would land if dropped now, shown before the drop.
    struct Landing
    {
        int program = -1;
        bool swap = false;   // the cell is full: the two presets trade places
        bool operator== (const Landing& o) const { return program == o.program && swap == o.swap; }
    };
    std::optional<Landing> landing;
    // What the landing cell says: "MOVE HERE" or "SWAP".
    static juce::String landingText (const Landing&);

    // Cell box of program p (never negative) and program under a point (-1 = none).
    juce::Rectangle<int> cellBox (int p) const;
    int programAt (juce::Point<float>) const;

    int bank = 0;
    juce::String filter;
    bool favouritesOnly = false;
    VoyagerProcessor* processor = nullptr;
    int hover = -1;

private:
    void paintCell (juce::Graphics&, int p, const juce::String& f);
    // The star and category tag at the cell's right; the room left for the name.
    juce::Rectangle<int> paintTags (juce::Graphics&, juce::Rectangle<int> box, const VoyagerPreset&, bool current) const;
    void paintEmptyPanel (juce::Graphics&);
    void paintLanding (juce::Graphics&);

public:
    // The empty-library panel, in grid coordinates; its button sits in the lower part.
    juce::Rectangle<int> emptyPanelBox() const;
};

class PresetPage : public Page, public juce::Timer
{
public:
    explicit PresetPage (VoyagerProcessor&);
    ~PresetPage() override;

    void resized() override;
    void refresh() override;
    void timerCallback() override;
    // Leaving the page closes an open name box: it asks nothing while unseen.
    void visibilityChanged() override;
    void updateBankButtons();

    void showBank (int b);
    void filterChanged();
    // Presets of bank b that FIND and the favourites toggle show (0 when neither filters).
    int matchesIn (int b) const;
    void showFirstBankWithMatches();
    // Two-click confirmation: kind 1 = SCAN ALL BANKS, 2 = BUILT-IN SET,
    // 3 = LOAD FILE... (its second click opens the file chooser).
    void twoClick (int kind);
    // True when the built-in set would replace something (a confirmation is asked).
    bool factoryReplacesSomething() const;
    void updateFillButton();

    // What happens once a file chooser has returned (tests call these directly).
    void loadLibraryFrom (const juce::File&);
    void saveLibraryTo (const juce::File&);
    void replaceWithFactory();

    static constexpr int kArmMs = 5000;

    juce::OwnedArray<juce::TextButton> bankButtons;
    PresetGrid grid;
    juce::TextEditor searchBox;
    juce::Label findLabel, infoLabel;
    juce::TextButton scanBankButton { "SCAN THIS BANK" }, scanAllButton { "SCAN ALL BANKS" },
        stopButton { "STOP" }, loadButton { "LOAD FILE..." }, saveButton { "SAVE COPY..." },
        factoryButton { "BUILT-IN SET" };
    std::unique_ptr<juce::FileChooser> chooser;

    //==== The librarian (PagesLibrarian.cpp) ================================
    // The empty library's own button: the built-in set in one click.
    juce::TextButton fillButton { "LOAD THE BUILT-IN SET" };

    juce::TextButton storeButton { "STORE" }, undoButton { "UNDO" }, redoButton { "REDO" },
        importButton { "IMPORT .SYX..." }, exportButton { "EXPORT .SYX..." }, favouritesButton { "FAVOURITES" };
    juce::Label historyCaption;   // "LIBRARY" over the library's own UNDO and REDO
    juce::TextEditor renameBox;
    int renaming = -1;                                           // the program being renamed in this bank
    bool namingStore = false;                                    // renameBox names the sound STORE puts at renaming
    double storeArmedAt = -1;                                    // STORE armed: the next cell click picks the slot
    double storeLapsedAt = -1;                                   // when an armed STORE last ran out unused
    std::optional<LibraryEditor::Slot> storeOver, deleteArmed;   // full slot clicked once, awaiting the second
    double confirmAt = 0;
    // The preset the first click named: the second confirms only that one,
    // not one another instance or program put there meanwhile.
    VoyagerPreset confirmFor;
    std::optional<VoyagerPreset> storeFound;   // what the slot held when STORE's name box opened
    bool stillConfirmed (LibraryEditor::Slot slot, const std::optional<LibraryEditor::Slot>& armed) const;
    // What was copied, as it was then: a later store over or delete of its
    // slot does not change what is pasted.
    struct Copied
    {
        juce::String from;   // "A-001"
        VoyagerPreset preset;
    };
    std::optional<Copied> clipboard;
    uint64_t shownChanges = 0;

    enum MenuAction
    {
        menuStore = 1,
        menuRename,
        menuCopy,
        menuPaste,
        menuDelete,
        menuExport,
        menuFavourite,
        menuConfirmGuess,
        menuClearCategory,
        menuCategory = 100   // + the category's index
    };
    void armStore();
    void cancelStore();
    bool storeArmed() const;
    // Whole seconds an armed STORE still waits for its slot (0 when not armed).
    int storeSecondsLeft() const;
    // After the time-out a click on a cell while the sound is edited loads
    // nothing for this long: it was meant for STORE.
    static constexpr int kLapseGraceMs = 3000;
    bool justLapsed() const;
    // STORE's last step: the name box over the picked slot, holding the sound's name.
    void askStoreName (int p);
    // The right-click menu's place on the screen: the slot clicked.
    juce::PopupMenu::Options cellMenuOptions (int p);
    bool pickCell (int p);
    void menuAction (int p, int action);
    bool gridKey (const juce::KeyPress&);
    // Where an arrow key takes the selection from "from" (-1: none yet);
    // showing favourites only, it passes over the dimmed cells.
    int nextSelection (int from, int step) const;
    bool moveSelection (int keyCode);
    void startRename (int p);
    void finishRename (bool keep);
    void focusRenameBox();
    void dragPreset (LibraryEditor::Slot from, juce::Point<int> at, bool released);
    void showLanding (LibraryEditor::Slot from, int p);
    int firstFreeIn (int b) const;   // -1 = the bank is full
    void deleteWithConfirm (int p);
    void toggleFavourite (int p);
    void showFavouritesOnly (bool only);
    void importSyxFrom (const juce::File&, bool replace);
    // what: 0 the current sound, 1 the selected preset, 2 this bank, 3 the whole library
    void exportSyxTo (const juce::File&, int what);
    // A name the export chooser returned: written as chosen (".syx" added
    // only when it has no extension), never over a file it did not confirm.
    void exportSyxChosen (const juce::File& chosen, int what);
    void updateLibrarianButtons();
    void expireLibrarianArming();
    void libraryChanged();

    double armedAt = 0;
    int armed = 0;
    int shownCount = -1;
    std::pair<int, int> scanCell { -1, -1 };
    std::pair<int, int> shownCurrent { -1, -1 };   // the processor's bank and program the grid last marked
    // What the info line was formed from.
    std::optional<std::pair<VoyagerProcessor::ScanInputs, int>> infoFrom;

private:
    void chooseLoadFile();
    void chooseSaveFile();
    void setStatus (const juce::String& text);
    void repaintCell (std::pair<int, int> cell);
    void followCurrent();
    bool armedNow() const;
    void setUpLibrarian();
    void layOutLibrarian();
    void chooseImportFile (bool replace);
    void chooseExportFile (int what);
    LibraryEditor::Slot slotOf (int p) const { return { grid.bank, p }; }
};
}   // namespace ui

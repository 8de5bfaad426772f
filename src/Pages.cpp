// Look-and-feel, page frame and the EDIT page. MASTER is in PagesMaster.cpp,
// PRESETS in PagesPresets.cpp.

#include "Pages.h"

#include "Controls.h"
#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "Sequencer.h"
#include "VoyagerModel.h"

namespace ui
{
namespace
{
// Shared with the toggle drawing and the combo box painter below: the unticked box, the combo face
// and the text editor background all use this one fill, while menus and tooltips sit on kPopupBg.
const juce::Colour kFieldBg { 0xff10151au };
const juce::Colour kPopupBg { 0xff1a2026u };
const juce::Colour kButtonFace { 0xff2b333bu };

// The alpha bytes give the names their figures: 0x99 is 153 of 255, about 60%, and 0x73 is 115 of
// 255, about 45%.
juce::Colour blueTextAt60() { return kBlueText.withAlpha ((juce::uint8) 0x99); }
juce::Colour blueTextAt45() { return kBlueText.withAlpha ((juce::uint8) 0x73); }
}   // namespace

//==============================================================================
VoyLookAndFeel::VoyLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    // The id and colour pairs sit in one table and are applied in one loop, so the palette can be
    // read and changed in a single place; a colour set on a widget itself, like the DONE button's,
    // still takes precedence over these.
    struct Entry
    {
        int id;
        juce::Colour colour;
    };
    const Entry scheme[] = {
        { juce::ComboBox::backgroundColourId, kFieldBg },
        { juce::ComboBox::outlineColourId, blueTextAt60() },
        { juce::ComboBox::textColourId, kWhite },
        { juce::ComboBox::arrowColourId, kBlue },
        { juce::PopupMenu::backgroundColourId, kPopupBg },
        { juce::PopupMenu::textColourId, kWhite },
        { juce::PopupMenu::highlightedBackgroundColourId, blueTextAt45() },
        { juce::PopupMenu::highlightedTextColourId, juce::Colours::white },
        { juce::TextButton::buttonColourId, kButtonFace },
        { juce::TextButton::buttonOnColourId, kBlueText },
        { juce::TextButton::textColourOffId, kBlue },
        { juce::TextButton::textColourOnId, kInk },
        { juce::TextEditor::backgroundColourId, kFieldBg },
        { juce::TextEditor::textColourId, kWhite },
        { juce::TextEditor::outlineColourId, blueTextAt60() },
        { juce::TextEditor::focusedOutlineColourId, kBlue },
        { juce::Label::textColourId, kWhite },
        { juce::ToggleButton::textColourId, kWhite },
        { juce::ToggleButton::tickColourId, kBlue },
        { juce::TooltipWindow::backgroundColourId, kPopupBg },
        { juce::TooltipWindow::textColourId, kWhite },
        { juce::TooltipWindow::outlineColourId, kBlueText },
    };
    for (const auto& e : scheme)
        setColour (e.id, e.colour);
}

// A toggled-on button ignores the colour it is passed and uses buttonOnColourId. A press darkens
// the fill by 30% and hovering brightens it by 12%; when both hold, the press wins.
void VoyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                           const juce::Colour& backgroundColour,
                                           bool highlighted, bool down)
{
    // Inset by one unit on every side; jmax keeps a button narrower or lower than 2 units from
    // producing a negative size.
    const juce::Rectangle<int> r (1, 1, juce::jmax (0, button.getWidth() - 2),
                                  juce::jmax (0, button.getHeight() - 2));
    const bool on = button.getToggleState();
    auto fill = on ? button.findColour (juce::TextButton::buttonOnColourId) : backgroundColour;
    if (down)
        fill = fill.darker (0.3f);
    else if (highlighted)
        fill = fill.brighter (0.12f);

    g.setColour (fill);
    g.fillRect (r);
    // When the button is on, the outline takes the fill colour so the button reads as one solid
    // block; otherwise it gets the kLine border.
    g.setColour (on ? fill : kLine);
    g.drawRect (r, 2);
}

juce::Font VoyLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return faceFont (25.0f, true);
}

// The box side is the height minus 8, capped at 34 and never negative: a 64-high toggle gets 34
// (56 capped), a 30-high one gets 22. The box is centred vertically at x 4, and the label starts
// 18 units past it. The down state is ignored.
void VoyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                       bool highlighted, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    const int s = juce::jmax (0, juce::jmin (h - 8, 34));
    const juce::Rectangle<int> box (4, (h - s) / 2, s, s);
    const bool on = button.getToggleState();

    g.setColour (on ? kBlueText : kFieldBg);
    g.fillRect (box);
    g.setColour (on || highlighted ? kBlueText : kLine);
    g.drawRect (box, 2);

    // A ticked box shows the word ON in kInk on the kBlueText fill instead of a tick mark.
    if (on)
    {
        g.setColour (kInk);
        g.setFont (monoFont (kLegendSize));
        g.drawText ("ON", box, juce::Justification::centred, false);
    }

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (faceFont (25.0f, false));
    // The label may wrap onto two lines and squeeze to kMinSqueeze before it is cut off.
    g.drawFittedText (button.getButtonText(), juce::Rectangle<int> (s + 18, 0, juce::jmax (0, w - s - 18), h),
                      juce::Justification::centredLeft, 2, kMinSqueeze);
}

juce::Font VoyLookAndFeel::getPopupMenuFont()
{
    return faceFont (27.0f, false);
}

// The button geometry passed in is ignored. The outline lights up when the box or one of its
// children has keyboard focus or the mouse is over it, since true includes children.
void VoyLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                   int, int, int, int, juce::ComboBox& box)
{
    g.setColour (kFieldBg);
    g.fillRect (0, 0, width, height);

    const bool hot = box.hasKeyboardFocus (true) || box.isMouseOver (true);
    g.setColour (hot ? kBlueText : kLine);
    g.drawRect (0, 0, width, height, 2);

    const float x = (float) (width - 26), cy = (float) height / 2.0f;
    juce::Path arrow;
    // A downward triangle 16 wide and 10 high, its tip centred on x, which lies 26 units in from
    // the right edge.
    arrow.addTriangle (x - 8.0f, cy - 4.0f, x + 8.0f, cy - 4.0f, x, cy + 6.0f);
    g.setColour (kBlueText);
    g.fillPath (arrow);
}

juce::Font VoyLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return faceFont (27.0f, false);
}

// The label starts at x 12 and stops 38 units from the right edge, short of the arrow, which
// reaches no further left than width - 34. Taking the font from getComboBoxFont keeps the label
// and the popup menu in the same face.
void VoyLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (12, 1, juce::jmax (0, box.getWidth() - 50), juce::jmax (0, box.getHeight() - 2));
    label.setFont (getComboBoxFont (box));
}

//==============================================================================
void styleLabel (juce::Label& label, const juce::String& text, float size, juce::Colour colour)
{
    // dontSendNotification keeps styling from firing any listener attached to the label's text.
    label.setText (text, juce::dontSendNotification);
    label.setFont (faceFont (size, false));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::topLeft);
    label.setMinimumHorizontalScale (0.8f);
}

//==============================================================================
Page::Page (VoyagerProcessor& p, juce::String t, juce::String s)
    : processor (p), title (std::move (t)), subtitle (std::move (s))
{
    // The bounds must be set before the DONE button is placed, because its x is taken from
    // getWidth(); the button stays anchored 186 units in from the right edge.
    setBounds (59, 277, kWidth, kHeight);
    doneButton.setColour (juce::TextButton::buttonColourId, kInk);
    doneButton.setTooltip ("Back to the front panel.");
    doneButton.setBounds (getWidth() - 186, 10, 170, 44);
    // onBack is assigned by the owner after construction; a click that comes before then does
    // nothing.
    doneButton.onClick = [this] { if (onBack) onBack(); };
    addAndMakeVisible (doneButton);
}

void Page::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (kPanelDark);
    g.setColour (kBlueText);
    g.drawRect (getLocalBounds(), 2);

    // The band is inset 6 on every side, and its height is min(h, 64) - 12, which is 52 on a full
    // page; the jmax calls keep a tiny page from producing a negative size.
    const juce::Rectangle<int> band (6, 6, juce::jmax (0, w - 12), juce::jmax (0, juce::jmin (h, 64) - 12));
    g.setColour (kBlue);
    g.fillRect (band);
    const int hw = band.getWidth(), hh = band.getHeight();

    const auto titleFnt = faceFont (34.0f, true);
    g.setColour (kInk);
    g.setFont (titleFnt);
    g.drawText (title, juce::Rectangle<int> (26, 6, juce::jmax (0, hw - 40), hh), juce::Justification::centredLeft, true);

    // The subtitle starts after the full title width; the band's last 200
    // units belong to the DONE button.
    const int tw = juce::roundToInt (textWidth (titleFnt, title));
    // Example: with w = 2308 and a title 100 wide, subX is 166 and subW is 2308 - 6 - 166 - 200 =
    // 1936. A title wide enough to bring subW to 0 hides the subtitle altogether.
    const int subX = tw + 66;
    const int subW = juce::jmax (0, juce::jmax (0, w - 6 - subX) - 200);
    if (subW > 0)
    {
        g.setFont (faceFont (24.0f, false));
        g.drawText (subtitle, juce::Rectangle<int> (subX, 6, subW, hh), juce::Justification::centredLeft, true);
    }

    g.setFont (faceFont (27.0f, true));
    // Each heading is drawn as 36-high text followed by a 2-unit rule at y + 38; the rectangle's
    // own height is never read.
    for (const auto& [r, text] : headings)
    {
        g.setColour (kBlue);
        g.drawText (text, juce::Rectangle<int> (r.getX(), r.getY(), r.getWidth(), 36), juce::Justification::centredLeft, true);
        g.setColour (blueTextAt60());
        g.fillRect (r.getX(), r.getY() + 38, r.getWidth(), 2);
    }
}

//==============================================================================
// EDIT page

namespace
{
// id is resolved through voy::indexOf when the box is added; x and y are the caption's top-left
// corner in page coordinates.
struct EditBoxPlace
{
    const char* id;
    const char* caption;
    int x, y;
};

// Caption positions; each box sits 34 units below its caption.
const EditBoxPlace kEditBoxes[] = {
    { "eBendUp", "Pitch bend up", 30, 144 },
    { "eBendDown", "Pitch bend down", 30, 244 },
    { "eKbMode", "Note priority", 30, 414 },
    { "eTrigger", "Envelope trigger", 30, 514 },
    { "eFiltA", "Filter A slope", 605, 144 },
    { "eFiltB", "Filter B slope", 605, 244 },
    { "eFGate", "Filter envelope gate source", 605, 414 },
    { "eAGate", "Volume envelope gate source", 605, 514 },
    { "eMwSrc", "MOD WHEEL bus  -  PGM source", 1180, 144 },
    { "eMwDst", "MOD WHEEL bus  -  PGM destination", 1180, 244 },
    { "ePSrc", "PEDAL/ON bus  -  PGM source", 1180, 344 },
    { "ePDst", "PEDAL/ON bus  -  PGM destination", 1180, 444 },
    { "eClockDiv", "LFO clock divider (LFO SYNC on MIDI)", 1755, 144 },
};

// Controls whose values mean the same things share one entry. texts is indexed by value index, and
// a value past its end has no explanation.
struct Explanations
{
    std::vector<const char*> ids;
    std::vector<const char*> texts;   // by value index
};

// The function-local static is built once on the first call; every later call returns the same
// table by reference.
const std::vector<Explanations>& explanationTable()
{
    static const std::vector<Explanations> table {
        { { "eKbMode" },
          { "The lowest held key sounds, like the original Minimoog.",
            "The highest held key sounds.",
            "The most recently pressed key sounds.",
            "One key at a time (see the Voyager manual for the exact behaviour)." } },
        { { "eTrigger" },
          { "Overlapping (legato) notes don't restart the envelopes - smooth lines.",
            "Every new note restarts the envelopes - each note gets its full attack." } },
        { { "eFiltA", "eFiltB" },
          { "Gentlest slope: the brightest, thinnest filter.",
            "Soft slope: rounder than the classic sound.",
            "Between soft and classic.",
            "The classic steep Moog filter." } },
        { { "eFGate", "eAGate" },
          { "Follows the ENV. GATE switch: KEYB plays with notes, ON/EXT holds it open.",
            "Started by the touch surface (keyboard Voyager only - nothing on the rack).",
            "Restarted at the LFO's speed - rhythmic, repeating envelopes.",
            "Restarted in time with MIDI clock from your DAW.",
            "Started by notes, whatever the ENV. GATE switch says.",
            "Held open all the time.",
            "Never started - silent unless something else opens the sound.",
            "A value this editor doesn't know, found in this sound." } },
        { { "eMwSrc", "ePSrc" },
          { "Random hiss - rough, unpredictable movement.",
            "The filter envelope's shape.",
            "The volume envelope's shape.",
            "Random steps that glide from one to the next.",
            "Oscillator 1's waveform.",
            "Oscillator 2's waveform.",
            "Touch surface left-right (keyboard Voyager only).",
            "Touch surface up-down (keyboard Voyager only)." } },
        { { "eMwDst", "ePDst" },
          { "The LFO's speed.",
            "Filter resonance.",
            "Filter spacing (stereo spread in DUAL LP).",
            "Left-right position of the sound.",
            "Oscillator 1 volume.",
            "Oscillator 2 volume.",
            "Oscillator 3 volume.",
            "Noise volume." } },
        { { "eClockDiv" },
          { "One LFO cycle every half note.",
            "One cycle every dotted quarter note.",
            "One cycle every quarter note.",
            "One cycle every dotted eighth note.",
            "One cycle every eighth note.",
            "One cycle every eighth-note triplet.",
            "One cycle every sixteenth note." } },
    };
    return table;
}

// A value index outside the choices, including the -1 of a control with no value, gives an empty
// label rather than an out-of-range read.
juce::String choiceLabel (const voy::Control& c, int u)
{
    if (u < 0 || u >= (int) c.choices.size())
        return {};
    return c.choices[u];
}

const char* const kNotes =
    "These settings travel inside the panel dump (they have no MIDI CC), so the whole sound is sent "
    "each time one changes. They go into the Voyager's working memory only - the presets stored on "
    "the synth are never overwritten. To keep a sound on the Voyager itself, store it there with "
    "EDIT > Save Preset. PGM sources and destinations only act when the bus SOURCE knob is on "
    "NSE/PGM or DESTINATION on LFO/PGM.";
}   // namespace

// The bend controls are handled apart from the table. Values 1 to 9 reuse the choice label, so u =
// 3 reads "Full pitch bend: " followed by choices[3]; 0 and 10 have fixed texts, and any other
// value has no explanation.
juce::String EditPage::explanation (const juce::String& id, int u)
{
    if (id == "eBendUp" || id == "eBendDown")
    {
        // 10 is the user's own amount, not a bend range.
        if (u == 10) return "A custom amount set on the Voyager itself.";
        if (u == 0) return "Pitch bend does nothing.";
        if (u >= 1 && u <= 9)
            return "Full pitch bend: " + choiceLabel (voy::controls()[(size_t) voy::indexOf (id)], u) + ".";
        return {};
    }

    // A linear search in which the first entry listing the id wins; an unknown id or an
    // out-of-range value returns an empty string.
    for (const auto& e : explanationTable())
        for (auto* eid : e.ids)
            if (id == eid)
                return u >= 0 && u < (int) e.texts.size() ? juce::String (e.texts[(size_t) u]) : juce::String();
    return {};
}

// The tooltip has three lines: the control's help, then "Now:" with the choice and its meaning,
// then ccLine. A negative index, meaning a control indexOf did not find, gets no tooltip.
juce::String EditPage::tooltipFor (int controlIndex, int u)
{
    if (controlIndex < 0)
        return {};
    const auto& c = voy::controls()[(size_t) controlIndex];
    return juce::String (c.help) + "\nNow: " + choiceLabel (c, u) + " - " + explanation (c.id, u)
         + "\n" + voy::ccLine (c);
}

EditPage::EditPage (VoyagerProcessor& p)
    : Page (p, "EDIT", "Sound settings that aren't on the front panel - saved with this sound and with your project")
{
    styleLabel (nameLabel, "Name (24 characters, shown on the Voyager's display)", 24.0f, kBlueText);
    styleLabel (notesLabel, kNotes, 21.0f, juce::Colour (0xff9fb2c0u));

    // The boxes are created in kEditBoxes order, and resized relies on that order by pairing
    // boxes[i] with kEditBoxes[i].
    for (const auto& place : kEditBoxes)
        add (place.id, place.caption);

    nameEditor.setFont (lcdFont (28.0f));
    nameEditor.setInputRestrictions (24);
    nameEditor.setIndents (12, 10);
    // A posted click, so Return behaves exactly like pressing RENAME.
    nameEditor.onReturnKey = [this] { renameButton.triggerClick(); };

    renameButton.setTooltip ("Give the current sound this name (in the Voyager's working memory and in your project).");
    sendDumpButton.setTooltip ("Send the complete sound, EDIT settings included, as a panel dump.");
    readDumpButton.setTooltip ("Load the Voyager's current sound into the plugin.");
    renameButton.onClick = [this] { rename(); };
    sendDumpButton.onClick = [this] { sendDump(); };
    readDumpButton.onClick = [this] { processor.readFromVoyager(); };

    // Set without notification so that building the page does not call setAutoSendEdits; refresh
    // reads the setting again on every tick.
    autoSendEditsToggle.setToggleState (processor.getSettings().autoSendEdits, juce::dontSendNotification);
    autoSendEditsToggle.onClick = [this] {
        processor.setAutoSendEdits (autoSendEditsToggle.getToggleState());
    };

    for (auto* c : std::initializer_list<juce::Component*> { &nameLabel, &nameEditor, &renameButton, &sendDumpButton,
                                                             &readDumpButton, &autoSendEditsToggle, &notesLabel })
        addAndMakeVisible (c);

    // Laying out and then refreshing here means the page holds its widgets and current values
    // before it is first shown.
    resized();
    refresh();
}

// Combo item IDs are the value index plus 1, since JUCE does not allow an item ID of 0. A control
// that indexOf does not find gets an empty box, and choosing in it is ignored.
void EditPage::add (const char* id, const juce::String& caption)
{
    auto pb = std::make_unique<ParamBox>();
    // The lambda keeps this raw pointer; it stays valid because the ParamBox lives on the heap, so
    // moving the unique_ptr into boxes or growing the vector does not move it.
    auto* raw = pb.get();
    raw->index = voy::indexOf (id);
    styleLabel (raw->caption, caption, 24.0f, kBlueText);

    if (raw->index >= 0)
    {
        const auto& c = voy::controls()[(size_t) raw->index];
        for (int i = 0; i < (int) c.choices.size(); ++i)
            raw->box.addItem (choiceLabel (c, i), i + 1);
    }

    raw->box.onChange = [this, raw] {
        // The next refresh sets the box from the parameter again, whatever
        // this choice came to.
        raw->shownValue = -2;
        // -1 means nothing is selected, and then nothing is sent.
        const int u = raw->box.getSelectedItemIndex();
        if (raw->index < 0 || u < 0)
            return;
        auto* param = processor.params[(size_t) raw->index];
        // The begin/end gesture pair around setFromUi lets the host record the choice as one
        // discrete parameter edit.
        param->beginChangeGesture();
        processor.setFromUi (raw->index, u);
        param->endChangeGesture();
    };

    addAndMakeVisible (raw->caption);
    addAndMakeVisible (raw->box);
    boxes.push_back (std::move (pb));
}

void EditPage::resized()
{
    // The bound on both sizes keeps a mismatch between boxes and kEditBoxes from reading past
    // either one. Columns sit 575 apart, a 545-wide box plus a 30-unit gap; each caption is 32
    // high and its box 54 high.
    for (size_t i = 0; i < boxes.size() && i < std::size (kEditBoxes); ++i)
    {
        const auto& place = kEditBoxes[i];
        boxes[i]->caption.setBounds (place.x, place.y, 545, 32);
        boxes[i]->box.setBounds (place.x, place.y + 34, 545, 54);
    }

    nameLabel.setBounds (1755, 414, 545, 32);
    nameEditor.setBounds (1755, 448, 545, 54);
    renameButton.setBounds (1755, 514, 220, 54);
    sendDumpButton.setBounds (30, 640, 400, 64);
    readDumpButton.setBounds (450, 640, 400, 64);
    autoSendEditsToggle.setBounds (880, 640, 900, 64);
    notesLabel.setBounds (30, 724, getWidth() - 60, 150);

    // Clearing first keeps repeated calls to resized from piling up duplicate headings. Each
    // heading sits 52 units above the first caption of its column, at 92 against 144, or 362
    // against 414.
    headings.clear();
    headings.push_back ({ { 30, 92, 545, 40 }, "PITCH BEND" });
    headings.push_back ({ { 30, 362, 545, 40 }, "KEYBOARD" });
    headings.push_back ({ { 605, 92, 545, 40 }, "FILTER SLOPES" });
    headings.push_back ({ { 605, 362, 545, 40 }, "ENVELOPE GATES" });
    headings.push_back ({ { 1180, 92, 545, 40 }, "PROGRAMMABLE MOD BUSES" });
    headings.push_back ({ { 1755, 92, 545, 40 }, "LFO" });
    headings.push_back ({ { 1755, 362, 545, 40 }, "PRESET NAME" });
}

int EditPage::valueIndexOf (const ParamBox& pb) const
{
    // A control that was not found reads as -1, the same value a combo uses for no selection.
    return pb.index < 0 ? -1 : processor.quantized (pb.index);
}

void EditPage::refresh()
{
    // message thread: compares values only; a box, tooltip or the name is
    // touched only when what it shows has changed (asking a box for its
    // selection allocates).
    for (auto& pb : boxes)
    {
        // Two separate records: shownValue goes back to -2 after a user choice, so the box is
        // synced again even if the value did not change, while lastValue changes only with the
        // value, so the tooltip string is rebuilt only then. A value of -1 matches lastValue's
        // start and so never gets a tooltip, which would be empty anyway.
        const int u = valueIndexOf (*pb);
        if (u != pb->shownValue)
        {
            pb->shownValue = u;
            // Reading the box's selection only after the value has changed keeps that allocation
            // out of the per-tick path.
            if (u != pb->box.getSelectedItemIndex())
                pb->box.setSelectedItemIndex (u, juce::dontSendNotification);
        }
        if (u != pb->lastValue)
        {
            pb->lastValue = u;
            pb->box.setTooltip (tooltipFor (pb->index, u));
        }
    }

    // A name being typed is never overwritten; it follows once the field lets go.
    const auto name = voy::nameChars (processor.getDump());
    // shownName starts empty, so the first refresh always fills the field unless the field already
    // has focus. The raw characters are compared so the name string is formed only when they
    // change.
    if (name != shownName && ! nameEditor.hasKeyboardFocus (true))
    {
        shownName = name;
        // false asks TextEditor not to send a change message for text written by the program.
        nameEditor.setText (voy::getName (processor.getDump()), false);
    }

    // Read on every tick, so a change to the setting made outside this page still shows here.
    autoSendEditsToggle.setToggleState (processor.getSettings().autoSendEdits, juce::dontSendNotification);
}

void EditPage::rename()
{
    // message thread
    processor.renameSound (nameEditor.getText());
    // The rename is applied first, then marked as a sound edit, then the host is told; notifying
    // the host is what makes the project count as changed.
    processor.markSoundEdit();
    notifyHost (processor);   // the name lives only in the dump: the project changed
}

void EditPage::sendDump()
{
    // message thread
    if (! processor.hasOutput())
    {
        // Saying "Sent" with no port open would hide the real problem.
        processor.setStatus ("No MIDI output chosen - press MASTER to pick the Voyager's port", 8000.0);
        return;
    }

    // When sendPanelDump returns false, this function sets no status of its own.
    if (processor.sendPanelDump())
        processor.setStatus ("Sent the complete sound (panel + EDIT settings)", 4000.0);
}
}   // namespace ui

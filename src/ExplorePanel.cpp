// The EXPLORE panel: every action is one call into the processor, which puts
// the sound on the synth and records it as an undo step.

#include "ExplorePanel.h"

#include "Controls.h"

namespace ui
{
namespace
{
// Morph choices: the two slots, then the library's presets by key.
constexpr int kSlotA = 1, kSlotB = 2, kFirstPreset = 10;

// Anything other than the two slot names counts as a preset key, so a preset's key is never
// checked against the library here.
bool isPresetChoice (const juce::String& choice) { return choice != "A" && choice != "B"; }

juce::String amountWord (double amount)
{
    static constexpr std::array<const char*, 4> words { "subtle", "moderate", "strong", "wild" };
    // The amount is cut into quarters and clamped to the last word. For example, 0.2 gives 0
    // ("subtle"), the default 0.25 gives 1 ("moderate"), and 1.0 gives 4, which is clamped to 3
    // ("wild").
    return words[(size_t) juce::jlimit (0, 3, (int) (amount * 4.0))];
}
}

// The seed comes from the millisecond counter, so each panel starts a different random sequence.
ExplorePanel::ExplorePanel (VoyagerProcessor& p)
    : proc (p), seed ((uint32_t) juce::Time::getMillisecondCounter())
{
    setSize (kWidth, kHeight);

    mutateButton.setTooltip ("A small random variation of the current sound; the amount goes from subtle to wild.");
    randomiseButton.setTooltip ("A new sound from the unlocked sections. The output level is always kept.");
    againButton.setTooltip ("Do the last MUTATE or RANDOMISE again.");
    mutateButton.onClick = [this] { mutate(); };
    randomiseButton.onClick = [this] { randomise(); };
    againButton.onClick = [this] { again(); };

    amountSlider.setRange (0.0, 1.0, 0.01);
    amountSlider.setValue (0.25, juce::dontSendNotification);
    amountSlider.setTitle ("Mutate amount");

    for (int s = 0; s < explore::kNumSections; ++s)
    {
        auto& b = lockButtons[(size_t) s];
        b.setButtonText (explore::kSectionNames[(size_t) s]);
        b.setClickingTogglesState (true);
        b.setTooltip ("Lit: locked - RANDOMISE and MUTATE leave this section as it is.");
        // Toggling a lock refreshes the panel, so RANDOMISE and AGAIN are enabled again or
        // disabled as soon as every section is locked.
        b.onClick = [this, s] { locks[(size_t) s] = lockButtons[(size_t) s].getToggleState(); refresh(); };
        addAndMakeVisible (b);
    }
    // The output level is never explored.
    const auto output = (size_t) explore::Section::Output;
    // The output lock is set without notification, so its onClick never runs. The button is
    // disabled, so the section cannot be unlocked.
    locks[output] = true;
    lockButtons[output].setToggleState (true, juce::dontSendNotification);
    lockButtons[output].setEnabled (false);

    morphSlider.setRange (0.0, 1.0, 0.001);
    morphSlider.setTitle ("Morph position");
    morphSlider.onDragStart = [this] { morphStarted(); };
    morphSlider.onValueChange = [this] { morphMoved(); };
    morphSlider.onDragEnd = [this] { morphEnded(); };
    morphFrom.setTitle ("Morph from");
    morphTo.setTitle ("Morph to");
    // Other ends: the next morph starts from them.
    morphFrom.onChange = [this] {
        // Clearing the ends makes the next morphStarted take both ends afresh from the new choice.
        morphEnds.clear();
        fromSound = presetDumpOf (choiceOf (morphFrom));
    };
    morphTo.onChange = [this] {
        morphEnds.clear();
        toSound = presetDumpOf (choiceOf (morphTo));
    };
    fillMorphChoices();

    for (auto* c : std::initializer_list<juce::Component*> { &mutateButton, &randomiseButton, &againButton,
                                                             &amountSlider, &morphFrom, &morphTo, &morphSlider })
        addAndMakeVisible (c);
    refresh();
}

void ExplorePanel::fillMorphChoices()
{
    // The choices are read before the boxes are cleared, so choose can select them again in the
    // rebuilt lists.
    const auto from = choiceOf (morphFrom), to = choiceOf (morphTo);
    presetKeys.clear();
    for (const auto& [key, preset] : proc.getLibrary().presets)
        presetKeys.push_back (key);
    for (auto* box : { &morphFrom, &morphTo })
    {
        box->clear (juce::dontSendNotification);
        box->addItem ("Sound A", kSlotA);
        box->addItem ("Sound B", kSlotB);
        // Preset ids follow the library's iteration order, the same order used to build
        // presetKeys. So id 12 is the third preset and maps back to presetKeys[2].
        int n = 0;
        for (const auto& [key, preset] : proc.getLibrary().presets)
            box->addItem (key + "  " + preset.name, kFirstPreset + n++);
    }
    // The previous sound is passed along so a preset choice can follow its sound if the library
    // moved it to another key.
    choose (morphFrom, from, fromSound, kSlotA);
    choose (morphTo, to, toSound, kSlotB);
    fromSound = presetDumpOf (choiceOf (morphFrom));
    toSound = presetDumpOf (choiceOf (morphTo));
    // The change count and size are recorded so refresh can tell when the library changed and
    // rebuild the lists.
    shownLibraryChange = proc.libraryChangeCount();
    shownLibrarySize = (int) proc.getLibrary().presets.size();
}

std::vector<uint8_t> ExplorePanel::presetDumpOf (const juce::String& choice) const
{
    const auto& presets = proc.getLibrary().presets;
    const auto it = presets.find (choice);
    // The slot names and any unknown key give an empty dump, so the stored sounds compare equal
    // only to other empty ones.
    return it != presets.end() ? it->second.dump : std::vector<uint8_t> {};
}

juce::String ExplorePanel::choiceOf (const juce::ComboBox& box) const
{
    const int id = box.getSelectedId();
    if (id == kSlotA || id == kSlotB)
        return id == kSlotA ? "A" : "B";
    const int n = id - kFirstPreset;
    // With nothing selected, the id is 0 and n is -10, so the result is an empty string.
    return juce::isPositiveAndBelow (n, (int) presetKeys.size()) ? presetKeys[(size_t) n] : juce::String();
}

void ExplorePanel::choose (juce::ComboBox& box, const juce::String& choice, const std::vector<uint8_t>& sound, int fallbackId)
{
    // A chosen preset follows its sound when the library was rearranged;
    // otherwise the key stays (the box names what is there now), and a key
    // gone from the library falls back to the slot.
    const auto& presets = proc.getLibrary().presets;
    auto key = choice;
    // The sound is searched for only when the key now holds a different dump. The first preset
    // whose dump matches takes over the choice.
    if (isPresetChoice (choice) && ! sound.empty() && presetDumpOf (choice) != sound)
        for (const auto& [k, preset] : presets)
            if (preset.dump == sound)
            {
                key = k;
                break;
            }
    // If neither slot nor key matches, the box falls back to its slot (A for the from box, B for
    // the to box).
    int id = fallbackId;
    if (! isPresetChoice (key))
        id = key == "A" ? kSlotA : kSlotB;
    for (size_t n = 0; n < presetKeys.size(); ++n)
        if (key.isNotEmpty() && presetKeys[n] == key)
            id = kFirstPreset + (int) n;
    box.setSelectedId (id, juce::dontSendNotification);
}

std::optional<PanelDump> ExplorePanel::soundOf (const juce::ComboBox& box) const
{
    const auto choice = choiceOf (box);
    const auto& ab = proc.abState();
    if (choice == "A" || choice == "B")
    {
        const int slot = choice == "A" ? 0 : 1;
        if (slot == ab.active)
            return proc.getDump();   // the active slot is the sound as it is now
        // An empty inactive slot falls back to the current sound, so a morph toward it starts and
        // ends at the same place.
        return ab.filled[(size_t) slot] ? std::optional<PanelDump> (ab.slot[(size_t) slot]) : std::optional<PanelDump> (proc.getDump());
    }
    const auto& presets = proc.getLibrary().presets;
    const auto it = presets.find (choice);
    // A preset with no valid dump has no whole sound, and morphStarted reports this to the user.
    if (it == presets.end() || ! it->second.hasValidDump())
        return std::nullopt;
    PanelDump d {};
    for (size_t k = 0; k < d.size(); ++k)
        d[k] = (uint8_t) (it->second.dump[k + (size_t) voy::kDumpHeaderSize] & 0x7F);
    return d;
}

uint32_t ExplorePanel::nextSeed()
{
    // This is a linear congruential step. Unsigned arithmetic wraps modulo 2^32, and each call
    // gives a new seed to the explore functions.
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

void ExplorePanel::mutate()
{
    // message thread
    const double amount = amountSlider.getValue();
    // The dump is synced from the parameters first, so the variation starts from what the knobs
    // show now.
    proc.syncDumpFromParams();
    proc.applyExplored (explore::mutate (proc.getDump(), amount, locks, nextSeed()), "Mutated (" + amountWord (amount) + ")");
    last = Action::Mutate;
    refresh();
}

void ExplorePanel::randomise()
{
    // message thread
    if (explore::allLocked (locks))
        return;
    proc.syncDumpFromParams();
    proc.applyExplored (explore::randomise (proc.getDump(), locks, nextSeed()), "Randomised the unlocked sections");
    last = Action::Randomise;
    refresh();
}

void ExplorePanel::again()
{
    // AGAIN uses a fresh seed and the slider's current amount, so it gives a new result rather
    // than repeating the last one.
    if (last == Action::Mutate)
        mutate();
    else if (last == Action::Randomise)
        randomise();
}

void ExplorePanel::morphStarted()
{
    // The ends are taken when a morph begins and kept while the sound is one
    // it made: taking A again at each drag would move the slider's 0 % away
    // from sound A.
    proc.syncDumpFromParams();
    if (! morphEnds.holdFor (proc.getDump()))
    {
        const auto a = soundOf (morphFrom), b = soundOf (morphTo);
        // If either end is missing, morphing stays false. Later slider moves then do nothing until
        // a morph starts successfully.
        if (! a || ! b)
        {
            proc.setStatus ("That preset has no whole sound to morph (knobs only - rescan it)", 6000.0);
            return;
        }
        morphEnds.take (*a, *b);
    }
    morphing = true;
    // This gesture is opened once per morph and closed in morphEnded, so all the slider's steps in
    // one morph become a single undo step.
    proc.beginSoundGesture();
}

void ExplorePanel::morphMoved()
{
    // A value set without a drag (keys, a screen reader) is a morph of its own.
    const bool single = ! morphing;
    // A single change opens its own morph. If that fails, morphing is still false and the change
    // is dropped.
    if (single)
        morphStarted();
    if (! morphing)
        return;
    const double pos = morphSlider.getValue();
    // The label rounds the position to whole percent; for example, 0.374 gives "Morph 37% to "
    // followed by the to box's text.
    if (! proc.applyExplored (morphEnds.at (pos),
                              "Morph " + juce::String (juce::roundToInt (pos * 100.0)) + "% to " + morphTo.getText()))
        showMorphPosition();   // a bank scan holds the sound
    if (single)
        morphEnded();
}

void ExplorePanel::morphEnded()
{
    // This guard ends the gesture only when one was begun, so a drag end after a failed start does
    // nothing.
    if (! morphing)
        return;
    morphing = false;
    proc.endSoundGesture();
}

void ExplorePanel::refresh()
{
    // message thread
    randomiseButton.setEnabled (! explore::allLocked (locks));
    // AGAIN needs a previous action and stays off while a repeated RANDOMISE would find every
    // section locked.
    againButton.setEnabled (last != Action::None && ! (last == Action::Randomise && explore::allLocked (locks)));
    // During a drag, the lists and slider are left alone, so the morph's ends and position do not
    // move underneath it.
    if (morphing)
        return;
    // The lists are rebuilt only when the library's change count or preset count differs from the
    // last time they were filled.
    if (proc.libraryChangeCount() != shownLibraryChange || (int) proc.getLibrary().presets.size() != shownLibrarySize)
    {
        const auto oldFrom = fromSound, oldTo = toSound;
        fillMorphChoices();
        // an end that is another sound now makes the morph start anew
        if (fromSound != oldFrom || toSound != oldTo)
        {
            morphEnds.clear();
            morphSlider.setValue (0.0, juce::dontSendNotification);
        }
    }
    showMorphPosition();
}

void ExplorePanel::showMorphPosition()
{
    // message thread: after an undo, redo or any other change the slider
    // shows where the sound lies on the morph, or goes back to its start.
    if (! morphEnds.hasEnds())
        return;
    proc.syncDumpFromParams();
    // No position means the sound no longer lies on this morph. The ends are then cleared and the
    // slider returns to 0.
    const auto pos = morphEnds.positionOf (proc.getDump());
    if (! pos)
        morphEnds.clear();
    morphSlider.setValue (pos.value_or (0.0), juce::dontSendNotification);
}

void ExplorePanel::paint (juce::Graphics& g)
{
    // Drawing uses fixed design coordinates. The header band is inset 59 units on each side, and
    // jmax keeps a text box's width from going negative on a narrow panel.
    const int w = getWidth();
    g.fillAll (kPanel);
    g.setColour (kBlueText);
    g.fillRect (0, 0, w, 2);

    g.setColour (kBlue);
    g.fillRect (59, 18, w - 118, 36);
    g.setColour (kInk);
    g.setFont (titleFont (26.0f));
    g.drawText ("Explore", juce::Rectangle<int> (73, 19, juce::jmax (0, w - 146), 36), juce::Justification::centredLeft, true);
    g.setFont (labelFont (17.0f));
    g.drawText ("EVERY RESULT IS ONE UNDO STEP", juce::Rectangle<int> (119, 19, juce::jmax (0, w - 238), 36),
                juce::Justification::centredRight, true);

    g.setColour (kBlueText);
    g.setFont (labelFont (17.0f));
    // SUBTLE and WILD sit under the two ends of the amount slider, whose bounds run from x=300 to
    // x=1100.
    g.drawText ("SUBTLE", 300, 150, 200, 26, juce::Justification::centredLeft);
    g.drawText ("WILD", 900, 150, 200, 26, juce::Justification::centredRight);
    g.drawText ("LOCKED SECTIONS", 80, 230, 400, 26, juce::Justification::centredLeft);
    g.drawText ("MORPH", 80, 420, 400, 26, juce::Justification::centredLeft);
    g.setColour (kLine);
    // This rule separates the morph row from the mutate and lock rows above it.
    g.fillRect (59, 400, w - 118, 2);
}

void ExplorePanel::resized()
{
    mutateButton.setBounds (80, 90, 200, 56);
    amountSlider.setBounds (300, 100, 800, 40);
    againButton.setBounds (1140, 90, 200, 56);

    for (int s = 0; s < explore::kNumSections; ++s)
        lockButtons[(size_t) s].setBounds (80 + 190 * s, 270, 170, 56);
    randomiseButton.setBounds (80 + 190 * explore::kNumSections + 40, 270, 240, 56);

    morphFrom.setBounds (80, 460, 420, 56);
    morphSlider.setBounds (530, 468, 1000, 40);
    morphTo.setBounds (1560, 460, 420, 56);
}
}

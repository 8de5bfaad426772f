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

juce::String amountWord (double amount)
{
    static constexpr std::array<const char*, 4> words { "subtle", "moderate", "strong", "wild" };
    return words[(size_t) juce::jlimit (0, 3, (int) (amount * 4.0))];
}
}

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
        b.onClick = [this, s] { locks[(size_t) s] = lockButtons[(size_t) s].getToggleState(); refresh(); };
        addAndMakeVisible (b);
    }
    // The output level is never explored.
    const auto output = (size_t) explore::Section::Output;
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
    fillMorphChoices();

    for (auto* c : std::initializer_list<juce::Component*> { &mutateButton, &randomiseButton, &againButton,
                                                             &amountSlider, &morphFrom, &morphTo, &morphSlider })
        addAndMakeVisible (c);
    refresh();
}

void ExplorePanel::fillMorphChoices()
{
    const int from = morphFrom.getSelectedId(), to = morphTo.getSelectedId();
    for (auto* box : { &morphFrom, &morphTo })
    {
        box->clear (juce::dontSendNotification);
        box->addItem ("Sound A", kSlotA);
        box->addItem ("Sound B", kSlotB);
        int n = 0;
        for (const auto& [key, preset] : proc.getLibrary().presets)
            box->addItem (key + "  " + preset.name, kFirstPreset + n++);
    }
    morphFrom.setSelectedId (from > 0 ? from : kSlotA, juce::dontSendNotification);
    morphTo.setSelectedId (to > 0 ? to : kSlotB, juce::dontSendNotification);
    shownLibrarySize = (int) proc.getLibrary().presets.size();
}

std::optional<PanelDump> ExplorePanel::soundOf (const juce::ComboBox& box) const
{
    const int id = box.getSelectedId();
    const auto& ab = proc.abState();
    if (id == kSlotA || id == kSlotB)
    {
        const int slot = id - kSlotA;
        if (slot == ab.active)
            return proc.getDump();   // the active slot is the sound as it is now
        return ab.filled[(size_t) slot] ? std::optional<PanelDump> (ab.slot[(size_t) slot]) : std::optional<PanelDump> (proc.getDump());
    }
    int n = kFirstPreset;
    for (const auto& [key, preset] : proc.getLibrary().presets)
    {
        if (n++ != id)
            continue;
        if (! preset.hasValidDump())
            return std::nullopt;
        PanelDump d {};
        for (size_t k = 0; k < d.size(); ++k)
            d[k] = (uint8_t) (preset.dump[k + (size_t) voy::kDumpHeaderSize] & 0x7F);
        return d;
    }
    return std::nullopt;
}

uint32_t ExplorePanel::nextSeed()
{
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

void ExplorePanel::mutate()
{
    // message thread
    const double amount = amountSlider.getValue();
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
    if (last == Action::Mutate)
        mutate();
    else if (last == Action::Randomise)
        randomise();
}

void ExplorePanel::morphStarted()
{
    const auto a = soundOf (morphFrom), b = soundOf (morphTo);
    if (! a || ! b)
    {
        proc.setStatus ("That preset has no whole sound to morph (knobs only - rescan it)", 6000.0);
        return;
    }
    morphA = *a;
    morphB = *b;
    morphing = true;
    proc.beginSoundGesture();
}

void ExplorePanel::morphMoved()
{
    // A value set without a drag (keys, a screen reader) is a morph of its own.
    const bool single = ! morphing;
    if (single)
        morphStarted();
    if (! morphing)
        return;
    const double pos = morphSlider.getValue();
    proc.applyExplored (explore::morph (morphA, morphB, pos),
                        "Morph " + juce::String (juce::roundToInt (pos * 100.0)) + "% to " + morphTo.getText());
    if (single)
        morphEnded();
}

void ExplorePanel::morphEnded()
{
    if (! morphing)
        return;
    morphing = false;
    proc.endSoundGesture();
}

void ExplorePanel::refresh()
{
    // message thread
    randomiseButton.setEnabled (! explore::allLocked (locks));
    againButton.setEnabled (last != Action::None && ! (last == Action::Randomise && explore::allLocked (locks)));
    if ((int) proc.getLibrary().presets.size() != shownLibrarySize && ! morphing)
        fillMorphChoices();
}

void ExplorePanel::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (kPanel);
    g.setColour (kBlueText);
    g.fillRect (0, 0, w, 2);

    g.setColour (kBlue);
    g.fillRect (59, 18, w - 118, 36);
    g.setColour (kInk);
    g.setFont (titleFont (26.0f));
    g.drawText ("Explore", juce::Rectangle<int> (73, 19, juce::jmax (0, w - 146), 36), juce::Justification::centredLeft, true);
    g.setFont (labelFont (14.0f));
    g.drawText ("EVERY RESULT IS ONE UNDO STEP", juce::Rectangle<int> (119, 19, juce::jmax (0, w - 238), 36),
                juce::Justification::centredRight, true);

    g.setColour (kBlueText);
    g.setFont (labelFont (16.0f));
    g.drawText ("SUBTLE", 300, 150, 200, 26, juce::Justification::centredLeft);
    g.drawText ("WILD", 900, 150, 200, 26, juce::Justification::centredRight);
    g.drawText ("LOCKED SECTIONS", 80, 230, 400, 26, juce::Justification::centredLeft);
    g.drawText ("MORPH", 80, 420, 400, 26, juce::Justification::centredLeft);
    g.setColour (kLine);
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

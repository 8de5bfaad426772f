// The sound's undo history, the A/B slots and putting explored sounds on the
// synth. Every change of the user's (a screen gesture, a hardware gesture, a
// preset load, READ, an EDIT setting, a rename, an A/B switch, an explore
// action) becomes one undo step once its gesture has ended and the sound has
// settled; changes the host makes (automation, its own undo, a project
// restore) move the history's current sound without a step. All of it runs on
// the message thread.

#include "PluginProcessor.h"

namespace
{
// After a screen gesture ends, further gestures this soon join its step: a
// mouse wheel turns a knob as one gesture per notch.
constexpr double settleMs = 250.0;
constexpr double newsMs = 4000.0;

juce::String slotName (int slot) { return slot == 0 ? "A" : "B"; }
}

// Sees the host gestures every control change goes through (screen views,
// the hardware's gestures, sound applies). Runs where the gesture is made:
// the message thread.
class GestureWatch final : public juce::AudioProcessorListener
{
public:
    explicit GestureWatch (VoyagerProcessor& p) : processor (p) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (juce::isPositiveAndBelow (index, VoyagerProcessor::numControls))
            processor.openGestures.fetch_or (uint64_t { 1 } << index);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (juce::isPositiveAndBelow (index, VoyagerProcessor::numControls))
            processor.openGestures.fetch_and (~(uint64_t { 1 } << index));
        processor.historyQuietUntil = juce::jmax (processor.historyQuietUntil, processor.now() + settleMs);
    }

private:
    VoyagerProcessor& processor;
};

void VoyagerProcessor::startSoundHistory()
{
    syncDumpFromParams();
    history.reset (dump, 0);
    takeOriginFromLabel();
    abSlots = {};
    gestureWatch = std::make_unique<GestureWatch> (*this);
    addListener (gestureWatch.get());
}

void VoyagerProcessor::historyStep (double t)
{
    if (openGestures.load() != 0 || soundGestures > 0 || t < historyQuietUntil)
        return;
    if (soundEdited && history.commit (dump, abSlots.active))
        origin.remember (dump);
    else if (dump != history.current())
        history.rebase (dump, abSlots.active);
    soundEdited = false;
}

void VoyagerProcessor::markSoundEdit()
{
    soundEdited = true;
    historyQuietUntil = juce::jmax (historyQuietUntil, now() + settleMs);
}

bool VoyagerProcessor::canUndoSound() const
{
    return history.canUndo() || soundEdited;
}

bool VoyagerProcessor::canRedoSound() const
{
    return history.canRedo();
}

bool VoyagerProcessor::undoSound() { return stepSoundHistory (false); }
bool VoyagerProcessor::redoSound() { return stepSoundHistory (true); }

bool VoyagerProcessor::stepSoundHistory (bool forward)
{
    // message thread
    if (gate.isHeld (SynthGate::Hold::scan))
        return false;
    syncDumpFromParams();
    const auto target = forward ? history.redo (dump, abSlots.active) : history.undo (dump, abSlots.active);
    soundEdited = false;
    if (! target)
        return false;
    // The sound left keeps its slot, and the slot of the sound put back is
    // lit: stepping over a switch leaves both sounds in their slots.
    abSlots.slot[(size_t) abSlots.active] = dump;
    abSlots.filled[(size_t) abSlots.active] = true;
    abSlots.active = history.currentSlot();
    applySound (*target);
    soundChosen = true;
    // The label goes back with the sound: the slot it had, or none.
    origin.recall (dump);
    followLibrary (true);
    showOriginSlot();
    setStatus (juce::String (forward ? "Sound redo" : "Sound undo") + ": back to \"" + voy::getName (dump).trimEnd()
                   + "\"",
               newsMs);
    return true;
}

void VoyagerProcessor::settleSoundEdit()
{
    syncDumpFromParams();
    if (soundEdited && soundGestures == 0 && openGestures.load() == 0)
    {
        if (history.commit (dump, abSlots.active))
            origin.remember (dump);
        soundEdited = false;
    }
}

void VoyagerProcessor::commitSoundEdit()
{
    // A change still settling is its own step, apart from what follows; within
    // a morph drag the whole drag is one step.
    if (soundEdited && soundGestures == 0)
    {
        if (history.commit (dump, abSlots.active))
            origin.remember (dump);
        soundEdited = false;
    }
}

//==============================================================================
void VoyagerProcessor::switchAbSlot()
{
    if (gate.isHeld (SynthGate::Hold::scan))
        return;
    syncDumpFromParams();
    commitSoundEdit();   // with the slot it was made in
    const int from = abSlots.active;
    const int to = 1 - from;
    abSlots.slot[(size_t) from] = dump;
    abSlots.filled[(size_t) from] = true;
    if (! abSlots.filled[(size_t) to])
    {
        // a slot never used starts as a copy of the sound being compared
        abSlots.slot[(size_t) to] = dump;
        abSlots.filled[(size_t) to] = true;
    }
    abSlots.active = to;
    applyExplored (abSlots.slot[(size_t) to], "Sound " + slotName (to));
}

void VoyagerProcessor::copyAb (bool aToB)
{
    if (gate.isHeld (SynthGate::Hold::scan))
        return;
    syncDumpFromParams();
    const int active = abSlots.active;
    abSlots.slot[(size_t) active] = dump;
    abSlots.filled[(size_t) active] = true;

    const int from = aToB ? 0 : 1;
    const int to = 1 - from;
    abSlots.slot[(size_t) to] = abSlots.slot[(size_t) from];
    abSlots.filled[(size_t) to] = abSlots.filled[(size_t) from];
    const auto news = "Copied " + slotName (from) + " to " + slotName (to);
    if (to == active)
        applyExplored (abSlots.slot[(size_t) to], news);
    else
        setStatus (news, newsMs);
}

bool VoyagerProcessor::applyExplored (const PanelDump& sound, const juce::String& news)
{
    // Nothing changes the synth's sound while a scan reads it: what landed
    // between a program change and its dump request would be stored as that
    // program.
    if (gate.isHeld (SynthGate::Hold::scan))
        return false;
    syncDumpFromParams();
    commitSoundEdit();
    applySound (sound);
    soundEdited = true;
    soundChosen = true;
    setStatus (news, newsMs);
    return true;
}

void VoyagerProcessor::beginSoundGesture()
{
    syncDumpFromParams();
    commitSoundEdit();
    soundEdited = false;
    ++soundGestures;
}

void VoyagerProcessor::endSoundGesture()
{
    soundGestures = juce::jmax (0, soundGestures - 1);
    historyQuietUntil = juce::jmax (historyQuietUntil, now() + settleMs);
}

//==============================================================================
// Project state: the slots as one optional child that older versions ignore.

void VoyagerProcessor::writeAbSlots (juce::XmlElement& root)
{
    syncDumpFromParams();
    abSlots.slot[(size_t) abSlots.active] = dump;
    abSlots.filled[(size_t) abSlots.active] = true;
    auto* ab = root.createNewChildElement ("AbSlots");
    ab->setAttribute ("active", abSlots.active);
    for (int s = 0; s < 2; ++s)
        if (abSlots.filled[(size_t) s])
            ab->setAttribute (slotName (s),
                              juce::MemoryBlock (abSlots.slot[(size_t) s].data(), abSlots.slot[(size_t) s].size())
                                  .toBase64Encoding());
}

void VoyagerProcessor::restoreAbSlots (const std::array<std::optional<PanelDump>, 2>& slots, int active)
{
    // message thread: a missing or damaged slot is left empty; the sound itself
    // was restored from the project's own dump
    abSlots = {};
    for (size_t s = 0; s < slots.size(); ++s)
    {
        if (slots[s].has_value())
        {
            abSlots.slot[s] = *slots[s];
            abSlots.filled[s] = true;
        }
    }
    abSlots.active = active == 1 ? 1 : 0;
    syncDumpFromParams();
    abSlots.slot[(size_t) abSlots.active] = dump;
    abSlots.filled[(size_t) abSlots.active] = true;
    // a restore is not an undo step: the history starts again here
    history.reset (dump, abSlots.active);
    soundEdited = false;
}

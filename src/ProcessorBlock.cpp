// Block processing and the step sequencer engine. Everything here runs on the
// host's audio thread: nothing waits for a lock and nothing allocates. All
// output goes into the link's lock-free timed FIFO with a due time.

#include "PluginProcessor.h"

#include <cmath>

namespace
{
constexpr float restLevel = 0.04f;

int stepIndexOf (int64_t step) noexcept
{
    return (int) (((step % 16) + 16) % 16);
}

// A step value above the rest level spans the knob's whole range.
int knobValueOfStep (float s) noexcept
{
    const double x = juce::jmin (1.0, ((double) s - 0.04) / 0.96);
    return roundHalfEven (x * 16383.0);
}

}

//==============================================================================
void VoyagerProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // audio thread: no locks, no allocation
    const juce::ScopedNoDenormals noDenormals;

    if (! buffer.hasBeenCleared())
        buffer.clear();

    const double blockNow = now();
    const double t0 = blockNow + (double) settings.noteDelayMs;
    // Stores here are relaxed where only the editor reads them for display,
    // and release where the message thread acts on them: on x86 a default
    // (sequentially consistent) store is a full barrier.
    lastBlockMs.store (blockNow, std::memory_order_release);

    const MidiLink::TimedBatch batch (link);

    {
        const juce::SpinLock::ScopedTryLockType tryLock (dumpLock);
        if (tryLock.isLocked())
            detectChanges (true, t0);
    }

    runSequencer (buffer.getNumSamples(), t0);
    forwardHostMidi (midi, t0);
    midi.clear();
}

void VoyagerProcessor::forwardHostMidi (const juce::MidiBuffer& midi, double t0)
{
    // audio thread: no locks, no allocation (messages of up to 3 bytes live inside MidiMessage)
    const int ch = juce::jlimit (0, 15, settings.channel);
    const double msPerSample = 1000.0 / sampleRate;
    MidiLink::TimedWriter fifo (link);

    for (const auto meta : midi)
    {
        const int n = meta.numBytes;
        if (n < 1 || n > 3)
            continue;
        const auto* d = meta.data;
        const uint8_t first = d[0];
        if (first < 0x80 || first == 0xF0 || first == 0xFF)
            continue;
        const uint8_t d1 = n > 1 ? d[1] : 0;
        const uint8_t d2 = n > 2 ? d[2] : 0;
        const int type = first & 0xF0;

        // release: only the destructor reads heldNotes, after the last block
        if (type == 0x90)
        {
            if (n == 3)
                heldNotes[d1 & 127].store (d2 > 0, std::memory_order_release);
        }
        else if (type == 0x80)
        {
            if (n >= 2)
                heldNotes[d1 & 127].store (false, std::memory_order_release);
        }
        else if (type == 0xB0 && n >= 2)
        {
            // The synth's panel controls reach it from the host only through the parameters.
            if (d1 != 64 && controlForCc[d1 & 127] != -1)
                continue;
            if (d1 == 123 || d1 == 120)
                for (auto& held : heldNotes)
                    held.store (false, std::memory_order_release);
        }

        const uint8_t bytes[3] = { (uint8_t) (first < 0xF0 ? (type | ch) : first), d1, d2 };
        fifo.bytes (bytes, n, t0 + meta.samplePosition * msPerSample);
    }
}

//==============================================================================
void VoyagerProcessor::runSequencer (int numSamples, double t0)
{
    // audio thread: no locks, no allocation
    double bpm = 120.0, ppq = 0.0;
    bool playing = false;

    if (auto* head = getPlayHead())
    {
        if (const auto pos = head->getPosition())
        {
            if (const auto ppqPos = pos->getPpqPosition())
            {
                ppq = *ppqPos;
                playing = pos->getIsPlaying();
                if (const auto hostBpm = pos->getBpm())
                    bpm = juce::jmax (1.0, *hostBpm);
            }
        }
    }

    if (playing)
    {
        playRows (numSamples, t0, ppq, bpm);
        return;
    }

    // A stopped transport gives every sequenced knob back its own value.
    for (auto& row : seqRows)
    {
        seqRelease (row, t0);
        row.lastTarget = -1;
    }
}

void VoyagerProcessor::playRows (int numSamples, double t0, double ppq, double bpm)
{
    // audio thread: no locks, no allocation
    static constexpr double kPerQuarter[] = { 1.0, 2.0, 4.0, 8.0 };

    const double spb = sampleRate * 60.0 / bpm;
    const double msPerSample = 1000.0 / sampleRate;
    const double ppqEnd = ppq + numSamples / spb - 1e-9;

    for (auto& row : seqRows)
    {
        const int target = row.target.load (std::memory_order_relaxed);
        if (! isKnob (target) || ! row.on.load (std::memory_order_relaxed))
        {
            seqRelease (row, t0);
            row.lastTarget = -1;
            continue;
        }
        if (target != row.lastTarget)
        {
            seqRelease (row, t0);   // gives the previous target back first
            row.lastTarget = target;
        }

        const double k = kPerQuarter[juce::jlimit (0, 3, row.rate.load (std::memory_order_relaxed))];
        const double pos = ppq * k;
        const auto first = (int64_t) std::floor (pos);
        const auto last = (int64_t) std::floor (ppqEnd * k);

        if (first <= last)
        {
            // A step that started in an earlier block is not repeated.
            if (stepIndexOf (first) != row.lastStep)
            {
                const double offset = juce::jmax (0.0, ((double) first / k - ppq) * spb);
                row.lastStep = stepIndexOf (first);
                row.playStep.store (row.lastStep, std::memory_order_relaxed);
                playSeqStep (row, row.lastStep, t0 + offset * msPerSample);
            }
            for (auto n = first + 1; n <= last; ++n)
            {
                const double offset = ((double) n / k - ppq) * spb;
                row.lastStep = stepIndexOf (n);
                row.playStep.store (row.lastStep, std::memory_order_relaxed);
                playSeqStep (row, row.lastStep, t0 + offset * msPerSample);
            }
        }

        if (row.smooth.load (std::memory_order_relaxed))
            playSmooth (row, pos, t0);
    }
}

void VoyagerProcessor::playSeqStep (SeqRow& row, int stepIndex, double time)
{
    // audio thread: no locks, no allocation
    const float s = row.steps[(size_t) stepIndex].load (std::memory_order_relaxed);
    if (s <= restLevel || row.smooth.load (std::memory_order_relaxed))
        return;   // rests and gliding rows send nothing at the step

    sendRowValue (row, knobValueOfStep (s), time);
}

void VoyagerProcessor::playSmooth (SeqRow& row, double pos, double t0)
{
    // audio thread: at most one interpolated value per block, taken at the block start
    const auto first = (int64_t) std::floor (pos);
    const float cur = row.steps[(size_t) stepIndexOf (first)].load (std::memory_order_relaxed);
    if (cur <= restLevel)
        return;   // a rest holds the knob where it is

    const float next = row.steps[(size_t) stepIndexOf (first + 1)].load (std::memory_order_relaxed);
    const float value = next > restLevel ? cur + (next - cur) * (float) (pos - (double) first) : cur;

    sendRowValue (row, knobValueOfStep (value), t0);
}

void VoyagerProcessor::sendRowValue (SeqRow& row, int v, double time)
{
    // audio thread: a repeated value is not sent again
    if (v != row.lastSent)
    {
        const auto& w = wire[(size_t) row.lastTarget];
        link.pushTimedCc (juce::jlimit (0, 15, settings.channel), w.cc, w.ccFine, v, time);
        seqValue[(size_t) row.lastTarget].store (v, std::memory_order_relaxed);
        row.lastSent = v;
    }
    row.active = true;
}

void VoyagerProcessor::seqRelease (SeqRow& row, double time)
{
    // audio thread: no locks, no allocation
    if (row.active && isKnob (row.lastTarget))
    {
        const auto& w = wire[(size_t) row.lastTarget];
        link.pushTimedCc (juce::jlimit (0, 15, settings.channel), w.cc, w.ccFine, quantized (row.lastTarget), time);
        seqValue[(size_t) row.lastTarget].store (-1, std::memory_order_relaxed);
    }
    row.active = false;
    row.lastStep = -1;
    row.lastSent = -1;
    row.playStep.store (-1, std::memory_order_relaxed);
}

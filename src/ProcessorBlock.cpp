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
    // Stores here are relaxed where only the editor reads them for display,
    // and release where the message thread acts on them: on x86 a default
    // (sequentially consistent) store is a full barrier.
    lastBlockMs.store (blockNow, std::memory_order_release);

    // Offline rendering runs far faster than the synth can take it in (the
    // FIFO would overflow and drop note-offs): nothing goes out until real
    // time returns, and the block counts so the timer does not chase it.
    if (isNonRealtime())
    {
        wasNonRealtime = true;
        gate.hold (SynthGate::Hold::offline);
        midi.clear();
        return;
    }

    gate.release (SynthGate::Hold::bypass);
    const double t0 = blockBase (blockNow, buffer.getNumSamples());
    const MidiLink::TimedBatch batch (link);
    if (wasNonRealtime)
        leaveNonRealtime (t0);

    {
        const juce::SpinLock::ScopedTryLockType tryLock (dumpLock);
        if (tryLock.isLocked())
            detectChanges (true, t0);
    }

    runSequencer (buffer.getNumSamples(), t0);
    forwardHostMidi (midi, t0);
    midi.clear();
}

// A bypassed plug-in still ends what it started on the synth: the track's
// note-offs and pedal release for notes the synth holds, and the sequenced
// knobs' own values. Nothing else goes out, and lastBlockMs stays, so screen
// and host changes meanwhile go out from the message thread as without blocks.
void VoyagerProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // audio thread: no locks, no allocation
    if (! buffer.hasBeenCleared())
        buffer.clear();

    if (isNonRealtime())
    {
        wasNonRealtime = true;
        gate.hold (SynthGate::Hold::offline);
        midi.clear();
        return;
    }

    gate.hold (SynthGate::Hold::bypass);
    const double t0 = blockBase (now(), buffer.getNumSamples());
    const MidiLink::TimedBatch batch (link);
    if (wasNonRealtime)
        leaveNonRealtime (t0);

    releaseRows (t0);
    forwardReleases (midi, t0);
    midi.clear();
}

// The link sends timed entries in due order, so a block whose base time fell
// behind the previous block's events (a host that processes ahead or splits
// one device buffer into several calls, all at nearly the same clock time)
// would let a note-off overtake its note-on. A block starts where the last
// one ended unless that runs more than a block ahead of now; then it starts
// at now, or after the latest entry already pushed, whichever is later.
double VoyagerProcessor::blockBase (double blockNow, int numSamples)
{
    // audio thread: no locks, no allocation
    const double msPerSample = 1000.0 / sampleRate;
    const double earliest = blockNow + (double) settings.noteDelayMs.load();
    const double oneBlockMs = (double) juce::jmax (numSamples, getBlockSize()) * msPerSample;

    double base = juce::jmax (earliest, nextBlockBase);
    if (base > earliest + oneBlockMs)
        base = juce::jmax (earliest, link.latestTimedDue());

    nextBlockBase = base + (double) numSamples * msPerSample;
    lastBase = base;
    return base;
}

// Back in real time after offline rendering: the track's note-offs and the
// rows' steps of the render never went out, so the synth's notes and knobs
// are let go first; the block then sends whatever differs from what the synth
// holds.
void VoyagerProcessor::leaveNonRealtime (double t0)
{
    // audio thread: no locks, no allocation
    wasNonRealtime = false;
    gate.release (SynthGate::Hold::offline);
    releaseHeldNotes (t0);
    releaseRows (t0);
}

void VoyagerProcessor::releaseHeldNotes (double t0)
{
    // audio thread: no locks, no allocation
    const auto ch = (uint8_t) juce::jlimit (0, 15, settings.channel.load());
    MidiLink::TimedWriter fifo (link);
    for (int note = 0; note < 128; ++note)
    {
        if (heldNotes[(size_t) note].exchange (false, std::memory_order_acq_rel))
        {
            const uint8_t off[3] = { (uint8_t) (0x80 | ch), (uint8_t) note, 0 };
            fifo.bytes (off, 3, t0);
        }
    }
    if (sustainHeld)
    {
        const uint8_t pedalUp[3] = { (uint8_t) (0xB0 | ch), 64, 0 };
        fifo.bytes (pedalUp, 3, t0);
        sustainHeld = false;
    }
}

// audio thread: all notes off from the track ends every held note at once, as
// their note-offs would; whether the synth held any
bool VoyagerProcessor::releaseAllHeld() noexcept
{
    bool any = sustainHeld;
    for (auto& held : heldNotes)
        any = held.exchange (false, std::memory_order_acq_rel) || any;
    return any;
}

void VoyagerProcessor::releaseRows (double t0)
{
    // audio thread: no locks, no allocation
    for (auto& row : seqRows)
    {
        seqRelease (row, t0);
        row.lastTarget = -1;
    }
}

// audio thread: what a bypassed block forwards of the track's MIDI; see processBlockBypassed
void VoyagerProcessor::forwardReleases (const juce::MidiBuffer& midi, double t0)
{
    const auto ch = (uint8_t) juce::jlimit (0, 15, settings.channel.load());
    const double msPerSample = 1000.0 / sampleRate;
    MidiLink::TimedWriter fifo (link);

    for (const auto meta : midi)
    {
        if (meta.numBytes < 2 || meta.numBytes > 3)
            continue;
        const auto* d = meta.data;
        const int type = d[0] & 0xF0;
        const uint8_t d1 = d[1] & 127;
        const uint8_t d2 = meta.numBytes > 2 ? d[2] : 0;
        const bool noteOff = type == 0x80 || (type == 0x90 && meta.numBytes == 3 && d2 == 0);
        const bool pedalUp = type == 0xB0 && d1 == 64 && d2 < 64;
        const bool allOff = type == 0xB0 && (d1 == 123 || d1 == 120);

        if (noteOff && heldNotes[d1].exchange (false, std::memory_order_acq_rel))
        {
            const uint8_t bytes[3] = { (uint8_t) (type | ch), d1, d2 };
            fifo.bytes (bytes, meta.numBytes, t0 + meta.samplePosition * msPerSample);
        }
        else if ((pedalUp && sustainHeld) || (allOff && releaseAllHeld()))
        {
            sustainHeld = sustainHeld && ! pedalUp;
            const uint8_t bytes[3] = { (uint8_t) (0xB0 | ch), d1, d2 };
            fifo.bytes (bytes, meta.numBytes, t0 + meta.samplePosition * msPerSample);
        }
    }
}

void VoyagerProcessor::forwardHostMidi (const juce::MidiBuffer& midi, double t0)
{
    // audio thread: no locks, no allocation (messages of up to 3 bytes live inside MidiMessage)
    const int ch = juce::jlimit (0, 15, settings.channel.load());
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
            if (d1 == 64)
                sustainHeld = n > 2 && d2 >= 64;
            if (d1 == 123 || d1 == 120)
                releaseAllHeld();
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
    releaseRows (t0);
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
        if (gate.passes (SynthGate::Kind::step))
            link.pushTimedCc (juce::jlimit (0, 15, settings.channel.load()), w.cc, w.ccFine, v, time);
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
        link.pushTimedCc (juce::jlimit (0, 15, settings.channel.load()), w.cc, w.ccFine, quantized (row.lastTarget), time);
        seqValue[(size_t) row.lastTarget].store (-1, std::memory_order_relaxed);
    }
    row.active = false;
    row.lastStep = -1;
    row.lastSent = -1;
    row.playStep.store (-1, std::memory_order_relaxed);
}

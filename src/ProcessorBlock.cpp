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

    audioReturn.process (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels(), isNonRealtime());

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
        interruptMeasure (RoundTripMeasure::Outcome::offline, juce::jmax (blockNow, link.latestTimedDue()));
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
    playTestNotes (buffer.getNumSamples(), t0);
    midi.clear();
}

// A bypassed plug-in still ends what it started on the synth: the track's
// note-offs and pedal release for notes the synth holds, the sequenced knobs'
// own values and a test note of MEASURE (which stops). Nothing else goes out,
// and lastBlockMs stays, so screen and host changes meanwhile go out from the
// message thread as without blocks.
//
// The synth's return still plays: bypassing the instrument must not silence
// the hardware behind it (the synth's own sequencer, a key held while
// bypassing). It passes as in processBlock, undelayed: the latency reported
// is the synth's round trip outside the plug-in, the same whether bypassed or
// not, so the host's compensation keeps the audio where it was.
void VoyagerProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // audio thread: no locks, no allocation
    audioReturn.process (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels(), isNonRealtime());

    if (isNonRealtime())
    {
        wasNonRealtime = true;
        gate.hold (SynthGate::Hold::offline);
        interruptMeasure (RoundTripMeasure::Outcome::offline, juce::jmax (now(), link.latestTimedDue()));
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
    interruptMeasure (RoundTripMeasure::Outcome::bypassed, t0);
    midi.clear();
}

// Block times. The link sends timed entries in due order, so a block whose
// base fell behind the previous block's events would let a note-off overtake
// its note-on: a block starts where the last one ended (a host that splits
// one device buffer into several calls makes them all at nearly one clock
// time). Running ahead of the clock is not kept, though: a late call, a host
// processing ahead or a device clock a little faster than ours would
// otherwise leave every later event late for good. At the start of each
// device buffer a tenth of the time passed since the last one is given back,
// never more than the lead and never before an event already pushed; inside a
// buffer the spacing stays exact. A lead of more than a block beyond the
// buffer's own is a host processing far ahead: the block then starts at now,
// or after the latest event pushed.
double VoyagerProcessor::blockBase (double blockNow, int numSamples)
{
    // audio thread: no locks, no allocation
    constexpr double catchUp = 0.1;
    const double msPerSample = 1000.0 / sampleRate;
    const double blockMs = (double) numSamples * msPerSample;
    const double earliest = blockNow + (double) settings.noteDelayMs.load();
    const double oneBlockMs = (double) juce::jmax (numSamples, getBlockSize()) * msPerSample;

    double base = juce::jmax (earliest, nextBlockBase);
    const bool newBuffer = blockNow - lastCallNow >= 0.5 * blockMs;
    lastCallNow = blockNow;
    if (newBuffer)
    {
        const double giveBack = juce::jmin (base - earliest, (blockNow - lastBufferNow) * catchUp);
        base = juce::jmax (earliest, link.latestTimedDue(), base - giveBack);
        lastBufferNow = blockNow;
        bufferLead = base - earliest;
    }
    else if (base > earliest + bufferLead + oneBlockMs)
    {
        base = juce::jmax (earliest, link.latestTimedDue());
    }

    nextBlockBase = base + blockMs;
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
    // audio thread, or any thread while no block runs: no locks, no allocation.
    // Each note and the pedal are let go on the channel they went down on,
    // whatever the plug-in's channel is now.
    MidiLink::TimedWriter fifo (link);
    for (int note = 0; note < 128; ++note)
    {
        if (const int held = heldNotes[(size_t) note].exchange (0, std::memory_order_acq_rel); held > 0)
        {
            const uint8_t off[3] = { (uint8_t) (0x80 | (held - 1)), (uint8_t) note, 0 };
            fifo.bytes (off, 3, t0);
        }
    }
    if (const int pedal = pedalChannel.exchange (0, std::memory_order_acq_rel); pedal > 0)
    {
        const uint8_t pedalUp[3] = { (uint8_t) (0xB0 | (pedal - 1)), 64, 0 };
        fifo.bytes (pedalUp, 3, t0);
    }
}

// audio thread: all notes off from the track ends every held note at once, as
// their note-offs would. Notes that went out on another channel (the plug-in's
// channel changed since) get their own note-offs there; the pedal stays, as
// on the synth. Whether the synth held anything on channel.
bool VoyagerProcessor::releaseAllHeld (MidiLink::TimedWriter& fifo, int channel, double time) noexcept
{
    bool any = pedalChannel.load (std::memory_order_acquire) > 0;
    for (int note = 0; note < 128; ++note)
    {
        const int held = heldNotes[(size_t) note].exchange (0, std::memory_order_acq_rel);
        if (held > 0 && held != channel + 1)
        {
            const uint8_t off[3] = { (uint8_t) (0x80 | (held - 1)), (uint8_t) note, 0 };
            fifo.bytes (off, 3, time);
        }
        any = any || held == channel + 1;
    }
    return any;
}

void VoyagerProcessor::releaseSynth()
{
    // any thread while no block runs (the host's contract for closing and
    // preparing): the releases go after whatever still waits for its due time
    // (a note-on behind the note delay), never before it.
    const double due = juce::jmax (now(), link.latestTimedDue());
    const MidiLink::TimedBatch batch (link);
    releaseHeldNotes (due);
    releaseRows (due);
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
    const int ch = juce::jlimit (0, 15, settings.channel.load());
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
        const double time = t0 + meta.samplePosition * msPerSample;

        if (noteOff)
        {
            if (const int held = heldNotes[d1].exchange (0, std::memory_order_acq_rel); held > 0)
            {
                const uint8_t bytes[3] = { (uint8_t) (type | (held - 1)), d1, d2 };
                fifo.bytes (bytes, meta.numBytes, time);
            }
        }
        else if (pedalUp)
        {
            if (const int pedal = pedalChannel.exchange (0, std::memory_order_acq_rel); pedal > 0)
            {
                const uint8_t bytes[3] = { (uint8_t) (0xB0 | (pedal - 1)), d1, d2 };
                fifo.bytes (bytes, meta.numBytes, time);
            }
        }
        else if (allOff && releaseAllHeld (fifo, ch, time))
        {
            const uint8_t bytes[3] = { (uint8_t) (0xB0 | ch), d1, d2 };
            fifo.bytes (bytes, meta.numBytes, time);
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
        const double time = t0 + meta.samplePosition * msPerSample;
        int outCh = ch;

        // A note or the pedal ends on the channel it began on: the plug-in's
        // channel may have changed while it was down.
        const bool noteOn = type == 0x90 && n == 3 && d2 > 0;
        const bool noteOff = (type == 0x80 && n >= 2) || (type == 0x90 && n == 3 && d2 == 0);
        if (noteOn || noteOff)
        {
            const int was = heldNotes[d1 & 127].exchange (noteOn ? (uint8_t) (ch + 1) : 0, std::memory_order_acq_rel);
            if (noteOff && was > 0)
                outCh = was - 1;
            else if (noteOn && was > 0 && was != ch + 1)
            {
                const uint8_t off[3] = { (uint8_t) (0x80 | (was - 1)), (uint8_t) (d1 & 127), 0 };
                fifo.bytes (off, 3, time);
            }
        }
        else if (type == 0xB0 && n >= 2)
        {
            // The synth's panel controls reach it from the host only through the parameters.
            if (d1 != 64 && controlForCc[d1 & 127] != -1)
                continue;
            if (d1 == 64)
            {
                const bool down = n > 2 && d2 >= 64;
                const int was = pedalChannel.exchange (down ? ch + 1 : 0, std::memory_order_acq_rel);
                if (! down && was > 0)
                    outCh = was - 1;
                else if (down && was > 0 && was != ch + 1)
                {
                    const uint8_t up[3] = { (uint8_t) (0xB0 | (was - 1)), 64, 0 };
                    fifo.bytes (up, 3, time);
                }
            }
            if (d1 == 123 || d1 == 120)
                releaseAllHeld (fifo, ch, time);
        }

        const uint8_t bytes[3] = { (uint8_t) (first < 0xF0 ? (type | outCh) : first), d1, d2 };
        fifo.bytes (bytes, n, time);
    }
}

//==============================================================================
void VoyagerProcessor::runSequencer (int numSamples, double t0)
{
    // audio thread: no locks, no allocation
    double bpm = 120.0, ppq = 0.0;
    bool playing = false;
    LoopRange loop;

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
                if (const auto points = pos->getLoopPoints(); points && pos->getIsLooping())
                    loop = { points->ppqStart, points->ppqEnd, points->ppqEnd > points->ppqStart };
            }
        }
    }

    if (playing)
    {
        playRows (numSamples, t0, ppq, bpm, loop);
        return;
    }

    // A stopped transport gives every sequenced knob back its own value.
    releaseRows (t0);
}

void VoyagerProcessor::playRows (int numSamples, double t0, double ppq, double bpm, const LoopRange& loop)
{
    // audio thread: no locks, no allocation
    static constexpr double kPerQuarter[] = { 1.0, 2.0, 4.0, 8.0 };

    const double spb = sampleRate * 60.0 / bpm;
    const double msPerSample = 1000.0 / sampleRate;
    const double blockEnd = ppq + numSamples / spb;

    // A host that reports a loop but does not cut its block at the loop's end
    // plays the rest of the block from the loop's start: the steps there, not
    // the ones after the end, belong to it. Inside a loop no step that starts
    // before it plays.
    const bool inLoop = loop.on && ppq < loop.end && ppq >= loop.start - 1e-9;
    const bool wraps = loop.on && ppq < loop.end && blockEnd > loop.end;
    const double floorPpq = inLoop ? loop.start : std::numeric_limits<double>::lowest();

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
        // The plug-in's channel changed under a playing row: the knob is given
        // back where it was played, and the passing step goes out on the new one.
        if (row.active && row.channel >= 0 && row.channel != juce::jlimit (0, 15, settings.channel.load()))
            seqRelease (row, t0);

        const double k = kPerQuarter[juce::jlimit (0, 3, row.rate.load (std::memory_order_relaxed))];
        if (wraps)
        {
            playSteps (row, k, { ppq, loop.end, floorPpq }, t0, spb);
            playSteps (row, k, { loop.start, loop.start + (blockEnd - loop.end), loop.start },
                       t0 + (loop.end - ppq) * spb * msPerSample, spb);
        }
        else
        {
            playSteps (row, k, { ppq, blockEnd, floorPpq }, t0, spb);
        }

        if (row.smooth.load (std::memory_order_relaxed))
            playSmooth (row, ppq * k, t0);
    }
}

void VoyagerProcessor::playSteps (SeqRow& row, double k, const Span& span, double tFrom, double spb)
{
    // audio thread: the steps that start in [span.from, span.to), and the one
    // under way at span.from unless it played already
    const double msPerSample = 1000.0 / sampleRate;
    const auto first = (int64_t) std::floor (span.from * k);
    const auto last = (int64_t) std::floor ((span.to - 1e-9) * k);

    for (auto n = first; n <= last; ++n)
    {
        const double stepPpq = (double) n / k;
        if (stepPpq < span.floor - 1e-9)
            continue;   // starts before the loop
        if (n == first && stepIndexOf (n) == row.lastStep)
            continue;   // a step that started in an earlier block is not repeated
        const double offset = juce::jmax (0.0, (stepPpq - span.from) * spb);
        row.lastStep = stepIndexOf (n);
        row.playStep.store (row.lastStep, std::memory_order_relaxed);
        playSeqStep (row, row.lastStep, tFrom + offset * msPerSample);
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
        row.channel = juce::jlimit (0, 15, settings.channel.load());
        if (gate.passes (SynthGate::Kind::step))
            link.pushTimedCc (row.channel, w.cc, w.ccFine, v, time);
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
        const int ch = row.channel >= 0 ? row.channel : juce::jlimit (0, 15, settings.channel.load());
        link.pushTimedCc (ch, w.cc, w.ccFine, quantized (row.lastTarget), time);
        seqValue[(size_t) row.lastTarget].store (-1, std::memory_order_relaxed);
    }
    row.active = false;
    row.channel = -1;
    row.lastStep = -1;
    row.lastSent = -1;
    row.playStep.store (-1, std::memory_order_relaxed);
}

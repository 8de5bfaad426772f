/*
 * Passes the synth's returned audio on to the output, meters it and, while a capture runs, copies
 * a mono mix of it into a lock-free ring for the message thread. process runs once per block on
 * the audio thread, advances the stream position and calls capture before it rearranges the
 * channels. startCapture raises a request number; the audio thread answers in capture by recording
 * where that capture began in the stream and in its count of written samples, and drain uses that
 * answer to drop whatever an earlier capture left in the FIFO. The peak, clip and offline flags
 * are atomics that the message thread reads and clears.
 */
#include "AudioReturn.h"

#include <cmath>

// The ring has exactly the FIFO's capacity, so every index the FIFO hands out addresses it
// directly.
AudioReturn::AudioReturn() : ring ((size_t) kCaptureSize, 0.0f) {}

void AudioReturn::process (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, bool offline) noexcept
{
    // audio thread: no locks, no allocation
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    numInputs = juce::jlimit (0, channels, numInputs);
    numOutputs = juce::jlimit (0, channels, numOutputs);
    // Taken before position advances, so blockStart names this block's first sample; offline and
    // input-less blocks still move the position.
    lastBlockStart = position;
    position += n;

    if (offline)
    {
        // Sticky: once an offline block came with an input, the flag stays set until
        // takeOfflineReturn exchanges it back to false.
        offlineReturn.store (offlineReturn.load (std::memory_order_relaxed) || numInputs > 0, std::memory_order_relaxed);
        buffer.clear();
        return;
    }
    // No input at all: the output is silence; a buffer the framework already marks as cleared is
    // not cleared again.
    if (numInputs == 0)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    float blockPeak = 0.0f;
    for (int c = 0; c < numInputs; ++c)
        blockPeak = juce::jmax (blockPeak, buffer.getMagnitude (c, 0, n));
    // Only ever raised here; takePeak resets it to zero, so the meter sees the largest magnitude
    // between two takes.
    if (blockPeak > peakLevel.load (std::memory_order_relaxed))
        peakLevel.store (blockPeak, std::memory_order_relaxed);
    if (blockPeak >= 0.999f)
        clipLamp.store (true, std::memory_order_relaxed);

    // Captured before the channels are copied or mixed below, so the capture sees the input
    // exactly as it arrived.
    if (capturing.load (std::memory_order_acquire))
        capture (buffer, numInputs, n);

    // A mono return plays on both sides; a stereo one into a mono output is mixed.
    if (numInputs == 1)
        for (int c = 1; c < numOutputs; ++c)
            buffer.copyFrom (c, 0, buffer, 0, 0, n);
    else if (numOutputs == 1)
    {
        // Stereo into mono: channel 0 becomes the mean of the first two inputs, e.g. 0.8 and 0.4
        // give 0.6.
        buffer.addFrom (0, 0, buffer, 1, 0, n);
        buffer.applyGain (0, 0, n, 0.5f);
    }
    // Channels past both the input and the output count would otherwise keep whatever the host
    // left in them.
    for (int c = juce::jmax (numInputs, numOutputs); c < channels; ++c)
        buffer.clear (c, 0, n);
}

void AudioReturn::capture (const juce::AudioBuffer<float>& buffer, int numInputs, int numSamples) noexcept
{
    // audio thread: no locks, no allocation
    const int request = requested.load (std::memory_order_acquire);
    // A request not yet answered: the start of this block and the samples written so far mark
    // where the new capture begins; begun is published last, with release, after both.
    if (request != begun.load (std::memory_order_relaxed))
    {
        beganAtWritten.store (written, std::memory_order_relaxed);
        captureFrom.store (lastBlockStart, std::memory_order_relaxed);
        begun.store (request, std::memory_order_release);
    }

    const auto scope = fifo.write (numSamples);
    // A full FIFO gives a short write; the samples that do not fit are lost and are not counted in
    // written.
    if (scope.blockSize1 + scope.blockSize2 < numSamples)
        overflow.store (true, std::memory_order_release);
    written += scope.blockSize1 + scope.blockSize2;

    // The capture is the mean of all input channels, so a full-scale stereo pair stays within full
    // scale.
    const float scale = 1.0f / (float) numInputs;
    auto put = [&] (int start, int count, int from) {
        for (int i = 0; i < count; ++i)
        {
            float sum = 0.0f;
            for (int c = 0; c < numInputs; ++c)
                sum += buffer.getSample (c, from + i);
            ring[(size_t) (start + i)] = sum * scale;
        }
    };
    // The write may wrap: the second part continues from the input sample right after the first
    // part.
    put (scope.startIndex1, scope.blockSize1, 0);
    put (scope.startIndex2, scope.blockSize2, scope.blockSize1);
}

void AudioReturn::startCapture()
{
    // message thread
    overflow.store (false, std::memory_order_release);
    // Reset before the request is raised, so captureStart cannot hand out the previous capture's
    // start for the new one.
    captureFrom.store (-1, std::memory_order_release);
    // Makes requested differ from begun, which the next captured block sees as a new capture to
    // begin.
    requested.fetch_add (1, std::memory_order_acq_rel);
    capturing.store (true, std::memory_order_release);
}

void AudioReturn::stopCapture() noexcept
{
    capturing.store (false, std::memory_order_release);
}

int64_t AudioReturn::captureStart() const noexcept
{
    // Only once the audio thread has answered the latest request is its start meaningful; until
    // then -1.
    return begun.load (std::memory_order_acquire) == requested.load (std::memory_order_acquire)
             ? captureFrom.load (std::memory_order_relaxed)
             : -1;
}

void AudioReturn::drain (std::vector<float>& out)
{
    // message thread
    // Until the audio thread has begun this capture, what is in the FIFO
    // may be partly the old capture's and partly this one's: left for later.
    if (captureStart() < 0)
        return;
    // readCount counts every sample ever read, from this capture or earlier ones; those below from
    // are dropped. E.g. from 1000, readCount 900 and 300 ready: 100 dropped, 200 appended.
    const int64_t from = beganAtWritten.load (std::memory_order_relaxed);
    // Everything ready is read, so dropped samples leave the FIFO too and free its room.
    const auto scope = fifo.read (fifo.getNumReady());
    auto take = [&] (int start, int count) {
        for (int i = 0; i < count; ++i, ++readCount)
            if (readCount >= from)
                out.push_back (ring[(size_t) (start + i)]);
    };
    take (scope.startIndex1, scope.blockSize1);
    take (scope.startIndex2, scope.blockSize2);
}

#pragma once
// The Voyager's audio coming back on Tarnwick's input: passed on to the
// output, so the track plays the synth like a plug-in instrument, metered for
// the status line, and copied through a lock-free FIFO to whoever listens off
// the audio thread (the round-trip measurement).

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>
#include <vector>

class AudioReturn
{
public:
    // Mono samples the FIFO holds: over a second at 96 kHz, far more than
    // the message thread's tick leaves in it.
    static constexpr int kCaptureSize = 1 << 17;

    AudioReturn();

    // audio thread: no locks, no allocation. The input's channels
    // (numInputs, 0 when the host gives none) become the output's; an
    // offline block outputs silence, since the synth cannot play faster
    // than real time. Counts the block into the stream position.
    void process (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, bool offline) noexcept;

    // audio thread: the stream position of the current block's first sample
    // (after process, of the block just processed).
    int64_t blockStart() const noexcept { return lastBlockStart; }

    //==== The level meter; any thread ========================================
    // The largest magnitude since the last take (message thread takes it).
    float takePeak() noexcept { return peakLevel.exchange (0.0f, std::memory_order_relaxed); }
    // A sample at full scale came back since the lamp was last cleared.
    bool clipped() const noexcept { return clipLamp.load (std::memory_order_relaxed); }
    void clearClip() noexcept { clipLamp.store (false, std::memory_order_relaxed); }
    // Offline blocks came with an input connected since the last take.
    bool takeOfflineReturn() noexcept { return offlineReturn.exchange (false, std::memory_order_relaxed); }

    //==== Capture; message thread ===========================================
    // Starts copying the input from the next block on; what was captured
    // before is dropped.
    void startCapture();
    void stopCapture() noexcept;
    // Moves the captured samples into out (appending). The stream position
    // of the first captured sample, -1 until the audio thread has begun.
    void drain (std::vector<float>& out);
    int64_t captureStart() const noexcept;
    // Samples were lost because the FIFO was full.
    bool captureOverflowed() const noexcept { return overflow.load (std::memory_order_acquire); }

private:
    void capture (const juce::AudioBuffer<float>& buffer, int numInputs, int numSamples) noexcept;

    std::atomic<float> peakLevel { 0.0f };
    std::atomic<bool> clipLamp { false }, offlineReturn { false };

    int64_t position = 0, lastBlockStart = 0;   // audio thread's

    juce::AbstractFifo fifo { kCaptureSize };
    std::vector<float> ring;
    // A capture is asked for by a new request number; the audio thread
    // answers with where it began, in the stream and in the FIFO's count of
    // samples written, so the reader drops what an earlier capture left.
    std::atomic<int> requested { 0 }, begun { 0 };
    std::atomic<bool> capturing { false }, overflow { false };
    std::atomic<int64_t> captureFrom { -1 }, beganAtWritten { 0 };
    int64_t written = 0;     // audio thread's
    int64_t readCount = 0;   // message thread's
};

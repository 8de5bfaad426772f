#include "DemoSound.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::demo
{
namespace
{
// Samples a block may hold; larger host blocks are rendered in parts.
constexpr int kMaxBlock = 4096;
// What the room's FIFO holds before the device starts playing from it: the
// host thread wakes in whole milliseconds, so its blocks come unevenly.
constexpr int kCushion = 1024;
}

tarnwick::test::SimulatedInterface::Config DemoSound::defaultInterface (double sampleRate)
{
    tarnwick::test::SimulatedInterface::Config c;
    c.sampleRate = sampleRate;
    c.roundTripMs = 12.0;
    c.jitterMs = 0.25;
    c.noiseDbfs = -60.0;
    c.gainDb = 0.0;
    c.seed = 26;
    return c;
}

DemoSound::DemoSound (const tarnwick::test::SimulatedInterface::Config& config)
    : cabling (config), rate (config.sampleRate > 0 ? config.sampleRate : 48000.0),
      events ((size_t) kEvents), mono ((size_t) kMaxBlock), dry ((size_t) kMaxBlock),
      room ((size_t) kRoomSize), scratch ((size_t) kRoomSize)
{
}

DemoSound::~DemoSound() = default;

//==============================================================================
// the synth's threads, under its lock
void DemoSound::synthPlayed (const uint8_t* bytes, int size, double timeMs)
{
    Event e;
    e.timeMs = timeMs;
    e.size = (uint8_t) juce::jlimit (0, 3, size);
    std::copy (bytes, bytes + e.size, e.bytes.begin());
    push (e);
}

void DemoSound::synthSoundChanged (const PanelDump& sound, double timeMs)
{
    Event e;
    e.timeMs = timeMs;
    e.isSound = true;
    e.sound = sound;
    push (e);
}

void DemoSound::push (const Event& e)
{
    // Several threads tell what the synth does; the audio thread reads
    // without a lock. A full queue (no host thread running) drops the newest.
    const std::lock_guard l (writers);
    const auto scope = eventFifo.write (1);
    if (scope.blockSize1 > 0)
        events[(size_t) scope.startIndex1] = e;
}

//==============================================================================
void DemoSound::renderReturn (juce::AudioBuffer<float>& buffer, int numInputs) noexcept
{
    // host audio thread: no locks, no allocation
    takeEvents();
    const int total = buffer.getNumSamples();
    renderedFrom = cabling.position();
    for (int done = 0; done < total;)
    {
        const int n = juce::jmin (kMaxBlock, total - done);
        cabling.render (mono.data(), n, dry.data());
        for (int ch = 0; ch < juce::jmin (numInputs, buffer.getNumChannels()); ++ch)
            buffer.copyFrom (ch, done, mono.data(), n);
        feedRoom (dry.data(), n);
        done += n;
    }
}

void DemoSound::blockPlayed (double blockTimeMs) noexcept
{
    // host audio thread: no locks, no allocation
    newestAnchor = (newestAnchor + 1) % kAnchors;
    anchors[(size_t) newestAnchor] = { renderedFrom, blockTimeMs };
    anchorCount = juce::jmin (kAnchors, anchorCount + 1);
}

void DemoSound::takeEvents() noexcept
{
    // host audio thread: no locks, no allocation
    const auto scope = eventFifo.read (eventFifo.getNumReady());
    auto take = [this] (int start, int count) {
        for (int i = start; i < start + count; ++i)
        {
            const auto& e = events[(size_t) i];
            if (e.isSound)
                cabling.setSound (e.sound);
            else
                cabling.midi (positionAt (e.timeMs), e.bytes.data(), e.size);
        }
    };
    take (scope.startIndex1, scope.blockSize1);
    take (scope.startIndex2, scope.blockSize2);
}

int64_t DemoSound::positionAt (double timeMs) const noexcept
{
    // A message the synth heard during a block's time sounds in that block's
    // stretch of the stream: the processor sent it timed from the same clock
    // time. Older than every block kept (before the audio ran): now.
    for (int k = 0; k < anchorCount; ++k)
    {
        const auto& a = anchors[(size_t) ((newestAnchor - k + kAnchors) % kAnchors)];
        if (a.timeMs <= timeMs)
            return a.position + (int64_t) std::llround ((timeMs - a.timeMs) * rate / 1000.0);
    }
    return cabling.position();
}

//==============================================================================
void DemoSound::feedRoom (const float* samples, int n) noexcept
{
    // host audio thread: no locks, no allocation. Without a device nobody
    // reads: nothing is kept.
    if (! deviceOn.load (std::memory_order_acquire))
        return;
    const auto scope = roomFifo.write (n);
    std::copy (samples, samples + scope.blockSize1, room.data() + scope.startIndex1);
    std::copy (samples + scope.blockSize1, samples + scope.blockSize1 + scope.blockSize2, room.data() + scope.startIndex2);
}

void DemoSound::startDevice (double newRate) noexcept
{
    // device thread (or the device manager's, before the device runs)
    deviceRate = newRate > 0 ? newRate : rate;
    primed = false;
    resampler.reset();
    roomFifo.read (roomFifo.getNumReady());   // stale audio from an earlier device
    deviceOn.store (true, std::memory_order_release);
}

void DemoSound::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    startDevice (device != nullptr ? device->getCurrentSampleRate() : rate);
}

void DemoSound::audioDeviceStopped()
{
    deviceOn.store (false, std::memory_order_release);
}

void DemoSound::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                  int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // device thread: no locks, no allocation
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            std::fill (outputs[ch], outputs[ch] + numSamples, 0.0f);
    if (numOutputs < 1 || outputs[0] == nullptr)
        return;

    playRoom (outputs[0], numSamples);
    if (isMuted())
        std::fill (outputs[0], outputs[0] + numSamples, 0.0f);
    for (int ch = 1; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            std::copy (outputs[0], outputs[0] + numSamples, outputs[ch]);
}

void DemoSound::playRoom (float* out, int n) noexcept
{
    // device thread: no locks, no allocation. The host thread's clock and the
    // device's drift apart a little: an empty FIFO waits to fill again, an
    // overfull one drops what the device cannot catch up with.
    const double ratio = rate / deviceRate;
    const bool same = std::abs (ratio - 1.0) < 1.0e-9;
    const int need = same ? n : (int) std::ceil (n * ratio) + 4;
    if (need > (int) scratch.size())
        return;
    const int ready = roomFifo.getNumReady();
    if (! primed && ready < need + kCushion)
        return;
    if (ready < need)
    {
        primed = false;
        return;
    }
    primed = true;
    if (ready > need + 4 * kCushion)
        roomFifo.read (ready - need - kCushion);

    int start1, size1, start2, size2;
    roomFifo.prepareToRead (need, start1, size1, start2, size2);
    std::copy (room.data() + start1, room.data() + start1 + size1, scratch.data());
    std::copy (room.data() + start2, room.data() + start2 + size2, scratch.data() + size1);
    int used = n;
    if (same)
        std::copy (scratch.data(), scratch.data() + n, out);
    else
        used = resampler.process (ratio, scratch.data(), out, n);
    roomFifo.finishedRead (juce::jmin (used, size1 + size2));
}
}

#pragma once
// The simulated Voyager's sound in the demo. Its voice renders what the synth
// plays, with the sound it holds; a simulated audio interface brings it back
// on Tarnwick's input one round trip late (with jitter and a noise floor), so
// MEASURE works in the demo; and the computer's audio device, when there is
// one, plays it to the room, unless muted.
//
// Threads: the synth tells what it plays on its own threads, into a lock-free
// queue (a lock only among those writers); the demo's host audio thread
// renders the return block by block; the device's thread plays the room's
// copy from a lock-free FIFO. Neither audio thread locks or allocates.

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "SimulatedAudio.h"
#include "SimulatedVoyager.h"

namespace tarnwick::demo
{
class DemoSound final : public tarnwick::test::SimulatedVoyager::Listener, public juce::AudioIODeviceCallback
{
public:
    // The interface the demo's synth is cabled through: a round trip that a
    // small studio meets, jitter below what MEASURE calls too wide, and an
    // interface's usual noise floor.
    static tarnwick::test::SimulatedInterface::Config defaultInterface (double sampleRate);

    explicit DemoSound (const tarnwick::test::SimulatedInterface::Config& config);
    ~DemoSound() override;

    //==== The demo's host audio thread: no locks, no allocation ==============
    // Renders the next block of the return into every input channel of the
    // buffer (numInputs of them), taking in what the synth played meanwhile.
    void renderReturn (juce::AudioBuffer<float>& buffer, int numInputs) noexcept;
    // After the processor played that block: the clock time its first
    // sample stands for, which places what the synth hears later in the
    // stream.
    void blockPlayed (double blockTimeMs) noexcept;

    //==== Any thread ==========================================================
    // MUTE: the room hears nothing; the return is untouched.
    void setMuted (bool muted) noexcept { mute.store (muted, std::memory_order_relaxed); }
    bool isMuted() const noexcept { return mute.load (std::memory_order_relaxed); }
    const tarnwick::test::SimulatedInterface::Config& interfaceConfig() const noexcept { return cabling.config(); }

    //==== The synth's threads =================================================
    void synthPlayed (const uint8_t* bytes, int size, double timeMs) override;
    void synthSoundChanged (const PanelDump& sound, double timeMs) override;

    //==== The audio device's thread ===========================================
    // A device opens at this rate (the device manager calls it through
    // audioDeviceAboutToStart; a test may call it as a device would).
    void startDevice (double deviceRate) noexcept;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    struct Event
    {
        double timeMs = 0;
        bool isSound = false;
        uint8_t size = 0;
        std::array<uint8_t, 3> bytes {};
        PanelDump sound {};
    };
    // A block's first sample and the clock time it stands for.
    struct Anchor
    {
        int64_t position = 0;
        double timeMs = 0;
    };

    void push (const Event& e);
    void takeEvents() noexcept;
    int64_t positionAt (double timeMs) const noexcept;
    void feedRoom (const float* dry, int n) noexcept;
    void playRoom (float* out, int n) noexcept;

    tarnwick::test::SimulatedInterface cabling;
    const double rate;

    // What the synth played, waiting for the host audio thread.
    static constexpr int kEvents = 512;
    std::mutex writers;
    juce::AbstractFifo eventFifo { kEvents };
    std::vector<Event> events;

    // The host audio thread's.
    static constexpr int kAnchors = 64;
    std::array<Anchor, kAnchors> anchors {};
    int anchorCount = 0, newestAnchor = 0;
    int64_t renderedFrom = 0;
    std::vector<float> mono, dry;

    // The room's copy, from the host audio thread to the device's.
    static constexpr int kRoomSize = 1 << 15;
    juce::AbstractFifo roomFifo { kRoomSize };
    std::vector<float> room;
    std::atomic<bool> deviceOn { false }, mute { false };

    // The device thread's.
    double deviceRate = 48000.0;
    bool primed = false;
    juce::LagrangeInterpolator resampler;
    std::vector<float> scratch;
};
}

#pragma once
// A simulated Voyager RME on virtual ports: plays the synth's side of the MIDI
// contract for tests and demos. Never linked into the plug-in.
//
// It listens on the far end of one virtual output device (the cable into its
// MIDI IN) and speaks into one virtual input device (the cable from its MIDI
// OUT). It holds a current sound and 7 banks of 128 stored programs, applies
// controllers, panel dumps and program selections, answers dump requests,
// plays like a person at the panel, and can be given the faults a user meets:
// cables out, power off, SysEx receive off, another channel or device ID, a
// slow answer, and MIDI's wire speed.

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Clock.h"
#include "VirtualMidi.h"
#include "VoyagerModel.h"

namespace tarnwick::test
{
class SimulatedVoyager
{
public:
    static constexpr double kWireMsPerByte = 0.32;

    struct Received
    {
        std::vector<uint8_t> bytes;
        double timeMs = 0;   // when its last byte arrived
    };

    // midiInDevice: the computer's output device cabled to the synth's MIDI
    // IN; midiOutDevice: the computer's input device its MIDI OUT feeds. Both
    // devices are added to the ports if missing.
    SimulatedVoyager (VirtualMidi& ports, const juce::String& midiInDevice, const juce::String& midiOutDevice);
    ~SimulatedVoyager();

    // What the synth plays, for a voice that renders it. Called under the
    // synth's own lock, so in the order things happened, on the thread that
    // made them happen (the MIDI sender's; the caller's for a person at the
    // panel); it must be quick and must not call back into the synth.
    struct Listener
    {
        virtual ~Listener() = default;
        // A note on or off, or all notes off, on its channel, at its arrival
        // time; a synth switched off ends its notes the same way.
        virtual void synthPlayed (const uint8_t* bytes, int size, double timeMs) = 0;
        virtual void synthSoundChanged (const PanelDump& sound, double timeMs) = 0;
    };
    // nullptr stops; the listener must outlive its setting.
    void setListener (Listener* listener);

    // The synth's settings (0-based channel).
    void setChannel (int channel0to15);
    void setDeviceId (int id);
    void setSysExReceive (bool on);

    // Faults.
    void setPowered (bool on);
    void setMidiInCable (bool connected);    // unplugged: hears nothing
    void setMidiOutCable (bool connected);   // unplugged: says nothing
    void setAnswerDelayMs (double ms);       // before a dump answer starts
    // Times its arrivals and answers by this clock instead of the real
    // counter, so a test that moves a manual clock gets a slow answer exactly
    // when its clock says so. The clock must outlive the synth.
    void useClock (const Clock& clock);
    void setWireSpeed (bool on);   // 0.32 ms per byte in both directions

    // Sounds.
    PanelDump sound() const;
    void setSound (const PanelDump& dump);
    PanelDump program (int bank, int program) const;
    void setProgram (int bank, int program, const PanelDump& dump);
    int value (int controlIndex) const;   // of the current sound
    int currentBank() const;
    int currentProgram() const;   // -1 until a program was chosen

    // A person at the synth: sends what the synth sends when its panel moves
    // (a knob as coarse then fine) or a preset is picked (bank select 0 and
    // 32, program change), and changes its own sound to match.
    void turnKnob (int controlIndex, int value);
    void pickPreset (int bank, int program);

    // What reached its MIDI IN (while powered and cabled), in arrival order.
    std::vector<Received> received() const;
    void clearReceived();
    bool waitForReceived (size_t count, int timeoutMs) const;
    int dumpsAnswered() const;

    // Waits until everything it has said by now (on its clock) has reached
    // the input port; answers due later stay queued.
    bool waitUntilQuiet (int timeoutMs);
    // On its clock: when the first answer still to come is due (infinity when
    // none waits), and a nudge after the clock moved, so one that fell due
    // leaves at once instead of at its next look.
    double nextAnswerMs();
    void timeMoved();

    // Notes sounding now: a note-on on its channel starts one, a note-off (or
    // note-on with velocity 0) ends it, All Notes Off (123) or All Sound Off
    // (120) end them all.
    std::set<int> soundingNotes() const;

    // What the wire left down on every channel, whatever channel the synth
    // listens on (a key on another channel is still down for whoever plays
    // it): (channel 0-15, note), with note -1 for the sustain pedal (CC 64 at
    // 64 or more). A note-off ends its note, All Notes Off (123) or All Sound
    // Off (120) the channel's notes; only CC 64 below 64 lifts the pedal,
    // except on its own channel, where the pedal is its Release switch.
    std::set<std::pair<int, int>> downOnAnyChannel() const;

    // Cables it back in after its devices vanished and came back as new
    // devices (a vanished device forgets what was plugged into it).
    void reconnectPorts();

    // A stored program's factory content: distinct per slot, named "A-001".
    static PanelDump makeProgram (int bank, int program);

private:
    void hear (const juce::MidiMessage& message);
    void applyShortMessage (const uint8_t* data, int size);
    void applyController (int controller, int data);
    void applySysEx (const uint8_t* data, int size, double arrivalMs);
    void say (std::vector<uint8_t> bytes);
    void sayAt (std::vector<uint8_t> bytes, double startMs);
    void sayLoop();
    int controlForCc (int controller) const;
    double now() const;
    bool quietNow();                                                  // under sayLock
    void tellPlayed (const uint8_t* data, int size, double timeMs);   // under stateLock
    void tellSound (double timeMs);                                   // under stateLock
    void pedalFollowsRelease();                                       // under stateLock

    VirtualMidi& ports;
    const juce::String inDevice, outDevice;
    std::atomic<const Clock*> clock { nullptr };

    mutable std::mutex stateLock;
    mutable std::condition_variable receivedChanged;
    PanelDump current {};
    std::vector<std::array<PanelDump, voy::kNumPrograms>> programs;
    int channel = 0, deviceId = 0;
    bool sysexReceive = true, powered = true, inCable = true, outCable = true, wireSpeed = false;
    double answerDelayMs = 0;
    int bankMsb = 0, bankLsb = 0, bank = 0, prog = -1;
    double inWireFreeAt = 0, outWireFreeAt = 0;
    std::vector<Received> log;
    int answered = 0;
    std::set<int> sounding;
    std::set<std::pair<int, int>> down;
    Listener* listener = nullptr;

    // Its MIDI OUT: messages leave in order, each at its time.
    struct Outgoing
    {
        double dueMs;
        std::vector<uint8_t> bytes;
    };
    std::mutex sayLock;
    std::condition_variable sayChanged;
    std::deque<Outgoing> sayQueue;
    bool quitting = false, sending = false;
    std::thread sayThread;
};
}

/*
 * Simulates the synth on virtual MIDI ports. Messages sent to its MIDI IN arrive in hear on the
 * link's thread, which logs them; updates the panel, bank, program, held and sounding notes; and
 * tells an optional listener. Its own output (knob turns, program picks, dump replies) goes
 * through a queue that sayLoop drains on its own thread, sending each message when it is due.
 * stateLock guards the synth state and sayLock guards the queue, and sayLock is never held while
 * stateLock is taken. An optional Clock replaces the real millisecond counter, and wire speed adds
 * a per-byte delay in both directions.
 */
#include "SimulatedVoyager.h"

#include <chrono>
#include <limits>

namespace tarnwick::test
{
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

constexpr int kBankSelect = 0;
constexpr int kBankSelectFine = 32;
// The factory set's controller lists carry the release switch on 88 as well.
constexpr int kReleaseAlias = 88;
}

SimulatedVoyager::SimulatedVoyager (VirtualMidi& p, const juce::String& midiInDevice, const juce::String& midiOutDevice)
    : ports (p), inDevice (midiInDevice), outDevice (midiOutDevice),
      programs ((size_t) voy::kNumBanks)
{
    for (int b = 0; b < voy::kNumBanks; ++b)
        for (int n = 0; n < voy::kNumPrograms; ++n)
            programs[(size_t) b][(size_t) n] = makeProgram (b, n);
    // The panel starts as bank 0, program 0.
    current = programs[0][0];

    // The synth's MIDI IN is a device the computer writes to, so it is added as an output; its
    // MIDI OUT is added as an input.
    ports.addOutput (inDevice, inDevice);
    ports.addInput (outDevice, outDevice);
    ports.connectOutput (inDevice, [this] (const juce::MidiMessage& m) { hear (m); });
    // The thread starts last, once the programs and ports are in place.
    sayThread = std::thread ([this] { sayLoop(); });
}

SimulatedVoyager::~SimulatedVoyager()
{
    // Disconnecting first stops hear from queueing new replies while the thread shuts down.
    ports.disconnectOutput (inDevice);
    {
        // quitting is set under sayLock so sayLoop cannot miss it between checking its predicate
        // and waiting.
        const std::lock_guard l (sayLock);
        quitting = true;
    }
    sayChanged.notify_all();
    sayThread.join();
}

double SimulatedVoyager::now() const
{
    const auto* c = clock.load();
    // Without a clock, the real millisecond counter is used.
    return c != nullptr ? c->nowMs() : nowMs();
}

PanelDump SimulatedVoyager::makeProgram (int b, int n)
{
    PanelDump d {};
    // The name is the bank's letter and a three-digit program number: bank 1, program 4 gives
    // "B-005".
    voy::setName (d, juce::String::charToString ((juce::juce_wchar) ('A' + b)) + "-"
                         + juce::String (n + 1).paddedLeft ('0', 3));
    const auto& table = voy::controls();
    // The cutoff and resonance vary with bank and program, so programs can be told apart: bank 0,
    // program 2 gets cutoff 34 and resonance 256.
    voy::writeValue (d, table[(size_t) voy::indexOf ("cutoff")], (b * voy::kNumPrograms + n) * 17 % 16384);
    voy::writeValue (d, table[(size_t) voy::indexOf ("resonance")], n * 128);
    return d;
}

//==============================================================================
// clang-format off
void SimulatedVoyager::setChannel (int c)       { const std::lock_guard l (stateLock); channel = c & 15; }
void SimulatedVoyager::setDeviceId (int id)     { const std::lock_guard l (stateLock); deviceId = id & 127; }
void SimulatedVoyager::setSysExReceive (bool on){ const std::lock_guard l (stateLock); sysexReceive = on; }
void SimulatedVoyager::setListener (Listener* li) { const std::lock_guard l (stateLock); listener = li; }
void SimulatedVoyager::setMidiInCable (bool c)  { const std::lock_guard l (stateLock); inCable = c; }
void SimulatedVoyager::setMidiOutCable (bool c) { const std::lock_guard l (stateLock); outCable = c; }
void SimulatedVoyager::setAnswerDelayMs (double ms) { const std::lock_guard l (stateLock); answerDelayMs = ms; }
// The clock pointer is atomic, so sayLoop reads it without a lock.
void SimulatedVoyager::useClock (const Clock& c) { clock.store (&c); }
void SimulatedVoyager::setWireSpeed (bool on)   { const std::lock_guard l (stateLock); wireSpeed = on; }

PanelDump SimulatedVoyager::sound() const       { const std::lock_guard l (stateLock); return current; }
// clang-format on

void SimulatedVoyager::setSound (const PanelDump& d)
{
    const std::lock_guard l (stateLock);
    current = d;
    // The pedal state is updated before the listener is told, so both agree.
    pedalFollowsRelease();
    tellSound (now());
}

void SimulatedVoyager::setPowered (bool on)
{
    const std::lock_guard l (stateLock);
    // Only a change from on to off tells the listener an all-notes-off on the synth's channel.
    if (powered && ! on)
    {
        // a synth switched off falls silent, whatever it was playing
        const uint8_t allOff[3] = { (uint8_t) (0xB0 | channel), 123, 0 };
        tellPlayed (allOff, 3, now());
    }
    powered = on;
}

PanelDump SimulatedVoyager::program (int b, int n) const
{
    const std::lock_guard l (stateLock);
    // The bank is clamped and the program masked, so program 130 reads program 2.
    return programs[(size_t) juce::jlimit (0, voy::kNumBanks - 1, b)][(size_t) (n & 127)];
}

void SimulatedVoyager::setProgram (int b, int n, const PanelDump& d)
{
    const std::lock_guard l (stateLock);
    programs[(size_t) juce::jlimit (0, voy::kNumBanks - 1, b)][(size_t) (n & 127)] = d;
}

int SimulatedVoyager::value (int index) const
{
    const std::lock_guard l (stateLock);
    return voy::readValue (current, voy::controls()[(size_t) index]);
}

std::set<int> SimulatedVoyager::soundingNotes() const
{
    const std::lock_guard l (stateLock);
    return sounding;
}

std::set<std::pair<int, int>> SimulatedVoyager::downOnAnyChannel() const
{
    const std::lock_guard l (stateLock);
    return down;
}

void SimulatedVoyager::reconnectPorts()
{
    ports.addOutput (inDevice, inDevice);
    ports.addInput (outDevice, outDevice);
    ports.connectOutput (inDevice, [this] (const juce::MidiMessage& m) { hear (m); });
}

// clang-format off
int SimulatedVoyager::currentBank() const    { const std::lock_guard l (stateLock); return bank; }
int SimulatedVoyager::currentProgram() const { const std::lock_guard l (stateLock); return prog; }
// clang-format on

std::vector<SimulatedVoyager::Received> SimulatedVoyager::received() const
{
    const std::lock_guard l (stateLock);
    return log;
}

void SimulatedVoyager::clearReceived()
{
    const std::lock_guard l (stateLock);
    log.clear();
}

bool SimulatedVoyager::waitForReceived (size_t count, int timeoutMs) const
{
    std::unique_lock l (stateLock);
    // Returns true once at least count messages are logged, or false when timeoutMs passes first.
    return receivedChanged.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return log.size() >= count; });
}

int SimulatedVoyager::dumpsAnswered() const
{
    const std::lock_guard l (stateLock);
    return answered;
}

//==============================================================================
void SimulatedVoyager::turnKnob (int index, int v)
{
    const auto& c = voy::controls()[(size_t) index];
    int ch;
    {
        const std::lock_guard l (stateLock);
        voy::writeValue (current, c, v);
        ch = channel;
        pedalFollowsRelease();
        tellSound (now());
    }
    // The messages are sent after stateLock is released, because say takes sayLock.
    const auto status = (uint8_t) (0xB0 | ch);
    if (c.kind == voy::Kind::Knob)
    {
        // A knob sends its 14-bit value as coarse then fine: 1000 goes out as 7 and 104.
        say ({ status, (uint8_t) c.cc, (uint8_t) ((v >> 7) & 127) });
        say ({ status, (uint8_t) c.ccFine, (uint8_t) (v & 127) });
    }
    else if (c.cc >= 0)
    {
        // A switch sends one controller if it has one; a control without a controller only changes
        // the panel.
        say ({ status, (uint8_t) c.cc, (uint8_t) voy::ccData (c, v) });
    }
}

void SimulatedVoyager::pickPreset (int b, int n)
{
    int ch;
    {
        const std::lock_guard l (stateLock);
        bank = juce::jlimit (0, voy::kNumBanks - 1, b);
        prog = n & 127;
        current = programs[(size_t) bank][(size_t) prog];
        ch = channel;
        pedalFollowsRelease();
        tellSound (now());
    }
    for (const auto& m : voy::makeProgramSelect (ch, b, n))
        say ({ m.getRawData(), m.getRawData() + m.getRawDataSize() });
}

//==============================================================================
// link's sending thread (the sink of the output device)
void SimulatedVoyager::hear (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const auto size = message.getRawDataSize();
    if (size < 1)
        return;

    {
        const std::lock_guard l (stateLock);
        // While powered off or unplugged, incoming messages are not even logged.
        if (! powered || ! inCable)
            return;

        auto arrival = now();
        if (wireSpeed)
        {
            // Each message waits for the wire to be free, then takes kWireMsPerByte per byte, so
            // back-to-back messages arrive one after the other.
            arrival = juce::jmax (arrival, inWireFreeAt) + kWireMsPerByte * size;
            inWireFreeAt = arrival;
        }
        log.push_back ({ { data, data + size }, arrival });

        // A snapshot of the panel lets the listener be told only when the sound really changed.
        const PanelDump before = current;
        if (data[0] == 0xF0)
            applySysEx (data, size, arrival);
        else
            applyShortMessage (data, size);
        if (current != before)
        {
            pedalFollowsRelease();
            tellSound (arrival);
        }
        // Only channel messages on the synth's own channel reach tellPlayed, which filters them
        // further.
        if (data[0] < 0xF0 && (data[0] & 15) == channel)
            tellPlayed (data, size, arrival);
    }
    receivedChanged.notify_all();
}

// under stateLock
void SimulatedVoyager::applyShortMessage (const uint8_t* data, int size)
{
    if (data[0] >= 0xF0)
        return;
    // The down set tracks every channel, with note -1 standing for the sustain pedal; sounding
    // tracks only the synth's channel.
    const auto high = data[0] & 0xF0;
    const int ch = data[0] & 15;
    if (high == 0x90 && size >= 3 && data[2] > 0)
        down.insert ({ ch, data[1] & 127 });
    else if ((high == 0x80 || high == 0x90) && size >= 2)
        down.erase ({ ch, data[1] & 127 });
    else if (high == 0xB0 && size >= 3 && (data[1] == 120 || data[1] == 123))
        std::erase_if (down, [ch] (const auto& d) { return d.first == ch && d.second >= 0; });
    else if (high == 0xB0 && size >= 3 && data[1] == 64)
    {
        if (data[2] >= 64)
            down.insert ({ ch, -1 });
        else
            down.erase ({ ch, -1 });
    }

    // Everything below acts only on the synth's own channel.
    if (ch != channel)
        return;
    if (high == 0x90 && size >= 3 && data[2] > 0)
        sounding.insert (data[1] & 127);
    else if ((high == 0x80 || high == 0x90) && size >= 2)
        sounding.erase (data[1] & 127);
    else if (high == 0xB0 && size >= 3 && (data[1] == 120 || data[1] == 123))
        sounding.clear();
    else if (high == 0xB0 && size >= 3)
        applyController (data[1], data[2]);
    else if (high == 0xC0 && size >= 2 && bankMsb == 0 && bankLsb < voy::kNumBanks)
    {
        bank = bankLsb;
        prog = data[1] & 127;
        current = programs[(size_t) bank][(size_t) prog];
    }
}

// under stateLock
void SimulatedVoyager::applyController (int controller, int data)
{
    // clang-format off
    if (controller == kBankSelect)   { bankMsb = data; return; }
    if (controller == kBankSelectFine) { bankLsb = data; return; }
    // clang-format on

    const auto index = controlForCc (controller);
    if (index < 0)
        return;
    const auto& c = voy::controls()[(size_t) index];
    if (c.kind != voy::Kind::Knob)
    {
        voy::writeValue (current, c, voy::valueFromCc (c, data));
        return;
    }
    // Coarse starts a new value (fine part cleared), fine completes it.
    const auto old = voy::readValue (current, c);
    // A coarse 7 gives 896; a fine 104 then gives (896 & ~127) | 104 = 1000, matching what
    // turnKnob sends.
    const auto v = controller == c.cc ? (data << 7) : ((old & ~127) | data);
    voy::writeValue (current, c, v);
}

// under stateLock
void SimulatedVoyager::applySysEx (const uint8_t* data, int size, double arrivalMs)
{
    // SysEx is ignored unless receive is on and the header and device id match.
    if (! sysexReceive || size < 6 || data[1] != 0x04 || data[2] != 0x01 || data[3] != deviceId)
        return;

    if (size == voy::kDumpRequestSize && data[4] == 0x05 && data[5] == 0xF7)
    {
        ++answered;
        // The reply is queued to leave answerDelayMs after the request arrived.
        sayAt (voy::makePanelDump (current, deviceId), arrivalMs + answerDelayMs);
        return;
    }
    // Any other matching SysEx is handed to dumpFromReply to read into the panel.
    voy::dumpFromReply (data, (size_t) size, current);
}

// under stateLock. Controller 64 is the Release switch itself: on the synth's
// own channel the pedal is down exactly while the switch is on, however the
// switch moved (the panel, a dump, a program, controller 88).
void SimulatedVoyager::pedalFollowsRelease()
{
    // The pedal entry on the synth's channel mirrors the release switch.
    if (voy::readValue (current, voy::controls()[(size_t) voy::indexOf ("release")]) != 0)
        down.insert ({ channel, -1 });
    else
        down.erase ({ channel, -1 });
}

// under stateLock
void SimulatedVoyager::tellPlayed (const uint8_t* data, int size, double timeMs)
{
    const auto high = data[0] & 0xF0;
    const bool note = (high == 0x80 || high == 0x90) && size >= 3;
    const bool allOff = high == 0xB0 && size >= 3 && (data[1] == 120 || data[1] == 123);
    // The listener hears only three-byte notes and all-notes-off messages.
    if (listener != nullptr && (note || allOff))
        listener->synthPlayed (data, size, timeMs);
}

// under stateLock
void SimulatedVoyager::tellSound (double timeMs)
{
    if (listener != nullptr)
        listener->synthSoundChanged (current, timeMs);
}

int SimulatedVoyager::controlForCc (int controller) const
{
    const auto& table = voy::controls();
    // The first control whose coarse or fine controller matches wins, so 88 maps to release only
    // if no control uses it.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].cc == controller || table[i].ccFine == controller)
            return (int) i;
    return controller == kReleaseAlias ? voy::indexOf ("release") : -1;
}

//==============================================================================
// any thread, also under stateLock; takes sayLock, which is never held while
// stateLock is taken
void SimulatedVoyager::say (std::vector<uint8_t> bytes)
{
    sayAt (std::move (bytes), now());
}

void SimulatedVoyager::sayAt (std::vector<uint8_t> bytes, double startMs)
{
    {
        const std::lock_guard l (sayLock);
        // The queue is first in, first out: a message due later holds back any message queued
        // after it.
        sayQueue.push_back ({ startMs, std::move (bytes) });
    }
    sayChanged.notify_all();
}

// the synth's MIDI OUT: one message after the other, in order
void SimulatedVoyager::sayLoop()
{
    std::unique_lock l (sayLock);
    for (;;)
    {
        sayChanged.wait (l, [this] { return quitting || ! sayQueue.empty(); });
        if (quitting)
            return;

        // The front is copied and popped only after it is sent, so quietNow still sees it while it
        // waits.
        auto next = sayQueue.front();
        if (clock.load() != nullptr && next.dueMs > now())
        {
            // Another clock moves in steps of its own: look again every
            // millisecond, or when nudged after it moved.
            sayChanged.wait_for (l, std::chrono::milliseconds (1), [this] {
                return quitting || sayQueue.empty() || sayQueue.front().dueMs <= now();
            });
            continue;
        }
        bool fast, canSpeak;
        {
            // sayLock is released before stateLock is taken, keeping the lock order.
            l.unlock();
            const std::lock_guard s (stateLock);
            fast = ! wireSpeed;
            canSpeak = powered && outCable;
            if (! fast)
            {
                // The outgoing wire is paced the same way as the incoming one in hear.
                next.dueMs = juce::jmax (next.dueMs, outWireFreeAt) + kWireMsPerByte * (double) next.bytes.size();
                outWireFreeAt = next.dueMs;
            }
            l.lock();
        }
        // sending covers the window in which the message has been popped but not yet delivered.
        sending = true;
        // clang-format off
        if (sayChanged.wait_until (l, std::chrono::steady_clock::now()
                                          + std::chrono::microseconds ((int64_t) juce::jmax (0.0, (next.dueMs - now()) * 1000.0)),
                                   [this] { return quitting; }))
            return;
        // clang-format on
        sayQueue.pop_front();
        l.unlock();
        // Powered off or unplugged, the message is still consumed but never sent.
        if (canSpeak)
            ports.sendToInput (outDevice, juce::MidiMessage (next.bytes.data(), (int) next.bytes.size()));
        l.lock();
        sending = false;
        sayChanged.notify_all();
    }
}

// Called with sayLock held, from waitUntilQuiet's predicate.
bool SimulatedVoyager::quietNow()
{
    if (sending)
        return false;
    if (clock.load() == nullptr)
        return sayQueue.empty();
    // Messages leave in order: only the first can be due.
    return sayQueue.empty() || sayQueue.front().dueMs > now();
}

double SimulatedVoyager::nextAnswerMs()
{
    const std::lock_guard l (sayLock);
    // Infinity when nothing is queued, so the time can be compared directly.
    return sayQueue.empty() ? std::numeric_limits<double>::infinity() : sayQueue.front().dueMs;
}

void SimulatedVoyager::timeMoved()
{
    // the lock orders the nudge after a look that has just found nothing due
    {
        const std::lock_guard l (sayLock);
    }
    // Wakes sayLoop's one-millisecond wait early, so it checks the moved clock.
    sayChanged.notify_all();
}

bool SimulatedVoyager::waitUntilQuiet (int timeoutMs)
{
    {
        // Each stage may use the full timeoutMs, so the whole wait can last twice that.
        std::unique_lock l (sayLock);
        if (! sayChanged.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return quietNow(); }))
            return false;
    }
    // Quiet here only means nothing is due; the ports must still deliver what was sent.
    return ports.waitUntilDelivered (timeoutMs);
}
}

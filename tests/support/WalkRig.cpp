/*
 * Drives a VoyagerProcessor through host callbacks on a VoyagerSession. runBlock, prepare and
 * setNonRealtime play the audio side, while tick, runFor, settle, wait and sendQueued move time on
 * the message side. Each time call takes one of two paths: in simulated time it hands stepping to
 * the session (passTo, runDue, passToNext); otherwise it advances the host clock and polls the
 * real millisecond counter with timeouts. runBlock keeps in lastDueMs the latest due time of its
 * output, and real-time settle sleeps past it. The open flag, cleared by closeProcessor, turns
 * settle and the destructor to the synth alone, and every host call runs through guarded, which
 * collects what it throws in escaped.
 */
#include "WalkRig.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

#include <cmath>
#include <limits>
#include <thread>

namespace tarnwick::test
{
namespace
{
double realMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Polls every 200 µs rather than sleeping once, and returns at once when ms has already passed.
void sleepUntilReal (double ms)
{
    while (realMs() < ms)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}
}

HostHarness::Options WalkRig::options (bool simulatedTime)
{
    auto o = VoyagerSession::defaultOptions();
    o.simulatedTime = simulatedTime;
    return o;
}

WalkRig::WalkRig (bool simulatedTime) : session (options (simulatedTime)) {}

WalkRig::~WalkRig()
{
    // Runs only if closeProcessor has not run, so the processor is never destroyed twice, and a
    // throw while closing cannot leave the destructor.
    if (open)
        guarded ("closing", [this] { host().destroyProcessor(); });
    host().midi.disconnectOutput (thruOutId);
}

//==============================================================================
void WalkRig::runBlock (const juce::MidiBuffer& midi, int numSamples, bool bypassed, bool realtime)
{
    auto& h = host();
    // Keeps the clock from running ahead of the real counter, so the block's timed output is due
    // now for the link's thread.
    if (realtime && ! simulated())
        sleepUntilReal (h.clock.nowMs());
    h.syncClock();

    // Output may start as late as the note delay after the block. Example: clock 1000 ms, delay 20
    // ms, 480 samples at 48 kHz gives a due time of 1030 ms. lastDueMs only ever grows.
    const double t0 = h.clock.nowMs() + (double) proc().getSettings().noteDelayMs;
    lastDueMs = juce::jmax (lastDueMs, t0 + numSamples * 1000.0 / h.options.sampleRate);

    // The rig's buffer holds 8192 samples, so a longer call is cut to that, while lastDueMs and
    // the play head still move by the full numSamples.
    juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, juce::jmin (numSamples, audio.getNumSamples()));
    juce::MidiBuffer events (midi);
    guarded (bypassed ? "processBlockBypassed" : "processBlock", [&] {
        if (bypassed)
            proc().processBlockBypassed (block, events);
        else
            proc().processBlock (block, events);
    });
    if (simulated())
        ProcessorTestAccess::link (proc()).pump();   // what the block made due now leaves now

    auto& head = h.playHead;
    if (head.playing)
    {
        // At 120 bpm and 48 kHz, 480 samples move the head 480 × 120 / 2880000 = 0.02 quarter
        // notes. In a loop from 4 to 8, a head at 8.5 wraps to 4 + fmod (0.5, 4) = 4.5.
        head.ppq += numSamples * head.bpm / (60.0 * h.options.sampleRate);
        // a loop the host does not cut: the position wraps after the block that crossed its end
        if (head.looping && head.loopEnd > head.loopStart && head.ppq >= head.loopEnd)
            head.ppq = head.loopStart + std::fmod (head.ppq - head.loopEnd, head.loopEnd - head.loopStart);
    }
}

void WalkRig::prepare (double sampleRate, int maxBlock, bool withRelease)
{
    auto& h = host();
    if (withRelease)
        guarded ("releaseResources", [&] { proc().releaseResources(); });
    guarded ("prepareToPlay", [&] { proc().prepareToPlay (sampleRate, maxBlock); });
    // Updated after prepareToPlay, so later blocks and head movement use the new rate.
    h.options.sampleRate = sampleRate;
    h.options.blockSize = maxBlock;
}

void WalkRig::setNonRealtime (bool offline)
{
    guarded ("setNonRealtime", [&] { proc().setNonRealtime (offline); });
}

//==============================================================================
void WalkRig::tick (bool synthAnswers)
{
    auto& p = proc();
    if (simulated())
    {
        // the synth's answers come at their own time on the clock
        session.passTo (host().clock.nowMs() + 10.0);
        guarded ("timer", [&] { p.timerCallback(); });
        session.runDue();
        return;
    }
    // Real time: the clock moves first, and the sent count taken before the timer shows whether
    // this tick sent anything.
    host().clock.advance (10.0);
    const int sentBefore = p.getLink().sentCount.load();
    guarded ("timer", [&] { p.timerCallback(); });
    // Returns without waiting when nothing is queued, nothing was sent this tick and no update is
    // pending.
    if (p.getLink().queuedCount.load() == 0 && p.getLink().sentCount.load() == sentBefore && ! p.getLink().isUpdatePending())
        return;
    if (synthAnswers)
        settle();
    else
        pumpUntil ([&] { return p.getLink().queuedCount.load() == 0; }, 5000);
}

void WalkRig::runFor (double ms, bool synthAnswers)
{
    // Ticks round up: 25 ms gives three ticks (at 0, 10 and 20), and the 1e-9 margin keeps 30 ms
    // at exactly three.
    for (double done = 0; done + 1e-9 < ms; done += 10.0)
        tick (synthAnswers);
}

void WalkRig::settle()
{
    if (simulated())
    {
        if (open)
            session.settle();
        else
            settleSynth();
        return;
    }
    // timed entries leave when the real counter reaches their due time
    sleepUntilReal (lastDueMs + 2.0);
    if (open)
    {
        auto& link = proc().getLink();
        pumpUntil ([&] { return link.queuedCount.load() == 0; }, 5000);
        synth().waitUntilQuiet (5000);
        pumpUntil ([&] { return ! link.isUpdatePending(); }, 5000);
    }
    else
    {
        synth().waitUntilQuiet (5000);
    }
}

void WalkRig::wait (double ms)
{
    if (simulated())
        session.passTo (host().clock.nowMs() + ms);
    else
        host().clock.advance (ms);   // the next block waits for the real counter
}

void WalkRig::sendQueued()
{
    auto& link = proc().getLink();
    if (! simulated())
    {
        pumpUntil ([&] { return link.queuedCount.load() == 0; }, 2000);
        return;
    }
    session.runDue();
    // Steps to each next moment until the queue is empty or nothing waits; the 10000 cap bounds
    // the loop.
    for (int k = 0; k < 10000 && link.queuedCount.load() > 0 && session.passToNext(); ++k) {}
}

void WalkRig::closeProcessor()
{
    if (! open)
        return;
    guarded ("closing", [this] { host().destroyProcessor(); });
    open = false;
    if (simulated())
        settleSynth();
    else
        synth().waitUntilQuiet (5000);
}

// Only the synth is left: its answers go out at their time, to no one.
void WalkRig::settleSynth()
{
    auto& clock = host().clock;
    // Moves the clock to each pending answer in turn until none is left, never moving it back
    // (jmax).
    for (double next = synth().nextAnswerMs(); next != std::numeric_limits<double>::infinity();
         next = synth().nextAnswerMs())
    {
        clock.set (juce::jmax (next, clock.nowMs()));
        synth().timeMoved();
        synth().waitUntilQuiet (5000);
    }
    synth().waitUntilQuiet (5000);
}

//==============================================================================
void WalkRig::removeOutput()
{
    host().midi.removeOutput (HostHarness::outId);
    outputPresent = false;
}

void WalkRig::removeInput()
{
    host().midi.removeInput (HostHarness::inId);
    inputPresent = false;
}

void WalkRig::restorePorts()
{
    host().midi.addOutput (HostHarness::outId, HostHarness::outName);
    host().midi.addInput (HostHarness::inId, HostHarness::inName);
    // Devices come back as new ones, so the synth is cabled to them again.
    synth().reconnectPorts();
    outputPresent = inputPresent = true;
}

void WalkRig::addLoopBack()
{
    auto& midi = host().midi;
    midi.addOutput (thruOutId, "Midi Through Port-0");
    midi.addInput (thruInId, "Midi Through Port-0");
    // Each message sent on the loop-back output is handed straight to the loop-back input.
    midi.connectOutput (thruOutId, [&midi] (const juce::MidiMessage& m) { midi.sendToInput (thruInId, m); });
}

//==============================================================================
void WalkRig::guarded (const char* what, const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        // The failure is recorded with the callback's name, so a run can go on and report every
        // escape at the end.
        escaped.push_back (std::string (what) + " threw " + e.what());
    }
    catch (...)
    {
        escaped.push_back (std::string (what) + " threw");
    }
}
}

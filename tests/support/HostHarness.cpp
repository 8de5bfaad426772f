/*
 * Drives a VoyagerProcessor as a host would: a fake play head, a listener that records parameter
 * events with clock times, and a virtual MIDI pair whose output is recorded on the wire. The
 * constructor writes the port settings before building the processor, stops its timer and prepares
 * it to play. runBlock clears and processes one audio block, records its base time and start
 * sample, and advances the play head. advance and tickAtRealTime run the processor's timer
 * callback against simulated or real time. fromSynth and waitForWire pump messages until the link
 * or the wire has taken in new MIDI.
 */
#include "HostHarness.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

#include <algorithm>
#include <thread>

namespace tarnwick::test
{
juce::Optional<juce::AudioPlayHead::PositionInfo> FakePlayHead::getPosition() const
{
    // audio thread
    if (! hasPosition)
        return {};
    PositionInfo info;
    info.setBpm (bpm);
    info.setIsPlaying (playing);
    if (hasPpq)
        info.setPpqPosition (ppq);
    info.setIsLooping (looping);
    if (looping)
        info.setLoopPoints (juce::AudioPlayHead::LoopPoints { loopStart, loopEnd });
    return info;
}

//==============================================================================
int HostListener::count (Event::Kind kind, int index) const
{
    // A negative index counts events of that kind for every parameter.
    return (int) std::count_if (events.begin(), events.end(),
                                [&] (const Event& e) { return e.kind == kind && (index < 0 || e.index == index); });
}

void HostListener::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    // Only value changes reported on the message thread are recorded; gesture begins and ends are
    // recorded from any thread.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        events.push_back ({ Event::Change, index, clock.nowMs(), value });
}

void HostListener::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    events.push_back ({ Event::Begin, index, clock.nowMs(), 0.0f });
}

void HostListener::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    events.push_back ({ Event::End, index, clock.nowMs(), 0.0f });
}

//==============================================================================
HostHarness::HostHarness() : HostHarness (Options {}) {}

HostHarness::HostHarness (Options o)
    : clock (juce::Time::getMillisecondCounterHiRes(), o.simulatedTime), options (o)
{
    midi.addOutput (outId, outName);
    midi.addInput (inId, inName);
    midi.connectOutput (outId, [this] (const juce::MidiMessage& m) {
        wire.record (m);
        if (onSynthReceives)
            onSynthReceives (m);
    });

    // Saved before the processor is made; with openPorts false, the port ids and names are stored
    // as empty strings.
    writeSettings();
    processor = std::make_unique<VoyagerProcessor> (clock, midi);
    processor->stopTimer();   // the harness runs the timer in simulated time
    if (options.skipStartup)
        processor->started = true;

    host = std::make_unique<HostListener> (clock);
    processor->addListener (host.get());
    processor->setPlayHead (&playHead);
    processor->setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
    processor->prepareToPlay (options.sampleRate, options.blockSize);
    audio.setSize (2, options.blockSize);
}

HostHarness::~HostHarness()
{
    destroyProcessor();
    midi.disconnectOutput (outId);
}

void HostHarness::destroyProcessor()
{
    // The host listener stays attached: destruction closes open gestures.
    processor.reset();
}

void HostHarness::writeSettings()
{
    auto props = openProps();
    if (props == nullptr)
        return;
    props->setValue ("outPort", options.openPorts ? outId : "");
    props->setValue ("outName", options.openPorts ? outName : "");
    props->setValue ("inPort", options.openPorts ? inId : "");
    props->setValue ("inName", options.openPorts ? inName : "");
    props->setValue ("linkCheck", options.linkCheck);
    props->saveIfNeeded();
}

//==============================================================================
double HostHarness::runBlock (const juce::MidiBuffer& hostMidi, int numSamples)
{
    // numSamples ≤ 0 means a block of the configured size. The audio buffer only grows, and each
    // block uses its first n samples.
    const int n = numSamples > 0 ? numSamples : options.blockSize;
    if (audio.getNumSamples() < n)
        audio.setSize (2, n);

    if (! holdClock)
        syncClock();   // timed output must be due in real time for the link's thread

    // Wraps the harness's channel pointers without copying, n samples long.
    juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, n);
    block.clear();   // a silent return unless the test plays one
    if (fillInput)
        fillInput (block);
    // The host's MIDI is copied, so the processor changes only its own buffer.
    juce::MidiBuffer midiCopy (hostMidi);
    if (bypassed)
        processor->processBlockBypassed (block, midiCopy);
    else
        processor->processBlock (block, midiCopy);
    if (clock.isStepped())
        ProcessorTestAccess::link (*processor).pump();   // what the block made due now leaves now

    // The processor's base time for this block, kept with the sample count at the block's start so
    // tests can relate output times to sample positions.
    const double t0 = processor->lastBlockBase();
    blockBaseTimes.push_back (t0);
    blockStartSamples.push_back (samplesRun);

    samplesRun += n;
    if (playHead.playing)
    {
        // Advances by n·bpm/(60·rate) quarter notes: 512 samples at 120 bpm and 48 kHz give
        // 61440/2880000 ≈ 0.0213.
        playHead.ppq += n * playHead.bpm / (60.0 * options.sampleRate);
        // Wraps past loopEnd by the overshoot: a loop from 4 to 8 at ppq 8.02 goes to 4.02. A loop
        // whose end is not after its start never wraps.
        if (playHead.looping && playHead.loopEnd > playHead.loopStart && playHead.ppq >= playHead.loopEnd)
            playHead.ppq = playHead.loopStart + (playHead.ppq - playHead.loopEnd);
    }
    return t0;
}

void HostHarness::runBlocks (int count, bool paced)
{
    // Paced block k starts at start + k·blockMs; 512 samples at 48 kHz give about 10.67 ms each,
    // and the wait sleeps in 200 µs steps.
    const double blockMs = options.blockSize * 1000.0 / options.sampleRate;
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (int k = 0; k < count; ++k)
    {
        if (paced)
        {
            const double slot = start + k * blockMs;
            while (juce::Time::getMillisecondCounterHiRes() < slot)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        runBlock();
    }
}

void HostHarness::automate (int index, float normalised)
{
    // index must be a valid index into params.
    processor->params[(size_t) index]->setValue (normalised);
}

//==============================================================================
void HostHarness::advance (double ms)
{
    // Steps of at most 10 ms, each followed by one timer callback: 25 ms gives steps of 10, 10 and
    // 5. The 1e-9 keeps rounding error from adding an empty step.
    for (double done = 0; done + 1e-9 < ms; done += 10.0)
    {
        clock.advance (juce::jmin (10.0, ms - done));
        processor->timerCallback();
    }
    pumpMessages (1);
}

void HostHarness::syncClock()
{
    // A stepped clock is left alone; otherwise the clock only moves forward to real time, never
    // back.
    if (clock.isStepped())
        return;
    const double real = juce::Time::getMillisecondCounterHiRes();
    if (clock.nowMs() < real)
        clock.set (real);
}

void HostHarness::tickAtRealTime()
{
    syncClock();
    processor->timerCallback();
    pumpMessages (1);
}

void HostHarness::fromSynth (const juce::MidiMessage& message)
{
    // Waits up to 2 s for delivery, then up to 2 s for the link's received count to pass its value
    // from before sending.
    const int before = processor->getLink().receivedCount.load();
    midi.sendToInput (inId, message);
    midi.waitUntilDelivered (2000);
    // the link hands it to the message thread through its async update
    pumpUntil ([&] { return processor->getLink().receivedCount.load() > before; }, 2000);
    pumpMessages (2);
}

bool HostHarness::waitForWire (size_t count, int timeoutMs)
{
    return pumpUntil ([&] { return wire.size() >= count; }, timeoutMs);
}

void HostHarness::settle (int ms)
{
    pumpMessages (ms);
}

//==============================================================================
std::vector<std::vector<uint8_t>> controllersOf (const std::vector<MidiRecorder::Entry>& entries)
{
    std::vector<std::vector<uint8_t>> out;
    // Keeps three-byte messages with status 0xB0 to 0xBF, the control changes on any channel.
    for (const auto& e : entries)
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0xB0)
            out.push_back (e.bytes);
    return out;
}

std::vector<std::vector<uint8_t>> sysExOf (const std::vector<MidiRecorder::Entry>& entries)
{
    std::vector<std::vector<uint8_t>> out;
    // Keeps each message whose first byte is 0xF0, the start of a system exclusive message.
    for (const auto& e : entries)
        if (! e.bytes.empty() && e.bytes[0] == 0xF0)
            out.push_back (e.bytes);
    return out;
}
}

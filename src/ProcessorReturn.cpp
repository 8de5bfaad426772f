// The synth's audio return and MEASURE: the processor's thin side of
// AudioReturn and RoundTripMeasure. Message thread unless marked.

#include "PluginProcessor.h"

namespace
{
// The settings file keeps one figure per output port under this prefix.
const juce::String roundTripKeyPrefix ("roundTripMs.");
constexpr double maxRoundTripMs = 1000.0;
}

double VoyagerProcessor::rememberedRoundTrip (const juce::PropertySet& props, const juce::String& outPort)
{
    if (outPort.isEmpty())
        return 0.0;
    const double ms = props.getDoubleValue (roundTripKeyPrefix + outPort, 0.0);
    return std::isfinite (ms) ? juce::jlimit (0.0, maxRoundTripMs, ms) : 0.0;
}

void VoyagerProcessor::reportLatency()
{
    setLatencySamples (juce::roundToInt (roundTripFigure * sampleRate / 1000.0));
}

void VoyagerProcessor::setRoundTrip (double ms)
{
    roundTripFigure = std::isfinite (ms) ? juce::jlimit (0.0, maxRoundTripMs, ms) : 0.0;
    reportLatency();
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

bool VoyagerProcessor::startMeasure()
{
    if (roundTrip.isRunning())
        return false;
    if (! hasOutput())
    {
        roundTrip.fail (RoundTripMeasure::Outcome::noOutput);
        setStatus (RoundTripMeasure::describe (roundTrip.result()), 8000);
        return false;
    }
    if (getTotalNumInputChannels() == 0)
    {
        roundTrip.fail (RoundTripMeasure::Outcome::noInput);
        setStatus (RoundTripMeasure::describe (roundTrip.result()), 8000);
        return false;
    }
    // The test sound is a whole sound: it waits for what the gate holds it
    // for (a bank scan, FIND VOYAGER, an offline render).
    if (! gate.passes (SynthGate::Kind::wholeSound))
    {
        showStatus (Msg::measureWaits);
        return false;
    }

    syncDumpFromParams();
    gate.sendSound (voy::makePanelDump (RoundTripMeasure::testSound (dump), settings.deviceId));
    roundTrip.start (now(), sampleRate);
    audioReturn.clearClip();
    showStatus (Msg::measuring);
    return true;
}

void VoyagerProcessor::cancelMeasure()
{
    if (! roundTrip.cancel())
        return;
    audioReturn.stopCapture();
    endMeasure();
    showStatus (Msg::measureCancelled);
}

void VoyagerProcessor::endMeasure()
{
    // The screen's sound, whole: the test sound changed more than knobs.
    // Held (an offline render, a bank scan), it is owed and goes out once
    // nothing holds the synth (the scan's end sends it itself). A read put off
    // meanwhile goes out only after it: the synth then has the user's sound.
    const bool sent = sendPanelDump();
    if (! sent)
        gate.held (SynthGate::Kind::wholeSound);
    if (roundTrip.takePutOffRead() && sent)
        readFromVoyager();
}

void VoyagerProcessor::returnStep (double t)
{
    if (audioReturn.takeOfflineReturn())
        showStatus (Msg::offlineReturn);

    if (! roundTrip.poll (t, audioReturn))
        return;
    endMeasure();
    const auto& result = roundTrip.result();
    if (result.outcome == RoundTripMeasure::Outcome::measured)
    {
        setRoundTrip (result.roundTripMs);
        if (settings.outPort.isNotEmpty())
            if (auto props = openProps())
            {
                props->setValue (roundTripKeyPrefix + settings.outPort, result.roundTripMs);
                props->saveIfNeeded();
            }
    }
    setStatus (RoundTripMeasure::describe (result), 12000);
}

void VoyagerProcessor::playTestNotes (int numSamples, double t0)
{
    // audio thread: no locks, no allocation
    const auto ch = (uint8_t) juce::jlimit (0, 15, settings.channel.load());
    const double msPerSample = 1000.0 / sampleRate;
    MidiLink::TimedWriter fifo (link);
    roundTrip.playNotes (audioReturn.blockStart(), numSamples, [&] (int offset, uint8_t type, uint8_t note, uint8_t velocity) {
        const uint8_t bytes[3] = { (uint8_t) (type | ch), note, velocity };
        fifo.bytes (bytes, 3, t0 + offset * msPerSample);
    });
}

void VoyagerProcessor::interruptMeasure (RoundTripMeasure::Outcome why, double time)
{
    // audio thread: no locks, no allocation
    roundTrip.interrupt (why, [&] (uint8_t type, uint8_t note, uint8_t velocity) {
        const uint8_t bytes[3] = { (uint8_t) (type | juce::jlimit (0, 15, settings.channel.load())), note, velocity };
        MidiLink::TimedWriter (link).bytes (bytes, 3, time);
    });
}

// How long project state and the settings file take to read: the XML the
// host hands back on every project load (and undo in some hosts), and the
// settings file every new instance reads. The readers check the text
// (isReadableXml) before JUCE's XML parser sees it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "PrivateHome.h"
#include "PluginProcessor.h"
#include "VirtualMidi.h"

namespace
{
// A project state with every value set, as a host stores it.
juce::MemoryBlock projectState()
{
    ManualClock clock;
    tarnwick::test::VirtualMidi midi;
    VoyagerProcessor p (clock, midi);
    p.stopTimer();
    for (int i = 0; i < VoyagerProcessor::numControls; ++i)
        p.setParamQ (i, 1, false);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

void readProjectState (benchmark::State& state)
{
    const auto data = projectState();
    for (auto _ : state)
        benchmark::DoNotOptimize (xmlFromState (data.getData(), (int) data.getSize()));
    state.counters["bytes"] = (double) data.getSize();
}

void checkProjectStateText (benchmark::State& state)
{
    const auto data = projectState();
    const auto* text = static_cast<const char*> (data.getData()) + 8;
    for (auto _ : state)
        benchmark::DoNotOptimize (isReadableXml (text, data.getSize() - 9));
}

void restoreProjectState (benchmark::State& state)
{
    const auto data = projectState();
    ManualClock clock;
    tarnwick::test::VirtualMidi midi;
    VoyagerProcessor p (clock, midi);
    p.stopTimer();
    for (auto _ : state)
        p.setStateInformation (data.getData(), (int) data.getSize());
}

void readSettingsFile (benchmark::State& state)
{
    const auto text = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n")
                    + "  <VALUE name=\"outPort\" val=\"out-1\"/>\n  <VALUE name=\"inPort\" val=\"in-1\"/>\n"
                    + "  <VALUE name=\"outName\" val=\"Interface Out\"/>\n  <VALUE name=\"inName\" val=\"Interface In\"/>\n"
                    + "  <VALUE name=\"autoSend\" val=\"1\"/>\n  <VALUE name=\"linkCheck\" val=\"1\"/>\n"
                    + "  <VALUE name=\"channel\" val=\"3\"/>\n  <VALUE name=\"deviceId\" val=\"0\"/>\n"
                    + "  <VALUE name=\"recordHardware\" val=\"1\"/>\n  <VALUE name=\"followPC\" val=\"1\"/>\n"
                    + "  <VALUE name=\"autoSendEdits\" val=\"1\"/>\n  <VALUE name=\"noteDelayMs\" val=\"0.0\"/>\n"
                    + "  <VALUE name=\"uiWidth\" val=\"1500\"/>\n</PROPERTIES>\n";
    for (auto _ : state)
    {
        const bool ok = isReadableXml (text.toRawUTF8(), text.getNumBytesAsUTF8());
        benchmark::DoNotOptimize (ok ? juce::parseXML (text) : nullptr);
    }
}
}

BENCHMARK (readProjectState)->Unit (benchmark::kMicrosecond);
BENCHMARK (checkProjectStateText)->Unit (benchmark::kMicrosecond);
BENCHMARK (restoreProjectState)->Unit (benchmark::kMicrosecond);
BENCHMARK (readSettingsFile)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv);
}

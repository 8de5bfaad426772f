// The settings file as a user's editor could leave it: arbitrary text parsed
// as the file is, then read into the processor's settings. Every value must
// come out inside its range, whatever the text said.

#include "FuzzSupport.h"

#include <cmath>

using namespace tarnwick::fuzz;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // what the processor does before JUCE reads the file: text that fails
    // isReadableXml is set aside and the defaults apply
    juce::PropertySet props;
    if (isReadableXml (data, size))
        if (auto xml = juce::parseXML (textOf (data, size)))
            props.restoreFromXml (*xml);

    const auto s = VoyagerProcessor::readSettings (props);
    FUZZ_CHECK (s.channel >= 0 && s.channel <= 15);
    FUZZ_CHECK (s.deviceId >= 0 && s.deviceId <= 127);
    FUZZ_CHECK (std::isfinite (s.noteDelayMs));
    FUZZ_CHECK (s.noteDelayMs >= -50.0f && s.noteDelayMs <= 100.0f);
    return 0;
}

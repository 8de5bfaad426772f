// Project data as a host hands it back: arbitrary bytes into
// setStateInformation. Whatever is restored (or refused), the state the
// processor then saves must restore to itself exactly.

#include "FuzzSupport.h"

using namespace tarnwick::fuzz;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& rig = Rig::get();
    auto& p = *rig.processor;

    p.setStateInformation (data, (int) size);

    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    p.setStateInformation (first.getData(), (int) first.getSize());
    p.getStateInformation (second);
    FUZZ_CHECK (first == second);

    rig.pump();
    return 0;
}

#pragma once
// MEASURE against the simulated interface, without a processor: audio blocks
// of a size, the returned audio rendered into them, the test notes the
// measurement plays sent into the simulation at their stream positions, and
// the message thread's poll every 10 ms of stream time. Shared by the tests
// and the accuracy benchmark.

#include <functional>
#include <vector>

#include "AudioReturn.h"
#include "RoundTrip.h"
#include "SimulatedAudio.h"

namespace tarnwick::test
{
struct MeasureRun
{
    RoundTripMeasure::Result result;
    double truthMs = 0;   // the median of the round trips the simulation gave the notes
    int blocks = 0;
};

struct MeasureCase
{
    SimulatedInterface::Config interface;
    int blockSize = 256;
    // Added to every returned block after the interface's own audio (another
    // source on the input, say); stream position of the block's first sample.
    std::function<void (float*, int, int64_t)> extra;
    bool blocksStop = false;   // the host stops calling after the test sound
};

MeasureRun runSimulatedMeasure (const MeasureCase& c, const RoundTripMeasure::Plan& plan);
MeasureRun runSimulatedMeasure (const MeasureCase& c);   // the usual plan
}

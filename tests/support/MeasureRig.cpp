/*
 * Runs a RoundTripMeasure against a SimulatedInterface block by block on a stream clock, with no
 * processor, and compares its result with the delays the simulation actually applied. Each loop
 * step polls the measurement when 10 ms of stream time have come due, renders the interface's
 * audio into a stereo block, passes it through AudioReturn, and sends the notes the measurement
 * schedules in that block back into the simulation at their stream positions.
 */
#include "MeasureRig.h"

#include "OnsetFinder.h"
#include "SimulatedVoyager.h"

namespace tarnwick::test
{
MeasureRun runSimulatedMeasure (const MeasureCase& c)
{
    return runSimulatedMeasure (c, RoundTripMeasure::Plan());
}

MeasureRun runSimulatedMeasure (const MeasureCase& c, const RoundTripMeasure::Plan& plan)
{
    SimulatedInterface sim (c.interface);
    const PanelDump user = SimulatedVoyager::makeProgram (1, 5);
    sim.setSound (RoundTripMeasure::testSound (user));

    AudioReturn ret;
    RoundTripMeasure measure;
    const double rate = c.interface.sampleRate;
    juce::AudioBuffer<float> buffer (2, c.blockSize);
    std::vector<float> mono ((size_t) c.blockSize);

    // nextPoll moves in exact 10 ms steps, independent of block length: 256 samples at 48 kHz is
    // 5.33 ms, so a poll comes every second or third block.
    double streamMs = 0, nextPoll = 0;
    measure.start (0.0, rate, plan);
    MeasureRun run;
    // 60 s of stream time bounds a measurement that never finishes.
    const double limitMs = 60000.0;
    while (measure.isRunning() && streamMs < limitMs)
    {
        if (streamMs >= nextPoll)
        {
            measure.poll (streamMs, ret);
            nextPoll += 10.0;
        }
        // With blocksStop nothing is rendered or counted while the test sound plays, yet stream
        // time still moves on.
        const bool stopped = c.blocksStop && measure.state() == RoundTripMeasure::State::playing;
        if (! stopped)
        {
            const int64_t start = sim.position();
            sim.render (mono.data(), c.blockSize);
            if (c.extra)
                c.extra (mono.data(), c.blockSize, start);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, mono.data(), c.blockSize);
            ret.process (buffer, 2, 2, false);
            measure.playNotes (ret.blockStart(), c.blockSize, [&] (int offset, uint8_t type, uint8_t note, uint8_t vel) {
                const uint8_t bytes[3] = { type, note, vel };
                sim.midi (ret.blockStart() + offset, bytes, 3);
            });
            ++run.blocks;
        }
        streamMs += c.blockSize * 1000.0 / rate;
    }
    run.result = measure.result();
    std::vector<double> truths;
    // The delays are in samples: 480 at 48000 Hz gives 10 ms.
    for (const double d : sim.noteDelays())
        truths.push_back (d * 1000.0 / rate);
    run.truthMs = onset::median (truths);
    return run;
}
}

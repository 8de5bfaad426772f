// The Voyager's audio coming back on Tarnwick's track: passed to the output,
// metered, silent offline; and MEASURE as a musician uses it, from the click
// to the latency the host is told, through cancels, project saves and new
// instances.

#include <gtest/gtest.h>

#include <cmath>

#include "HostHarness.h"
#include "ProcessorTestAccess.h"
#include "RoundTrip.h"
#include "SimulatedAudio.h"
#include "SimulatedVoyager.h"
#include "TestSupport.h"

using namespace tarnwick::test;
using Outcome = RoundTripMeasure::Outcome;
using State = RoundTripMeasure::State;

namespace
{
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// The harness's host with the simulated interface on Tarnwick's input: the
// measurement's test notes reach the simulation at their stream positions.
struct ReturnRig
{
    explicit ReturnRig (SimulatedInterface::Config config = { 48000.0, 9.5, 0.2, -60.0, 0.0, 3 })
        : sim (config)
    {
        h.holdClock = true;
        sim.setSound (RoundTripMeasure::testSound (h.proc().getDump()));
        h.fillInput = [this] (juce::AudioBuffer<float>& block) {
            feedNotes();
            sim.render (block.getWritePointer (0), block.getNumSamples());
            block.copyFrom (1, 0, block, 0, 0, block.getNumSamples());
        };
    }

    void feedNotes()
    {
        const auto& m = h.proc().roundTripMeasure();
        const auto ons = m.testNotePositions();
        const auto length = (int64_t) (m.currentPlan().lengthMs * 48.0);
        for (; fed < ons.size(); ++fed)
        {
            const uint8_t on[3] = { 0x90, (uint8_t) m.testNote(), 80 };
            const uint8_t off[3] = { 0x80, (uint8_t) m.testNote(), 0 };
            sim.midi (ons[fed], on, 3);
            sim.midi (ons[fed] + length, off, 3);
        }
    }

    // Blocks of 10 ms and the timer between them, until the measurement ends.
    void runUntilDone (int maxBlocks = 1000)
    {
        for (int b = 0; b < maxBlocks && h.proc().roundTripMeasure().isRunning(); ++b)
            step();
    }
    void step()
    {
        h.runBlock();
        h.advance (10.0);
    }

    double truthMs() const
    {
        std::vector<double> ms;
        for (const double d : sim.noteDelays())
            ms.push_back (d / 48.0);
        std::sort (ms.begin(), ms.end());
        return ms.empty() ? 0.0 : 0.5 * (ms[(ms.size() - 1) / 2] + ms[ms.size() / 2]);
    }

    std::vector<std::vector<uint8_t>> notesOnWire() const
    {
        std::vector<std::vector<uint8_t>> notes;
        for (const auto& e : h.wireEntries())
            if (e.bytes.size() == 3 && ((e.bytes[0] & 0xF0) == 0x90 || (e.bytes[0] & 0xF0) == 0x80))
                notes.push_back (e.bytes);
        return notes;
    }

    HostHarness h;
    SimulatedInterface sim;
    size_t fed = 0;
};

void forgetRememberedRoundTrips()
{
    if (auto props = openProps())
    {
        for (const auto& key : props->getAllProperties().getAllKeys())
            if (key.startsWith ("roundTripMs."))
                props->removeValue (key);
        props->saveIfNeeded();
    }
}
}

//==============================================================================
// Bypassed too: an instrument bypassed in the host does not silence the
// synth behind it.
TEST (AudioReturn, PassesTheReturnToTheOutputInEveryLayoutPlayingOrBypassed)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        Set in, out;
        float left, right;   // expected output of a return of 0.25 left, -0.5 right
    };
    // clang-format off
    const Case cases[] = {
        { "stereo return",            Set::stereo(),   Set::stereo(), 0.25f, -0.5f },
        { "mono return on both sides", Set::mono(),    Set::stereo(), 0.25f, 0.25f },
        { "stereo return, mono track", Set::stereo(),  Set::mono(),   -0.125f, 0.0f },
        { "no input: silence",         Set::disabled(), Set::stereo(), 0.0f, 0.0f },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        for (const bool bypassed : { false, true })
        {
            SCOPED_TRACE (bypassed ? "bypassed" : "playing");
            HostHarness h;
            auto& p = h.proc();
            ASSERT_TRUE (p.setBusesLayout (layoutOf (c.in, c.out))) << c.what;
            p.prepareToPlay (48000.0, 480);
            h.fillInput = [] (juce::AudioBuffer<float>& b) {
                juce::FloatVectorOperations::fill (b.getWritePointer (0), 0.25f, b.getNumSamples());
                juce::FloatVectorOperations::fill (b.getWritePointer (1), -0.5f, b.getNumSamples());
            };
            h.bypassed = bypassed;
            h.runBlock();
            const auto& out = h.output();
            EXPECT_FLOAT_EQ (out.getSample (0, 100), c.left) << c.what;
            if (c.out == Set::stereo())
                EXPECT_FLOAT_EQ (out.getSample (1, 479), c.right) << c.what;
        }
    }

    // an input layout the return cannot be
    HostHarness h;
    EXPECT_FALSE (h.proc().setBusesLayout (layoutOf (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::stereo())));
}

TEST (AudioReturn, MetersTheReturnAndLightsTheClipLamp)
{
    AudioReturn ret;
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    b.setSample (1, 10, -0.5f);
    ret.process (b, 2, 2, false);
    EXPECT_FLOAT_EQ (ret.takePeak(), 0.5f);
    EXPECT_FLOAT_EQ (ret.takePeak(), 0.0f);   // taken
    EXPECT_FALSE (ret.clipped());

    b.setSample (0, 3, 1.0f);
    ret.process (b, 2, 2, false);
    b.clear();
    ret.process (b, 2, 2, false);
    EXPECT_TRUE (ret.clipped());   // latched until cleared
    ret.clearClip();
    EXPECT_FALSE (ret.clipped());
}

TEST (AudioReturn, CapturesFromTheBlockAfterTheRequestAndDropsAnEarlierCapture)
{
    AudioReturn ret;
    juce::AudioBuffer<float> b (2, 100);
    auto block = [&] (float v) {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), v, 100);
        ret.process (b, 2, 2, false);
    };
    std::vector<float> got;
    block (1.0f);
    ret.startCapture();
    ret.drain (got);
    EXPECT_TRUE (got.empty());
    EXPECT_EQ (ret.captureStart(), -1);
    block (0.2f);
    block (0.3f);
    ret.startCapture();   // again before draining: the first capture's samples go
    block (0.4f);
    ret.drain (got);
    EXPECT_EQ (ret.captureStart(), 300);
    ASSERT_EQ (got.size(), 100u);
    EXPECT_FLOAT_EQ (got.front(), 0.4f);
    ret.stopCapture();
    block (0.5f);
    ret.drain (got);
    EXPECT_EQ (got.size(), 100u);
    EXPECT_FALSE (ret.captureOverflowed());
}

TEST (AudioReturn, OfflineRenderingIsSilentAndTheStatusSaysToBounceInRealTime)
{
    HostHarness h;
    auto& p = h.proc();
    h.fillInput = [] (juce::AudioBuffer<float>& b) { b.setSample (0, 5, 0.7f); };
    p.setNonRealtime (true);
    h.runBlock();
    EXPECT_EQ (h.output().getMagnitude (0, 480), 0.0f);
    h.tick();
    EXPECT_TRUE (p.status.contains ("bounce in real time")) << p.status;

    p.setNonRealtime (false);
    h.runBlock();
    EXPECT_FLOAT_EQ (h.output().getSample (0, 5), 0.7f);
}

// A musician measures, then bypasses the instrument while the synth plays on
// (its own sequencer, a held key): the return keeps sounding and metering,
// sample for sample where it was, and the host keeps the same latency, so its
// compensation does not move the audio when bypass goes on or off. Offline,
// bypassed or not, it is silent.
TEST (AudioReturn, BypassKeepsTheReturnPlayingUndelayedWithTheSameLatency)
{
    ReturnRig rig;
    auto& p = rig.h.proc();
    ASSERT_TRUE (p.startMeasure());
    rig.runUntilDone();
    ASSERT_EQ (p.roundTripMeasure().state(), State::done) << p.status;
    const int latency = p.getLatencySamples();
    ASSERT_GT (latency, 0);

    // a click at sample 100 of every block, and a quieter one on the right at 300
    rig.h.fillInput = [] (juce::AudioBuffer<float>& b) {
        b.setSample (0, 100, 0.5f);
        b.setSample (1, 300, -0.25f);
    };
    auto clickAt = [&] (int channel) {
        const auto& out = rig.h.output();
        int at = -1;
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (out.getSample (channel, i) != 0.0f)
                at = at < 0 ? i : -2;   // -2: more than one sample sounds
        return at;
    };
    p.audioReturnPath().takePeak();
    for (const bool bypassed : { false, true, true, false })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "playing");
        rig.h.bypassed = bypassed;
        rig.h.runBlock();
        EXPECT_EQ (clickAt (0), 100);
        EXPECT_EQ (clickAt (1), 300);
        EXPECT_FLOAT_EQ (rig.h.output().getSample (0, 100), 0.5f);
        EXPECT_FLOAT_EQ (p.audioReturnPath().takePeak(), 0.5f);
        EXPECT_EQ (p.getLatencySamples(), latency);
        rig.h.tick();
    }

    rig.h.bypassed = true;
    p.setNonRealtime (true);
    rig.h.runBlock();
    EXPECT_EQ (rig.h.output().getMagnitude (0, 480), 0.0f);
    rig.h.tick();
    EXPECT_TRUE (p.status.contains ("bounce in real time")) << p.status;
    p.setNonRealtime (false);
    rig.h.runBlock();
    EXPECT_EQ (clickAt (0), 100);
    forgetRememberedRoundTrips();
}

//==============================================================================
TEST (Measure, OneClickPutsTheRoundTripOnTheGridAndTheUsersSoundBackByteForByte)
{
    ReturnRig rig;
    auto& p = rig.h.proc();
    const PanelDump user = p.getDump();
    const int deviceId = p.getSettings().deviceId;

    ASSERT_TRUE (p.startMeasure());
    EXPECT_FALSE (p.startMeasure());   // a second click while it runs does nothing
    rig.runUntilDone();

    ASSERT_EQ (p.roundTripMeasure().state(), State::done) << p.status;
    EXPECT_NEAR (p.roundTripMs(), rig.truthMs(), 0.25);
    EXPECT_EQ (p.getLatencySamples(), juce::roundToInt (p.roundTripMs() * 48.0));
    EXPECT_TRUE (p.status.startsWith ("Round trip " + juce::String (p.roundTripMs(), 1) + " ms")) << p.status;
    EXPECT_TRUE (p.status.contains ("over 8 notes")) << p.status;

    // on the wire: the test sound, eight test notes on the synth's channel, the user's sound
    ASSERT_TRUE (pumpUntil ([&] { return sysExOf (rig.h.wireEntries()).size() >= 2 && rig.notesOnWire().size() >= 16; }, 8000));
    const auto dumps = sysExOf (rig.h.wireEntries());
    EXPECT_EQ (dumps.front(), voy::makePanelDump (RoundTripMeasure::testSound (user), deviceId));
    EXPECT_EQ (dumps.back(), voy::makePanelDump (user, deviceId));
    const auto notes = rig.notesOnWire();
    ASSERT_EQ (notes.size(), 16u);
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ (notes[i], (std::vector<uint8_t> { (uint8_t) (i % 2 == 0 ? 0x90 : 0x80), 60, (uint8_t) (i % 2 == 0 ? 80 : 0) }));
    EXPECT_EQ (p.getDump(), user);
    EXPECT_FALSE (p.canUndoSound());   // measuring is no change to the sound

    forgetRememberedRoundTrips();
}

TEST (Measure, CancelAtAnyStagePutsTheSoundBackAndLeavesNoNoteHanging)
{
    struct Case
    {
        const char* what;
        int blocksBeforeCancel;   // 10 ms each
    };
    // clang-format off
    const Case cases[] = {
        { "while the synth takes the test sound", 5 },
        { "during the preroll",                   34 },
        { "while a test note sounds",             44 },
        { "between test notes",                   52 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        ReturnRig rig;
        auto& p = rig.h.proc();
        const PanelDump user = p.getDump();
        ASSERT_TRUE (p.startMeasure());
        for (int b = 0; b < c.blocksBeforeCancel; ++b)
            rig.step();
        p.cancelMeasure();
        EXPECT_EQ (p.roundTripMeasure().state(), State::cancelled) << c.what;
        EXPECT_TRUE (p.status.contains ("MEASURE cancelled")) << c.what;
        for (int b = 0; b < 40; ++b)
            rig.step();   // nothing more plays

        EXPECT_EQ (p.getLatencySamples(), 0) << c.what;
        ASSERT_TRUE (pumpUntil ([&] { return sysExOf (rig.h.wireEntries()).size() >= 2; }, 8000)) << c.what;
        rig.h.settle (200);
        const auto dumps = sysExOf (rig.h.wireEntries());
        EXPECT_EQ (dumps.back(), voy::makePanelDump (user, p.getSettings().deviceId)) << c.what;
        int on = 0, off = 0;
        for (const auto& n : rig.notesOnWire())
            ((n[0] & 0xF0) == 0x90 ? on : off) += 1;
        EXPECT_EQ (on, off) << c.what;
        EXPECT_LE (on, 1) << c.what;
    }
}

// The host bypasses Tarnwick or starts an offline render while it measures:
// the test notes cannot play on, so a sounding one ends at once, the
// measurement stops with the reason, the user's sound goes back and nothing
// more plays when the host plays again. Bypassed once every note has been
// played, the sound still coming back is timed as usual.
TEST (Measure, BypassOrAnOfflineRenderStopsItAndLeavesNoNoteHanging)
{
    enum class Host
    {
        bypass,
        offline
    };
    struct Case
    {
        const char* what;
        int blocksBefore;   // 10 ms each, from the click
        Host host;
        Outcome expected;
    };
    // clang-format off
    const Case cases[] = {
        { "bypassed at the click",                0,   Host::bypass,  Outcome::bypassed },
        { "bypassed during the preroll",          34,  Host::bypass,  Outcome::bypassed },
        { "bypassed while a test note sounds",    44,  Host::bypass,  Outcome::bypassed },
        { "bypassed between test notes",          52,  Host::bypass,  Outcome::bypassed },
        { "offline while a test note sounds",     44,  Host::offline, Outcome::offline },
        { "offline after the last note",          258, Host::offline, Outcome::offline },
        { "bypassed after the last note",         258, Host::bypass,  Outcome::measured },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ReturnRig rig;
        auto& p = rig.h.proc();
        const PanelDump user = p.getDump();
        ASSERT_TRUE (p.startMeasure());
        for (int b = 0; b < c.blocksBefore; ++b)
            rig.step();
        ASSERT_TRUE (p.roundTripMeasure().isRunning());

        rig.h.bypassed = c.host == Host::bypass;
        p.setNonRealtime (c.host == Host::offline);
        for (int b = 0; b < 60 && p.roundTripMeasure().isRunning(); ++b)
            rig.step();
        EXPECT_FALSE (p.roundTripMeasure().isRunning());
        EXPECT_EQ (p.roundTripMeasure().result().outcome, c.expected) << p.status;
        EXPECT_EQ (p.status, RoundTripMeasure::describe (p.roundTripMeasure().result()));
        if (c.expected != Outcome::measured)
            EXPECT_EQ (p.getLatencySamples(), 0);

        // The host plays again: nothing of the measurement follows. The rig's
        // clock runs ahead of real time; what it timed is on the wire once
        // real time has caught up.
        auto allSent = [&] {
            EXPECT_TRUE (pumpUntil ([&] { return juce::Time::getMillisecondCounterHiRes() > rig.h.clock.nowMs() + 150.0; }, 20000));
            rig.h.settle (100);
        };
        rig.h.bypassed = false;
        p.setNonRealtime (false);
        for (int b = 0; b < 40; ++b)
            rig.step();
        allSent();
        ASSERT_GE (sysExOf (rig.h.wireEntries()).size(), 2u);
        EXPECT_EQ (sysExOf (rig.h.wireEntries()).back(), voy::makePanelDump (user, p.getSettings().deviceId));
        EXPECT_EQ (p.getDump(), user);
        int on = 0, off = 0;
        for (const auto& n : rig.notesOnWire())
            ((n[0] & 0xF0) == 0x90 ? on : off) += 1;
        EXPECT_EQ (on, off);
        const auto notesBefore = rig.notesOnWire().size();
        for (int b = 0; b < 40; ++b)
            rig.step();
        allSent();
        EXPECT_EQ (rig.notesOnWire().size(), notesBefore);
        forgetRememberedRoundTrips();
    }
}

TEST (Measure, AKnobTurnedWhileMeasuringIsInTheSoundPutBack)
{
    ReturnRig rig;
    auto& p = rig.h.proc();
    const int cutoff = voy::indexOf ("cutoff");
    ASSERT_TRUE (p.startMeasure());
    for (int b = 0; b < 50; ++b)
        rig.step();
    p.setFromUi (cutoff, 5000);
    rig.runUntilDone();
    ASSERT_TRUE (pumpUntil ([&] { return sysExOf (rig.h.wireEntries()).size() >= 2; }, 8000));
    rig.h.settle (200);
    PanelDump expected = p.getDump();
    EXPECT_EQ (voy::readValue (expected, voy::controls()[(size_t) cutoff]), 5000);
    EXPECT_EQ (sysExOf (rig.h.wireEntries()).back(), voy::makePanelDump (expected, p.getSettings().deviceId));
    forgetRememberedRoundTrips();
}

// READ (or the read shortly after the ports connect) while MEASURE runs: the
// synth holds the test sound, which is nobody's to take onto the screen. The
// request goes out once the user's sound is back on the synth, whether the
// measurement ended or was cancelled.
TEST (Measure, AReadAskedForWhileMeasuringWaitsUntilTheUsersSoundIsBack)
{
    for (const bool cancel : { false, true })
    {
        ReturnRig rig;
        auto& p = rig.h.proc();
        const PanelDump user = p.getDump();
        const auto request = voy::makeDumpRequest (p.getSettings().deviceId);
        const auto userDump = voy::makePanelDump (user, p.getSettings().deviceId);
        ASSERT_TRUE (p.startMeasure());
        for (int b = 0; b < 45; ++b)
            rig.step();
        p.readFromVoyager();
        for (int b = 0; b < 10; ++b)
            rig.step();
        rig.h.settle (100);
        auto dumps = sysExOf (rig.h.wireEntries());
        EXPECT_EQ (std::count (dumps.begin(), dumps.end(), request), 0) << "cancel " << cancel;

        if (cancel)
            p.cancelMeasure();
        else
            rig.runUntilDone();
        ASSERT_TRUE (pumpUntil ([&] { return sysExOf (rig.h.wireEntries()).back() == request; }, 8000)) << "cancel " << cancel;
        dumps = sysExOf (rig.h.wireEntries());
        ASSERT_GE (dumps.size(), 3u);
        EXPECT_EQ (dumps[dumps.size() - 2], userDump) << "the user's sound goes first; cancel " << cancel;
        EXPECT_EQ (std::count (dumps.begin(), dumps.end(), request), 1) << "cancel " << cancel;
    }
    forgetRememberedRoundTrips();
}

TEST (Measure, WaitsWhileABankScanOrAnOfflineRenderHoldsTheSynth)
{
    // The test sound is a whole sound: what the gate keeps back, it keeps back too.
    for (const bool scan : { true, false })
    {
        SCOPED_TRACE (scan ? "bank scan" : "offline render");
        ReturnRig rig;
        auto& p = rig.h.proc();
        const auto testDump = voy::makePanelDump (RoundTripMeasure::testSound (p.getDump()), p.getSettings().deviceId);
        if (scan)
            p.startScan ({ 0 });
        else
            p.setNonRealtime (true);
        rig.step();
        ASSERT_FALSE (p.synthGate().passes (SynthGate::Kind::wholeSound));

        EXPECT_FALSE (p.startMeasure());
        EXPECT_FALSE (p.roundTripMeasure().isRunning());
        EXPECT_EQ (p.status, VoyagerProcessor::statusText (VoyagerProcessor::Msg::measureWaits));
        rig.h.settle (100);
        for (const auto& sysEx : sysExOf (rig.h.wireEntries()))
            EXPECT_NE (sysEx, testDump);
    }
}

TEST (Measure, FailuresReportNothingToTheHost)
{
    struct Case
    {
        const char* what;
        SimulatedInterface::Config config;
        Outcome expected;
    };
    // clang-format off
    const Case cases[] = {
        { "nothing cabled",     { 48000.0, 9.5, 0.2, -60.0, -200.0, 3 }, Outcome::nothingBack },
        { "clipping",           { 48000.0, 9.5, 0.2, -60.0, 30.0, 3 },   Outcome::clipping },
        { "uneven round trips", { 48000.0, 20.0, 6.0, -60.0, 0.0, 3 },   Outcome::spread },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        ReturnRig rig (c.config);
        auto& p = rig.h.proc();
        ASSERT_TRUE (p.startMeasure());
        rig.runUntilDone();
        EXPECT_EQ (p.roundTripMeasure().result().outcome, c.expected) << c.what;
        EXPECT_EQ (p.getLatencySamples(), 0) << c.what;
        EXPECT_EQ (p.roundTripMs(), 0.0) << c.what;
        EXPECT_EQ (p.status, RoundTripMeasure::describe (p.roundTripMeasure().result())) << c.what;
    }

    // no MIDI output, no input bus
    {
        HostHarness h (HostHarness::Options { 48000.0, 480, false });
        EXPECT_FALSE (h.proc().startMeasure());
        EXPECT_TRUE (h.proc().status.contains ("MIDI output")) << h.proc().status;
    }
    {
        HostHarness h;
        ASSERT_TRUE (h.proc().setBusesLayout (layoutOf (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo())));
        EXPECT_FALSE (h.proc().startMeasure());
        EXPECT_TRUE (h.proc().status.contains ("no audio input")) << h.proc().status;
        EXPECT_TRUE (sysExOf (h.wireEntries()).empty());
    }
}

//==============================================================================
TEST (Measure, TheFigureTravelsWithTheProjectAndIsTheDefaultForTheNextInstanceOnThePort)
{
    juce::MemoryBlock saved;
    double figure = 0;
    {
        ReturnRig rig ({ 48000.0, 23.7, 0.2, -60.0, 0.0, 9 });
        ASSERT_TRUE (rig.h.proc().startMeasure());
        rig.runUntilDone();
        figure = rig.h.proc().roundTripMs();
        ASSERT_GT (figure, 23.0);
        rig.h.proc().getStateInformation (saved);
    }

    // a new instance on the same port starts with it
    {
        HostHarness h;
        EXPECT_DOUBLE_EQ (h.proc().roundTripMs(), figure);
        EXPECT_EQ (h.proc().getLatencySamples(), juce::roundToInt (figure * 48.0));
    }
    forgetRememberedRoundTrips();

    // the project brings its own back, at the host's sample rate
    {
        HostHarness h (HostHarness::Options { 96000.0, 960 });
        EXPECT_EQ (h.proc().getLatencySamples(), 0);
        h.proc().setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_NEAR (h.proc().roundTripMs(), figure, 1e-9);
        EXPECT_EQ (h.proc().getLatencySamples(), juce::roundToInt (figure * 96.0));
    }
}

TEST (Measure, AnOlderOrDamagedProjectKeepsItsSoundAndAddsNoLatency)
{
    // an older project: no Return child
    PanelDump sound = SimulatedVoyager::makeProgram (3, 33);
    juce::MemoryBlock older;
    {
        HostHarness h;
        ProcessorTestAccess::dump (h.proc()) = sound;
        h.proc().applyDump (sound, false);
        h.proc().getStateInformation (older);
    }
    const auto xml = xmlFromState (older.getData(), (int) older.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("Return"), nullptr);

    struct Case
    {
        const char* what;
        const char* value;   // nullptr: no Return child at all
    };
    // clang-format off
    const Case cases[] = {
        { "older project", nullptr },
        { "not a number",  "abc" },
        { "negative",      "-4.0" },
        { "absurd",        "1e300" },
        { "nan",           "nan" },
    };
    // clang-format on
    // Opened in a new instance, and in one whose port has a figure
    // remembered: that figure is for new instances, not for a project that
    // was made without one (its notes would move by it).
    for (const bool remembered : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (remembered ? "a figure remembered for the port" : "nothing remembered");
            juce::XmlElement root (*xml);
            if (c.value != nullptr)
                root.createNewChildElement ("Return")->setAttribute ("roundTripMs", c.value);
            juce::MemoryBlock data;
            juce::AudioProcessor::copyXmlToBinary (root, data);

            if (auto props = openProps(); props != nullptr && remembered)
            {
                props->setValue (juce::String ("roundTripMs.") + HostHarness::outId, 12.0);
                props->saveIfNeeded();
            }
            HostHarness h;
            EXPECT_EQ (h.proc().getLatencySamples(), remembered ? 576 : 0) << c.what;
            EXPECT_NO_THROW (h.proc().setStateInformation (data.getData(), (int) data.getSize())) << c.what;
            EXPECT_EQ (h.proc().getDump(), sound) << c.what;
            for (int i = 0; i < VoyagerProcessor::numControls; ++i)
                EXPECT_EQ (h.proc().quantized (i), voy::readValue (sound, voy::controls()[(size_t) i])) << c.what << " " << i;
            EXPECT_EQ (h.proc().getLatencySamples(), 0) << c.what;
            EXPECT_EQ (h.proc().roundTripMs(), 0.0) << c.what;
        }
    }
    forgetRememberedRoundTrips();
}

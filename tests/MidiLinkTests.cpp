// test-labels: concurrency
// The MIDI link on virtual ports, with real threads and real time. Time bounds
// are generous (a loaded 2-core machine); lower bounds are the exact ones,
// since the link must never send early.

#include <gtest/gtest.h>
#include <atomic>
#include <limits>
#include <thread>

#include "CountingHooks.h"
#include "MidiLink.h"
#include "MidiRecorder.h"
#include "TestSupport.h"
#include "ThreadProbe.h"
#include "VirtualMidi.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

// Allocation and lock probes for the pushing thread; other threads' work
// does not show.
namespace
{
using Probe = hooks::Counting;
// Reads the global counters the counting hooks keep; the tests read them while a Probe is alive on
// the pushing thread.
int probedAllocations() { return hooks::allocations.load(); }
int probedLocks() { return hooks::locks.load(); }
}

//==============================================================================
namespace
{
// Millisecond wall time with sub-millisecond resolution; every due time handed to a timed push in
// these tests is built from it.
double now() { return juce::Time::getMillisecondCounterHiRes(); }

// Builds a three-byte controller message with the channel ORed into the low nibble of 0xB0, so
// channel 2 gives status 0xB2; the values are cast, not masked, so callers keep them in MIDI
// range.
Bytes cc (int ch, int controller, int value) { return { (uint8_t) (0xB0 | ch), (uint8_t) controller, (uint8_t) value }; }

// Builds a SysEx whose total length includes the 0xF0 and 0xF7 framing, so sysex (6) carries four
// fill bytes; callers pass lengths of at least two.
Bytes sysex (size_t length, uint8_t fill = 0x11)
{
    Bytes b (length, fill);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

// Drops the recorder's timestamps so a recorded run can be compared byte for byte with an expected
// list.
std::vector<Bytes> bytesOnly (const std::vector<MidiRecorder::Entry>& entries)
{
    std::vector<Bytes> out;
    for (const auto& e : entries)
        out.push_back (e.bytes);
    return out;
}

// Stores each delivered message as bytes, in delivery order; deliveries reach it only while the
// message thread is pumped.
struct Collector : MidiLink::Listener
{
    std::vector<Bytes> got;
    void midiFromVoyager (const juce::MidiMessage& m) override { got.push_back (bytesOf (m)); }
};

// Two output and two input devices; the link opened on the first of each,
// its output cabled to a recorder.
class LinkTest : public ::testing::Test
{
protected:
    // Devices and the out-1 cable exist before the link is built; the listener is set right after
    // construction and is cleared or replaced only by tests that mean to.
    LinkTest()
    {
        ports.addOutput ("out-1", "Voyager Out");
        ports.addOutput ("out-2", "Spare Out");
        ports.addInput ("in-1", "Voyager In");
        ports.addInput ("in-2", "Spare In");
        ports.connectOutput ("out-1", wire.sink());
        link = std::make_unique<MidiLink> (ports);
        link->listener = &collector;
    }

    ~LinkTest() override
    {
        // The link goes first, while the recorder is still cabled, because destroying it may still
        // send what is queued.
        link.reset();
        ports.disconnectOutput ("out-1");
    }

    // Short-circuits: the input is not opened when the output fails.
    bool openBoth() { return link->openOutput ("out-1", "Voyager Out") && link->openInput ("in-1", "Voyager In"); }

    // Keeps the queue busy for about 58 ms: the dump goes out at once and
    // reserves its wire time.
    void occupyQueue()
    {
        // Pacing gives a SysEx 10 ms plus 0.32 ms per byte, so 149 bytes hold the queue for 10 +
        // 47.68 = 57.68 ms.
        link->sendSysEx (sysex (149));
        // Once the dump is on the wire, later paced sends wait behind its reserved time and can
        // merge while they wait.
        ASSERT_TRUE (wire.waitForCount (1, 2000));
    }

    // message thread: delivers what the input received.
    void receive (std::initializer_list<Bytes> messages)
    {
        for (const auto& m : messages)
            ports.sendToInput ("in-1", juce::MidiMessage (m.data(), (int) m.size()));
        // The virtual ports hand messages over on their own thread; pumping afterwards lets the
        // link's delivery to the listener run on the message thread.
        ASSERT_TRUE (ports.waitUntilDelivered (2000));
        pumpMessages (20);
    }

    // Declaration order matters on teardown: the destructor resets the link by hand, then the
    // members go in reverse, ports last.
    VirtualMidi ports;
    MidiRecorder wire;
    Collector collector;
    std::unique_ptr<MidiLink> link;
};
}

//==============================================================================
TEST (FindDevice, RulesInOrder)
{
    // Pairs are name then identifier: "Beta" is a name twice, "id-c" is a name, and "Beta" is also
    // Gamma's identifier, so the rules can collide.
    juce::Array<juce::MidiDeviceInfo> devices;
    // clang-format off
    for (auto [name, id] : { std::pair { "Alpha", "id-a" }, { "Beta", "id-b" }, { "id-c", "id-x" },
                             { "Beta", "id-b2" }, { "Gamma", "Beta" } })
        devices.add ({ name, id });
    // clang-format on
    struct Case
    {
        const char* id;
        const char* name;
        const char* expectedId;
        const char* why;
    };
    // Rule order traced: an identifier match comes first, then a name match (first in list order),
    // then an identifier equal to a display name. For id "Beta", Gamma's identifier matches before
    // any name rule runs, so "id-b" is not picked.
    const Case cases[] = {
        { "id-b", "Alpha", "id-b", "identifier wins over name" },
        { "nope", "Alpha", "id-a", "unknown identifier, name matches" },
        { "", "Beta", "id-b", "name only: first in list order" },
        { "id-c", "", "id-x", "identifier equals a display name" },
        { "Beta", "", "Beta", "identifier rule before the name-equals-identifier rule" },
        { "ID-A", "alpha", "", "comparisons are case-sensitive" },
        { "", "", "", "both empty: none, although devices exist" },
        { "nope", "nada", "", "nothing matches" },
    };
    for (const auto& c : cases)
    {
        const auto found = findDevice (devices, c.id, c.name);
        EXPECT_EQ (found.identifier, juce::String (c.expectedId)) << c.why;
        // With no match the whole device info is empty, name as well as identifier.
        if (juce::String (c.expectedId).isEmpty())
        {
            EXPECT_TRUE (found.name.isEmpty()) << c.why;
        }
    }
}

TEST_F (LinkTest, OpenOutputCases)
{
    // From here on out-2 exists but cannot be opened.
    ports.setRefusesOpen ("out-2", true);
    struct Case
    {
        const char* id;
        const char* name;
        bool opens;
        const char* expectedName;
    };
    // clang-format off
    const Case cases[] = {
        { "out-1", "", true, "Voyager Out" },
        { "", "", false, "" },                       // closes the open port
        { "gone", "Voyager Out", true, "Voyager Out" },
        { "gone", "", false, "" },                   // missing device closes the previous port too
        { "out-1", "", true, "Voyager Out" },
        { "out-2", "Spare Out", false, "" },         // refuses to open: the previous port is closed anyway
    };
    // clang-format on
    for (const auto& c : cases)
    {
        EXPECT_EQ (link->openOutput (c.id, c.name), c.opens) << c.id << "/" << c.name;
        EXPECT_EQ (link->outName, juce::String (c.expectedName));
        // Every successful row ends on out-1, so the identifier is either out-1 or empty, and
        // exactly one port is open on success.
        EXPECT_EQ (link->outId, juce::String (c.opens ? "out-1" : ""));
        EXPECT_EQ (ports.openOutputCount ("out-1"), c.opens ? 1 : 0);
    }
}

TEST_F (LinkTest, OpenInputCases)
{
    // An empty name is accepted when the identifier matches, and the name is then filled from the
    // device.
    EXPECT_TRUE (link->openInput ("in-1", ""));
    EXPECT_EQ (link->inName, "Voyager In");
    EXPECT_EQ (ports.startedInputCount ("in-1"), 1);

    ports.setRefusesOpen ("in-2", true);
    // The failed open also closes the input opened before it.
    EXPECT_FALSE (link->openInput ("in-2", "Spare In"));
    EXPECT_EQ (ports.openInputCount ("in-1"), 0) << "a failed open leaves no input open";
    EXPECT_TRUE (link->inName.isEmpty());
    EXPECT_TRUE (link->inId.isEmpty());

    EXPECT_TRUE (link->openInput ("", "Voyager In"));
    // Both empty finds nothing and closes the input opened by name just before.
    EXPECT_FALSE (link->openInput ("", ""));
    EXPECT_EQ (ports.openInputCount ("in-1"), 0);

    EXPECT_TRUE (link->openInput ("in-1", "Voyager In"));
    link->closeInput();
    EXPECT_EQ (ports.openInputCount ("in-1"), 0);
    EXPECT_TRUE (link->inName.isEmpty() && link->inId.isEmpty());
    link->closeInput();   // closing twice is harmless
}

TEST_F (LinkTest, ReceiveFilterCountsAndDelivers)
{
    // Receive filter: notes count as activity only; controllers, program changes and SysEx are
    // counted and delivered; the other kinds are neither.
    ASSERT_TRUE (openBoth());
    struct Case
    {
        Bytes message;
        int counted;
        bool delivered;
    };
    // clang-format off
    const Case cases[] = {
        { { 0x90, 60, 100 }, 1, false },    // note on: activity only
        { { 0x80, 60, 0 }, 1, false },      // note off
        { { 0xB0, 19, 64 }, 1, true },      // controller
        { { 0xC0, 5 }, 1, true },           // program change
        { sysex (149), 1, true },
        { { 0xE0, 0, 64 }, 0, false },      // pitch bend
        { { 0xA0, 60, 10 }, 0, false },     // poly pressure
        { { 0xD0, 10 }, 0, false },         // channel pressure
        { { 0xF8 }, 0, false },             // clock
        { { 0xF2, 0, 0 }, 0, false },       // song position
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // receivedCount accumulates over all rows, so each row checks its own difference.
        const auto countBefore = link->receivedCount.load();
        // Cleared before each row so only that row's delivery is seen.
        collector.got.clear();
        receive ({ c.message });
        EXPECT_EQ (link->receivedCount.load() - countBefore, c.counted) << (int) c.message[0];
        EXPECT_EQ (collector.got.size(), c.delivered ? 1u : 0u) << (int) c.message[0];
        if (c.delivered && ! collector.got.empty())
        {
            EXPECT_EQ (collector.got[0], c.message);
        }
    }
    // Zero means no foreign channel was seen; every row used channel 0, which the next test treats
    // as the link's own.
    EXPECT_EQ (link->foreignChannel.load(), 0);
}

TEST_F (LinkTest, ForeignChannelFromChannelMessagesOnly)
{
    ASSERT_TRUE (openBoth());
    receive ({ cc (2, 19, 1) });
    EXPECT_EQ (collector.got.size(), 1u) << "a controller on another channel is still delivered";
    // Reported one-based: channel 2 (status 0xB2) reads 3, leaving 0 for none.
    EXPECT_EQ (link->foreignChannel.load(), 3);

    receive ({ sysex (6), cc (0, 19, 2) });
    // Neither message replaces the 3: SysEx has no channel and channel 0 is the link's own.
    EXPECT_EQ (link->foreignChannel.load(), 3) << "SysEx and the own channel leave it";

    // With the link on channel 5, channel 0 becomes foreign and reads 1, replacing the 3, so the
    // latest foreign channel wins.
    link->channel = 5;
    receive ({ { 0x90, 60, 1 } });
    EXPECT_EQ (link->foreignChannel.load(), 1) << "notes on another channel count too";
}

TEST_F (LinkTest, DeliversInArrivalOrderAndDropsWithoutListener)
{
    ASSERT_TRUE (openBoth());
    std::vector<Bytes> sent;
    // 300 controllers alternating between numbers 3 and 4, pushed faster than they are delivered;
    // the received list must equal the sent list, so input is neither merged nor reordered.
    for (int i = 0; i < 300; ++i)
    {
        sent.push_back (cc (0, 3 + i % 2, i & 127));
        ports.sendToInput ("in-1", juce::MidiMessage (sent.back().data(), 3));
    }
    ASSERT_TRUE (ports.waitUntilDelivered (5000));
    pumpUntil ([&] { return collector.got.size() >= sent.size(); }, 5000);
    EXPECT_EQ (collector.got, sent);

    link->listener = nullptr;
    collector.got.clear();
    receive ({ cc (0, 19, 9), { 0xC0, 3 } });
    // 300 + 2: messages are counted even while no listener is set.
    EXPECT_EQ (link->receivedCount.load(), 302);
    link->listener = &collector;
    pumpMessages (30);
    // Dropped, not held back: a listener set later gets none of them.
    EXPECT_TRUE (collector.got.empty()) << "messages taken while no listener was set are gone";
}

TEST_F (LinkTest, VanishedInputDeliversNothing)
{
    ASSERT_TRUE (openBoth());
    // The device disappears after opening; messages aimed at it are neither counted nor delivered,
    // and reopening fails.
    ports.removeInput ("in-1");
    receive ({ cc (0, 19, 9) });
    EXPECT_EQ (link->receivedCount.load(), 0);
    EXPECT_FALSE (link->openInput ("in-1", "Voyager In"));
}

//==============================================================================
TEST_F (LinkTest, SendingWithoutOutputQueuesNothing)
{
    // Every send kind with no output open is refused before queueing.
    link->sendCc (0, 7, 1);
    link->sendPair (0, 19, 51, 5000);
    link->sendRaw (juce::MidiMessage::programChange (1, 4));
    link->sendSysEx (sysex (6));
    EXPECT_EQ (link->queuedCount.load(), 0);

    ASSERT_TRUE (openBoth());
    // After closing, a send neither reaches the wire nor counts as sent.
    link->closeOutput();
    link->sendCc (0, 7, 2);
    pumpMessages (30);
    EXPECT_EQ (wire.size(), 0u);
    EXPECT_EQ (link->sentCount.load(), 0);
}

TEST_F (LinkTest, OversizedAndUndersizedInputIgnored)
{
    ASSERT_TRUE (openBoth());
    // Each of these is refused on entry: a 4-byte SysEx through sendRaw, SysEx of one or zero
    // bytes, and a SysEx on the timed path; queuedCount stays 0.
    link->sendRaw (juce::MidiMessage::createSysExMessage ("\x01\x02", 2));   // 4 bytes
    link->sendSysEx ({ 0xF0 });
    link->sendSysEx ({});
    link->pushTimedMessage (juce::MidiMessage::createSysExMessage ("\x01\x02", 2), now());
    EXPECT_EQ (link->queuedCount.load(), 0);
    pumpMessages (40);
    EXPECT_EQ (wire.size(), 0u);
}

TEST_F (LinkTest, FiftyValuesOfOneKnobMergeInPlace)
{
    ASSERT_TRUE (openBoth());
    occupyQueue();
    link->sendCc (0, 1, 10);
    for (int v = 0; v < 50; ++v)
    {
        link->sendPair (0, 19, 51, 100 * v);
        if (v == 0)
            link->sendCc (0, 2, 20);
    }
    EXPECT_EQ (link->queuedCount.load(), 3) << "one item per controller waits";

    ASSERT_TRUE (wire.waitForCount (5, 2000));
    pumpMessages (30);
    // 4900 splits as 4900 >> 7 = 38 on the first controller and 4900 & 127 = 36 on the second.
    const auto last = 100 * 49;
    // clang-format off
    const std::vector<Bytes> expected {
        sysex (149), cc (0, 1, 10), cc (0, 19, last >> 7), cc (0, 51, last & 127), cc (0, 2, 20),
    };
    // clang-format on
    EXPECT_EQ (bytesOnly (wire.entries()), expected);
    EXPECT_EQ (link->sentCount.load(), 5);
    EXPECT_EQ (link->queuedCount.load(), 0);
}

// A value is never merged ahead of a whole sound or a program change waiting
// in the queue: they would overwrite it on the synth.
TEST_F (LinkTest, AValueDoesNotOvertakeAWaitingSoundOrProgramChange)
{
    // Trace: the pair 1000 waits before the dump and cannot merge with later values past it; 2000
    // and 3000 both come after the program change, so 3000 replaces 2000 in place. Controller 71
    // likewise goes out twice, once on each side of the dump.
    ASSERT_TRUE (openBoth());
    occupyQueue();
    link->sendCc (0, 71, 16);
    link->sendPair (0, 19, 51, 1000);
    link->sendSysEx (sysex (149));
    link->sendCc (0, 71, 72);
    link->sendRaw (juce::MidiMessage::programChange (1, 5));
    link->sendPair (0, 19, 51, 2000);
    link->sendPair (0, 19, 51, 3000);
    ASSERT_TRUE (wire.waitForCount (9, 2000));
    pumpMessages (30);
    // clang-format off
    const std::vector<Bytes> expected {
        sysex (149), cc (0, 71, 16), cc (0, 19, 1000 >> 7), cc (0, 51, 1000 & 127), sysex (149), cc (0, 71, 72),
        { 0xC0, 5 }, cc (0, 19, 3000 >> 7), cc (0, 51, 3000 & 127),
    };
    // clang-format on
    EXPECT_EQ (bytesOnly (wire.entries()), expected);
}

TEST_F (LinkTest, UnchangedValueDroppedUnlessForced)
{
    ASSERT_TRUE (openBoth());
    struct Case
    {
        bool force;
        size_t expectedTotal;
    };
    // Rows run in order: the first 8192 goes out, the repeat is dropped, the forced one goes out
    // again, and the next repeat is dropped once more.
    const Case cases[] = { { false, 1 }, { false, 1 }, { true, 2 }, { false, 2 } };
    for (const auto& c : cases)
    {
        link->sendPair (0, 19, 51, 8192, c.force);
        pumpMessages (40);
        EXPECT_EQ (wire.size(), 2 * c.expectedTotal) << "force " << c.force;
    }
    link->sendCc (0, 19, 64);
    // 8192 >> 7 is 64, the same byte the pair sent on controller 19, yet this Cc still goes out: a
    // Cc is compared only with earlier Cc values.
    ASSERT_TRUE (wire.waitForCount (2 * 2 + 1, 2000)) << "a Cc is not compared with the Pair's bytes";
}

TEST_F (LinkTest, CcAndPairOfOneControllerNotMerged)
{
    // Trace: Cc 6 replaces Cc 5 in its place ahead of the pair, while the pair on the same
    // controller stays a separate item.
    ASSERT_TRUE (openBoth());
    occupyQueue();
    link->sendCc (0, 19, 5);
    link->sendPair (0, 19, 51, 1000);
    link->sendCc (0, 19, 6);
    ASSERT_TRUE (wire.waitForCount (4, 2000));
    const std::vector<Bytes> expected { sysex (149), cc (0, 19, 6), cc (0, 19, 1000 >> 7), cc (0, 51, 1000 & 127) };
    EXPECT_EQ (bytesOnly (wire.entries()), expected);
}

TEST_F (LinkTest, PacingGaps)
{
    ASSERT_TRUE (openBoth());
    const auto pc = juce::MidiMessage::programChange (1, 7);
    link->sendSysEx (sysex (149));
    link->sendSysEx (sysex (6));
    link->sendRaw (pc);
    link->sendRaw (pc);
    link->sendCc (0, 7, 1);
    ASSERT_TRUE (wire.waitForCount (5, 3000));

    const auto e = wire.entries();
    const std::vector<Bytes> expected { sysex (149), sysex (6), bytesOf (pc), bytesOf (pc), cc (0, 7, 1) };
    EXPECT_EQ (bytesOnly (e), expected) << "short messages are never merged";

    // Expected gaps: 10 + 0.32 * 149 = 57.68 ms after the dump, 10 + 0.32 * 6 = 11.92 ms after the
    // short SysEx, and 5 ms after each short message.
    const double minGaps[] = { 10 + 0.32 * 149, 10 + 0.32 * 6, 5.0, 5.0 };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto gap = e[i + 1].timeMs - e[i].timeMs;
        // The lower bound is exact up to float rounding, since the link must never send early; the
        // upper bound only allows for load.
        EXPECT_GE (gap, minGaps[i] - 0.01) << i;
        EXPECT_LT (gap, minGaps[i] + 40.0) << i;
    }
}

// On a stepped clock the link has no thread: each message waits for the
// clock, never for real time, with the same gaps and early margin.
TEST_F (LinkTest, OnASteppedClockEachMessageWaitsForTheClock)
{
    // The clock starts at 1000 ms and moves only when the test sets it.
    ManualClock clock (1000.0, true);
    link = std::make_unique<MidiLink> (ports, clock);
    ASSERT_TRUE (openBoth());
    // No thread: every send here happens inside pump ().
    EXPECT_FALSE (link->isThreadRunning());

    const auto pc = juce::MidiMessage::programChange (1, 7);
    const uint8_t note[3] = { 0x90, 60, 100 };
    link->sendSysEx (sysex (149));
    link->sendRaw (pc);
    link->sendCc (0, 7, 1);
    link->pushTimedBytes (note, 3, 1030.0);

    // 1000 + 10 + 47.68 = 1057.68 ms, when the dump's reserved time ends.
    constexpr double dumpDone = 1000.0 + 10 + 0.32 * 149;
    constexpr double none = std::numeric_limits<double>::infinity();
    struct Step
    {
        double at;
        size_t sent;
        double next;
    };
    // Trace: the dump goes at 1000 and the note, due at 1030, is reported 0.25 ms early at
    // 1029.75; the timed note is not held behind the dump, while the program change waits for
    // 1057.68 and the controller 5 ms after that. With nothing left, the next event is infinity.
    const Step steps[] = {
        { 1000.0, 1, 1029.75 },             // the dump at once; the note is due a quarter ms early
        { 1029.75, 2, dumpDone },           // the note, while the dump holds the queue
        { dumpDone - 0.01, 2, dumpDone },   // nothing before its time
        { dumpDone, 3, dumpDone + 5.0 },
        { dumpDone + 5.0, 4, none },
    };
    for (const auto& s : steps)
    {
        clock.set (s.at);
        link->pump();
        link->pump();   // a moment allows one paced send, however often it is pumped
        EXPECT_EQ (wire.size(), s.sent) << s.at;
        EXPECT_DOUBLE_EQ (link->nextEventMs(), s.next) << s.at;
    }
    const std::vector<Bytes> expected { sysex (149), { 0x90, 60, 100 }, bytesOf (pc), cc (0, 7, 1) };
    EXPECT_EQ (bytesOnly (wire.entries()), expected);

    // Closing sends what is queued at once, the clock staying where it is.
    link->sendSysEx (sysex (149));
    for (int n = 60; n < 63; ++n)
        link->sendRaw (juce::MidiMessage::noteOff (1, n, (juce::uint8) 0));
    link.reset();
    EXPECT_EQ (wire.size(), 8u);
    EXPECT_EQ (clock.nowMs(), dumpDone + 5.0);
}

TEST_F (LinkTest, TimedEntriesInTimeOrderEqualTimesInPushOrder)
{
    ASSERT_TRUE (openBoth());
    const auto t = now() + 30;
    struct Push
    {
        double at;
        int note;
    };
    // Offsets from t: three pushes share 40 ms, so those must leave in push order, 1 then 3 then
    // 5.
    const Push pushes[] = { { 40, 1 }, { 10, 2 }, { 40, 3 }, { 20, 4 }, { 40, 5 }, { 0, 6 } };
    for (const auto& p : pushes)
        link->pushTimedMessage (juce::MidiMessage::noteOn (1, p.note, (juce::uint8) 100), t + p.at);

    ASSERT_TRUE (wire.waitForCount (6, 3000));
    const auto e = wire.entries();
    const int order[] = { 6, 2, 4, 1, 3, 5 };
    const double due[] = { 0, 10, 20, 40, 40, 40 };
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (e[i].bytes[1], order[i]);
        // A timed entry may leave at most 0.25 ms before its due time.
        EXPECT_GE (e[i].timeMs, t + due[i] - 0.25) << "never more than 0.25 ms early";
        EXPECT_LT (e[i].timeMs, t + due[i] + 30.0);
    }
}

TEST_F (LinkTest, TimedControllersArePacedAndMerged)
{
    ASSERT_TRUE (openBoth());
    const auto t = now() + 10;
    for (int v = 0; v < 20; ++v)
        link->pushTimedCc (0, 19, 51, 500 + v, t);
    link->pushTimedCc (0, 67, -1, 112, t);
    // By t + 40 the link has already sent 112 on controller 67, so the repeat is dropped as
    // unchanged.
    link->pushTimedCc (0, 67, -1, 112, t + 40);   // unchanged by then: dropped

    ASSERT_TRUE (wire.waitForCount (3, 2000));
    pumpMessages (120);
    const std::vector<Bytes> expected { cc (0, 19, 519 >> 7), cc (0, 51, 519 & 127), cc (0, 67, 112) };
    const auto e = wire.entries();
    EXPECT_EQ (bytesOnly (e), expected);
    // Timed controllers are paced too: 5 ms at least between the pair's second byte triple and the
    // next controller.
    EXPECT_GE (e[2].timeMs - e[1].timeMs, 5.0 - 0.01);
}

TEST_F (LinkTest, TimedNoteNotHeldBackByQueuedControllers)
{
    ASSERT_TRUE (openBoth());
    for (int controller = 0; controller < 40; ++controller)
        link->sendCc (0, controller, 1);   // 200 ms of paced traffic
    const auto due = now() + 20;
    link->pushTimedMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 99), due);

    ASSERT_TRUE (wire.waitForCount (41, 3000));
    const auto e = wire.entries();
    const auto note = std::find_if (e.begin(), e.end(), [] (const auto& x) { return x.bytes[0] == 0x90; });
    ASSERT_NE (note, e.end());
    EXPECT_GE (note->timeMs, due - 0.25);
    EXPECT_LT (note->timeMs, due + 30.0);
    // At 5 ms per controller, a note due 20 ms in lands near the fifth entry; index 20 or later
    // would mean it waited behind the queue.
    EXPECT_LT (note - e.begin(), 20) << "the note went out between the controllers, not after them";
}

TEST_F (LinkTest, NewPortGetsTheLastValueAgain)
{
    // Both ports feed the same recorder, so the count carries across the switch.
    ports.connectOutput ("out-2", [this] (const juce::MidiMessage& m) { wire.record (m); });
    ASSERT_TRUE (openBoth());
    link->sendCc (0, 7, 100);
    ASSERT_TRUE (wire.waitForCount (1, 2000));

    ASSERT_TRUE (link->openOutput ("out-2", ""));
    // The same value as before goes out again, so opening a port forgets the values last sent.
    link->sendCc (0, 7, 100);
    ASSERT_TRUE (wire.waitForCount (2, 2000));
    EXPECT_EQ (wire.entries()[1].bytes, cc (0, 7, 100));
    EXPECT_EQ (ports.openOutputCount ("out-1"), 0);
    // Removed here because the fixture's destructor disconnects only out-1.
    ports.disconnectOutput ("out-2");
}

TEST_F (LinkTest, CloseOutputDropsTheQueue)
{
    ASSERT_TRUE (openBoth());
    occupyQueue();
    for (int controller = 0; controller < 10; ++controller)
        link->sendCc (0, controller, 3);
    // Closing drops the ten queued controllers; only the dump, already sent, remains on the wire.
    link->closeOutput();
    EXPECT_EQ (link->queuedCount.load(), 0);
    EXPECT_TRUE (link->outName.isEmpty() && link->outId.isEmpty());

    ASSERT_TRUE (link->openOutput ("out-1", ""));
    pumpMessages (100);
    EXPECT_EQ (wire.size(), 1u) << "only the dump sent before closing";
}

TEST_F (LinkTest, IdleThreadSleepsAndWakesOnWork)
{
    link.reset();
    // Captures the threads started while the link is built; exactly one is expected, and its CPU
    // time is then read directly.
    const auto sender = threadsStartedBy ([this] { link = std::make_unique<MidiLink> (ports); });
    if (threadCpuMs (sender) < 0)
        GTEST_SKIP() << "no per-thread CPU figures on this system";
    ASSERT_EQ (sender.size(), 1u);
    ASSERT_TRUE (openBoth());
    link->pushTimedMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), now());
    ASSERT_TRUE (wire.waitForCount (1, 2000));

    // Waits past the polling time that follows a timed push, so the thread should be asleep for
    // the measured second.
    juce::Thread::sleep (400);   // past the polling time after a timed push
    const auto before = threadCpuMs (sender);
    juce::Thread::sleep (1000);
    const auto used = threadCpuMs (sender) - before;
    // At most 20 ms of CPU in an idle second.
    EXPECT_LE (used, 20.0) << "CPU ms used in an idle second";

    // Woken by either kind of input.
    const auto t0 = now();
    link->sendCc (0, 7, 5);
    ASSERT_TRUE (wire.waitForCount (2, 2000));
    // A paced send wakes it within 50 ms.
    EXPECT_LT (wire.entries()[1].timeMs - t0, 50.0);

    juce::Thread::sleep (400);
    const auto due = now() + 5;
    // So does a timed push, due 5 ms ahead.
    link->pushTimedMessage (juce::MidiMessage::noteOff (1, 60), due);
    ASSERT_TRUE (wire.waitForCount (3, 2000));
    EXPECT_LT (wire.entries()[2].timeMs - due, 30.0);

    // A block's batch publishes its entries, and wakes the thread, as it ends.
    juce::Thread::sleep (400);
    {
        // Entries pushed while the batch lives are held back until it is destroyed at the end of
        // this scope.
        const MidiLink::TimedBatch batch (*link);
        link->pushTimedMessage (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 1), now());
        link->pushTimedCc (0, 19, 51, 8000, now());
        juce::Thread::sleep (50);
        EXPECT_EQ (wire.size(), 3u) << "nothing leaves before the batch ends";
    }
    const auto ended = now();
    ASSERT_TRUE (wire.waitForCount (6, 2000));
    const auto e = wire.entries();
    EXPECT_LT (e[3].timeMs - ended, 30.0);
    EXPECT_EQ (e[4].bytes, cc (0, 19, 8000 >> 7));
    // 8000 splits as 8000 >> 7 = 62 and 8000 & 127 = 64; the note, pushed first, goes out ahead of
    // the pair.
    EXPECT_EQ (e[5].bytes, cc (0, 51, 8000 & 127));
}

TEST_F (LinkTest, TimedPushAllocatesNothingAndTakesNoLock)
{
    if (! TARNWICK_COUNTING_HOOKS)
        GTEST_SKIP() << "the sanitizer owns allocation and locking";
    ASSERT_TRUE (openBoth());
    const auto msg = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    int allocations = 0, locks = 0;

    std::thread audio ([&] {
        {
            // The first push only has its allocations counted; locks are not, since waking the
            // thread may take one.
            Probe probe;   // the first push may wake the sleeping thread
            link->pushTimedMessage (msg, now());
            allocations += probedAllocations();
        }
        // 50 blocks of 4 rounds, three pushes each: 600 pushes with allocations and locks counted.
        for (int block = 0; block < 50; ++block)
        {
            {
                Probe probe;
                for (int i = 0; i < 4; ++i)
                {
                    link->pushTimedMessage (msg, now() + i);
                    link->pushTimedCc (0, 19, 51, block * 100 + i, now() + i);
                    link->pushTimedCc (0, 67, -1, i, now() + i);
                }
                allocations += probedAllocations();
                locks += probedLocks();
            }
            std::this_thread::sleep_for (std::chrono::microseconds (2667));   // a 128-sample block at 48 kHz
        }
    });
    audio.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);

    {
        // Checks that a probe sees exactly one lock and one allocation when one of each happens.
        Probe probe;   // the probes see what they are meant to see
        juce::CriticalSection section;
        const juce::ScopedLock sl (section);
        auto boxed = std::make_unique<int> (1);
        EXPECT_EQ (probedLocks(), 1);
        EXPECT_EQ (probedAllocations(), 1);
    }
    // 201 counts the first note and the 200 block notes; the controller pushes merge, so their
    // number is not fixed.
    EXPECT_TRUE (wire.waitForCount (201, 3000)) << "the pushes were sent";
}

TEST_F (LinkTest, FullFifoDropsNewEntries)
{
    // A sink that blocks holds the sending thread inside a send, so the FIFO
    // fills up behind it. Pushed one at a time, and through one writer that
    // keeps the position to itself for the whole run (as a block does).
    for (const bool oneWriter : { false, true })
    {
        SCOPED_TRACE (oneWriter ? "one writer" : "single pushes");
        // Each round builds a fresh link, destroying the one before it.
        link = std::make_unique<MidiLink> (ports);
        link->listener = &collector;
        std::atomic<bool> release { false };
        std::atomic<int> arrived { 0 };
        // The sink holds the first message until release is set, keeping the link's thread inside
        // that send while the FIFO fills.
        ports.connectOutput ("out-1", [&] (const juce::MidiMessage&) {
            if (arrived++ == 0)
                while (! release)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
        ASSERT_TRUE (openBoth());
        const auto msg = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        link->pushTimedMessage (msg, now());
        // The first message has arrived and is now blocked in the sink, so every later push lands
        // in the FIFO.
        ASSERT_TRUE (pumpUntil ([&] { return arrived > 0; }, 2000));

        if (oneWriter)
        {
            MidiLink::TimedWriter fifo (*link);
            // One writer for all 9000 entries, as a block would use it.
            for (int i = 0; i < 9000; ++i)
                fifo.bytes (msg.getRawData(), 3, now());
        }
        else
        {
            for (int i = 0; i < 9000; ++i)
                link->pushTimedMessage (msg, now());
        }
        release = true;
        constexpr int fit = MidiLink::kTimedCapacity;
        // kTimedCapacity entries fit; every later push is dropped rather than waiting.
        EXPECT_TRUE (pumpUntil ([&] { return arrived.load() >= 1 + fit; }, 5000));
        pumpMessages (50);
        EXPECT_EQ (arrived.load(), 1 + fit) << fit << " entries fit, the rest are lost";
        // Destroyed inside the round, because the sink captures release and arrived by reference
        // and they end with this round.
        link.reset();
    }
    // Restores the recorder cable for the fixture's destructor.
    ports.connectOutput ("out-1", wire.sink());
}

TEST_F (LinkTest, DestroyingSendsWhatIsStillQueued)
{
    ASSERT_TRUE (openBoth());
    // The dump plus five note-offs at 5 ms each take about 58 + 25 ms, far under the bound checked
    // below.
    link->sendSysEx (sysex (149));   // holds the queue for about 58 ms
    for (int note = 60; note < 65; ++note)
        link->sendRaw (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0));
    const auto started = now();
    link.reset();

    EXPECT_LT (now() - started, 1100.0);
    const auto e = wire.entries();
    ASSERT_EQ (e.size(), 6u) << "every held note gets its note-off";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (e[(size_t) i + 1].bytes, (Bytes { 0x80, (uint8_t) (60 + i), 0 }));
}

TEST_F (LinkTest, DestroyingGivesUpWithinItsBound)
{
    ASSERT_TRUE (openBoth());
    // 400 short messages at 5 ms each make 2000 ms of paced traffic.
    for (int i = 0; i < 400; ++i)   // two seconds of paced traffic
        link->sendRaw (juce::MidiMessage::noteOff (1, i & 127, (juce::uint8) 0));
    const auto started = now();
    link.reset();

    // Destruction stops before 1500 ms; it has sent part of the queue, not all and not none.
    EXPECT_LT (now() - started, 1500.0);
    EXPECT_GT (wire.size(), 50u);
    EXPECT_LT (wire.size(), 400u);
}

TEST_F (LinkTest, PortChangesWhileTrafficFlows)
{
    // Every lock of the link in use at once: port changes and paced sends on
    // this thread, timed pushes on an audio thread, sends on the link's
    // thread. Must finish without deadlock (the sanitizer build also checks
    // the lock order).
    ASSERT_TRUE (openBoth());
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        for (int i = 0; ! stop; ++i)
        {
            // Controller i % 20 paired with 63 + i % 20, with the value masked to 14 bits.
            link->pushTimedCc (0, i % 20, 63 + i % 20, i & 16383, now());
            link->pushTimedMessage (juce::MidiMessage::noteOn (1, i & 127, (juce::uint8) 1), now() + 1);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    const auto until = now() + 500;
    for (int round = 0; now() < until; ++round)
    {
        link->sendPair (0, round % 28, 32 + round % 28, round);
        link->sendRaw (juce::MidiMessage::programChange (1, round & 127));
        if (round % 3 == 0)
            link->closeOutput();
        // Alternates ports every round; out-2 has no cable, so only rounds on out-1 reach the
        // wire.
        link->openOutput (round % 2 ? "out-1" : "out-2", "");
        link->openInput (round % 2 ? "in-1" : "in-2", "");
        ports.sendToInput ("in-1", juce::MidiMessage::controllerEvent (1, 19, round & 127));
        pumpMessages (1);
    }
    stop = true;
    audio.join();
    // Some traffic reached the wire while ports kept changing.
    EXPECT_GT (wire.size(), 0u);
}

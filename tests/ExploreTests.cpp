// MUTATE, RANDOMISE with locks and MORPH: what they may change, that the
// result stays audible, and that a morph drag reaches the synth without
// flooding the wire.

#include <gtest/gtest.h>

#include "SoundExplorer.h"
#include "TestSupport.h"
#include "VoyagerSession.h"

using namespace tarnwick::test;

namespace
{
int idx (const char* id) { return voy::indexOf (id); }
const voy::Control& control (int i) { return voy::controls()[(size_t) i]; }
int value (const PanelDump& d, int i) { return voy::readValue (d, control (i)); }

// Each byte comes from nextInt (128), so it lies in 0..127, and the same seed always gives the
// same dump.
PanelDump randomDump (int seed)
{
    juce::Random r (seed);
    PanelDump d {};
    for (auto& b : d)
        b = (uint8_t) r.nextInt (128);
    return d;
}

// A random sound made audible: osc 1 up, the filter open, the envelope opening.
PanelDump audibleDump (int seed)
{
    // The writes below replace the random values of only these seven controls, so every other
    // control and byte still varies with the seed.
    auto d = randomDump (seed);
    // clang-format off
    const std::pair<const char*, int> settings[] = { { "osc1On", 1 }, { "mixOsc1", 12000 }, { "cutoff", 9000 },
                                                     { "vSustain", 12000 }, { "vAttack", 100 }, { "envGate", 0 },
                                                     { "eAGate", 4 } };
    // clang-format on
    for (const auto& [id, v] : settings)
        voy::writeValue (d, control (idx (id)), v);
    return d;
}

// Bit s of bits locks section s, and only the low kNumSections bits are read; for example bits 5
// (binary 101) locks sections 0 and 2.
explore::Locks locksFrom (int bits)
{
    explore::Locks locks {};
    for (int s = 0; s < explore::kNumSections; ++s)
        locks[(size_t) s] = (bits >> s) & 1;
    return locks;
}

// Everything but the control values: the name and the unmodelled bits.
PanelDump withoutControls (PanelDump d)
{
    // Writing 1 and then 0 to every control clears its value, so two results compare equal when
    // they differ only in control values.
    for (int i = 0; i < voy::kNumControls; ++i)
    {
        voy::writeValue (d, control (i), 1);   // a knob keeps its low bits only when its value stays
        voy::writeValue (d, control (i), 0);
    }
    return d;
}
}

TEST (Explore, RandomiseKeepsEveryLockAndStaysAudibleOver1000Seeds)
{
    for (uint32_t seed = 0; seed < 1000; ++seed)
    {
        const auto from = audibleDump ((int) seed);
        // 37 is odd and so has no factor in common with 64, which means seeds 0..63 hit every
        // value 0..63 once; for example seed 1 gives 37, binary 100101, which locks sections 0, 2
        // and 5.
        const auto locks = locksFrom ((int) (seed * 37u % 64u));   // every lock set of the six sections
        const auto d = explore::randomise (from, locks, seed);

        EXPECT_TRUE (explore::isAudible (d)) << "seed " << seed;
        EXPECT_EQ (withoutControls (d), withoutControls (from)) << "name and unmodelled bits kept, seed " << seed;
        for (int i = 0; i < voy::kNumControls; ++i)
        {
            if (explore::isLocked (locks, i))
            {
                EXPECT_EQ (value (d, i), value (from, i)) << control (i).id << " seed " << seed;
            }
        }
        // masterVol must keep its value even when its section is unlocked.
        EXPECT_EQ (value (d, idx ("masterVol")), value (from, idx ("masterVol")));
        // The result equals the input exactly when every section is locked, so randomise with any
        // section unlocked must change something.
        EXPECT_EQ (d == from, explore::allLocked (locks)) << "seed " << seed;
        // Randomising the result again with the next seed must also change it unless everything is
        // locked.
        EXPECT_NE (explore::randomise (d, locks, seed + 1) == d, ! explore::allLocked (locks)) << "seed " << seed;
    }
}

TEST (Explore, MutateScalesWithTheAmountAndTouchesEditOnlyWhenUnlocked)
{
    struct Case
    {
        double amount;
        bool switchesMay;
    };
    // switchesMay says whether controls that are neither knobs nor EDIT settings are expected to
    // change at that amount.
    const Case cases[] = { { 0.1, false }, { 0.4, false }, { 1.0, true } };
    for (const auto& c : cases)
    {
        int largestStep = 0, switchesChanged = 0, editsChanged = 0;
        for (uint32_t seed = 0; seed < 1000; ++seed)
        {
            const auto from = audibleDump ((int) seed);
            explore::Locks editLocked {};
            editLocked[(size_t) explore::Section::Edit] = true;
            const auto d = explore::mutate (from, c.amount, editLocked, seed);
            EXPECT_NE (d, from);
            EXPECT_TRUE (explore::isAudible (d)) << "seed " << seed;
            for (int i = 0; i < voy::kNumControls; ++i)
            {
                const int change = std::abs (value (d, i) - value (from, i));
                // The largest step is counted only over unlocked knobs; a locked knob adds 0.
                if (control (i).kind == voy::Kind::Knob)
                    largestStep = std::max (largestStep, explore::isLocked (editLocked, i) ? 0 : change);
                else if (control (i).kind == voy::Kind::Edit)
                    editsChanged += change != 0;
                else if (change != 0 && i != idx ("envGate") && i != idx ("extOn"))
                    ++switchesChanged;
            }
        }
        EXPECT_EQ (editsChanged, 0) << c.amount;
        EXPECT_EQ (switchesChanged > 0, c.switchesMay) << c.amount;
        // The allowed step grows with the amount; for example, amount 0.4 allows 200 + 2400 + 512
        // + 1 = 3113.
        EXPECT_LE (largestStep, 200 + (int) (c.amount * 6000.0) + 512 + 1) << c.amount;
    }

    // unlocked at a wild amount, EDIT settings do change
    int edits = 0;
    for (uint32_t seed = 0; seed < 100; ++seed)
    {
        const auto from = audibleDump ((int) seed);
        const auto d = explore::mutate (from, 1.0, {}, seed);
        // Controls from kFirstEdit to the end are the EDIT settings; with no locks, at least one
        // of them must change over the 100 seeds.
        for (int i = voy::kFirstEdit; i < voy::kNumControls; ++i)
            edits += value (d, i) != value (from, i);
    }
    EXPECT_GT (edits, 0);
}

TEST (Explore, MorphEndsAreExactlyAAndBAndSwitchesTakeTheNearerEnd)
{
    for (int seed = 0; seed < 50; ++seed)
    {
        const auto a = randomDump (seed), b = randomDump (seed + 1000);
        EXPECT_EQ (explore::morph (a, b, 0.0), a);
        EXPECT_EQ (explore::morph (a, b, 1.0), b);

        // At 0.25 a knob moves a quarter of the way and is rounded; for example, a 100 and b 500
        // give 100 + 400 * 0.25 = 200. Every other control keeps a's value, because 0.25 is nearer
        // a.
        const auto mid = explore::morph (a, b, 0.25);
        for (int i = 0; i < voy::kNumControls; ++i)
        {
            if (control (i).kind == voy::Kind::Knob)
                EXPECT_EQ (value (mid, i), juce::roundToInt (value (a, i) + (value (b, i) - value (a, i)) * 0.25));
            else
                EXPECT_EQ (value (mid, i), value (a, i)) << control (i).id;
        }
        // At 0.75, b is the nearer end, so the name and unmodelled bits come from b.
        EXPECT_EQ (withoutControls (explore::morph (a, b, 0.75)), withoutControls (b));
    }
}

TEST (Explore, AOneSecondMorphDragKeepsTheQueueBoundedAndEndsAtTheSlidersSound)
{
    VoyagerSession session;
    auto& p = session.proc();
    const auto a = audibleDump (1);
    const auto b = audibleDump (2);   // EDIT settings and unmodelled bits differ too: one dump midway
    p.applySound (a);
    // The sound is left to run and settle, so the drag starts from a synth that already holds a.
    session.runFor (300);
    session.settle();

    p.beginSoundGesture();
    int largestQueue = 0;
    const int updates = 60;
    // 60 updates, each followed by a step of about 16.7 ms, make up one second of dragging.
    for (int k = 1; k <= updates; ++k)
    {
        p.applyExplored (explore::morph (a, b, k / (double) updates), "Morph");
        // The queue is sampled after every update, so the largest backlog during the drag is
        // recorded.
        largestQueue = std::max (largestQueue, p.getLink().queuedCount.load());
        session.harness.advance (1000.0 / updates);
    }
    p.endSoundGesture();
    session.runFor (400);
    session.settle();

    EXPECT_LE (largestQueue, voy::kNumCcPairs + 1) << "one waiting item per controller at most, and a dump";
    EXPECT_EQ (p.getDump(), b);
    EXPECT_EQ (session.synth.sound(), b);

    // the whole drag is one undo step
    EXPECT_TRUE (p.undoSound());
    session.runFor (300);
    session.settle();
    EXPECT_EQ (p.getDump(), a);
    EXPECT_EQ (session.synth.sound(), a);
}

TEST (Explore, DuringABankScanNothingExploredReachesTheSynthAndEachProgramIsStoredAsTheSynthHasIt)
{
    clearTestHome();
    VoyagerSession session;
    auto& p = session.proc();
    session.synth.setSound (p.getDump());
    const auto before = p.getDump();
    p.startScan ({ 0 });

    // Each action at each stage of the first programs: after the program
    // change, after the dump request, after the answer.
    using Action = std::function<void()>;
    const std::vector<Action> actions {
        [&] { p.applyExplored (explore::mutate (p.getDump(), 1.0, locksFrom (0), 5), "Mutated"); },
        [&] { p.applyExplored (explore::randomise (p.getDump(), locksFrom (1 << 6), 6), "Randomised"); },
        [&] { p.applyExplored (explore::morph (p.getDump(), audibleDump (3), 0.7), "Morph"); },
    };
    // The loop stops after 1500 ticks, when the scan ends, or once the scan position reaches 6.
    for (int tick = 0; tick < 1500 && p.isScanning() && p.bankScan().position() < 6; ++tick)
    {
        for (const auto& act : actions)
            EXPECT_FALSE ((act(), p.getDump() != before)) << "an explored sound waits for the scan";
        session.tick();
    }
    p.stopScan();
    session.runFor (1000);
    session.settle();

    ASSERT_GE (p.getLibrary().presets.size(), 5u);
    for (int n = 0; n < 5; ++n)
    {
        const auto* preset = p.getLibrary().get (0, n);
        ASSERT_NE (preset, nullptr) << n;
        // Each stored preset must equal the synth's own program wrapped by makePanelDump, not a
        // sound explored during the scan.
        EXPECT_EQ (preset->dump, voy::makePanelDump (session.synth.program (0, n), 0)) << n;
    }
    EXPECT_EQ (p.getDump(), before);
    EXPECT_EQ (session.synth.sound(), before) << "the sound from before the scan goes back";
}

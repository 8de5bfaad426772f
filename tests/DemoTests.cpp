// The demo's wiring without its windows: the simulated synth on the virtual
// ports, the processor cabled to it, audio blocks in real time, and the guard
// that hands the user's own files back unchanged.

#include <gtest/gtest.h>

#include "DemoRig.h"
#include "TestSupport.h"

using namespace tarnwick::test;
using tarnwick::demo::DemoRig;
using tarnwick::demo::UserFilesGuard;

namespace
{
juce::String soundName (const VoyagerProcessor& p)
{
    return voy::getName (p.getDump());
}

bool synthHeardController (SimulatedVoyager& synth, int cc)
{
    for (const auto& r : synth.received())
        if (r.bytes.size() == 3 && (r.bytes[0] & 0xF0) == 0xB0 && r.bytes[1] == cc)
            return true;
    return false;
}
}

TEST (Demo, StartsOnTheFactorySoundAndFollowsAKnobTurnedOnTheSynthWithoutEcho)
{
    clearTestHome();
    DemoRig rig (false);
    PresetLibrary factory;
    ASSERT_GT (factory.readJson (PresetLibrary::factoryJson()), 0);
    EXPECT_EQ (rig.seedFactorySet(), voy::kNumBanks * voy::kNumPrograms);

    // the start-up read, 1.5 s after construction, brings in the synth's A-001
    ASSERT_TRUE (pumpUntil ([&] { return rig.synth().dumpsAnswered() > 0; }, 10000));
    ASSERT_TRUE (pumpUntil ([&] { return soundName (rig.proc()) == factory.get (0, 0)->name; }, 5000))
        << soundName (rig.proc()).toStdString();

    const int cutoff = voy::indexOf ("cutoff");
    ASSERT_GE (cutoff, 0);
    const int value = rig.proc().quantized (cutoff) == 12345 ? 2345 : 12345;
    rig.synth().clearReceived();
    rig.synth().turnKnob (cutoff, value);
    EXPECT_TRUE (pumpUntil ([&] { return rig.proc().quantized (cutoff) == value; }, 5000));

    pumpMessages (300);   // audio blocks run meanwhile: the change must not go back to the synth
    EXPECT_FALSE (synthHeardController (rig.synth(), voy::controls()[(size_t) cutoff].cc));
}

TEST (Demo, UserFilesComeBackAsTheyWere)
{
    clearTestHome();
    const auto dir = testHome().getChildFile ("guarded");
    ASSERT_TRUE (dir.createDirectory());
    const auto kept = dir.getChildFile ("settings.xml");
    const auto absent = dir.getChildFile ("voyager_presets.json");
    ASSERT_TRUE (kept.replaceWithText ("mine"));

    {
        UserFilesGuard guard ({ kept, absent });
        EXPECT_TRUE (kept.replaceWithText ("demo ports"));
        EXPECT_TRUE (absent.replaceWithText ("scanned"));
    }
    EXPECT_EQ (kept.loadFileAsString(), "mine");
    EXPECT_FALSE (absent.exists());
    EXPECT_FALSE (UserFilesGuard::backupOf (kept).exists());

    // a demo that died left its copy behind: the copy is the user's file
    ASSERT_TRUE (UserFilesGuard::backupOf (kept).replaceWithText ("mine"));
    ASSERT_TRUE (kept.replaceWithText ("demo ports"));
    {
        UserFilesGuard guard ({ kept });
        EXPECT_EQ (kept.loadFileAsString(), "mine");
        kept.replaceWithText ("demo again");
    }
    EXPECT_EQ (kept.loadFileAsString(), "mine");
    EXPECT_FALSE (UserFilesGuard::backupOf (kept).exists());

    // ... and its mark says a file it made was never the user's
    ASSERT_TRUE (UserFilesGuard::absentMarkOf (absent).create());
    ASSERT_TRUE (absent.replaceWithText ("demo ports"));
    {
        UserFilesGuard guard ({ absent });
        EXPECT_FALSE (absent.exists());
    }
    EXPECT_FALSE (UserFilesGuard::absentMarkOf (absent).exists());
}

// The demo's wiring without its windows: the simulated synth on the virtual
// ports, the processor cabled to it, audio blocks in real time, the demo's own
// folder and its claim on it.

#include <gtest/gtest.h>

#include "DemoRig.h"
#include "TestSupport.h"
#include "UserFolder.h"

using namespace tarnwick::test;
using tarnwick::demo::DemoRig;
using tarnwick::demo::FolderClaim;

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
    DemoRig rig;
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

// Everything the demo saves goes into its own folder and stays there for the
// next run; the user's settings and library are never written, whatever a DAW
// instance does to them meanwhile.
TEST (Demo, KeepsItsOwnFolderAndNeverTouchesTheUsersFiles)
{
    clearTestHome();
    struct Redirected
    {
        explicit Redirected (const juce::File& f) { userFolder::redirect (f); }
        ~Redirected() { userFolder::redirect ({}); }
    };
    const auto usersSettings = openProps()->getFile();
    const auto usersLibrary = PresetLibrary::defaultFile();
    ASSERT_TRUE (usersSettings.getParentDirectory().createDirectory());
    ASSERT_TRUE (usersSettings.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"channel\" val=\"6\"/></PROPERTIES>"));
    ASSERT_TRUE (usersLibrary.getParentDirectory().createDirectory());
    ASSERT_TRUE (usersLibrary.replaceWithText ("{}"));
    auto usersFolderNow = [&] {
        juce::StringArray names;
        for (const auto& dir : { usersSettings.getParentDirectory(), usersLibrary.getParentDirectory() })
            for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
                names.addIfNotAlreadyThere (f.getFullPathName() + " " + f.loadFileAsString());
        names.sort (false);
        return names;
    };
    auto before = usersFolderNow();

    const auto own = testHome().getChildFile ("demo folder");
    const Redirected redirected (own);
    const int cutoff = voy::indexOf ("cutoff");
    {
        DemoRig rig;
        EXPECT_EQ (rig.proc().getSettings().channel, 0) << "the user's channel is not the demo's";
        rig.proc().setChannel (2);
        rig.proc().setParamQ (cutoff, 1234, true);
        ASSERT_TRUE (rig.proc().storeSound ({ 0, 5 }));
        EXPECT_EQ (usersFolderNow(), before);

        // a DAW instance changes the user's library meanwhile: the change stays
        ASSERT_TRUE (usersLibrary.replaceWithText ("{ }"));
        before = usersFolderNow();
    }
    EXPECT_EQ (usersFolderNow(), before);
    EXPECT_TRUE (own.getChildFile ("settings.xml").existsAsFile());
    EXPECT_TRUE (own.getChildFile ("voyager_presets.json").existsAsFile());

    // the next run finds what the last one saved
    DemoRig again (false);
    EXPECT_EQ (again.proc().getSettings().channel, 2);
    const auto* stored = again.proc().getLibrary().get (0, 5);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (usersFolderNow(), before);
}

TEST (Demo, OneDemoAtATimeAndACrashedOnesFolderIsTakenOver)
{
    clearTestHome();
    const auto folder = testHome().getChildFile ("demo folder");
    {
        FolderClaim first (folder);
        ASSERT_TRUE (first.isOwn());

        // another process starting the demo on the same folder
        FolderClaim second (folder, FolderClaim::currentProcess() + 1);
        EXPECT_FALSE (second.isOwn());
        EXPECT_EQ (second.holder(), FolderClaim::currentProcess());
        EXPECT_TRUE (second.alreadyRunningText().contains ("already running")) << second.alreadyRunningText();
    }
    EXPECT_FALSE (FolderClaim::fileIn (folder).exists()) << "the first gave the folder up";

    // a demo that was killed left its claim; its process is gone
    ASSERT_TRUE (FolderClaim::fileIn (folder).replaceWithText ("2147483646"));
    ASSERT_FALSE (FolderClaim::isRunning (2147483646));
    FolderClaim next (folder);
    EXPECT_TRUE (next.isOwn());
}

// The demo's wiring: the simulated synth on the virtual ports, the processor
// cabled to it, audio blocks in real time, the synth's voice on Tarnwick's
// return and on the computer's speakers, the demo's own folder and its claim
// on it.

#include <gtest/gtest.h>

#include "CountingHooks.h"
#include "DemoRig.h"
#include "SynthPanel.h"
#include "TestSupport.h"
#include "UserFolder.h"

using namespace tarnwick::test;
using tarnwick::demo::DemoRig;
using tarnwick::demo::FolderClaim;
using tarnwick::demo::SynthPanel;

namespace
{
juce::String soundName (const VoyagerProcessor& p)
{
    return voy::getName (p.getDump());
}

// A machine without a sound card (CI under Xvfb, a server): the device
// manager finds no device at all.
struct NoAudioDevices final : juce::AudioDeviceManager
{
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>&) override {}
};

// What the computer's audio device plays: the test calls the device callback
// as a device thread would, block by block.
struct Speakers
{
    explicit Speakers (DemoRig& r, double rate = DemoRig::sampleRate) : rig (r), left (4096), right (4096)
    {
        rig.sound().startDevice (rate);
    }

    // The peak of the next n samples the device plays, on both channels.
    float play (int n)
    {
        left.assign ((size_t) n, 1.0f);
        right.assign ((size_t) n, 1.0f);
        float* outs[2] = { left.data(), right.data() };
        rig.sound().audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, n, {});
        float peak = 0;
        for (size_t i = 0; i < (size_t) n; ++i)
            peak = juce::jmax (peak, std::abs (left[i]), std::abs (right[i]));
        return peak;
    }

    DemoRig& rig;
    std::vector<float> left, right;
};

bool startedUp (DemoRig& rig)
{
    return pumpUntil ([&] { return rig.synth().dumpsAnswered() > 0; }, 10000)
        && pumpUntil ([&] { return rig.synth().sound() == rig.proc().getDump(); }, 5000);
}

// Clicks MEASURE (the button's operation) and waits for its end. On a busy
// machine (a shared test runner) the MIDI link's thread may send a test note
// a few milliseconds late, which MEASURE rightly calls too wide to trust; the
// musician clicks again, and so does this, up to three times in all.
// `during` runs once, while the first measurement runs.
bool measureInDemo (DemoRig& rig, const std::function<void()>& during = {})
{
    using Outcome = RoundTripMeasure::Outcome;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! rig.proc().startMeasure())
            return false;
        if (attempt == 0 && during)
            during();
        if (! pumpUntil ([&] { return ! rig.proc().roundTripMeasure().isRunning(); }, 20000))
            return false;
        const auto outcome = rig.proc().roundTripMeasure().result().outcome;
        if (outcome != Outcome::spread && outcome != Outcome::notFollowing)
            return true;
        pumpMessages (200);
    }
    return true;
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

//==============================================================================
// A newcomer without a sound card clicks MEASURE as soon as the demo opens,
// before the start-up read has come back: the figure is the simulated
// interface's round trip, the host hears of it, and synth and screen hold the
// user's sound again, byte for byte. The start-up read waits for the end: the
// test sound on the synth meanwhile is not the user's.
TEST (DemoSound, MeasureWithoutAnAudioDeviceFindsTheInterfacesRoundTripAndPutsTheSoundBack)
{
    clearTestHome();
    DemoRig rig (true, std::make_unique<NoAudioDevices>());
    EXPECT_FALSE (rig.hasAudioDevice());
    {
        SynthPanel panel (rig);
        EXPECT_TRUE (panel.audioText().contains ("No audio device")) << panel.audioText();
        EXPECT_TRUE (panel.audioText().contains ("MEASURE works")) << panel.audioText();
    }
    const PanelDump user = rig.proc().getDump();
    ASSERT_EQ (rig.synth().sound(), user);

    ASSERT_TRUE (measureInDemo (rig));

    const double configured = rig.sound().interfaceConfig().roundTripMs;
    EXPECT_EQ (configured, 12.0);
    EXPECT_TRUE (rig.proc().status.contains ("compensated")) << rig.proc().status;
    EXPECT_TRUE (rig.proc().status.startsWith ("Round trip " + juce::String (rig.proc().roundTripMs(), 1) + " ms"))
        << rig.proc().status;
    // the link's thread sends each note within about a millisecond of its time
    EXPECT_NEAR (rig.proc().roundTripMs(), configured, 1.0);
    EXPECT_EQ (rig.proc().getLatencySamples(), juce::roundToInt (rig.proc().roundTripMs() * 48.0));

    // the read put off until now: its answer is the user's sound
    EXPECT_TRUE (pumpUntil ([&] { return rig.synth().dumpsAnswered() > 0 && rig.proc().readDeadline == 0; }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return rig.synth().sound() == rig.proc().getDump(); }, 5000));
    EXPECT_EQ (rig.synth().sound(), rig.proc().getDump());
    EXPECT_EQ (rig.proc().getDump(), user);
    // the read's answer is the sound on screen: no undo step once it settles
    EXPECT_TRUE (pumpUntil ([&] { return ! rig.proc().canUndoSound(); }, 3000));
    EXPECT_TRUE (rig.synth().soundingNotes().empty());
}

// A hand on the synth's LFO rate while MEASURE runs (the test sound does not
// use it): the screen follows it, and the sound put back afterwards is the
// one with that rate, on both sides.
TEST (DemoSound, AKnobTurnedOnTheSynthWhileMeasuringStaysInTheSoundPutBack)
{
    clearTestHome();
    DemoRig rig (true, std::make_unique<NoAudioDevices>());
    ASSERT_TRUE (startedUp (rig));
    const int rate = voy::indexOf ("lfoRate");
    const int value = rig.proc().quantized (rate) == 3000 ? 3100 : 3000;

    ASSERT_TRUE (measureInDemo (rig, [&] {
        pumpMessages (1000);   // among the test notes
        ASSERT_TRUE (rig.proc().roundTripMeasure().isRunning());
        rig.synth().turnKnob (rate, value);
    }));

    // whatever the figure (the test above checks it), the knob stays
    EXPECT_FALSE (rig.proc().roundTripMeasure().isRunning());
    EXPECT_EQ (rig.proc().quantized (rate), value);
    EXPECT_TRUE (pumpUntil ([&] { return rig.synth().sound() == rig.proc().getDump(); }, 5000));
    EXPECT_EQ (rig.synth().value (rate), value);
}

// MUTE on the synth's window: the speakers fall silent, Tarnwick's return
// keeps the synth's sound; unmuted, the speakers play again.
TEST (DemoSound, MuteSilencesTheSpeakersAndNotTheReturn)
{
    clearTestHome();
    DemoRig rig (false);
    ASSERT_TRUE (rig.proc().getTotalNumInputChannels() > 0);
    Speakers speakers (rig);
    SynthPanel panel (rig);
    EXPECT_FALSE (panel.muteToggle().getToggleState());
    ASSERT_TRUE (pumpUntil ([&] { return rig.synth().dumpsAnswered() > 0; }, 10000));

    // a key held on the demo's keyboard: the track's note, forwarded to the synth
    rig.playKey (60, 100);
    ASSERT_TRUE (pumpUntil ([&] {
        rig.playBlock();
        return rig.synth().soundingNotes().count (60) > 0;
    },
                            5000));

    struct Heard
    {
        float speakers = 0, returned = 0;
    };
    auto listen = [&] (int blocks) {
        Heard heard;
        for (int b = 0; b < blocks; ++b)
        {
            const auto& out = rig.playBlock();   // Tarnwick's output: the return passed through
            heard.returned = juce::jmax (heard.returned, out.getMagnitude (0, 0, out.getNumSamples()));
            heard.speakers = juce::jmax (heard.speakers, speakers.play (DemoRig::blockSize));
            pumpMessages (1);
        }
        return heard;
    };
    const auto before = listen (100);
    EXPECT_GT (before.speakers, 0.05f);
    EXPECT_GT (before.returned, 0.05f);

    panel.muteToggle().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return rig.sound().isMuted(); }, 2000));
    const auto muted = listen (100);
    EXPECT_EQ (muted.speakers, 0.0f);
    EXPECT_GT (muted.returned, 0.05f);

    panel.muteToggle().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.sound().isMuted(); }, 2000));
    EXPECT_GT (listen (100).speakers, 0.05f);

    // the key let go: the note ends on the synth, and the speakers fall
    // quiet once its release has passed
    rig.playKey (60, 0);
    ASSERT_TRUE (pumpUntil ([&] {
        rig.playBlock();
        return rig.synth().soundingNotes().empty();
    },
                            5000));
    bool quiet = false;
    for (int b = 0; b < 4000 && ! quiet; ++b)
    {
        rig.playBlock();
        quiet = speakers.play (DemoRig::blockSize) < 1.0e-4f && b > 10;
    }
    EXPECT_TRUE (quiet);
}

// A device that will not run at the synth's 48 kHz gets the voice resampled
// to its own rate, in tune: the same note crosses zero as often per second as
// on a 48 kHz device.
TEST (DemoSound, TheSpeakersPlayTheVoiceAtTheDevicesOwnRate)
{
    int at48k = 0;
    for (const double rate : { 48000.0, 44100.0, 96000.0 })
    {
        clearTestHome();
        DemoRig rig (false);
        Speakers speakers (rig, rate);
        ASSERT_TRUE (pumpUntil ([&] { return rig.synth().dumpsAnswered() > 0; }, 10000));
        rig.playKey (57, 100);
        ASSERT_TRUE (pumpUntil ([&] {
            rig.playBlock();
            return rig.synth().soundingNotes().count (57) > 0;
        },
                                5000));

        // a second of the device's output, the host's blocks keeping pace
        const int deviceBlock = 256;
        std::vector<float> heard;
        double owed = 0;
        while (heard.size() < (size_t) rate)
        {
            for (owed += deviceBlock * DemoRig::sampleRate / rate; owed >= DemoRig::blockSize; owed -= DemoRig::blockSize)
                rig.playBlock();
            speakers.play (deviceBlock);
            heard.insert (heard.end(), speakers.left.begin(), speakers.left.begin() + deviceBlock);
        }
        // the last half second: upward zero crossings give the pitch
        int crossings = 0;
        const size_t from = heard.size() / 2;
        for (size_t i = from + 1; i < heard.size(); ++i)
            crossings += heard[i - 1] < 0.0f && heard[i] >= 0.0f ? 1 : 0;
        float peak = 0;
        for (size_t i = from; i < heard.size(); ++i)
            peak = juce::jmax (peak, std::abs (heard[i]));
        EXPECT_GT (peak, 0.05f) << rate;
        if (at48k == 0)
            at48k = crossings;
        EXPECT_NEAR (crossings, at48k, at48k / 50 + 2) << rate << " Hz device";
    }
    EXPECT_GT (at48k, 100);
}

// The host's block with the return rendered into it, and the device's
// callback playing the room's copy: neither allocates nor locks, while the
// synth plays notes and changes sound on its own threads.
TEST (DemoSound, TheHostBlockAndTheDeviceCallbackNeitherAllocateNorLock)
{
#if ! TARNWICK_COUNTING_HOOKS
    GTEST_SKIP() << "sanitizer build: allocation and lock hooks are the sanitizer's";
#else
    using namespace tarnwick::test::hooks;
    clearTestHome();
    DemoRig rig (false);
    Speakers speakers (rig);
    ASSERT_TRUE (pumpUntil ([&] { return rig.synth().dumpsAnswered() > 0; }, 10000));
    ASSERT_TRUE (rig.proc().startMeasure());
    rig.playKey (64, 90);

    int counted = 0, allocated = 0, locked = 0;
    for (int b = 0; b < 3000 && rig.proc().roundTripMeasure().isRunning(); ++b)
    {
        if (b % 50 == 0)
            rig.synth().turnKnob (voy::indexOf ("cutoff"), (b * 37) % 16384);   // a sound change on the way
        {
            const Counting count;
            rig.playBlock();
            speakers.play (DemoRig::blockSize);
            allocated += allocations.load();
            locked += locks.load();
        }
        ++counted;
        pumpMessages (2);   // the message thread judges, uncounted
    }
    EXPECT_GT (counted, 500);
    EXPECT_FALSE (rig.proc().roundTripMeasure().isRunning());
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (locked, 0);
#endif
}

// The processor object: host parameters, control values, fixed host answers,
// construction and destruction.

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

using namespace tarnwick::test;

namespace
{
// Looks a control up by its id in the control table, so the tests below can reach parameters and
// quantised values by name instead of by position.
int idx (const char* id) { return voy::indexOf (id); }
}

// The host's parameter list must line up with the control table entry for entry:
// getParameters()[i], p.params[i] and table[i] all describe the same control.
TEST (Processor, ExposesOneParameterPerControlInTableOrder)
{
    HostHarness h;
    auto& p = h.proc();
    const auto& table = voy::controls();
    // If the count is not 64, the test stops here, before the loop indexes the parameter list.
    ASSERT_EQ (p.getParameters().size(), 64);

    for (int i = 0; i < 64; ++i)
    {
        const auto& c = table[(size_t) i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[i]);
        ASSERT_NE (param, nullptr);
        // p.params must hold the very objects the host sees, not copies, so a value set through
        // either reaches the other.
        EXPECT_EQ (param, p.params[(size_t) i]);
        EXPECT_EQ (param->getParameterID(), c.id) << i;
        EXPECT_EQ (param->getVersionHint(), 1) << i;
        EXPECT_EQ (param->getName (100), c.name) << i;
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_TRUE (param->getLabel().isEmpty());

        // The control's kind picks the parameter class: a knob is a linear float over 0..1 with no
        // steps and a middle default, a toggle is a bool that starts off, and a switch or edit
        // setting is a choice list copied from the table that starts on its first entry.
        switch (c.kind)
        {
            case voy::Kind::Knob:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (param);
                ASSERT_NE (f, nullptr) << i;
                EXPECT_EQ (f->range.start, 0.0f);
                EXPECT_EQ (f->range.end, 1.0f);
                EXPECT_EQ (f->range.interval, 0.0f);
                EXPECT_EQ (f->range.skew, 1.0f);
                EXPECT_FLOAT_EQ (param->getDefaultValue(), 0.5f);
                break;
            }
            case voy::Kind::Toggle:
                ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr) << i;
                EXPECT_EQ (param->getDefaultValue(), 0.0f);
                break;
            case voy::Kind::Switch:
            case voy::Kind::Edit:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
                ASSERT_NE (choice, nullptr) << i;
                EXPECT_EQ (choice->choices, c.choices) << i;
                EXPECT_EQ (param->getDefaultValue(), 0.0f);
                break;
            }
        }
    }
}

TEST (Processor, ParameterValueTexts)
{
    HostHarness h;
    auto& p = h.proc();
    struct Case
    {
        const char* id;
        float normalised;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        { "lfoRate",    0.5f, "5.0" },
        { "masterVol",  1.0f, "10.0" },
        { "osc2Freq",   0.5f, "+0.0 st" },
        { "osc3Freq",   0.0f, "-7.0 st" },
        { "spacing",    1.0f, "+3.00 oct" },
        { "envAmount",  0.0f, "-5.0" },
        { "osc3Range",  1.0f, "Hi" },
        { "osc3Range",  0.0f, "Lo" },
        { "release",    1.0f, "On" },
        { "filterMode", 1.0f, "HP/LP" },
        { "lfoSync",    1.0f, "Env Gate" },
        { "mwSource",   0.0f, "Tri" },
        { "eClockDiv",  1.0f, "12 - sixteenth" },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (p.params[(size_t) idx (c.id)]->getText (c.normalised, 4), juce::String (c.text)) << c.id;

    // the host's text entry understands the toggle's own labels
    EXPECT_EQ (p.params[(size_t) idx ("osc3Range")]->getValueForText ("Hi"), 1.0f);
    // Text entry is the inverse of getText for a toggle: its own labels map back to 1 and 0.
    EXPECT_EQ (p.params[(size_t) idx ("osc3Range")]->getValueForText ("Lo"), 0.0f);
}

// Sets integer control values and reads them back, including both knob ends (0 and 16383) and
// settings from the edit pages.
TEST (Processor, ControlValuesRoundTripThroughParameters)
{
    HostHarness h;
    auto& p = h.proc();
    struct Case
    {
        const char* id;
        int value;
    };
    // clang-format off
    const Case cases[] = {
        { "cutoff", 0 }, { "cutoff", 1 }, { "cutoff", 8192 }, { "cutoff", 16382 }, { "cutoff", 16383 },
        { "mwSource", 5 }, { "lfoSync", 3 }, { "osc3Kb", 1 }, { "osc3Kb", 0 },
        { "eBendUp", 10 }, { "eClockDiv", 6 }, { "eKbMode", 3 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // The last argument is false, so this is a silent set: the host hears nothing, as the
        // gesture test below checks.
        p.setParamQ (idx (c.id), c.value, false);
        EXPECT_EQ (p.quantized (idx (c.id)), c.value) << c.id;
    }

    // a knob's normalised value rounds to the nearest 14-bit step
    p.params[(size_t) idx ("resonance")]->setValue (0.25f);
    // 0.25 × 16383 = 4095.75, which rounds to the nearest 14-bit step, 4096.
    EXPECT_EQ (p.quantized (idx ("resonance")), 4096);   // 4095.75
    p.params[(size_t) idx ("osc3Kb")]->setValue (0.5f);
    // A toggle set to the midpoint is expected to read as on.
    EXPECT_EQ (p.quantized (idx ("osc3Kb")), 1);
}

// Compares the inline rounding with std::nearbyint, which rounds to even under the default
// rounding mode. For example, 8191.5 gives 8192 and 16382.5 gives 16382.
TEST (Processor, KnobRoundingMatchesNearbyint)
{
    // the inline rounding the block uses gives what std::nearbyint gives, ties to even
    for (const double x : { 0.0, 0.5, 1.5, 2.5, 4095.75, 8191.5, 16382.5, 16383.0 })
        EXPECT_EQ (roundHalfEven (x), (int) std::nearbyint (x)) << x;
    // Pinned as a literal because nearbyint follows the current rounding mode; without this line,
    // a changed mode could make both sides agree on the wrong result.
    EXPECT_EQ (roundHalfEven (2.5), 2);
}

// With notify set, setParamQ wraps a real change in a Begin, Change, End gesture. Setting the
// value it already holds, or a silent set, must reach the host as nothing at all.
TEST (Processor, SetParamQTellsTheHostOnlyAboutRealChanges)
{
    HostHarness h;
    auto& p = h.proc();
    const int cutoff = idx ("cutoff");

    p.setParamQ (cutoff, p.quantized (cutoff), true);
    EXPECT_TRUE (h.host->events.empty()) << "same value: nothing happens, no gesture";

    p.setParamQ (cutoff, 1234, false);
    EXPECT_TRUE (h.host->events.empty()) << "silent set";
    EXPECT_EQ (p.quantized (cutoff), 1234);

    p.setParamQ (cutoff, 4321, true);
    // Exactly three events, in gesture order; a missing End would leave the host's gesture open.
    ASSERT_EQ (h.host->events.size(), 3u);
    EXPECT_EQ (h.host->events[0].kind, HostListener::Event::Begin);
    EXPECT_EQ (h.host->events[1].kind, HostListener::Event::Change);
    EXPECT_EQ (h.host->events[2].kind, HostListener::Event::End);
    EXPECT_EQ (p.quantized (cutoff), 4321);
}

// controlForCc is indexed by controller number and holds -1 for unmapped controllers. Both 64 and
// 88 lead to release. Controllers 51 and 39 are the partners 32 above 19 and 7, and they map to
// the same controls.
TEST (Processor, ControllerMapIncludesReleaseOn88)
{
    HostHarness h;
    auto& p = h.proc();
    struct Case
    {
        int cc;
        const char* id;
    };
    // clang-format off
    const Case cases[] = {
        { 64, "release" }, { 88, "release" }, { 65, "glide" }, { 19, "cutoff" }, { 51, "cutoff" },
        { 7, "masterVol" }, { 39, "masterVol" }, { 67, "lfoSync" }, { 87, "envGate" },
        { 0, nullptr }, { 1, nullptr }, { 32, nullptr }, { 66, nullptr }, { 89, nullptr }, { 127, nullptr },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (p.controlForCc[(size_t) c.cc], c.id != nullptr ? idx (c.id) : -1) << c.cc;

    // both controllers move the release switch when they come from the synth
    ProcessorTestAccess::settings (p).recordHardware = false;
    const int release = idx ("release");
    // Controller 88 at 127 turns release on, and controller 64 at 0 turns it off again, so either
    // controller moves the switch.
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 88, 127));
    EXPECT_EQ (p.quantized (release), 1);
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 64, 0));
    EXPECT_EQ (p.quantized (release), 0);
}

// Fixed answers to the host: one unnamed program, MIDI in but not out, no tail, and an editor.
TEST (Processor, FixedHostAnswers)
{
    HostHarness h;
    auto& p = h.proc();
    EXPECT_EQ (p.getName(), juce::String ("Tarnwick"));
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());

    // The Voyager's audio comes back on the one input.
    ASSERT_EQ (p.getBusCount (true), 1);
    // The single input bus carries the synth's audio back into the host.
    EXPECT_EQ (p.getBus (true, 0)->getName(), juce::String ("Voyager return"));
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    struct Case
    {
        juce::AudioChannelSet set;
        bool ok;
    };
    // Only output layouts are given. Stereo and mono are accepted, and 5.1 is refused.
    const Case layouts[] = {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::create5point1(), false },
    };
    for (const auto& c : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.set);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.ok) << c.set.getDescription();
    }
}

// A sample rate of zero from the host is not kept; the processor falls back to 48000.
TEST (Processor, PrepareToPlayKeepsAUsableSampleRate)
{
    HostHarness h;
    auto& p = h.proc();
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.sampleRate, 44100.0);
    p.prepareToPlay (0.0, 256);
    EXPECT_EQ (p.sampleRate, 48000.0);
}

// clearTestHome runs before the harness, so there is no library file, and skipStartup leaves the
// start-up sequence out.
TEST (Processor, FreshInstanceOpensItsPortsAndSendsNothing)
{
    clearTestHome();
    HostHarness::Options o;
    o.skipStartup = true;
    HostHarness h (o);
    auto& p = h.proc();

    // Each port is opened or started exactly once at construction.
    EXPECT_EQ (h.midi.openOutputCount (HostHarness::outId), 1);
    EXPECT_EQ (h.midi.startedInputCount (HostHarness::inId), 1);
    EXPECT_TRUE (p.getLibrary().presets.empty());
    // No program is chosen, and the library is empty.
    EXPECT_EQ (p.program, -1);
    EXPECT_FALSE (p.soundIsChosen());

    // the start-up sound is the factory set's first preset
    PresetLibrary factory;
    ASSERT_GT (factory.readJson (PresetLibrary::factoryJson()), 0);
    const auto* first = factory.get (0, 0);
    ASSERT_NE (first, nullptr);
    // The processor's dump must match the factory preset's stored dump with its first five bytes
    // skipped, byte for byte.
    for (size_t k = 0; k < p.getDump().size(); ++k)
        EXPECT_EQ ((int) p.getDump()[k], (int) first->dump[k + 5]) << k;

    // every parameter holds it; nothing goes to the synth
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (p.quantized (i), voy::readValue (p.getDump(), voy::controls()[(size_t) i])) << i;
        // sentValue equals each quantised value, so no control counts as unsent and nothing is
        // queued for the synth.
        EXPECT_EQ (p.sentValue[(size_t) i].load(), p.quantized (i)) << i;
    }
    h.runBlocks (5, false);
    h.advance (100);
    h.settle (50);
    // Blocks, time and settling must leave the wire empty.
    EXPECT_EQ (h.wire.size(), 0u);
}

// Channel 4 (zero-based) makes the outgoing note-offs status 0x84.
TEST (Processor, DestroyingClosesGesturesAndSendsNoteOffsForHeldNotesOnly)
{
    HostHarness h;
    ProcessorTestAccess::settings (h.proc()).channel = 4;
    // JUCE's channel 5 is zero-based channel 4, the plug-in's own, so this hardware move opens a
    // host gesture.
    h.fromSynth (juce::MidiMessage::controllerEvent (5, 19, 99));   // a hardware gesture stays open 400 ms
    ASSERT_EQ (h.host->count (HostListener::Event::Begin), 1);
    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 10);
    notes.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 20);
    // Three notes go down and 67 comes up, so only 60 and 64 are still held.
    notes.addEvent (juce::MidiMessage::noteOff (1, 67), 30);
    h.runBlock (notes);
    // Three note-ons and one note-off make four messages on the wire before it is cleared.
    ASSERT_TRUE (h.waitForWire (4));
    h.wire.clear();

    h.destroyProcessor();
    // Destruction closes the hardware gesture that was still open.
    EXPECT_EQ (h.host->count (HostListener::Event::End), 1);
    h.settle (30);
    const auto got = h.wireEntries();
    ASSERT_EQ (got.size(), 2u);
    // Held notes are released in order with velocity 0; note 67, already off, gets no second
    // note-off.
    EXPECT_EQ (got[0].bytes, (std::vector<uint8_t> { 0x84, 60, 0 }));
    EXPECT_EQ (got[1].bytes, (std::vector<uint8_t> { 0x84, 64, 0 }));
}

// Each case lays out library files and checks what construction loads. The plug-in's own library
// is read first, then Max 9, then Max 8. An unreadable own library blocks any import.
TEST (Processor, LibraryIsReadAtConstructionAndImportedOnceFromMax)
{
    const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto max9 = docs.getChildFile ("Max 9/Library/voyager_presets.json");
    const auto max8 = docs.getChildFile ("Max 8/Library/voyager_presets.json");
    const auto own = PresetLibrary::defaultFile();

    // Writes count presets into bank 0, programs 0 to count-1, each with a default panel dump.
    auto writeLibrary = [] (const juce::File& f, int count) {
        PresetLibrary lib;
        for (int k = 0; k < count; ++k)
        {
            VoyagerPreset preset;
            preset.name = "Sound " + juce::String (k);
            preset.dump = voy::makePanelDump (PanelDump {}, 0);
            lib.presets[PresetLibrary::key (0, k)] = preset;
        }
        f.getParentDirectory().createDirectory();
        // A fatal assertion here returns only from the lambda, not from the test.
        ASSERT_TRUE (lib.writeFile (f));
    };

    struct Case
    {
        const char* what;
        int ownCount;
        bool ownCorrupt;
        int max9Count;
        int max8Count;
        size_t expected;
    };
    // clang-format off
    const Case cases[] = {
        { "nothing anywhere",        0, false, 0, 0, 0 },
        { "own library",             3, false, 2, 0, 3 },
        { "import from Max 9",       0, false, 2, 4, 2 },
        { "import from Max 8",       0, false, 0, 4, 4 },
        { "own library unreadable",  0, true,  2, 0, 0 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        clearTestHome();
        if (c.ownCount > 0) writeLibrary (own, c.ownCount);
        if (c.ownCorrupt)
        {
            own.getParentDirectory().createDirectory();
            // Truncated JSON that cannot be parsed.
            own.replaceWithText ("{\"A-001\": {\"name\": ");
        }
        if (c.max9Count > 0) writeLibrary (max9, c.max9Count);
        if (c.max8Count > 0) writeLibrary (max8, c.max8Count);
        // Snapshot of the file, used to prove that an unreadable library is left untouched.
        const auto ownBefore = own.loadFileAsString();

        HostHarness h;
        EXPECT_EQ (h.proc().getLibrary().presets.size(), c.expected) << c.what;

        PresetLibrary onDisk;
        if (c.ownCorrupt)
        {
            EXPECT_EQ (own.loadFileAsString(), ownBefore) << c.what << ": an unreadable library is never overwritten";
            EXPECT_TRUE (h.proc().status.contains ("could not be read")) << c.what;
        }
        else if (c.expected > 0)
            EXPECT_EQ (onDisk.readFile (own), (int) c.expected) << c.what;
        else
            EXPECT_FALSE (own.existsAsFile()) << c.what;
    }
    // Leaves no library files behind for the tests that follow.
    clearTestHome();
}

// test-labels: host
// Loads the built plug-in binaries the way a DAW does, through JUCE's own
// plug-in hosting, in a process that does not link the plug-in's code.
// Every test runs once per format (VST3, LV2; the Windows build hosts VST3).

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "VoyagerModel.h"

#include "WindowsHeaders.h"
#if JUCE_WINDOWS
 #include <tlhelp32.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    std::function<juce::String()> identifier;   // file or URI of our plug-in
    bool keepsOrder;                            // false: the host lists parameters in its own order
    bool showsRestoredValues;                   // false: the host's parameter values keep their
                                                // own after a state restore (JUCE's LV2 host)
};

// Set by CTest: where the build put the plug-ins.
juce::String fromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String (value) : juce::String();
}

std::vector<Format> formats()
{
    // clang-format off
    return {
        { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); },
                  [] { return fromEnvironment ("TARNWICK_VST3_BUNDLE"); }, true, true },
#if JUCE_PLUGINHOST_LV2
        { "LV2",  [] {
                      auto f = std::make_unique<juce::LV2PluginFormat>();
                      f->searchPathsForPlugins (juce::FileSearchPath (juce::File (fromEnvironment ("TARNWICK_LV2_BUNDLE")).getParentDirectory().getFullPathName()), true, false);
                      return std::unique_ptr<juce::AudioPluginFormat> (std::move (f));
                  },
                  [] { return fromEnvironment ("TARNWICK_LV2_URI"); }, false, false },
#endif
    };
    // clang-format on
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

int threadCount()
{
    int n = 0;
#if JUCE_WINDOWS
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry {};
    entry.dwSize = sizeof (entry);
    for (auto more = Thread32First (snapshot, &entry); more; more = Thread32Next (snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++n;
    CloseHandle (snapshot);
#else
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++n;
#endif
    return n;
}

// A playing transport at 120 BPM in 4/4 whose position the audio loop advances.
class Transport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        const auto samples = position.load();
        const double ppq = (double) samples / sampleRate * bpm / 60.0;
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setIsPlaying (true);
        return info;
    }

    void advance (int numSamples) { position += numSamples; }

private:
    static constexpr double bpm = 120.0;
    std::atomic<int64_t> position { 0 };
};

// One block of audio with whatever MIDI is given; the output must come back
// silent even when the host hands in a dirty buffer. Where the format lets
// the host give the instrument no input (prepare asks for none), the buffer
// holds no return: a dirty one must not come out; where it does not, the
// buffer's first channels are the (silent) return passed through.
bool processSilently (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    if (plugin.getTotalNumInputChannels() == 0)
        buffer.setSample (0, 0, 1.0f);
    plugin.processBlock (buffer, midi);
    return buffer.getMagnitude (0, buffer.getNumSamples()) == 0.0f;
}

// A note on or off every few blocks, so the instance sees a steady stream of them.
void addNotes (juce::MidiBuffer& midi, int block)
{
    midi.clear();
    const int note = 48 + block % 24;
    if (block % 8 == 0)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), block % blockSize);
    if (block % 8 == 4)
        midi.addEvent (juce::MidiMessage::noteOff (1, note - 4), 17);
}

// The plug-in's own state inside what a host saves: JUCE's VST3 host keeps
// it in the component's stream (its binary XML first, the wrapper's data
// after it), JUCE's LV2 host in the state's Turtle as one of JUCE's base-64
// strings ("<size>.<characters>"). Returns the bytes and, through the
// callbacks' replace, lets them be exchanged.
constexpr juce::uint32 xmlMagic = 0x21324356;   // copyXmlToBinary's mark

bool startsWithPluginXml (const juce::MemoryBlock& block)
{
    return block.getSize() > 8 && juce::ByteOrder::littleEndianInt (block.getData()) == xmlMagic;
}

// Calls edit with the plug-in's bytes; returns the host state with the bytes
// edit returned in their place (empty when the plug-in's state was not found).
juce::MemoryBlock mapPluginState (const juce::MemoryBlock& hosted, const std::function<juce::MemoryBlock (const juce::MemoryBlock&)>& edit)
{
    if (auto head = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
        head != nullptr && head->hasTagName ("VST3PluginState"))
    {
        auto* component = head->getChildByName ("IComponent");
        juce::MemoryBlock bytes;
        if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText().trim()) || ! startsWithPluginXml (bytes))
            return {};
        const auto own = 8 + (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (bytes.getData(), 4));
        juce::MemoryBlock mine (bytes.getData(), juce::jmin (own, bytes.getSize()));
        auto edited = edit (mine);
        if (own < bytes.getSize())
            edited.append (juce::addBytesToPointer (bytes.getData(), own), bytes.getSize() - own);
        component->deleteAllTextElements();
        component->addTextElement (edited.toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*head, out);
        return out;
    }
    const auto text = hosted.toString();
    for (int from = text.indexOfChar ('"'); from >= 0;)
    {
        const int to = text.indexOfChar (from + 1, '"');
        if (to < 0)
            break;
        const auto candidate = text.substring (from + 1, to);
        juce::MemoryBlock bytes;
        if (candidate.containsChar ('.') && bytes.fromBase64Encoding (candidate) && startsWithPluginXml (bytes))
        {
            const auto edited = edit (bytes).toBase64Encoding();
            const auto out = text.substring (0, from + 1) + edited + text.substring (to);
            return juce::MemoryBlock (out.toRawUTF8(), out.getNumBytesAsUTF8());
        }
        from = text.indexOfChar (to + 1, '"');
    }
    return {};
}

juce::MemoryBlock pluginStateIn (const juce::MemoryBlock& hosted)
{
    juce::MemoryBlock found;
    mapPluginState (hosted, [&] (const juce::MemoryBlock& own) { return found = own; });
    return found;
}

std::unique_ptr<juce::XmlElement> pluginXmlIn (const juce::MemoryBlock& hosted)
{
    const auto own = pluginStateIn (hosted);
    return juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
}

// The host state with a measured round trip in the plug-in's.
juce::MemoryBlock withRoundTrip (const juce::MemoryBlock& hosted, const char* ms)
{
    return mapPluginState (hosted, [&] (const juce::MemoryBlock& own) {
        auto xml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
        juce::MemoryBlock out;
        if (xml == nullptr)
            return out;
        xml->deleteAllChildElementsWithTagName ("Return");
        xml->createNewChildElement ("Return")->setAttribute ("roundTripMs", ms);
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    });
}

class HostTest : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override { format = GetParam().make(); }

    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        const auto identifier = GetParam().identifier();
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, identifier);
        if (types.isEmpty())
        {
            ADD_FAILURE() << "no plug-in found at " << identifier;
            return {};
        }
        juce::String error;
        auto plugin = format->createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        if (plugin == nullptr)
            ADD_FAILURE() << "could not instantiate: " << error;
        return plugin;
    }

    static void prepare (juce::AudioPluginInstance& plugin)
    {
        // An instrument track that gives it no audio input, where the format allows
        auto noInput = plugin.getBusesLayout();
        if (! noInput.inputBuses.isEmpty())
        {
            noInput.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
            plugin.setBusesLayout (noInput);
        }
        plugin.setPlayConfigDetails (plugin.getTotalNumInputChannels(), 2, sampleRate, blockSize);
        plugin.prepareToPlay (sampleRate, blockSize);
    }

    // The host's view of the synth's control with this index, found by its name
    // (JUCE's LV2 host lists the parameters in its own order, after "Bypass").
    static juce::AudioProcessorParameter& control (juce::AudioPluginInstance& plugin, int index)
    {
        const juce::String name (voy::controls()[(size_t) index].name);
        for (auto* p : plugin.getParameters())
            if (p->getName (256) == name)
                return *p;
        throw std::runtime_error ("no parameter named " + name.toStdString());
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
};
}

TEST_P (HostTest, ScansInstantiatesAndShowsTheSynthControlsFirst)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), juce::String ("Tarnwick"));
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());

    // The VST3 wrapper appends its MIDI-controller parameters after ours; the
    // LV2 host shows each of ours once, in an order of its own.
    const auto& params = plugin->getParameters();
    const auto& controls = voy::controls();
    ASSERT_EQ (controls.size(), 64u);
    ASSERT_GE (params.size(), (int) controls.size());
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const juce::String name (controls[i].name);
        if (GetParam().keepsOrder)
            EXPECT_EQ (params[(int) i]->getName (256), name) << "parameter " << i;
        else
            EXPECT_EQ (std::count_if (params.begin(), params.end(), [&] (auto* p) { return p->getName (256) == name; }), 1)
                << name;
        // A knob rests in the middle, a switch on its first position.
        const float expected = controls[i].kind == voy::Kind::Knob ? 0.5f : 0.0f;
        EXPECT_NEAR (control (*plugin, (int) i).getDefaultValue(), expected, 1.0e-6f) << name;
    }
}

// Ten seconds as a DAW plays them: audio on its own thread with notes, every
// parameter automated and a running transport, while the message thread works.
TEST_P (HostTest, TenSecondsOfNotesAutomationAndTransportStaySilent)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    Transport transport;
    plugin->setPlayHead (&transport);
    prepare (*plugin);

    const int numControls = (int) voy::controls().size();
    std::vector<juce::AudioProcessorParameter*> knobs;   // looked up before the audio starts
    for (int i = 0; i < numControls; ++i)
        knobs.push_back (&control (*plugin, i));
    constexpr int numBlocks = (int) (10 * sampleRate) / blockSize;

    std::atomic<int> loudBlocks { 0 }, blocksDone { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        for (int block = 0; block < numBlocks; ++block)
        {
            // Each parameter sweeps at its own pace, so all of them move over the run.
            for (int k = 0; k < 4; ++k)
            {
                const int index = (block * 4 + k) % numControls;
                const float value = 0.5f + 0.5f * std::sin ((float) block * 0.01f + (float) index);
                knobs[(size_t) index]->setValue (value);
            }
            addNotes (midi, block);
            if (! processSilently (*plugin, buffer, midi))
                ++loudBlocks;
            transport.advance (blockSize);
            blocksDone = block + 1;
        }
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    while (blocksDone < numBlocks && juce::Time::getMillisecondCounter() < deadline)
        pump (10);
    audio.join();

    EXPECT_EQ (blocksDone.load(), numBlocks);
    EXPECT_EQ (loudBlocks.load(), 0);
    pump (100);
    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
}

// Saving a project, closing it and opening it again gives the same state;
// damaged project data is refused and the instance keeps what it had.
TEST_P (HostTest, StateSurvivesAReloadAndDamagedDataChangesNothing)
{
    juce::MemoryBlock saved;
    std::vector<float> values;
    {
        auto plugin = instantiate();
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin);
        // The ends of the range, which every kind of control (knob, switch) holds exactly.
        for (int i = 0; i < (int) voy::controls().size(); ++i)
        {
            values.push_back ((float) ((i / 2) % 2));
            control (*plugin, i).setValueNotifyingHost (values.back());
        }
        pump (200);
        plugin->getStateInformation (saved);
        plugin->releaseResources();
    }
    ASSERT_GT (saved.getSize(), 0u);

    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    pump (200);
    // Playing on after the restore must not undo it.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
        EXPECT_TRUE (processSilently (*plugin, buffer, midi));
    pump (100);
    juce::MemoryBlock again;
    plugin->getStateInformation (again);
    EXPECT_TRUE (again == saved) << "state differs after a reload (" << saved.getSize() << " / " << again.getSize() << " bytes)";
    for (int i = 0; GetParam().showsRestoredValues && i < (int) voy::controls().size(); ++i)
        EXPECT_NEAR (control (*plugin, i).getValue(), values[(size_t) i], 1.0e-3f) << "parameter " << i;

    struct Damage
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    const std::array<Damage, 3> damages { {
        { "garbage", juce::MemoryBlock ("\x01\xff garbage \x00\x7f", 14) },
        { "truncated", juce::MemoryBlock (saved.getData(), saved.getSize() / 2) },
        { "empty", juce::MemoryBlock() },
    } };
    for (const auto& damage : damages)
    {
        plugin->setStateInformation (damage.bytes.getData(), (int) damage.bytes.getSize());
        pump (50);
        juce::MemoryBlock after;
        plugin->getStateInformation (after);
        EXPECT_TRUE (after == saved) << damage.what << " project data changed the state";
    }
    plugin->releaseResources();
}

// A project saved on Linux opens on Windows with the same sound, and back.
// tests/host/states holds the project state that the same few moves leave,
// saved once by the Linux build and once by the Windows build; every build
// opens each of them and must hold exactly the sound those moves give it,
// and save it as it saves its own.
TEST_P (HostTest, ProjectsSavedOnLinuxAndOnWindowsOpenWithTheSameSound)
{
    if (juce::String (GetParam().name) != "VST3")
        GTEST_SKIP() << "the format both builds have is VST3";
    const juce::File states (fromEnvironment ("TARNWICK_STATE_DIR"));
    ASSERT_TRUE (states.isDirectory()) << "TARNWICK_STATE_DIR: " << states.getFullPathName();
    const int numControls = (int) voy::controls().size();

    // The moves: every control to one of five points of its range.
    juce::MemoryBlock own;
    {
        auto plugin = instantiate();
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin);
        for (int i = 0; i < numControls; ++i)
            control (*plugin, i).setValueNotifyingHost ((float) ((i * 3) % 5) / 4.0f);
        pump (200);
        plugin->getStateInformation (own);
        plugin->releaseResources();
    }
    // How the checked-in states were made: TARNWICK_STATE_OUT names the file.
    if (const auto out = fromEnvironment ("TARNWICK_STATE_OUT"); out.isNotEmpty())
        ASSERT_TRUE (juce::File (out).replaceWithData (own.getData(), own.getSize()));

    // The sound in a saved state: the dump and the controls' values. JUCE's
    // VST3 host keeps the plug-in's own state inside one of its own.
    auto soundOf = [] (const juce::MemoryBlock& state) {
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        if (xml != nullptr && xml->hasTagName ("VST3PluginState"))
        {
            juce::MemoryBlock component;
            if (! component.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})))
                return juce::String ("(no state)");
            xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
        }
        if (xml == nullptr || ! xml->hasAttribute ("dump"))
            return juce::String ("(no state)");
        const auto* params = xml->getChildByName ("Params");
        return xml->getStringAttribute ("dump") + "|" + (params != nullptr ? params->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String());
    };
    ASSERT_NE (soundOf (own), "(no state)");

    // Opens a state in a new instance: the host's values and the state saved again.
    auto open = [&] (const juce::MemoryBlock& state, std::vector<float>& values, juce::MemoryBlock& again) {
        auto plugin = instantiate();
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        pump (200);
        for (int i = 0; i < numControls; ++i)
            values.push_back (control (*plugin, i).getValue());
        plugin->getStateInformation (again);
        plugin->releaseResources();
    };
    std::vector<float> ownValues;
    juce::MemoryBlock ownAgain;
    open (own, ownValues, ownAgain);
    ASSERT_EQ (ownValues.size(), (size_t) numControls);

    for (const auto* system : { "linux", "windows" })
    {
        SCOPED_TRACE (system);
        juce::MemoryBlock saved;
        ASSERT_TRUE (states.getChildFile (juce::String ("saved-on-") + system + ".state").loadFileAsData (saved));
        EXPECT_EQ (soundOf (saved), soundOf (own)) << "the two builds save the same sound differently";

        std::vector<float> values;
        juce::MemoryBlock again;
        open (saved, values, again);
        for (int i = 0; GetParam().showsRestoredValues && i < (int) values.size(); ++i)
            EXPECT_EQ (values[(size_t) i], ownValues[(size_t) i]) << "parameter " << i;
        EXPECT_EQ (soundOf (again), soundOf (own));
    }
}

// The Voyager's audio on the instrument's input comes out of its output, and
// with nothing measured the host is told no latency.
TEST_P (HostTest, TheReturnPlaysThroughWithoutLatency)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getTotalNumInputChannels(), 2);
    plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), c == 0 ? 0.25f : -0.25f, blockSize);
        plugin->processBlock (buffer, midi);
    }
    EXPECT_FLOAT_EQ (buffer.getSample (0, blockSize - 1), 0.25f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), -0.25f);

    plugin->releaseResources();
}

// A project whose round trip was measured (a Return child in the plug-in's
// state) opens with that figure as the latency the host is told, at the
// host's sample rate; a project without one, also one saved before the return
// existed, opens with none, even in an instance that had one.
TEST_P (HostTest, ARestoredRoundTripIsTheLatencyTheHostIsTold)
{
    juce::MemoryBlock plain;
    {
        auto plugin = instantiate();
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin);
        plugin->getStateInformation (plain);
        plugin->releaseResources();
    }
    ASSERT_FALSE (pluginStateIn (plain).isEmpty()) << "no plug-in state found in the host's";
    const auto measured = withRoundTrip (plain, "12.5");
    ASSERT_FALSE (measured.isEmpty());

    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
    // The latency as the host reads it: an LV2 plug-in reports it on its
    // latency port after each run, VST3 through its restart call.
    auto latencyAfterRestore = [&] (const juce::MemoryBlock& state) {
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        pump (100);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
        }
        pump (100);
        return plugin->getLatencySamples();
    };
    EXPECT_EQ (latencyAfterRestore (plain), 0);
    EXPECT_EQ (latencyAfterRestore (measured), 600);   // 12.5 ms at 48 kHz
    EXPECT_EQ (latencyAfterRestore (plain), 0);

    // saved again, the figure stays with the project
    EXPECT_EQ (latencyAfterRestore (measured), 600);
    juce::MemoryBlock again;
    plugin->getStateInformation (again);
    const auto xml = pluginXmlIn (again);
    ASSERT_NE (xml, nullptr);
    const auto* ret = xml->getChildByName ("Return");
    ASSERT_NE (ret, nullptr);
    EXPECT_DOUBLE_EQ (ret->getDoubleAttribute ("roundTripMs"), 12.5);
    plugin->releaseResources();
}

TEST_P (HostTest, EditorOpensAndClosesInAWindow)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin);
    for (int round = 0; round < 2; ++round)   // a second opening must work as well as the first
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);
        {
            juce::DocumentWindow window ("Tarnwick", juce::Colours::black, juce::DocumentWindow::closeButton);
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);
            pump (500);
            window.clearContentComponent();
        }
        editor.reset();
        pump (100);
    }
    plugin->releaseResources();
}

TEST_P (HostTest, FourInstancesPlayAtOnce)
{
    std::array<std::unique_ptr<juce::AudioPluginInstance>, 4> plugins;
    std::array<Transport, 4> transports;
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        plugins[i] = instantiate();
        ASSERT_NE (plugins[i], nullptr) << "instance " << i;
        plugins[i]->setPlayHead (&transports[i]);
        prepare (*plugins[i]);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int loud = 0;
    for (int block = 0; block < 400; ++block)
    {
        for (size_t i = 0; i < plugins.size(); ++i)
        {
            addNotes (midi, block + (int) i);
            control (*plugins[i], block % (int) voy::controls().size()).setValue ((float) (block % 10) / 10.0f);
            if (! processSilently (*plugins[i], buffer, midi))
                ++loud;
            transports[i].advance (blockSize);
        }
        if (block % 50 == 0)
            pump (5);
    }
    EXPECT_EQ (loud, 0);
    for (auto& plugin : plugins)
    {
        plugin->releaseResources();
        plugin->setPlayHead (nullptr);
    }
}

// A DAW scanning or loading projects creates and drops instances quickly;
// none of them may leave a thread behind. JUCE starts some singletons on the
// first use, so the count is taken after the first cycle.
TEST_P (HostTest, FiftyInstantiationsLeaveNoThreadBehind)
{
    auto cycle = [this] {
        auto plugin = instantiate();
        if (plugin == nullptr)
            return false;
        prepare (*plugin);
        pump (10);
        plugin->releaseResources();
        plugin.reset();
        pump (10);
        return true;
    };

    ASSERT_TRUE (cycle());
    pump (300);
    const int baseline = threadCount();
    for (int i = 1; i < 50; ++i)
        ASSERT_TRUE (cycle()) << "cycle " << i;

    // Threads end asynchronously: give them a generous moment.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (threadCount() > baseline && juce::Time::getMillisecondCounter() < deadline)
        pump (50);
    EXPECT_LE (threadCount(), baseline);
}

// A project opens its instances one after another. The user's library is read
// once per process and shared, so with a full library only the first
// instance pays for reading it. Prints the times (a figure, not asserted):
// what the host waits for instance 1 and the median of instances 2 to 16,
// with no library and with a full one (the built-in set's 896 presets).
TEST_P (HostTest, SixteenInstancesOpenWithAndWithoutALibrary)
{
    const auto library = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                             .getChildFile ("Tarnwick")
                             .getChildFile ("voyager_presets.json");
    const juce::File full (fromEnvironment ("TARNWICK_FACTORY_JSON"));
    ASSERT_TRUE (full.existsAsFile()) << "TARNWICK_FACTORY_JSON: " << full.getFullPathName();

    auto openSixteen = [this] (std::vector<double>& times) {
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
        for (int i = 0; i < 16; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            plugins.push_back (instantiate());
            times.push_back (juce::Time::getMillisecondCounterHiRes() - start);
            ASSERT_NE (plugins.back(), nullptr) << "instance " << i;
        }
        pump (50);
    };
    auto median = [] (std::vector<double> v) {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    };

    // Each way twice, the second time measured: the first round warms up what
    // the host and the system keep between instances.
    std::vector<double> without, with;
    for (int round = 0; round < 2; ++round)
    {
        without.clear();
        with.clear();
        library.deleteFile();
        openSixteen (without);
        ASSERT_TRUE (library.getParentDirectory().createDirectory());
        ASSERT_TRUE (full.copyFileTo (library));
        openSixteen (with);
        library.deleteFile();
        ASSERT_EQ (with.size(), 16u);
    }

    std::printf ("%s instance start-up, ms: no library first %.1f, 2-16 median %.1f; "
                 "896-preset library first %.1f, 2-16 median %.1f\n",
                 GetParam().name, without[0], median ({ without.begin() + 1, without.end() }),
                 with[0], median ({ with.begin() + 1, with.end() }));
}

INSTANTIATE_TEST_SUITE_P (Formats, HostTest, testing::ValuesIn (formats()),
                          [] (const auto& info) { return std::string (info.param.name); });

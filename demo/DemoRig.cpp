#include "DemoRig.h"
#include "JuceCompat.h"

#include <cerrno>
#include <csignal>
#include "WindowsHeaders.h"
#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace tarnwick::demo
{
//==============================================================================
juce::File demoFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tarnwick Demo");
}

FolderClaim::FolderClaim (const juce::File& folder, int ownProcess) : file (fileIn (folder)), self (ownProcess)
{
    // message thread
    const int holding = file.loadFileAsString().trim().getIntValue();
    if (holding > 0 && holding != self && isRunning (holding))
    {
        other = holding;
        return;
    }
    own = folder.createDirectory().wasOk() && file.replaceWithText (juce::String (self));
}

FolderClaim::~FolderClaim()
{
    // message thread: only our own claim is given up, never another demo's
    if (own && file.loadFileAsString().trim().getIntValue() == self)
        file.deleteFile();
}

juce::String FolderClaim::alreadyRunningText() const
{
    return "Tarnwick Demo is already running (process " + juce::String (other)
         + ") - use its windows, or close it before starting the demo again.";
}

juce::File FolderClaim::fileIn (const juce::File& folder) { return folder.getChildFile ("running.pid"); }

#if JUCE_WINDOWS
int FolderClaim::currentProcess()
{
    return (int) GetCurrentProcessId();
}

bool FolderClaim::isRunning (int process)
{
    // a process we may not open still runs; an ended one answers its exit code
    if (process <= 0)
        return false;
    const auto handle = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) process);
    if (handle == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess (handle, &code) && code == STILL_ACTIVE;
    CloseHandle (handle);
    return running;
}
#else
int FolderClaim::currentProcess()
{
    return (int) ::getpid();
}

bool FolderClaim::isRunning (int process)
{
    // a process that exists but is not ours to signal still runs
    return process > 0 && (::kill ((pid_t) process, 0) == 0 || errno == EPERM);
}
#endif

//==============================================================================
// The host's audio callback: the buffers it keeps, and the demo keyboard's
// keys on their way to the track's MIDI.
struct DemoRig::HostBlock
{
    HostBlock (VoyagerProcessor& p, DemoSound& s) : processor (p), sound (s)
    {
        buffer.setSize (2, blockSize);
        hostMidi.ensureSize (512);
    }

    void play()
    {
        // audio thread: no locks, no allocation
        buffer.clear();
        sound.renderReturn (buffer, processor.getTotalNumInputChannels());
        const auto scope = keyFifo.read (keyFifo.getNumReady());
        for (int i = 0; i < scope.blockSize1 + scope.blockSize2; ++i)
        {
            const auto& k = keys[(size_t) (i < scope.blockSize1 ? scope.startIndex1 + i : scope.startIndex2 + i - scope.blockSize1)];
            hostMidi.addEvent (k.velocity > 0 ? juce::MidiMessage::noteOn (1, k.note, (juce::uint8) k.velocity)
                                              : juce::MidiMessage::noteOff (1, k.note),
                               0);
        }
        processor.processBlock (buffer, hostMidi);
        hostMidi.clear();
        // the clock time the block's first sample stands for: the processor
        // times what it sends from there, the note delay on top
        sound.blockPlayed (processor.lastBlockBase() - (double) processor.getSettings().noteDelayMs.load());
    }

    struct Key
    {
        int note = 0, velocity = 0;
    };
    VoyagerProcessor& processor;
    DemoSound& sound;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer hostMidi;
    static constexpr int kKeys = 256;
    juce::AbstractFifo keyFifo { kKeys };   // message thread writes, audio thread reads
    std::array<Key, kKeys> keys {};
};

// Plays the host's audio callback in real time.
class DemoRig::AudioThread final : public juce::Thread
{
public:
    static constexpr double kMaxLagBlocks = 3.0;

    explicit AudioThread (HostBlock& h) : juce::Thread ("Demo audio"), host (h) {}

    ~AudioThread() override { stopThread (2000); }

    void run() override
    {
        const double blockMs = blockSize * 1000.0 / sampleRate;
        double next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            host.play();

            next += blockMs;
            const double now = juce::Time::getMillisecondCounterHiRes();
            // Fallen behind (a busy machine): start afresh, as a device that
            // lost a buffer goes on from now. A burst of blocks to catch up
            // would stamp them all with one clock time, and the synth's
            // voice could not tell where in the stream a note belongs.
            if (next < now - kMaxLagBlocks * blockMs)
                next = now;
            else if (next > now)
                wait ((int) juce::jmax (1.0, next - now));
        }
    }

private:
    HostBlock& host;
};

//==============================================================================
DemoRig::DemoRig (bool runAudio, std::unique_ptr<juce::AudioDeviceManager> speakers) : devices (std::move (speakers))
{
    // message thread
    midi.addOutput (outId, outName);
    midi.addInput (inId, inName);
    voice = std::make_unique<DemoSound> (DemoSound::defaultInterface (sampleRate));
    simulated = std::make_unique<tarnwick::test::SimulatedVoyager> (midi, outId, inId);
    simulated->setListener (voice.get());
    seedFactorySet();

    processor = std::make_unique<VoyagerProcessor> (Clock::system(), midi);
    // The synth answers on whatever channel and ID the user's setup uses.
    simulated->setChannel (processor->getSettings().channel);
    simulated->setDeviceId (processor->getSettings().deviceId);
    // Input first: the read that opening the output starts is then heard.
    processor->setInputPort (inId, inName);
    processor->setOutputPort (outId, outName);

    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    host = std::make_unique<HostBlock> (*processor, *voice);
    openSpeakers();
    if (runAudio)
    {
        audio = std::make_unique<AudioThread> (*host);
        compat::startRealtimeThread (*audio, 8);
    }
}

DemoRig::~DemoRig()
{
    // message thread: the host's order: audio stops, the processor goes, then the synth and the ports
    audio.reset();
    if (devices != nullptr)
        devices->removeAudioCallback (voice.get());
    devices.reset();
    processor.reset();
    simulated->setListener (nullptr);
    simulated.reset();
}

void DemoRig::openSpeakers()
{
    // message thread
    if (devices == nullptr)
        return;
    deviceProblem = devices->initialiseWithDefaultDevices (0, 2);
    auto* device = devices->getCurrentAudioDevice();
    if (device == nullptr)
        return;
    // The synth's own rate where the device offers it; elsewhere the room's
    // copy is resampled.
    if (device->getCurrentSampleRate() != sampleRate && device->getAvailableSampleRates().contains (sampleRate))
    {
        auto setup = devices->getAudioDeviceSetup();
        setup.sampleRate = sampleRate;
        deviceProblem = devices->setAudioDeviceSetup (setup, true);
    }
    devices->addAudioCallback (voice.get());
}

bool DemoRig::hasAudioDevice() const
{
    return devices != nullptr && devices->getCurrentAudioDevice() != nullptr;
}

juce::String DemoRig::audioDeviceText() const
{
    if (hasAudioDevice())
    {
        auto* device = devices->getCurrentAudioDevice();
        return "Playing through " + device->getName() + " (" + juce::String (device->getCurrentSampleRate() / 1000.0, 1)
             + " kHz)";
    }
    return "No audio device: the synth plays silently here. Its sound still comes back on Tarnwick's return, so MEASURE works.";
}

void DemoRig::playKey (int note, int velocity)
{
    // message thread
    const auto scope = host->keyFifo.write (1);
    if (scope.blockSize1 > 0)
        host->keys[(size_t) scope.startIndex1] = { juce::jlimit (0, 127, note), juce::jlimit (0, 127, velocity) };
}

const juce::AudioBuffer<float>& DemoRig::playBlock()
{
    host->play();
    return host->buffer;
}

int DemoRig::seedFactorySet()
{
    // message thread
    PresetLibrary factorySet;
    if (factorySet.readJson (PresetLibrary::factoryJson()) <= 0)
        return 0;

    int stored = 0;
    for (int b = 0; b < voy::kNumBanks; ++b)
        for (int n = 0; n < voy::kNumPrograms; ++n)
            if (const auto* preset = factorySet.get (b, n); preset != nullptr && preset->hasValidDump())
            {
                PanelDump dump {};
                if (voy::dumpFromReply (preset->dump.data(), preset->dump.size(), dump))
                {
                    simulated->setProgram (b, n, dump);
                    ++stored;
                }
            }
    simulated->setSound (simulated->program (0, 0));
    return stored;
}
}

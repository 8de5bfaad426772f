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
// Plays the host's audio callback in real time.
class DemoRig::AudioThread final : public juce::Thread
{
public:
    explicit AudioThread (VoyagerProcessor& p) : juce::Thread ("Demo audio"), processor (p)
    {
        buffer.setSize (2, blockSize);
        hostMidi.ensureSize (512);
    }

    ~AudioThread() override { stopThread (2000); }

    void run() override
    {
        const double blockMs = blockSize * 1000.0 / sampleRate;
        double next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            buffer.clear();
            processor.processBlock (buffer, hostMidi);
            hostMidi.clear();

            next += blockMs;
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (next < now - 100.0)
                next = now;   // fell far behind (a stalled machine): start afresh, no burst
            else if (next > now)
                wait ((int) juce::jmax (1.0, next - now));
        }
    }

private:
    VoyagerProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer hostMidi;
};

//==============================================================================
DemoRig::DemoRig (bool runAudio)
{
    // message thread
    midi.addOutput (outId, outName);
    midi.addInput (inId, inName);
    simulated = std::make_unique<tarnwick::test::SimulatedVoyager> (midi, outId, inId);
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
    if (runAudio)
    {
        audio = std::make_unique<AudioThread> (*processor);
        compat::startRealtimeThread (*audio, 8);
    }
}

DemoRig::~DemoRig()
{
    // message thread: the host's order: audio stops, the processor goes, then the synth and the ports
    audio.reset();
    processor.reset();
    simulated.reset();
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

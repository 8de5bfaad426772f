#include "DemoRig.h"
#include "JuceCompat.h"

namespace tarnwick::demo
{
//==============================================================================
UserFilesGuard::UserFilesGuard (std::vector<juce::File> files)
{
    // message thread
    for (auto& file : files)
    {
        // A copy or mark left behind means the last demo did not end cleanly:
        // the copy, not the file, is the user's; a mark says there was none.
        const auto backup = backupOf (file);
        const auto mark = absentMarkOf (file);
        if (backup.existsAsFile())
            backup.copyFileTo (file);
        else if (mark.existsAsFile())
            file.deleteFile();
        mark.deleteFile();

        Kept k;
        k.file = file;
        k.existed = file.existsAsFile();
        if (k.existed && file.loadFileAsData (k.data))
            file.copyFileTo (backup);
        else if (! k.existed && file.getParentDirectory().createDirectory().wasOk())
            mark.create();
        kept.push_back (std::move (k));
    }
}

UserFilesGuard::~UserFilesGuard()
{
    // message thread
    for (const auto& k : kept)
    {
        const bool restored = k.existed ? k.file.replaceWithData (k.data.getData(), k.data.getSize())
                                        : (! k.file.exists() || k.file.deleteFile());
        if (restored)
        {
            backupOf (k.file).deleteFile();   // on failure the copy stays for the next start
            absentMarkOf (k.file).deleteFile();
        }
    }
}

juce::File UserFilesGuard::backupOf (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".before-demo");
}

juce::File UserFilesGuard::absentMarkOf (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".made-by-demo");
}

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
DemoRig::DemoRig (bool guardUserFiles, bool runAudio)
{
    // message thread
    if (guardUserFiles)
    {
        const auto props = openProps();
        guard = std::make_unique<UserFilesGuard> (std::vector<juce::File> { props->getFile(), PresetLibrary::defaultFile() });
    }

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
    guard.reset();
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

// Presets and bank scanning. Loading puts a library preset on the synth; a scan
// selects each program of the chosen banks, asks for its dump and stores the
// answer in the library. All of it runs on the message thread: the scan is
// driven by the timer (scanStep) and by arriving dumps (handleScanDump).

#include "PluginProcessor.h"

namespace
{
using Msg = VoyagerProcessor::Msg;

constexpr const char* knobsOnlyNote = "  (knobs only - rescan for EDIT settings)";
constexpr const char* savedNote = " saved";
constexpr const char* saveFailedNote = " (SAVE FAILED)";
constexpr const char* missedNote = ", {} didn't answer";

constexpr double switchPauseMs = 400.0;   // the synth needs time to change program
constexpr double answerWaitMs = 2500.0;
constexpr double afterAnswerMs = 60.0;
constexpr double restoreSoundMs = 300.0;   // then the sound from before the scan goes back

const voy::Control& controlAt (int index) noexcept { return voy::controls()[(size_t) index]; }

bool libraryHasBank (const PresetLibrary& library, int bank)
{
    const auto prefix = PresetLibrary::key (bank, 0).substring (0, 2);   // "A-"
    const auto it = library.presets.lower_bound (prefix);
    return it != library.presets.end() && it->first.startsWith (prefix);
}

juce::String missedText (int missed)
{
    return missed > 0 ? juce::String (missedNote).replace ("{}", juce::String (missed)) : juce::String();
}
}

//==============================================================================
void VoyagerProcessor::loadPreset (int bankIndex, int programIndex)
{
    // message thread
    if (scan.isRunning())
        return;

    const auto key = PresetLibrary::key (bankIndex, programIndex);
    const auto* p = library.get (bankIndex, programIndex);
    if (p == nullptr)
    {
        showStatus (Msg::notInLibrary, { key });
        return;
    }

    bank = juce::jlimit (0, voy::kNumBanks - 1, bankIndex);   // the key clamps the same way
    program = programIndex;
    soundChosen = true;
    // An edit still settling stays one undo away from the preset replacing it.
    settleSoundEdit();

    const bool knobsOnly = ! PresetLibrary::isValidDump (p->dump);
    if (knobsOnly)
        applyKnobsOnlyPreset (p->cc);
    else
        applyDumpPreset (p->dump);
    // A preset of knob values only has no whole sound to compare with.
    origin.take (Slot { bank, program }, dump, knobsOnly ? std::nullopt : std::optional<PanelDump> (dump));

    markSoundEdit();
    showStatus (Msg::presetLoaded, { key, p->name, knobsOnly ? knobsOnlyNote : "" });
}

void VoyagerProcessor::applyDumpPreset (const std::vector<uint8_t>& message)
{
    // message thread
    PanelDump d {};
    voy::dumpFromReply (message, d);

    // A preset never changes the output level.
    if (masterVolIndex >= 0)
        voy::writeValue (d, controlAt (masterVolIndex), quantized (masterVolIndex));

    applyDump (d, true);
    gate.sendSound (voy::makePanelDump (dump, settings.deviceId));
    runLaterForThisSound (250, [this] { sendAllCcs(); });
}

void VoyagerProcessor::applyKnobsOnlyPreset (const std::vector<int>& cc)
{
    // message thread: under dumpLock so the audio thread sends nothing half-set
    const juce::SpinLock::ScopedLockType lock (dumpLock);

    // The values are gathered first, so a knob's coarse/fine pair reaches the
    // host as one gesture with the final value rather than two.
    std::array<int, numControls> value {};
    std::array<bool, numControls> touched {};
    for (int i = 0; i < numControls; ++i)
        value[(size_t) i] = quantized (i);

    for (size_t k = 0; k + 1 < cc.size(); k += 2)   // an odd last number is ignored
    {
        const int c = cc[k];
        // A stored list may hold anything: controllers outside 0..127 are skipped.
        if (! juce::isPositiveAndBelow (c, 128))
            continue;
        const int i = controlForCc[(size_t) c];
        if (i < 0 || i == masterVolIndex)
            continue;

        const int x = juce::jlimit (0, 127, cc[k + 1]);
        const auto& control = controlAt (i);
        auto& v = value[(size_t) i];
        // clang-format off
        switch (control.kind)
        {
            case voy::Kind::Switch: v = voy::valueFromCc (control, x); break;
            case voy::Kind::Toggle: v = x > 63 ? 1 : 0; break;
            case voy::Kind::Knob:   v = c == control.cc ? (x << 7) | (v & 127) : (v & ~127) | x; break;
            case voy::Kind::Edit:
            default:                continue;
        }
        // clang-format on
        touched[(size_t) i] = true;
    }

    for (int i = 0; i < numControls; ++i)
        if (touched[(size_t) i])
            setParamQ (i, value[(size_t) i], true);

    // sendAll folds the new values into the dump and sends dump and controllers.
    runLater (10, [this] { sendAll(); });
}

void VoyagerProcessor::stepPreset (int delta)
{
    // message thread
    int b = juce::jmax (0, bank);
    int n = program >= 0 ? program : (delta > 0 ? -1 : 0);

    for (int tries = 0; tries < voy::kNumBanks * voy::kNumPrograms; ++tries)
    {
        n += delta;
        if (n >= voy::kNumPrograms)
        {
            b = (b + 1) % voy::kNumBanks;
            n = 0;
        }
        if (n < 0)
        {
            b = (b + voy::kNumBanks - 1) % voy::kNumBanks;
            n = voy::kNumPrograms - 1;
        }
        if (library.get (b, n) != nullptr)
        {
            loadPreset (b, n);
            return;
        }
    }
    showStatus (Msg::libraryEmpty);
}

//==============================================================================
PresetLibrary::Replacement VoyagerProcessor::replaceLibrary (PresetLibrary fresh)
{
    // message thread: the file as it was is kept as a dated backup first; then
    // every instance's shared library holds the new one, with a fresh history.
    // Without a backup nothing is replaced.
    PresetLibrary::Replacement result;
    const auto& file = sharedLibrary->file;
    if (! PresetLibrary::backUp (file, result.backup))
        result.refusal = juce::String (PresetLibrary::kErrNoBackup).replace ("{}", file.getFullPathName());
    else if (! (result.saved = sharedLibrary->replaceAll (std::move (fresh))))
        result.refusal = juce::String (PresetLibrary::kErrNotWritten).replace ("{}", file.getFullPathName());
    return result;
}

//==============================================================================
void VoyagerProcessor::startScan (const std::vector<int>& banks)
{
    // message thread
    if (scan.isRunning())
        return;
    if (! hasOutput() || ! hasInput())
    {
        showStatus (Msg::scanNeedsPorts);
        return;
    }

    std::vector<std::pair<int, int>> list;
    for (const int b : banks)
        if (juce::isPositiveAndBelow (b, voy::kNumBanks))   // another bank number would land under a wrong key
            for (int n = 0; n < voy::kNumPrograms; ++n)
                list.emplace_back (b, n);
    if (list.empty())
        return;
    if (! keepLibraryFileBeforeScan())
        return;

    scan.begin (std::move (list), now());
    // A read's answer now would be taken for the first program's.
    cancelPendingRead();
    linkTest.stop();
    setScanning (true);   // the display shows scanProgress instead of a message
}

void VoyagerProcessor::setScanning (bool on)
{
    // message thread. While a scan runs, whatever lands between a program
    // change and its dump request would be stored as that program: nothing
    // that changes the synth's sound goes out.
    if (! on)
        scan.end();
    if (on)
    {
        gate.hold (SynthGate::Hold::scan);
        return;
    }
    gate.release (SynthGate::Hold::scan);
    // The scan's end puts the whole sound back itself.
    gate.forgetOwed();
}

void VoyagerProcessor::stopScan()
{
    // message thread
    if (! scan.isRunning())
        return;
    // The program asked for may still answer: its sound is not the user's.
    if (scan.state() == BankScan::State::awaitingDump)
    {
        expectStaleAnswer (scan.nextStepAt());
    }
    setScanning (false);
    saveLibrary();
    showStatus (Msg::scanStopped, { juce::String ((int) library.presets.size()) });
    runLater (restoreSoundMs, [this] { sendAll(); });
}

juce::String VoyagerProcessor::scanProgress() const
{
    // message thread (the editor's tick)
    if (! scan.isRunning() || scan.isFinished())
        return {};
    const auto [b, n] = scan.currentEntry();
    return "Scanning " + PresetLibrary::key (b, n) + "  (" + juce::String ((int) scan.position() + 1) + "/"
         + juce::String ((int) scan.size()) + ")";
}

VoyagerProcessor::ScanInputs VoyagerProcessor::scanInputs() const
{
    // message thread (the editor's tick): nothing allocated
    ScanInputs in;
    in.scanning = scan.isRunning();
    in.index = scan.position();
    in.count = scan.size();
    if (! scan.isFinished())
    {
        in.bank = scan.currentEntry().first;
        in.program = scan.currentEntry().second;
    }
    return in;
}

void VoyagerProcessor::scanStep()
{
    // message thread: one timer step, due at the scan's next step time
    const double t = now();
    if (scan.isFinished())
        finishScan();
    else if (scan.state() == BankScan::State::selectProgram)
        selectScanProgram (t);
    else if (scan.state() == BankScan::State::askForDump)
    {
        link.sendSysEx (voy::makeDumpRequest (settings.deviceId));
        scan.dumpRequested (t + answerWaitMs);
    }
    else
        scanEntryMissed (t);
}

void VoyagerProcessor::selectScanProgram (double t)
{
    const auto [b, n] = scan.currentEntry();

    // A new bank begins: keep the finished ones on disk, so a stopped or failed
    // scan loses nothing.
    if (scan.position() != 0 && n == 0)
        saveLibrary();

    for (const auto& m : voy::makeProgramSelect (juce::jlimit (0, 15, settings.channel.load()), b, n))
        link.sendRaw (m);
    scan.programSelected (t + switchPauseMs);
}

void VoyagerProcessor::scanEntryMissed (double t)
{
    const int missedBefore = scan.missed();
    const int missedBank = scan.currentEntry().first;
    scan.entryMissed (t);

    // Five early misses on a bank we know nothing of: the synth isn't answering
    // at all. A bank the library already has may simply hold empty programs.
    if (missedBefore >= 4 && scan.position() < 10 && ! libraryHasBank (library, missedBank))
    {
        setScanning (false);
        showStatus (Msg::scanGaveUp);
        // The synth may have heard the program changes: give it back its sound.
        runLater (restoreSoundMs, [this] { sendAll(); });
    }
}

void VoyagerProcessor::finishScan()
{
    setScanning (false);
    const bool saved = saveLibrary();
    showStatus (Msg::scanComplete, { juce::String ((int) library.presets.size()),
                                     saved ? savedNote : saveFailedNote,
                                     missedText (scan.missed()) });
    // puts the sound that was current before the scan back on the synth
    runLater (restoreSoundMs, [this] { sendAll(); });
}

void VoyagerProcessor::handleScanDump (const PanelDump& data)
{
    // message thread: a dump that arrived while scanning; only the awaited one counts
    if (scan.state() != BankScan::State::awaitingDump || scan.isFinished())
        return;

    const auto [b, n] = scan.currentEntry();
    VoyagerPreset preset;
    preset.name = voy::getName (data);
    preset.dump = voy::makePanelDump (data, settings.deviceId);
    preset.cc = voy::ccPairsFromDump (data);
    // The user's favourite and category stay with a sound that came back unchanged.
    auto& slot = library.presets[PresetLibrary::key (b, n)];
    if (slot.sameSound (preset))
        preset.takeTags (slot);
    slot = std::move (preset);
    sharedLibrary->changed();

    scan.entryAnswered (now() + afterAnswerMs);
}

bool VoyagerProcessor::keepLibraryFileBeforeScan()
{
    // message thread: the scan rewrites the library file bank by bank, so the
    // file as it was (even one that could not be read) is kept first; without
    // that copy the scan does not start.
    juce::File backup;
    if (! PresetLibrary::backUp (PresetLibrary::defaultFile(), backup))
    {
        setStatus ("Could not keep a copy of the library file - the scan did not start: "
                       + PresetLibrary::defaultFile().getFullPathName(),
                   8000);
        return false;
    }
    if (backup != juce::File())
        setStatus ("The library file as it was before the scan is kept as " + backup.getFullPathName(), 8000);
    return true;
}

#pragma once
// VoyagerProcessor: the plug-in's central object. One per plug-in instance.
//
// The class is split over several source files by subject:
//   PluginProcessor.cpp       construction, destruction, host parameters, fixed host answers,
//                             the timer's order of steps
//   ProcessorSync.cpp         keeping parameters, dump and synth in step; deferred actions
//   ProcessorBlock.cpp        processBlock and the step sequencer engine (audio thread)
//   ProcessorPresets.cpp      preset loading and bank scanning
//   ProcessorSupervision.cpp  start-up step, port check, link check, status and warning texts
//   ProcessorState.cpp        project state, the per-user settings file and the
//                             operations that change settings and sequencer rows
//   ProcessorPortSearch.cpp   FIND VOYAGER: running the port search and taking what it found
//   ProcessorLibrary.cpp      the librarian: store, rename, arrange, undo, .syx import and export
//   ProcessorReturn.cpp       the synth's audio return and MEASURE: the round trip as the latency
//
// Threads: the host's audio thread runs processBlock only (never locks, never
// allocates); everything else runs on the message thread. The editor only
// reads this object's public members and calls its operations (what it may
// change is exactly these operations); the processor never calls the editor.

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <cmath>
#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "AudioReturn.h"
#include "BankScan.h"
#include "Clock.h"
#include "ConnectionTest.h"
#include "LinkSupervision.h"
#include "MidiLink.h"
#include "PortFinder.h"
#include "FileChoice.h"
#include "PresetLibrary.h"
#include "RoundTrip.h"
#include "SharedLibrary.h"
#include "SoundHistory.h"
#include "SoundOrigin.h"
#include "SynthGate.h"
#include "VoyagerModel.h"

// Opens the per-user settings file ("settings.xml" in the folder "Tarnwick");
// the caller owns it and closes it by letting it go. Message thread.
std::unique_ptr<juce::PropertiesFile> openProps();
juce::PropertiesFile::Options settingsFileOptions();

// A project read from its state data, before any of it is applied (ProcessorState.cpp).
struct SavedProject;

// Project data's XML, from the framework's binary wrapping; null when the data
// is not such a wrapping or its text fails isReadableXml.
std::unique_ptr<juce::XmlElement> xmlFromState (const void* data, int sizeInBytes);

// A setting the audio thread reads while the message thread may write it: an
// atomic that still copies, assigns and reads like the plain value, so the
// settings stay one copyable struct.
template <typename T>
class AtomicSetting
{
public:
    AtomicSetting (T v = {}) noexcept : value (v) {}
    AtomicSetting (const AtomicSetting& o) noexcept : value (o.load()) {}
    AtomicSetting& operator= (const AtomicSetting& o) noexcept
    {
        value.store (o.load(), std::memory_order_relaxed);
        return *this;
    }
    AtomicSetting& operator= (T v) noexcept
    {
        value.store (v, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return load(); }
    // any thread: no lock
    T load() const noexcept { return value.load (std::memory_order_relaxed); }

private:
    std::atomic<T> value;
    static_assert (std::atomic<T>::is_always_lock_free);
};

class VoyagerProcessor : public juce::AudioProcessor,
                         public MidiLink::Listener,
                         public juce::Timer
{
public:
    static constexpr int numControls = 64;
    static constexpr int numSeqRows = 3;
    static constexpr int numSeqSteps = 16;

    // Ports and behaviour; the field names are the keys of the settings file.
    struct Settings
    {
        // clang-format off
        juce::String outPort, inPort;   // identifiers of the chosen output and input port
        juce::String outName, inName;   // their names
        bool autoSend = true;
        bool linkCheck = true;
        AtomicSetting<int> channel = 0; // 0..15 (MIDI channel 1..16); the audio thread reads it
        int deviceId = 0;               // SysEx device ID
        // clang-format on
        bool recordHardware = true;
        bool followPC = true;
        bool autoSendEdits = true;
        AtomicSetting<float> noteDelayMs = 0.0f;   // the audio thread reads it
    };

    // The settings file's values, each limited to what it may be; a missing
    // or unreadable value gives its default. Any thread.
    static Settings readSettings (const juce::PropertySet& props);

    // One step sequencer row. The first five fields are settings, written by
    // the message thread (sequencer panel, project state) and read by the audio
    // thread once per block; the rest is playback state of the audio thread
    // (the panel reads playStep).
    struct SeqRow
    {
        // clang-format off
        std::atomic<int> target { -1 };                     // control index of the knob played; -1 = none
        std::array<std::atomic<float>, numSeqSteps> steps {}; // 0..1; 0.04 or less is a rest
        std::atomic<int> rate { 2 };                        // 0..3: 1, 2, 4, 8 steps per quarter note
        std::atomic<bool> on { true };
        std::atomic<bool> smooth { false };
        std::atomic<int> playStep { -1 };                   // step being played, for display; -1 = none
        int lastStep = -1;                                  // step index last handled
        int lastTarget = -1;                                // target last played
        bool active = false;                                // has put a value on its target since the last release
        int lastSent = -1;                                  // value last sent for this row
        int channel = -1;                                   // 0..15 the row's values went out on; -1 = none yet
        // clang-format on
    };

    // The panel display's four lines, formed by the editor from this object's state.
    struct Lcd
    {
        juce::String top;      // program line
        juce::String upper;    // first half of the sound name, or the touched control's name
        juce::String lower;    // second half of the sound name, or the touched control's value
        juce::String bottom;   // news line

        bool operator== (const Lcd& o) const { return top == o.top && upper == o.upper && lower == o.lower && bottom == o.bottom; }
        bool operator!= (const Lcd& o) const { return ! (*this == o); }
    };

    struct Deferred
    {
        double due = 0;
        std::function<void()> action;
    };

    // Clock and devices are only replaced by tests and tools (simulated time,
    // virtual ports); both must outlive the processor.
    explicit VoyagerProcessor (Clock& clockToUse = Clock::system(),
                               MidiDevices& devicesToUse = MidiDevices::system());
    ~VoyagerProcessor() override;

    //==== juce::AudioProcessor ==============================================
    const juce::String getName() const override { return "Tarnwick"; }
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    // Both end what the synth holds (notes, pedal, sequenced knobs): a host
    // re-prepares for a new rate or block size while keys may be down.
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;   // ProcessorBlock.cpp
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    // One unnamed program for the formats whose hosts expect at least one; an
    // LV2 host would list it as a nameless preset that does nothing.
    int getNumPrograms() override { return wrapperType == wrapperType_LV2 ? 0 : 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;         // ProcessorState.cpp
    void setStateInformation (const void* data, int sizeInBytes) override;   // ProcessorState.cpp
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==== MidiLink::Listener ================================================
    void midiFromVoyager (const juce::MidiMessage& message) override;   // ProcessorSync.cpp

    //==== juce::Timer =======================================================
    void timerCallback() override;

    //==== Control values (any thread for quantized) =========================
    int quantized (int index) const noexcept;
    void setParamQ (int index, int value, bool notify);
    float normalisedFor (int index, int value) const;   // control value -> parameter value

    //==== Sound sync (ProcessorSync.cpp) ====================================
    void setFromUi (int index, int value);
    void detectChanges (bool timed, double time);   // audio thread (timed) or message thread (untimed)
    void applyHardwareValue (int index, int value);
    void applyDump (const PanelDump& newDump, bool notify);
    void syncDumpFromParams();
    void sendAll();
    void sendAllCcs();
    void readFromVoyager();
    // Folds every parameter change into the dump and sends the whole dump;
    // EDIT changes folded here count as sent. False when nothing went out (no
    // output, or a bank scan holds the sound).
    bool sendPanelDump();
    // The EDIT page's RENAME: the new name goes into the dump, and out with it
    // when EDIT changes are sent at once.
    void renameSound (const juce::String& name);
    // A restored or scanned sound must not be replaced by the answer to a read
    // asked for before it: the read is called off and its answer ignored.
    void cancelPendingRead();
    // While a bank scan runs nothing that changes the synth's sound is sent;
    // what changes meanwhile goes out afterwards. any thread
    bool soundHeld() const noexcept { return gate.isHeld (SynthGate::Hold::scan); }
    // The one road to the synth for everything that changes its sound, and its holds.
    const SynthGate& synthGate() const noexcept { return gate; }

    // message thread: puts the whole sound back with the fewest messages that
    // do it: only the differing controllers, or a panel dump when an EDIT
    // setting, the name or an unmodelled bit differs, followed by the knobs
    // the dump changed.
    void applySound (const PanelDump& target);

    //==== Sound history, A/B and explore (ProcessorSound.cpp, message thread)
    bool undoSound();
    bool redoSound();
    bool canUndoSound() const;
    bool canRedoSound() const;
    // A change made to the dump directly (a rename) that should be an undo step.
    void markSoundEdit();
    int activeAbSlot() const noexcept { return abSlots.active; }
    // Stores the current sound in the active slot and puts the other one on the synth.
    void switchAbSlot();
    // COPY A->B (aToB) or B->A; a copy into the active slot changes the current sound.
    void copyAb (bool aToB);
    const AbSlots& abState() const noexcept { return abSlots; }
    // Puts an explored sound on the synth as one undo step and says so on the
    // display; false (nothing changed) while a bank scan reads the synth.
    bool applyExplored (const PanelDump& sound, const juce::String& news);
    // A morph drag: the steps between begin and end make one undo step.
    void beginSoundGesture();
    void endSoundGesture();

    //==== Presets and scanning (ProcessorPresets.cpp) =======================
    void loadPreset (int bankIndex, int programIndex);
    void stepPreset (int delta);
    void startScan (const std::vector<int>& banks);
    void stopScan();
    bool isScanning() const noexcept { return scan.isRunning(); }
    const BankScan& bankScan() const noexcept { return scan; }
    juce::String scanProgress() const;
    void scanStep();

    // What scanProgress reads: equal inputs give the same text, so the
    // editor's tick compares these and forms the text only on a change.
    struct ScanInputs
    {
        bool scanning = false;
        size_t index = 0, count = 0;
        int bank = -1, program = -1;

        bool operator== (const ScanInputs& o) const
        {
            return scanning == o.scanning && index == o.index && count == o.count && bank == o.bank
                && program == o.program;
        }
    };
    ScanInputs scanInputs() const;

    //==== The librarian (ProcessorLibrary.cpp), message thread ==============
    // Each shows what it did (or why not) in the status line and returns ok.
    using Slot = LibraryEditor::Slot;
    bool storeSound (Slot slot);
    // STORE with the name the user confirmed: the current sound takes the name first.
    bool storeSoundAs (Slot slot, const juce::String& name);
    // True when the current sound differs from the preset it was loaded from
    // or stored as (the display and the status line mark it).
    bool soundIsEdited();
    bool renamePreset (Slot slot, const juce::String& name);
    bool copyPreset (Slot from, Slot to);
    // A preset taken earlier (the page's clipboard) into a slot; from names its origin.
    bool pastePreset (const VoyagerPreset& preset, const juce::String& from, Slot to);
    bool movePreset (Slot from, Slot to);
    bool deletePreset (Slot slot);
    bool setPresetFavourite (Slot slot, bool favourite);
    // A category of none clears it; the page's guess is written only through this.
    bool setPresetCategory (Slot slot, std::optional<SoundCategory> category);
    bool undoLibraryChange();
    bool redoLibraryChange();
    bool canUndoLibraryChange() const noexcept { return sharedLibrary->editor.canUndo(); }
    bool canRedoLibraryChange() const noexcept { return sharedLibrary->editor.canRedo(); }
    // The file's panel dumps into the library from slot on: into free slots,
    // or (replace) into the following slots in order.
    bool importSyx (const juce::File& file, Slot slot, bool replace);
    // The current sound, or the given presets, as a .syx file.
    bool exportSoundSyx (const juce::File& file);
    bool exportPresetsSyx (const juce::File& file, const std::vector<Slot>& slots);
    // Counts changes to the library by any instance of this process.
    uint64_t libraryChangeCount() const noexcept { return sharedLibrary->changeCount(); }
    // Writes the library (taking in another program's change first).
    bool saveLibrary();
    // The folder a file chooser for the kind opens in, and keeping the
    // folder of a file chosen for it (in the settings file).
    juce::File chooserFolder (filechoice::Kind kind) const;
    void rememberChooserFolder (filechoice::Kind kind, const juce::File& chosen);

    //==== Supervision (ProcessorSupervision.cpp) ============================
    void checkPorts();
    // message thread: the MASTER page's RESCAN: checks the ports now, and the
    // timer's check starts its count again.
    void rescanPorts();
    const LinkSupervision& linkSupervision() const noexcept { return linkWatch; }
    // message thread: TEST CONNECTION: asks the synth for its sound without
    // touching the sound on screen, and says in the status line what it
    // found: the round trip, or which cable or setting is wrong.
    void testConnection();
    const ConnectionTest& connectionTest() const noexcept { return linkTest; }
    // Whether the last read went unanswered (cleared by any answer or a new channel).
    bool readIsUnanswered() const noexcept { return readUnanswered; }
    // message thread: a note-off for every note and ALL NOTES OFF on the synth's channel.
    void allNotesOff();
    // Ports that came back had the plug-in's sound on their synth before;
    // ports just chosen (by hand or FIND VOYAGER) lead to a synth that never had it.
    enum class PortsReady
    {
        cameBack,
        chosen
    };
    void portsBecameReady (PortsReady why);
    juce::String warning() const;

    // What warning reads, as ScanInputs is for scanProgress. Copies of the
    // settings' strings share their text: no allocation.
    struct WarningInputs
    {
        juce::String outPort, outName, inPort, inName;
        bool outOpen = false, inOpen = false, readUnanswered = false, linkLost = false, cableFound = false;
        int foreignChannel = 0, channel = 0;

        bool operator== (const WarningInputs& o) const
        {
            return outOpen == o.outOpen && inOpen == o.inOpen && readUnanswered == o.readUnanswered
                && linkLost == o.linkLost && cableFound == o.cableFound && foreignChannel == o.foreignChannel
                && channel == o.channel && outPort == o.outPort && outName == o.outName && inPort == o.inPort
                && inName == o.inName;
        }
    };
    WarningInputs warningInputs() const;

    //==== Port search (ProcessorPortSearch.cpp), message thread ============
    // Starts FIND VOYAGER; false (nothing started) while a bank scan runs.
    bool startPortSearch();
    // Ends the search; the ports, ID and channel stay as they were before it.
    // During the channel step it only ends that step.
    void cancelPortSearch();
    // Ends the channel step; the channel stays as it is.
    void skipChannelStep();
    PortFinder::Progress portSearchProgress() const { return portFinder.progress(); }
    bool isSearchingPorts() const noexcept { return portFinder.isRunning(); }

    //==== Persistence (ProcessorState.cpp) ==================================
    void saveGlobalSettings();
    void setOutputPort (const juce::String& id, const juce::String& name);
    void setInputPort (const juce::String& id, const juce::String& name);

    //==== Settings the MASTER and EDIT pages change (ProcessorState.cpp) =====
    // message thread: each takes the value (limited to what it may be) and
    // saves the settings at once.
    // clang-format off
    void setChannel (int channel);               // 0..15; forgets the wrong-channel warning
    void setDeviceId (int id);                   // 0..127
    void setRecordHardware (bool on);
    void setNoteDelay (float ms);                // -50..100
    void setFollowProgramChanges (bool on);
    void setAutoSend (bool on);
    void setLinkCheck (bool on);                 // off: nothing awaited or lost any more
    // clang-format on
    void setAutoSendEdits (bool on);

    //==== Library (ProcessorPresets.cpp) ====================================
    // message thread: the library becomes this one and is written to the
    // library file (the old file kept as a backup); the file's result.
    PresetLibrary::Replacement replaceLibrary (PresetLibrary fresh);

    //==== The audio return and MEASURE (ProcessorReturn.cpp), message thread
    // MEASURE: puts the test sound on the synth and starts timing test notes
    // through the return; false (the status line says why) when it cannot.
    bool startMeasure();
    // CANCEL: stops the notes and puts the user's sound back.
    void cancelMeasure();
    const RoundTripMeasure& roundTripMeasure() const noexcept { return roundTrip; }
    // The return's level meter and clip lamp (any thread).
    AudioReturn& audioReturnPath() noexcept { return audioReturn; }
    // The round trip reported to the host as the plug-in's latency; 0: none.
    double roundTripMs() const noexcept { return roundTripFigure; }
    // Reports the figure to the host and tells it the project changed.
    void setRoundTrip (double ms);
    // The round trip measured last through this output port (settings file); 0: none.
    static double rememberedRoundTrip (const juce::PropertySet& props, const juce::String& outPort);

    //==== Step sequencer settings (ProcessorState.cpp), message thread ======
    // Each tells the host the project changed. A target is a control index,
    // -1 for none.
    void setSeqTarget (int row, int controlIndex);
    void setSeqStep (int row, int step, float value);
    void setSeqRate (int row, int rate);
    void setSeqSmooth (int row, bool on);
    void setSeqOn (int row, bool on);

    //==== The display's touched control (ProcessorSync.cpp) =================
    // message thread: the display shows this control's name and value for a
    // moment, as after a turn.
    void touchControl (int index);
    int touchedControl() const noexcept { return lcdParam; }    // -1: none
    double touchedUntil() const noexcept { return lcdUntil; }   // shown until then

    //==== Helpers ===========================================================
    double now() const noexcept { return clock.nowMs(); }
    // message thread: queues an action for the timer to run delayMs from now.
    void runLater (double delayMs, std::function<void()> action);
    // message thread: sets the status message with its lifetime in ms.
    void setStatus (const juce::String& text, double lifetimeMs);
    // message thread: whether the link has an open output / input.
    bool hasOutput() const;
    bool hasInput() const;
    // message thread: the link's output port, read in one piece.
    MidiLink::OutputState outputPortState() const { return link.outputState(); }
    Clock& getClock() const noexcept { return clock; }

    //==== Status messages: texts and lifetimes in one table (ProcessorSupervision.cpp)
    // clang-format off
    enum class Msg
    {
        reading, autoSendOff, asking, noOutput, sentAll, readFrom, noAnswer, linkLost, foundCable,
        answeringAgain, outputReconnected, notInLibrary, presetLoaded, libraryEmpty, scanNeedsPorts,
        scanComplete, scanGaveUp, scanStopped,
        searchNeedsScanStopped, searchCancelled, foundVoyager, noPortsToSearch, notFoundSilent,
        notFoundHeard, channelTaken, channelNotMoved, sentOverSynthChange,
        testAsking, testAnswered, testSlow, testOtherId, testOtherChannel, testOnlyFromSynth, testNothing,
        testNeedsInput, testWaits,
        measuring, measureCancelled, measureWaits, offlineReturn
    };
    // clang-format on
    // The message's text; each "{}" in it takes the next detail.
    static juce::String statusText (Msg message, const juce::StringArray& details = {});
    // message thread: sets status and statusUntil from the table.
    void showStatus (Msg message, const juce::StringArray& details = {});

private:
    Clock& clock;

public:
    // The MIDI device lists the link opens its ports from (the port check looks ports up here).
    MidiDevices& midiDevices;

private:
    // The FIND VOYAGER search; opens ports of its own through midiDevices.
    PortFinder portFinder { midiDevices, clock };
    // Until then a dump is still taken for a late answer to the search (the
    // link may share the synth's input with it), not for a sound, unless a
    // read asked since waits for one.
    double searchAnswersUntil = 0;

public:
    //==== State the editor reads through accessors (message thread) =========
    // Each reads the private field as it is, without a lock: only the message
    // thread writes what they hold, apart from atomics (of a row, the editor
    // reads only the atomic fields; the rest is the audio thread's).
    const Settings& getSettings() const noexcept { return settings; }
    const MidiLink& getLink() const noexcept { return link; }
    const PresetLibrary& getLibrary() const noexcept { return library; }
    const PanelDump& getDump() const noexcept { return dump; }
    const std::array<SeqRow, numSeqRows>& getSeqRows() const noexcept { return seqRows; }
    // any thread: EDIT changes wait to go out in a panel dump.
    bool editsAreDirty() const noexcept { return editsDirty.load(); }
    // Whether the current sound is settled (an edit, a preset, a restored
    // project, a dump read from the synth): ports that come up then put it
    // on the synth (with auto-send on) instead of reading the synth's.
    bool soundIsChosen() const noexcept { return soundChosen; }

    //==== State (the editor reads some of it directly) ======================
    std::array<juce::RangedAudioParameter*, numControls> params {};
    std::array<std::atomic<int>, numControls> sentValue {};
    std::array<std::atomic<int>, numControls> seqValue {};

private:
    std::array<SeqRow, numSeqRows> seqRows;
    // Held while values from the synth or a dump go into the parameters and
    // sentValue together, and by the audio thread's change check (try only);
    // never by the editor.
    juce::SpinLock dumpLock;
    PanelDump dump {};
    MidiLink link;
    SynthGate gate { link };
    // Shared by every instance of this process that uses the same file.
    std::shared_ptr<SharedLibrary> sharedLibrary = SharedLibrary::attach (PresetLibrary::defaultFile());
    PresetLibrary& library = sharedLibrary->library;
    Settings settings;
    std::atomic<bool> editsDirty { false };
    bool soundChosen = false;

public:
    std::array<int, numControls> dumpValue {};
    std::array<int, numControls> lastCoarse {};
    std::array<double, numControls> gestureUntil {};
    std::array<int, 128> controlForCc {};
    // The settings file's keys with the values last read, saved or set by a
    // restored project: a save writes only the keys that differ from these.
    juce::NamedValueSet settingsBaseline;
    double editsDirtySince = 0;   // when editsDirty was first seen set
    // Written by the audio thread, read by the message thread: atomic so the
    // idle check never reads a torn value.
    std::atomic<double> lastBlockMs { 0.0 };
    // audio thread: the base time of the last block (tests read it between blocks)
    double lastBlockBase() const noexcept { return lastBase; }
    double sampleRate = 48000.0;
    // Per note: 0 when the synth does not hold it, else the MIDI channel
    // (1..16) its note-on went out on, where its note-off must go too.
    std::array<std::atomic<uint8_t>, 128> heldNotes {};
    int bank = 0;
    int program = -1;
    juce::String status;
    double statusUntil = 0;
    std::vector<Deferred> deferred;
    double readDeadline = 0;
    double lastReplyMs = 0;
    bool restoredBeforeStart = false;
    double createdMs = 0;
    bool started = false;
    double readAfterPcAt = 0;
    // Answers still due to requests given up on (a stopped scan, a called-off
    // read), and until when one may come: such a dump is nobody's sound.
    int staleAnswers = 0;
    double staleAnswerUntil = 0;

private:
    // Tests put the processor into states that take long to reach otherwise.
    friend struct ProcessorTestAccess;

    int lcdParam = -1;
    double lcdUntil = 0;
    BankScan scan;
    double nextPortCheck = 0;
    LinkSupervision linkWatch;
    ConnectionTest linkTest;
    bool readUnanswered = false;

    // Index of masterVol, looked up once (a preset never changes the output level).
    int masterVolIndex = -1;
    // What the per-block loops need of each control, copied from the table
    // and packed into a few cache lines: a block that finds every control
    // changed would otherwise touch the whole table.
    struct WireCode
    {
        voy::Kind kind = voy::Kind::Edit;
        int8_t cc = -1;
        int8_t ccFine = -1;
        uint8_t numData = 0;              // positions with their controller data below
        std::array<uint8_t, 8> data {};   // Switch/Toggle: controller data of each position
    };
    std::array<WireCode, numControls> wire {};
    // Control indices grouped by how their value is read: knobs, toggles,
    // then choices (switches and EDIT settings). detectChanges reads all 64
    // every block; grouped, its loops carry no branch that depends on data.
    std::array<uint8_t, numControls> readOrder {};
    int numKnobs = 0, numToggles = 0;
    static int knobValueOf (const juce::RangedAudioParameter*) noexcept;
    static int toggleValueOf (const juce::RangedAudioParameter*) noexcept;
    static int choiceValueOf (const juce::RangedAudioParameter*) noexcept;
    bool isKnob (int index) const noexcept
    {
        return juce::isPositiveAndBelow (index, numControls) && wire[(size_t) index].kind == voy::Kind::Knob;
    }

    //==== Construction steps (PluginProcessor.cpp) ==========================
    void createParameters();
    void loadStartupSound();
    void loadLibrary();
    void readLibrary();
    // Hook for every import that replaces library slots: keeps the old file.
    bool backUpLibraryBeforeReplacing();   // false: no copy could be made
    // The sound an instance starts with; completes presets stored as controller values.
    PanelDump startupSound {};
    void loadGlobalSettings();   // ProcessorState.cpp

    //==== Timer steps, run by timerCallback in this order ===================
    // clang-format off
    void startupStep (double t);                 // ProcessorSupervision.cpp
    void portCheckStep (double t);               // ProcessorSupervision.cpp
    void runDeferred (double t);                 // ProcessorSync.cpp
    void idleAudioStep (double t);               // ProcessorSync.cpp
    void editsStep (double t);                   // ProcessorSync.cpp
    //   then syncDumpFromParams()
    void readTimeoutStep (double t);             // ProcessorSupervision.cpp
    void readAfterPcStep (double t);             // ProcessorSync.cpp
    void gestureStep (double t);                 // ProcessorSync.cpp
    void gateStep (double t);                    // ProcessorSync.cpp: a sound held back goes out
    bool stepSoundHistory (bool forward);        // ProcessorSound.cpp: undo (false) or redo (true)
    // A change still settling becomes its own undo step now (before a load replaces it).
    void settleSoundEdit();                      // ProcessorSound.cpp
    //==== Where the sound came from (ProcessorLibrary.cpp) ====================
    // The origin as the program label: bank and program, or none (-1).
    void showOriginSlot();
    // The library changed (any instance): the origin follows its preset.
    void followLibrary (bool always = false);
    // Another program's change to the library file comes in while nobody here writes.
    void libraryFileStep();
    // The origin after a project or the start-up sound: the slot's preset, when it is the same sound.
    void takeOriginFromLabel();
    SoundOrigin origin;
    uint64_t originSeenChanges = 0;
    void commitSoundEdit();                      // ProcessorSound.cpp: a change still settling becomes its step
    void historyStep (double t);                 // ProcessorSound.cpp
    void linkCheckStep (double t);               // ProcessorSupervision.cpp; paused while the port search probes
    void connectionTestStep (double t);          // ProcessorSupervision.cpp
    void portSearchStep (double t);              // ProcessorPortSearch.cpp
    void returnStep (double t);                  // ProcessorReturn.cpp
    //   then scanStep() while scanning and due  // ProcessorPresets.cpp
    // clang-format on

    //==== Steps of the port search (ProcessorPortSearch.cpp) ================
    // channel -1: the channel stays as it is.
    void takeFoundPorts (const PortFinder::Found& found, int channel);
    void restartLinkCheck();
    void holdSearchAnswers();

    //==== Steps of TEST CONNECTION (ProcessorSupervision.cpp) ===============
    bool takeTestAnswer (const juce::MidiMessage& message);
    void reportConnectionTest();

    //==== Incoming MIDI (ProcessorSync.cpp) =================================
    void handlePanelDump (const PanelDump& data);
    void handleScanDump (const PanelDump& data);   // ProcessorPresets.cpp: a dump that belongs to the scan
    void handleControllerFromVoyager (int cc, int data);
    PanelDump withOwnSequencedKnobs (const PanelDump& read) const;
    bool takeStaleAnswer (double t);
    // message thread: one more answer nobody will adopt may come until then.
    void expectStaleAnswer (double until);
    void noteLinkAnswer (double t, const PanelDump& synthSound);
    // ProcessorSupervision.cpp: the plug-in's sound back onto a synth that
    // answers again, the synth's own sound kept as an undo step when it changed.
    void sendBackOver (const PanelDump& synthSound, bool synthHadOurSound);
    bool synthChangedSinceSent (const PanelDump& synthSound) const;
    void askBeforeSendingBack (bool synthHadOurSound);

    //==== Steps of preset loading and scanning (ProcessorPresets.cpp) =======
    void applyDumpPreset (const std::vector<uint8_t>& message);
    void applyKnobsOnlyPreset (const std::vector<int>& cc);
    void selectScanProgram (double t);
    void scanEntryMissed (double t);
    void finishScan();
    void setScanning (bool on);
    bool keepLibraryFileBeforeScan();   // false: no copy could be made, no scan

    //==== Steps of saving and restoring project state (ProcessorState.cpp) ==
    void writeState (juce::MemoryBlock& destData);
    void applyProject (const SavedProject& project);
    void applySound (const SavedProject& project);
    void rowsChanged();
    juce::String applyPorts (const SavedProject& project);   // the names of ports not found

    //==== Block processing (ProcessorBlock.cpp, audio thread) ===============
    void runSequencer (int numSamples, double t0);
    // The host's loop in quarter notes; on only when it reports a loop.
    struct LoopRange
    {
        double start = 0, end = 0;
        bool on = false;
    };
    // Quarter notes [from, to) of a block; steps starting before floor do not play.
    struct Span
    {
        double from, to, floor;
    };
    void playRows (int numSamples, double t0, double ppq, double bpm, const LoopRange& loop);
    void playSteps (SeqRow& row, double k, const Span& span, double tFrom, double spb);
    void playSeqStep (SeqRow& row, int stepIndex, double time);
    void playSmooth (SeqRow& row, double pos, double t0);
    void sendRowValue (SeqRow& row, int value, double time);
    void seqRelease (SeqRow& row, double time);
    void forwardHostMidi (const juce::MidiBuffer& midi, double t0);
    void forwardReleases (const juce::MidiBuffer& midi, double t0);
    double blockBase (double blockNow, int numSamples);
    void releaseHeldNotes (double t0);
    bool releaseAllHeld (MidiLink::TimedWriter& fifo, int channel, double time) noexcept;
    // Any thread while no block runs (closing, re-preparing): lets go of every
    // note, the pedal and the sequenced knobs, no earlier than what waits.
    void releaseSynth();
    void releaseRows (double t0);
    void leaveNonRealtime (double t0);

    // Audio thread's block timing: where the next block's events may start
    // at the earliest, so due times never run backwards from one block to the
    // next.
    double nextBlockBase = std::numeric_limits<double>::lowest();
    double lastBase = 0;
    double lastCallNow = std::numeric_limits<double>::lowest();     // clock time of the last call
    double lastBufferNow = std::numeric_limits<double>::lowest();   // ... of the last device buffer's first call
    double bufferLead = 0;                                          // how far that call ran ahead of now
    bool wasNonRealtime = false;
    // 0 while the pedal is up on the synth, else the MIDI channel (1..16) it
    // went down on. Atomic: ALL NOTES OFF lifts it from the message thread.
    std::atomic<int> pedalChannel { 0 };

    //==== Sound history (ProcessorSound.cpp) ================================
    void startSoundHistory();
    void restoreAbSlots (const std::array<std::optional<PanelDump>, 2>& slots, int active);
    void writeAbSlots (juce::XmlElement& root);
    // clang-format off
    void sendKnobPairs (uint64_t knobs);         // ProcessorSync.cpp
    // Follow-ups of a whole sound put on the synth (the knobs after a dump)
    // belong to that sound: a newer one calls them off, so they never
    // overwrite the newer sound's own low bits on the synth.
    uint32_t soundGeneration = 0;                // counts whole sounds put on the synth
    uint64_t knobsToFollow = 0;                  // knobs still to follow the last dump
    void followSound (uint64_t knobs);           // ProcessorSync.cpp
    // Runs the action later unless a newer sound went out meanwhile.
    void runLaterForThisSound (double delayMs, std::function<void()> action);
    SoundHistory history;
    AbSlots abSlots;
    bool soundEdited = false;                    // a user change waits to become an undo step
    double historyQuietUntil = 0;                // a step is recorded only after this
    int soundGestures = 0;                       // open morph drags
    // clang-format on
    // Host gestures open on the parameters (bit per control), seen through an
    // AudioProcessorListener; a step is recorded only when none is open.
    std::atomic<uint64_t> openGestures { 0 };
    std::unique_ptr<juce::AudioProcessorListener> gestureWatch;
    friend class GestureWatch;

    //==== The audio return (ProcessorReturn.cpp) ============================
    AudioReturn audioReturn;
    RoundTripMeasure roundTrip;
    double roundTripFigure = 0.0;
    void reportLatency();
    void endMeasure();   // puts the user's sound back
    // audio thread: the measurement's test notes for this block, timed as the track's notes
    void playTestNotes (int numSamples, double t0);
    // audio thread: a block the test notes cannot play in ends the measurement (a sounding note at time)
    void interruptMeasure (RoundTripMeasure::Outcome why, double time);

    //==== Sending one control (any thread; no allocation) ===================
    int ccDataFor (int index, int value) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoyagerProcessor)
};

//==============================================================================
// Rounds to nearest, ties to even (the default rounding mode), as
// std::nearbyint does, but inline: without -fno-math-errno GCC makes both
// nearbyint and lrint library calls, and the audio thread rounds every knob
// each block.
inline int roundHalfEven (double x) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_cvtsd_si32 (_mm_set_sd (x));
#else
    return (int) std::lrint (x);
#endif
}

inline int VoyagerProcessor::knobValueOf (const juce::RangedAudioParameter* p) noexcept
{
    return roundHalfEven ((double) static_cast<const juce::AudioParameterFloat*> (p)->get() * 16383.0);
}

inline int VoyagerProcessor::toggleValueOf (const juce::RangedAudioParameter* p) noexcept
{
    return static_cast<const juce::AudioParameterBool*> (p)->get() ? 1 : 0;
}

inline int VoyagerProcessor::choiceValueOf (const juce::RangedAudioParameter* p) noexcept
{
    return static_cast<const juce::AudioParameterChoice*> (p)->getIndex();
}

#pragma once
// Puts a processor straight into states that take many seconds of simulated
// MIDI to reach: a running scan, a lost link, an unanswered read. Also hands
// out the private state tests set up directly (settings, rows, library,
// dump), where the public operation would do more than set the value (save
// the settings file, tell the host). Only tests use it; the editor reaches
// the processor through its public operations.

#include "PluginProcessor.h"

struct ProcessorTestAccess
{
    // A scan as if running over these programs, due at once; nothing is sent
    // and the sound is not held, as a real start would.
    static void pretendScan (VoyagerProcessor& p, std::vector<BankScan::Entry> programs = {})
    {
        p.scan.begin (std::move (programs), 0.0);
    }
    static void endPretendScan (VoyagerProcessor& p) { p.scan.end(); }

    static void setReadUnanswered (VoyagerProcessor& p, bool unanswered) { p.readUnanswered = unanswered; }

    // The link check's finding; cableFound counts only while lost.
    static void setLink (VoyagerProcessor& p, bool lost, bool cableFound = false, int misses = 0)
    {
        using State = LinkSupervision::State;
        // clang-format off
        p.linkWatch.current = ! lost ? State::answering : cableFound ? State::cableOut : State::lost;
        // clang-format on
        p.linkWatch.missCount = misses;
    }
    // A link check request out at sentAt and still awaited, or none.
    static void setLinkRequest (VoyagerProcessor& p, bool awaiting, double sentAt)
    {
        p.linkWatch.awaiting = awaiting;
        p.linkWatch.lastSentAt = sentAt;
    }
    // The link check's pacing, to make it quicker.
    static LinkSupervision& linkCheck (VoyagerProcessor& p) { return p.linkWatch; }

    // The state itself, to set up a case; these write no file and tell no one.
    static VoyagerProcessor::Settings& settings (VoyagerProcessor& p) { return p.settings; }
    static MidiLink& link (VoyagerProcessor& p) { return p.link; }
    static PresetLibrary& library (VoyagerProcessor& p) { return p.library; }
    static SharedLibrary& sharedLibrary (VoyagerProcessor& p) { return *p.sharedLibrary; }
    static PanelDump& dump (VoyagerProcessor& p) { return p.dump; }
    static std::array<VoyagerProcessor::SeqRow, VoyagerProcessor::numSeqRows>& seqRows (VoyagerProcessor& p) { return p.seqRows; }
    static std::atomic<bool>& editsDirty (VoyagerProcessor& p) { return p.editsDirty; }
    static bool& soundChosen (VoyagerProcessor& p) { return p.soundChosen; }
    // The gate to the synth, to hold it as a search or a closing would.
    static SynthGate& gate (VoyagerProcessor& p) { return p.gate; }
    static const SoundHistory& history (VoyagerProcessor& p) { return p.history; }
};

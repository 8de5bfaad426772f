// Keeping the host parameters, the panel dump and the synth in step.
//
// sentValue[i] is the value the synth is known to hold for control i. A
// parameter that differs from it has a change to send; detectChanges is the
// one place that compares and sends, and it claims each change with a
// compare-and-exchange so that the audio thread and the message thread never
// both send it. Values that come from the synth or from a dump are written to
// the parameter and to sentValue together under dumpLock, so they are never
// echoed back.

#include "PluginProcessor.h"

#include <bit>

namespace
{
const voy::Control& controlAt (int index) noexcept { return voy::controls()[(size_t) index]; }

// Where detectChanges sends a change: from the audio thread into the link's
// timed FIFO, due at the block's base time; from the message thread into its
// paced queue.
struct TimedOut
{
    MidiLink::TimedWriter fifo;
    double time;
    // clang-format off
    void pair (int ch, int cc, int fine, int v) noexcept { fifo.cc (ch, cc, fine, v, time); }
    void cc (int ch, int cc, int v) noexcept               { fifo.cc (ch, cc, -1, v, time); }
    // clang-format on
};

struct UntimedOut
{
    SynthGate& gate;
    // clang-format off
    void pair (int ch, int cc, int fine, int v) { gate.sendPair (ch, cc, fine, v, false); }
    void cc (int ch, int cc, int v)             { gate.sendCc (ch, cc, v, false); }
    // clang-format on
};
}

int VoyagerProcessor::ccDataFor (int index, int value) const noexcept
{
    return voy::ccData (controlAt (index), value);
}

//==============================================================================
void VoyagerProcessor::detectChanges (bool timed, double time)
{
    // audio thread (timed) or message thread (untimed); the caller holds dumpLock.
    // audio thread: no locks, no allocation
    if (! gate.passes (SynthGate::Kind::controller))
        return;   // left unclaimed, so they go out once nothing holds them
    const int ch = juce::jlimit (0, 15, settings.channel.load());

    // Three passes, each one kind of memory work: the 64 parameters live in
    // separate objects, so their values are read together (the reads do not
    // wait behind each other), grouped by kind (readOrder); the claims are
    // made together (a compare-and-exchange waits for all earlier stores, so
    // it must not follow each entry written to the link); then the claimed
    // changes go out.
    std::array<int, numControls> values;
    const int endToggles = numKnobs + numToggles;
    for (int n = 0; n < numKnobs; ++n)
        values[readOrder[(size_t) n]] = knobValueOf (params[readOrder[(size_t) n]]);
    for (int n = numKnobs; n < endToggles; ++n)
        values[readOrder[(size_t) n]] = toggleValueOf (params[readOrder[(size_t) n]]);
    for (int n = endToggles; n < numControls; ++n)
        values[readOrder[(size_t) n]] = choiceValueOf (params[readOrder[(size_t) n]]);

    // one bit per claimed control, so the exchanges have no stores between them
    static_assert (numControls <= 64);
    uint64_t claimed = 0;
    for (int i = 0; i < numControls; ++i)
    {
        const int q = values[(size_t) i];
        int known = sentValue[(size_t) i].load();
        // a failed exchange means another thread claimed this change and sends it
        if (q != known && sentValue[(size_t) i].compare_exchange_strong (known, q))
            claimed |= uint64_t { 1 } << i;
    }

    const auto sendClaimed = [&] (auto& out) {
        for (auto bits = claimed; bits != 0; bits &= bits - 1)   // in table order
        {
            const int i = std::countr_zero (bits);
            const int q = values[(size_t) i];
            const auto& w = wire[(size_t) i];
            switch (w.kind)
            {
                case voy::Kind::Knob:
                    out.pair (ch, w.cc, w.ccFine, q);
                    break;

                case voy::Kind::Switch:
                case voy::Kind::Toggle:
                    out.cc (ch, w.cc, q < (int) w.numData ? w.data[(size_t) q] : ccDataFor (i, q));
                    break;

                case voy::Kind::Edit:
                default:
                    editsDirty.store (true, std::memory_order_release);
                    break;
            }
        }
    };

    if (timed)
    {
        TimedOut out { MidiLink::TimedWriter (link), time };
        sendClaimed (out);
    }
    else
    {
        UntimedOut out { gate };
        sendClaimed (out);
    }
}

// message thread: sends pending changes itself unless the audio thread is
// in the middle of it (then that thread, or the next call, sends them).
static void detectUntimedIfFree (VoyagerProcessor& p, juce::SpinLock& lock)
{
    const juce::SpinLock::ScopedTryLockType tryLock (lock);
    if (tryLock.isLocked())
        p.detectChanges (false, 0.0);
}

void VoyagerProcessor::setFromUi (int index, int value)
{
    // message thread
    if (! juce::isPositiveAndBelow (index, numControls))
        return;
    params[(size_t) index]->setValueNotifyingHost (normalisedFor (index, value));
    const double t = now();
    soundChosen = true;
    markSoundEdit();
    lcdParam = index;
    lcdUntil = t + 1500.0;

    if (t - lastBlockMs.load() > 150.0)
        detectUntimedIfFree (*this, dumpLock);
}

void VoyagerProcessor::touchControl (int index)
{
    // message thread
    lcdParam = index;
    lcdUntil = now() + 1500.0;
}

void VoyagerProcessor::applyHardwareValue (int index, int value)
{
    // message thread
    if (! juce::isPositiveAndBelow (index, numControls))
        return;
    const auto& c = controlAt (index);
    auto* p = params[(size_t) index];
    // The link's memory of what it last sent for this controller is now
    // wrong: setting the control back to that value must reach the synth.
    if (c.kind != voy::Kind::Edit)
        link.forgetController (juce::jlimit (0, 15, settings.channel.load()), c.cc);
    const juce::SpinLock::ScopedLockType lock (dumpLock);

    sentValue[(size_t) index].store (value);
    if (c.kind != voy::Kind::Edit)
        voy::writeValue (dump, c, value);   // a knob field is left alone when it already holds the value
    dumpValue[(size_t) index] = value;

    const float nv = normalisedFor (index, value);
    const double t = now();
    if (settings.recordHardware)
    {
        if (gestureUntil[(size_t) index] <= 0)
            p->beginChangeGesture();
        gestureUntil[(size_t) index] = t + 400.0;
        p->setValueNotifyingHost (nv);
    }
    else if (std::abs (p->getValue() - nv) >= 1e-7f)
    {
        p->setValue (nv);
    }

    sentValue[(size_t) index].store (value);
    lcdParam = index;
    lcdUntil = t + 1500.0;
    // one undo step per hardware gesture, also when the host does not record it
    soundEdited = true;
    historyQuietUntil = juce::jmax (historyQuietUntil, t + 450.0);
}

void VoyagerProcessor::applyDump (const PanelDump& newDump, bool notify)
{
    // message thread
    const PanelDump incoming = newDump;   // the caller may pass our own dump
    // A whole new sound: no controller value the link sent before tells what
    // the synth holds any more, and none still waiting belongs to this sound.
    link.forgetControllers();
    ++soundGeneration;
    knobsToFollow = 0;
    const juce::SpinLock::ScopedLockType lock (dumpLock);
    dump = incoming;

    for (int i = 0; i < numControls; ++i)
    {
        const int v = voy::readValue (dump, controlAt (i));
        sentValue[(size_t) i].store (v);
        dumpValue[(size_t) i] = v;
        setParamQ (i, v, notify);
        sentValue[(size_t) i].store (v);
    }
}

void VoyagerProcessor::syncDumpFromParams()
{
    // message thread: the only writer of dump besides the dump-applying calls
    for (int i = 0; i < numControls; ++i)
    {
        const int q = quantized (i);
        if (q != dumpValue[(size_t) i])
        {
            voy::writeValue (dump, controlAt (i), q);
            dumpValue[(size_t) i] = q;
        }
    }
}

void VoyagerProcessor::sendAllCcs()
{
    // message thread
    if (! gate.passes (SynthGate::Kind::controller))
    {
        gate.held (SynthGate::Kind::controller);   // the whole sound goes out once nothing holds it
        return;
    }
    const int ch = juce::jlimit (0, 15, settings.channel.load());
    const juce::SpinLock::ScopedLockType lock (dumpLock);

    for (int i = 0; i < numControls; ++i)
    {
        const auto& c = controlAt (i);
        // An EDIT setting goes only with a dump: one changed since the last
        // dump was folded must stay unclaimed, or it would never be sent.
        if (c.kind == voy::Kind::Edit)
            continue;
        const int q = quantized (i);
        sentValue[(size_t) i].store (q);
        if (c.kind == voy::Kind::Knob)
            gate.sendPair (ch, c.cc, c.ccFine, q, true);
        else
            gate.sendCc (ch, c.cc, ccDataFor (i, q), true);
    }
}

bool VoyagerProcessor::sendPanelDump()
{
    // message thread. A held dump stays unsent here: the caller keeps its
    // EDIT mark, or owes the whole sound.
    if (! gate.passes (SynthGate::Kind::wholeSound) || ! hasOutput())
        return false;

    // Cleared first: an EDIT change marked from here on gets a dump of its own.
    editsDirty.store (false);
    {
        // The audio thread claims nothing meanwhile, so each EDIT value
        // folded here is claimed as sent with this dump, and one changed
        // after the fold is still found unsent.
        const juce::SpinLock::ScopedLockType lock (dumpLock);
        syncDumpFromParams();
        for (int i = 0; i < numControls; ++i)
            if (controlAt (i).kind == voy::Kind::Edit)
                sentValue[(size_t) i].store (dumpValue[(size_t) i]);
    }
    gate.sendSound (voy::makePanelDump (dump, settings.deviceId));
    return true;
}

void VoyagerProcessor::renameSound (const juce::String& name)
{
    // message thread
    voy::setName (dump, name);
    // The name lives only in the dump: keep the named sound from being
    // replaced by the synth's when the ports come up.
    soundChosen = true;
    if (settings.autoSendEdits && ! sendPanelDump() && ! gate.passes (SynthGate::Kind::wholeSound))
        gate.held (SynthGate::Kind::wholeSound);
}

void VoyagerProcessor::sendAll()
{
    // message thread
    if (! gate.passes (SynthGate::Kind::wholeSound))
    {
        gate.held (SynthGate::Kind::wholeSound);   // goes out once nothing holds it
        return;
    }
    if (! hasOutput())
    {
        showStatus (Msg::noOutput);
        return;
    }
    sendPanelDump();
    ++soundGeneration;
    knobsToFollow = 0;

    // The controllers follow the dump so the synth's knobs take the exact 14-bit values.
    runLaterForThisSound (250, [this] {
        sendAllCcs();
        showStatus (Msg::sentAll);
    });
}

void VoyagerProcessor::cancelPendingRead()
{
    // message thread
    readAfterPcAt = 0;
    if (readDeadline > 0)
    {
        expectStaleAnswer (readDeadline);
        readDeadline = 0;
    }
}

void VoyagerProcessor::readFromVoyager()
{
    // message thread
    if (! hasOutput())
    {
        showStatus (Msg::noOutput);
        return;
    }
    if (roundTrip.isRunning())
    {
        // MEASURE's test sound is on the synth: read it once the user's is back
        roundTrip.putOffRead();
        return;
    }
    showStatus (Msg::asking);
    if (portFinder.isProbing())
    {
        readAfterPcAt = now();   // asked once the probing ends
        return;
    }
    link.sendSysEx (voy::makeDumpRequest (settings.deviceId));
    readDeadline = now() + 2500.0;
}

//==============================================================================
void VoyagerProcessor::midiFromVoyager (const juce::MidiMessage& message)
{
    // message thread
    if (message.isSysEx())
    {
        // Answers to the port search's requests are not a sound to take; a
        // read asked since the search ended takes the synth's sound, whichever
        // request it answered.
        if (portFinder.isProbing() || takeTestAnswer (message))
            return;
        const bool someoneWaits = readDeadline > 0 || scan.isRunning() || linkWatch.awaitsSoundBeforeSending();
        if (! someoneWaits && (now() < searchAnswersUntil || now() < linkTest.answersDueUntil()))
        {
            // A late answer to the search's or the test's request; the link
            // check, which cannot tell answers apart, still hears the synth.
            PanelDump d {};
            if (linkWatch.isAwaiting() && voy::dumpFromReply (message, d))
                noteLinkAnswer (lastReplyMs = now(), d);
            return;
        }
        PanelDump d {};
        if (voy::dumpFromReply (message, d))
            handlePanelDump (d);
        return;
    }

    linkTest.heardFromSynth();
    // The synth talks but did not answer our requests: the cable into its MIDI IN is out.
    if (linkWatch.synthHeard())
        showStatus (Msg::foundCable);

    if (scan.isRunning())
        return;
    if (message.getChannel() != settings.channel + 1)   // 0 for system messages: never ours
        return;

    if (message.isProgramChange())
    {
        program = message.getProgramChangeNumber();
        // The synth's own program: what the library holds there is not known to be it.
        origin.relabel (Slot { bank, program });
        if (settings.followPC)
        {
            readAfterPcAt = now() + 300.0;
            // The program picked is the sound now: whatever was still to go
            // for the one before (an EDIT change's dump, a reconnect's sound
            // sent back, the knobs after a dump) would land on it and undo
            // the pick.
            ++soundGeneration;
            knobsToFollow = 0;
            editsDirty.store (false);
            editsDirtySince = 0;
        }
        return;
    }

    if (message.isController())
        handleControllerFromVoyager (message.getControllerNumber(), message.getControllerValue());
}

void VoyagerProcessor::handleControllerFromVoyager (int cc, int data)
{
    // message thread
    if (cc == 32)
    {
        bank = juce::jmin (data, 6);
        return;
    }
    if (! juce::isPositiveAndBelow (cc, 128))
        return;
    const int i = controlForCc[(size_t) cc];
    if (i < 0)
        return;

    const auto& c = controlAt (i);
    int value = 0;
    switch (c.kind)
    {
        case voy::Kind::Toggle: value = data > 63 ? 1 : 0; break;
        case voy::Kind::Switch: value = voy::valueFromCc (c, data); break;
        case voy::Kind::Knob:
            if (cc == c.cc)
            {
                lastCoarse[(size_t) i] = data;
                value = (data << 7) | (quantized (i) & 127);   // keep the fine bits until they arrive
            }
            else
            {
                value = (lastCoarse[(size_t) i] << 7) | data;
            }
            break;
        case voy::Kind::Edit:
        default:
            return;
    }
    applyHardwareValue (i, value);
}

void VoyagerProcessor::handlePanelDump (const PanelDump& data)
{
    // message thread
    const double t = now();
    lastReplyMs = t;

    // The answer to a stopped scan's or a called-off read's request: it tells
    // that the synth answers, but its sound is nobody's to adopt.
    if (takeStaleAnswer (t))
    {
        if (! scan.isRunning())
            noteLinkAnswer (t, data);
        return;
    }

    if (scan.isRunning())
    {
        handleScanDump (data);
        return;
    }

    const bool linkAnswer = (readDeadline == 0 && linkWatch.sentAt() > 0 && t - linkWatch.sentAt() < 5000.0)
                         || linkWatch.awaitsSoundBeforeSending();
    noteLinkAnswer (t, data);
    if (linkAnswer)
        return;   // a link check answer leaves the current sound alone

    readDeadline = 0;
    soundChosen = true;
    applyDump (withOwnSequencedKnobs (data), true);
    markSoundEdit();
    showStatus (Msg::readFrom, { voy::getName (data) });
}

// message thread: a knob a row is playing holds the row's passing step on
// the synth, not the sound's value; a sound read from the synth keeps the
// knob's own value there.
PanelDump VoyagerProcessor::withOwnSequencedKnobs (const PanelDump& read) const
{
    PanelDump sound = read;
    for (int i = 0; i < numControls; ++i)
        if (seqValue[(size_t) i].load() >= 0)
            voy::writeValue (sound, controlAt (i), quantized (i));
    return sound;
}

void VoyagerProcessor::expectStaleAnswer (double until)
{
    // message thread. An answer whose time ran out never came: counting it
    // still would take a later answer, one that is somebody's sound, for it.
    if (staleAnswers > 0 && now() > staleAnswerUntil)
        staleAnswers = 0;
    ++staleAnswers;
    staleAnswerUntil = juce::jmax (staleAnswerUntil, until);
}

bool VoyagerProcessor::takeStaleAnswer (double t)
{
    // message thread
    if (staleAnswers > 0 && t > staleAnswerUntil)
        staleAnswers = 0;   // it never came
    if (staleAnswers == 0)
        return false;
    --staleAnswers;
    return true;
}

void VoyagerProcessor::noteLinkAnswer (double t, const PanelDump& synthSound)
{
    // message thread: any dump shows the synth hears and answers
    const bool again = linkWatch.answered (t);
    const bool awaited = linkWatch.takeSoundBeforeSending();
    // the answer to a READ becomes the sound itself: nothing to keep apart
    const bool adopted = readDeadline > 0 && ! awaited;
    if (again)
        showStatus (Msg::answeringAgain);
    // it may have been switched off and lost the sound, or changed meanwhile
    if ((again || awaited) && soundChosen && settings.autoSend)
    {
        if (adopted)
            runLater (500, [this] { sendAll(); });
        else
            sendBackOver (synthSound, again || linkWatch.awaitedSynthHadOurSound());
    }
    readUnanswered = false;
}

//==============================================================================
// Timer steps of this subject (message thread).

void VoyagerProcessor::runDeferred (double t)
{
    // Actions may queue new ones; those already due run in this same walk.
    for (size_t k = 0; k < deferred.size();)
    {
        if (deferred[k].due <= t)
        {
            auto action = std::move (deferred[k].action);
            deferred.erase (deferred.begin() + (std::ptrdiff_t) k);
            if (action)
                action();
        }
        else
        {
            ++k;
        }
    }
}

void VoyagerProcessor::idleAudioStep (double t)
{
    if (t - lastBlockMs.load() > 150.0)
        detectUntimedIfFree (*this, dumpLock);
}

void VoyagerProcessor::editsStep (double t)
{
    if (! editsDirty.load())
    {
        editsDirtySince = 0;
        return;
    }
    if (editsDirtySince == 0)
        editsDirtySince = t;
    if (t - editsDirtySince <= 60.0 || ! gate.passes (SynthGate::Kind::wholeSound))
        return;   // a hold keeps the mark: the change goes out after it

    editsDirtySince = 0;
    if (settings.autoSendEdits && sendPanelDump())
        return;
    // Cleared before the fold: an EDIT change the audio thread marks
    // meanwhile then goes out with the next dump instead of being lost.
    editsDirty.store (false);
    syncDumpFromParams();
}

void VoyagerProcessor::readAfterPcStep (double t)
{
    // While FIND VOYAGER probes, the synth's answer would pass for the
    // search's: the read waits for the probing's end instead of being lost.
    if (readAfterPcAt > 0 && readAfterPcAt < t && ! portFinder.isProbing())
    {
        readAfterPcAt = 0;
        link.sendSysEx (voy::makeDumpRequest (settings.deviceId));
        readDeadline = t + 2500.0;
    }
}

void VoyagerProcessor::gestureStep (double t)
{
    for (int i = 0; i < numControls; ++i)
    {
        auto& until = gestureUntil[(size_t) i];
        if (until > 0 && until < t)
        {
            until = 0;
            params[(size_t) i]->endChangeGesture();
        }
    }
}

//==============================================================================
void VoyagerProcessor::applySound (const PanelDump& target)
{
    // message thread
    const PanelDump sound = target;   // the caller may pass our own dump
    syncDumpFromParams();
    const auto diff = diffSounds (dump, sound);

    if (diff.needsDump)
    {
        applyDump (sound, true);
        editsDirty.store (false);
        gate.sendSound (voy::makePanelDump (dump, settings.deviceId));
        followSound (diff.knobsAfterDump());
        return;
    }
    // Knobs still to follow an earlier dump keep following it, unless this
    // change sends them itself.
    if (knobsToFollow != 0)
        followSound (knobsToFollow & ~diff.controls);

    // Only controllers differ: each goes out once, forced, as the parameter
    // moves in a host gesture; sentValue is set with the parameter under
    // dumpLock, so the audio thread does not send it again.
    const int ch = juce::jlimit (0, 15, settings.channel.load());
    const juce::SpinLock::ScopedLockType lock (dumpLock);
    dump = sound;
    for (auto bits = diff.controls; bits != 0; bits &= bits - 1)
    {
        const int i = std::countr_zero (bits);
        const auto& c = controlAt (i);
        const int v = voy::readValue (sound, c);
        sentValue[(size_t) i].store (v);
        dumpValue[(size_t) i] = v;
        setParamQ (i, v, true);
        sentValue[(size_t) i].store (v);
        if (c.kind == voy::Kind::Knob)
            gate.sendPair (ch, c.cc, c.ccFine, v, true);
        else
            gate.sendCc (ch, c.cc, ccDataFor (i, v), true);
    }
}

void VoyagerProcessor::followSound (uint64_t knobs)
{
    // message thread: calls off what an earlier sound left to follow
    ++soundGeneration;
    knobsToFollow = knobs;
    if (knobs != 0)
        runLaterForThisSound (250, [this] {
            const auto due = std::exchange (knobsToFollow, uint64_t { 0 });
            sendKnobPairs (due);
        });
}

void VoyagerProcessor::runLaterForThisSound (double delayMs, std::function<void()> action)
{
    // message thread
    runLater (delayMs, [this, generation = soundGeneration, action = std::move (action)] {
        if (generation == soundGeneration)
            action();
    });
}

void VoyagerProcessor::sendKnobPairs (uint64_t knobs)
{
    // message thread: the values the knobs hold now, which a later change may have moved on
    const int ch = juce::jlimit (0, 15, settings.channel.load());
    const juce::SpinLock::ScopedLockType lock (dumpLock);
    for (auto bits = knobs; bits != 0; bits &= bits - 1)
    {
        const int i = std::countr_zero (bits);
        const auto& c = controlAt (i);
        const int q = quantized (i);
        sentValue[(size_t) i].store (q);
        gate.sendPair (ch, c.cc, c.ccFine, q, true);
    }
}

//==============================================================================
void VoyagerProcessor::gateStep (double t)
{
    // A host that stops its blocks after an offline render never returns to
    // real time: without blocks the message thread sends, as it does whenever
    // no block runs.
    if (gate.isHeld (SynthGate::Hold::offline) && t - lastBlockMs.load() > 150.0)
        gate.release (SynthGate::Hold::offline);
    if (gate.takeOwed() && hasOutput())
        sendAll();
}

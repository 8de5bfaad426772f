// FIND VOYAGER: the processor's side of the port search. The search itself
// (PortFinder) opens ports of its own; here it is started, stepped from the
// timer, and what it found becomes the user's choice once the channel step
// ends. Message thread.

#include "PluginProcessor.h"

bool VoyagerProcessor::startPortSearch()
{
    // message thread
    if (scan.isRunning())
    {
        showStatus (Msg::searchNeedsScanStopped);
        return false;
    }
    // A read, link check or connection test waiting now would take the
    // search's answers for its own; a read's answer may still come.
    cancelPendingRead();
    linkTest.stop();
    restartLinkCheck();
    const auto out = link.outputState();
    portFinder.start (settings.deviceId, now(), out.open ? out.id : juce::String());
    // A whole sound sent now may come back through a loop-back port and pass
    // for the synth's answer: it waits for the search's end.
    if (portFinder.isProbing())
        gate.hold (SynthGate::Hold::portSearch);
    return true;
}

void VoyagerProcessor::cancelPortSearch()
{
    // message thread: nothing found was taken yet, so the ports, the ID and
    // the channel are as they were.
    gate.release (SynthGate::Hold::portSearch);
    if (! portFinder.cancel())
        return;
    holdSearchAnswers();
    showStatus (Msg::searchCancelled);
}

void VoyagerProcessor::skipChannelStep()
{
    // message thread
    if (portFinder.skipChannel())
        takeFoundPorts (portFinder.found(), -1);
}

void VoyagerProcessor::restartLinkCheck()
{
    linkWatch.pause();
}

void VoyagerProcessor::holdSearchAnswers()
{
    // message thread
    searchAnswersUntil = juce::jmax (searchAnswersUntil, portFinder.answersDueUntil());
}

void VoyagerProcessor::portSearchStep (double t)
{
    // message thread: every timer tick
    using Event = PortFinder::Event;
    const auto event = portFinder.step (t);
    if (! portFinder.isProbing())
        gate.release (SynthGate::Hold::portSearch);
    switch (event)
    {
        case Event::found:
        {
            holdSearchAnswers();
            const auto& f = portFinder.found();
            showStatus (Msg::foundVoyager, { f.outName, f.inName, juce::String (f.deviceId + 1) });
            break;
        }
        case Event::channelFound:
            takeFoundPorts (portFinder.found(), portFinder.channel());
            showStatus (Msg::channelTaken, { juce::String (settings.channel + 1) });
            break;
        case Event::channelTimedOut:
            takeFoundPorts (portFinder.found(), -1);
            showStatus (Msg::channelNotMoved);
            break;
        case Event::failed:
        {
            holdSearchAnswers();
            const auto p = portFinder.progress();
            if (p.failure == PortFinder::Failure::noPorts)
                showStatus (Msg::noPortsToSearch);
            else if (p.failure == PortFinder::Failure::heardButNoAnswer)
                showStatus (Msg::notFoundHeard, { p.heardOn });
            else
                showStatus (Msg::notFoundSilent);
            break;
        }
        case Event::none: break;
    }
}

// The user's own choice, as if picked on the MASTER page: saved, then the
// plug-in does what it does whenever its ports come up.
void VoyagerProcessor::takeFoundPorts (const PortFinder::Found& found, int channel)
{
    settings.outPort = found.outId;
    settings.outName = found.outName;
    settings.inPort = found.inId;
    settings.inName = found.inName;
    settings.deviceId = found.deviceId;
    if (channel >= 0)
    {
        settings.channel = juce::jlimit (0, 15, channel);
        link.channel = settings.channel + 1;
    }
    readUnanswered = false;
    link.foreignChannel = 0;
    restartLinkCheck();

    const auto was = link.outputState();
    const bool sameSynth = was.open && was.id == found.outId;
    const bool opened = link.openOutput (found.outId, found.outName);
    link.openInput (found.inId, found.inName);
    saveGlobalSettings();

    // Before the start-up step the step itself sends or reads.
    if (opened && started)
        portsBecameReady (sameSynth ? PortsReady::cameBack : PortsReady::chosen);

    // The knob turned to teach the channel came in on the old one: it reaches
    // the screen now as any move on the synth does. A sound that is still to
    // be read from the synth has it already.
    if (channel >= 0 && soundChosen)
        for (const auto& m : portFinder.channelMoves())
            handleControllerFromVoyager (m.controller, m.value);
}

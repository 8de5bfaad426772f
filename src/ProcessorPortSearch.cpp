// FIND VOYAGER: the processor's side of the port search. The search itself
// (PortFinder) opens ports of its own; here it is started, stepped from the
// timer, and what it found becomes the user's choice. Message thread.

#include "PluginProcessor.h"

bool VoyagerProcessor::startPortSearch()
{
    // message thread
    if (scan.isRunning())
    {
        showStatus (Msg::searchNeedsScanStopped);
        return false;
    }
    // A read or link check waiting now would take the search's answers for its own.
    readDeadline = 0;
    restartLinkCheck();
    portFinder.start (settings.deviceId, now());
    // A whole sound sent now may come back through a loop-back port and pass
    // for the synth's answer: it waits for the search's end.
    if (portFinder.isProbing())
        gate.hold (SynthGate::Hold::portSearch);
    return true;
}

void VoyagerProcessor::cancelPortSearch()
{
    // message thread
    const bool probing = portFinder.isProbing();
    portFinder.cancel();
    gate.release (SynthGate::Hold::portSearch);
    if (probing)
        showStatus (Msg::searchCancelled);
}

void VoyagerProcessor::skipChannelStep()
{
    // message thread
    portFinder.skipChannel();
}

void VoyagerProcessor::restartLinkCheck()
{
    linkWatch.pause();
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
        // clang-format off
        case Event::found:           takeFoundPorts (portFinder.found()); break;
        case Event::channelFound:    takeFoundChannel (portFinder.channel()); break;
        case Event::channelTimedOut: showStatus (Msg::channelNotMoved); break;
        // clang-format on
        case Event::failed:
        {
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
void VoyagerProcessor::takeFoundPorts (const PortFinder::Found& found)
{
    settings.outPort = found.outId;
    settings.outName = found.outName;
    settings.inPort = found.inId;
    settings.inName = found.inName;
    settings.deviceId = found.deviceId;
    readUnanswered = false;
    link.foreignChannel = 0;
    restartLinkCheck();
    // Shorter than the pause before portsBecameReady reads: that answer counts.
    searchAnswersUntil = now() + 250.0;

    const bool opened = link.openOutput (found.outId, found.outName);
    link.openInput (found.inId, found.inName);
    saveGlobalSettings();
    showStatus (Msg::foundVoyager, { found.outName, found.inName, juce::String (found.deviceId) });

    // Before the start-up step the step itself sends or reads.
    if (opened && started)
        portsBecameReady();
}

void VoyagerProcessor::takeFoundChannel (int channel)
{
    setChannel (channel);
    showStatus (Msg::channelTaken, { juce::String (settings.channel + 1) });
}

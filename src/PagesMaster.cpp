// The MASTER page: ports, channel, SysEx ID, behaviour settings, whole-sound
// actions, the connection readout and the cabling guide. It holds no setting
// of its own: every control writes straight into the processor's settings.

#include "Pages.h"

#include "Controls.h"
#include "PluginProcessor.h"

namespace ui
{
namespace
{
// Combo box item IDs on the port menus: 1 is "(none)", each listed device gets 2 plus its index in
// the device list, and 1000 marks a saved port that is not in the list or not open.
constexpr int kNoneId = 1;
constexpr int kFirstDeviceId = 2;
constexpr int kAbsentId = 1000;
// Delay items use the offset plus this base as their ID, because a ComboBox item ID must not be 0.
// The listed offsets run from -30 to 100, so their IDs run from 970 to 1100, and the 0 ms item
// gets 1000.
constexpr int kDelayIdBase = 1000;

// The SETTING UP guide, a line at a time; "{ch}" and "{id}" are the current
// channel and SysEx ID, "{daw}" the host's name or else "your DAW".
constexpr const char* kGuideLines[] = {
    "Cables",
    "  interface MIDI OUT  >  Voyager MIDI IN",
    "    (choose that port under 'To the Voyager')",
    "  Voyager MIDI OUT  >  interface MIDI IN",
    "    (choose that port under 'From the Voyager')",
    "",
    "On the Voyager (MASTER button)",
    "  MIDI In and MIDI Out on, channel {ch}",
    "  SysEx ID {id}, SysEx receive on",
    "  (OS 3.6: under MASTER > MIDI Enables)",
    "",
    "In {daw}",
    "  Put the plugin on an instrument track that",
    "  your keyboard plays. Let only this plugin use",
    "  the interface's Voyager ports: switch them",
    "  off in the MIDI settings unless other gear",
    "  uses them. Record the Voyager's audio on a",
    "  separate audio track.",
};

// The FIND VOYAGER area's own texts; "{}" takes the next detail.
namespace findText
{
constexpr const char* invitation =
    "New here? Press FIND VOYAGER: it picks the ports, the SysEx ID and the MIDI channel by itself.";
constexpr const char* again = "FIND VOYAGER looks for the synth on every MIDI port again.";
// The "{}" slots are filled strictly left to right. In askingOthers the ID comes before the port
// name, so finderText passes its details in that order.
constexpr const char* askingConfigured = "Asking {} with SysEx ID {} (output {} of {}, {} left)...";
constexpr const char* askingOthers = "No answer with SysEx ID {} - asking {} with the other IDs (output {} of {}, {} left)...";
constexpr const char* moveKnob = "{}\nNow move any knob on the Voyager to set the MIDI channel ({} s left), "
                                 "or press SKIP and set it by hand.";
constexpr const char* withChannel = "{}\nMIDI channel {}.";
constexpr const char* noChannel = "{}\nSet the MIDI channel by hand.";
constexpr const char* tooltip =
    "Finds the Voyager by itself: sends a short SysEx request (a panel dump request) to every MIDI output - other "
    "instruments ignore it - and listens on every input for the answer. Then it takes that output, that input and "
    "the Voyager's SysEx ID, and asks you to move a knob to learn the MIDI channel.";
}

// Replaces the first "{}" with each detail in turn. It stops early when no slot is left, so extra
// details are dropped and extra slots stay as literal "{}". For example, fill (withChannel, {
// found, "3" }) gives found + "\nMIDI channel 3.".
juce::String fill (const char* text, const juce::StringArray& details)
{
    juce::String result (text);
    for (const auto& d : details)
    {
        const int at = result.indexOf ("{}");
        if (at < 0)
            break;
        result = result.replaceSection (at, 2, d);
    }
    return result;
}

// Sets the tooltip only when its text differs, so refreshes that rebuild identical tips leave the
// component untouched.
void setTip (juce::SettableTooltipClient& c, const juce::String& tip)
{
    if (c.getTooltip() != tip)
        c.setTooltip (tip);
}
}   // namespace

// Rebuilds the menu from scratch and returns the ID it selected, which the caller keeps as
// outSelected or inSelected. A device is selected only when the port is open and its identifier,
// not its name, equals openId. Otherwise a saved name or ID adds one extra item, for example "USB
// MIDI (not connected)" with ID 1000. With nothing saved, "(none)" stays selected.
int buildPortMenu (juce::ComboBox& box, const juce::Array<juce::MidiDeviceInfo>& devices,
                   const juce::String& savedId, const juce::String& savedName,
                   bool connected, const juce::String& openId)
{
    box.clear (juce::dontSendNotification);
    box.addItem ("(none)", kNoneId);
    int selected = kNoneId;

    for (int i = 0; i < devices.size(); ++i)
    {
        box.addItem (devices[i].name, kFirstDeviceId + i);
        if (connected && devices[i].identifier == openId)
            selected = kFirstDeviceId + i;
    }

    // A chosen port that is absent or closed stays in view, by its saved name.
    if (selected == kNoneId && (savedName.isNotEmpty() || savedId.isNotEmpty()))
    {
        box.addItem ((savedName.isNotEmpty() ? savedName : savedId) + " (not connected)", kAbsentId);
        selected = kAbsentId;
    }

    box.setSelectedId (selected, juce::dontSendNotification);
    return selected;
}

// A function-local static, built once and shared by setUpMenus and any other caller. Its order is
// the order of the delay menu.
const std::vector<int>& MasterPage::delayOffsets()
{
    static const std::vector<int> offsets { -30, -20, -10, -5, 0, 5, 10, 15, 20, 30, 40, 50, 75, 100 };
    return offsets;
}

// For example, 5 gives "+5 ms", 0 gives "0 ms  (none)" and -10 gives "-10 ms", because the minus
// sign comes from the number itself.
juce::String MasterPage::delayText (int offsetMs)
{
    return (offsetMs > 0 ? "+" : "") + juce::String (offsetMs) + " ms" + (offsetMs == 0 ? "  (none)" : "");
}

// The steps run in order: texts, menu items, then the change and click handlers.
MasterPage::MasterPage (VoyagerProcessor& p)
    : Page (p, "MASTER", "MIDI connection to the Voyager and how the plugin behaves")
{
    setUpTexts();
    setUpMenus();
    connectSettings();
    connectActions();

    for (auto* c : std::initializer_list<juce::Component*> {
             &outCaption, &inCaption, &channelCaption, &idCaption, &knobMovesCaption, &delayCaption,
             &statusLabel, &helpLabel, &outBox, &inBox, &channelBox, &idBox, &knobMovesBox, &delayBox,
             &followToggle, &autoSendToggle, &linkCheckToggle, &rescanButton, &sendAllButton,
             &readButton, &testButton, &notesOffButton, &findButton, &findLabel, &measureButton, &measureLabel })
        addAndMakeVisible (c);
    // The progress bars and the cancel and skip buttons start hidden; refreshFinder and
    // refreshMeasure show them only while a search or measurement runs.
    for (auto* c : std::initializer_list<juce::Component*> { &findBar, &findCancelButton, &findSkipButton,
                                                             &measureBar, &measureCancelButton })
        addChildComponent (c);

    // The layout uses fixed coordinates, so it is applied once here. refreshPorts then fills both
    // port menus and every control from the processor's settings.
    resized();
    refreshPorts();
}

void MasterPage::setUpTexts()
{
    struct Caption
    {
        juce::Label* label;
        const char* text;
    };
    const Caption captions[] = {
        { &outCaption, "To the Voyager (MIDI OUT of your interface)" },
        { &inCaption, "From the Voyager (MIDI IN of your interface)" },
        { &channelCaption, "MIDI channel" },
        { &idCaption, "SysEx device ID" },
        { &knobMovesCaption, "Knob moves made on the Voyager" },
        { &delayCaption, "Note timing offset" },
    };
    for (const auto& c : captions)
        styleLabel (*c.label, c.text, 24.0f, kBlueText);
    styleLabel (statusLabel, {}, 23.0f, juce::Colour (0xffe6eef4u));
    // The guide starts with channel and ID index 0, shown as 1. refreshReadout replaces it with
    // the real values on the first refresh that finds changed inputs.
    styleLabel (helpLabel, setUpGuide (dawName(), 0, 0), 22.0f, juce::Colour (0xffb9c8d4u));
    styleLabel (findLabel, {}, 22.0f, kWhite);
    findLabel.setJustificationType (juce::Justification::topLeft);
    findButton.setTooltip (findText::tooltip);
    findCancelButton.setTooltip ("Stops looking; the ports, the SysEx ID and the channel stay as they were.");
    findSkipButton.setTooltip ("Keeps the MIDI channel as it is; set it by hand under 'MIDI channel'.");
    styleLabel (measureLabel, {}, 22.0f, kWhite);
    measureLabel.setJustificationType (juce::Justification::topLeft);
    measureButton.setTooltip ("Measures how late the Voyager's audio comes back on this track: a test sound and a few "
                              "test notes play on the synth (about 3 seconds), then your sound is put back. The host "
                              "is told the figure and puts the Voyager's audio on the grid.");
    measureCancelButton.setTooltip ("Stops measuring and puts your sound back on the Voyager.");

    rescanButton.setTooltip ("Look again for MIDI ports, e.g. after plugging in the interface.");
    followToggle.setTooltip ("When you pick a preset on the Voyager itself, the plugin reads the new sound.");
    autoSendToggle.setTooltip ("On: about 1.5 seconds after a project opens, or after the MIDI port comes back, "
                               "the plugin sends its whole sound to the Voyager. Off: use SEND ALL yourself.");
    linkCheckToggle.setTooltip ("When nothing has been sent for a few seconds, the plugin quietly asks the Voyager "
                                "for its sound (the answer is ignored). If it stops answering, the status bar says "
                                "so - that's how an unplugged MIDI cable is noticed.");
    sendAllButton.setTooltip ("Make the Voyager match the plugin: sends the complete sound, then every knob and switch.");
    readButton.setTooltip ("Make the plugin match the Voyager: asks the synth for its current sound.");
    testButton.setTooltip ("Checks both cables at once without touching the sound: asks the Voyager for its sound, "
                           "checks the answer and says how long it took, or which cable or setting is wrong.");
    notesOffButton.setTooltip ("Stops any stuck notes on the Voyager.");
}

void MasterPage::setUpMenus()
{
    // Item IDs run from 1 to 16, so the selected index 0 to 15 equals the 0-based channel or SysEx
    // ID stored in the settings.
    for (int n = 1; n <= 16; ++n)
    {
        channelBox.addItem ("Channel " + juce::String (n), n);
        idBox.addItem ("ID " + juce::String (n), n);
    }
    // Index 0 means "record"; the handler and refreshControls both rely on this order.
    knobMovesBox.addItem ("Record as automation (when the host is recording)", 1);
    knobMovesBox.addItem ("Show on screen only", 2);
    for (int offset : delayOffsets())
        delayBox.addItem (delayText (offset), offset + kDelayIdBase);
}

void MasterPage::connectSettings()
{
    // Every choice goes straight to the processor, which saves it at once.
    auto& p = processor;
    outBox.onChange = [this] { portChosen (true); };
    inBox.onChange = [this] { portChosen (false); };
    // An empty selection gives index -1, which the clamp turns into channel 0.
    channelBox.onChange = [this, &p] { p.setChannel (juce::jlimit (0, 15, channelBox.getSelectedItemIndex())); settingChanged(); };
    // The clamp allows up to 127, but the box only offers indexes 0 to 15.
    idBox.onChange = [this, &p] { p.setDeviceId (juce::jlimit (0, 127, idBox.getSelectedItemIndex())); settingChanged(); };
    knobMovesBox.onChange = [this, &p] { p.setRecordHardware (knobMovesBox.getSelectedItemIndex() == 0); settingChanged(); };
    delayBox.onChange = [this, &p] {
        // The ID minus the base recovers the offset, for example ID 1010 gives +10 ms. Every
        // listed offset lies within -50 to 100, so the clamp never changes one.
        p.setNoteDelay ((float) juce::jlimit (-50, 100, delayBox.getSelectedId() - kDelayIdBase));
        settingChanged();
    };
    followToggle.onClick = [this, &p] { p.setFollowProgramChanges (followToggle.getToggleState()); settingChanged(); };
    autoSendToggle.onClick = [this, &p] { p.setAutoSend (autoSendToggle.getToggleState()); settingChanged(); };
    linkCheckToggle.onClick = [this, &p] { p.setLinkCheck (linkCheckToggle.getToggleState()); settingChanged(); };
}

void MasterPage::connectActions()
{
    // After the processor scans again, refreshPorts drops the cached lists and signatures so both
    // menus are rebuilt from the new device lists.
    rescanButton.onClick = [this] {
        processor.rescanPorts();
        refreshPorts();
    };
    sendAllButton.onClick = [this] { processor.sendAll(); };
    readButton.onClick = [this] { processor.readFromVoyager(); };
    testButton.onClick = [this] { processor.testConnection(); };
    notesOffButton.onClick = [this] { processor.allNotesOff(); };
    // Each search or measure button refreshes its area straight away, so the buttons, bar and
    // label change without waiting for the next periodic refresh.
    findButton.onClick = [this] { processor.startPortSearch(); refreshFinder(); };
    findCancelButton.onClick = [this] { processor.cancelPortSearch(); refreshFinder(); };
    findSkipButton.onClick = [this] { processor.skipChannelStep(); refreshFinder(); };
    measureButton.onClick = [this] { processor.startMeasure(); refreshMeasure(); };
    measureCancelButton.onClick = [this] { processor.cancelMeasure(); refreshMeasure(); };
}

void MasterPage::resized()
{
    // The positions are absolute pixels. The left column holds the connection controls, the next
    // holds behaviour and FIND VOYAGER, the third holds the actions and audio return, and the
    // right holds the setup guide.
    outCaption.setBounds (30, 144, 640, 32);
    outBox.setBounds (30, 178, 640, 54);
    inCaption.setBounds (30, 244, 640, 32);
    inBox.setBounds (30, 278, 640, 54);
    rescanButton.setBounds (30, 344, 300, 54);
    findButton.setBounds (370, 344, 300, 54);
    channelCaption.setBounds (30, 422, 300, 32);
    channelBox.setBounds (30, 456, 300, 54);
    idCaption.setBounds (370, 422, 300, 32);
    idBox.setBounds (370, 456, 300, 54);
    statusLabel.setBounds (30, 562, 660, 300);
    knobMovesCaption.setBounds (710, 144, 600, 32);
    knobMovesBox.setBounds (710, 178, 600, 54);
    followToggle.setBounds (710, 252, 600, 60);
    delayCaption.setBounds (710, 332, 300, 32);
    delayBox.setBounds (710, 366, 300, 54);
    autoSendToggle.setBounds (710, 432, 600, 90);
    linkCheckToggle.setBounds (710, 532, 600, 60);
    findLabel.setBounds (710, 650, 600, 110);
    findBar.setBounds (710, 764, 600, 36);
    findCancelButton.setBounds (710, 810, 290, 54);
    findSkipButton.setBounds (1020, 810, 290, 54);
    sendAllButton.setBounds (1350, 148, 400, 64);
    readButton.setBounds (1350, 228, 400, 64);
    testButton.setBounds (1350, 308, 400, 64);
    notesOffButton.setBounds (1350, 388, 400, 64);
    measureButton.setBounds (1350, 530, 400, 64);
    measureBar.setBounds (1350, 604, 400, 30);
    measureCancelButton.setBounds (1350, 644, 400, 54);
    // measureLabel starts at the same y as measureBar; refreshMeasure moves it down to y 708 while
    // a measurement runs, below the bar and the cancel button.
    measureLabel.setBounds (1350, 604, 420, 260);
    helpLabel.setBounds (1790, 144, 488, 700);

    // Cleared first, so that each call to resized leaves exactly these six headings instead of
    // adding more.
    headings.clear();
    headings.push_back ({ { 30, 92, 640, 40 }, "MIDI CONNECTION" });
    headings.push_back ({ { 710, 92, 600, 40 }, "BEHAVIOUR" });
    headings.push_back ({ { 1350, 92, 400, 40 }, "ACTIONS" });
    headings.push_back ({ { 1790, 92, 488, 40 }, "SETTING UP" });
    headings.push_back ({ { 710, 606, 600, 40 }, "FIND VOYAGER" });
    headings.push_back ({ { 1350, 476, 400, 40 }, "AUDIO RETURN" });
}

juce::Array<juce::MidiDeviceInfo> MasterPage::listDevices (bool output) const
{
    // The processor's device lists: the ones its link opens ports from.
    auto& devices = processor.midiDevices;
    return output ? devices.outputDevices() : devices.inputDevices();
}

// Emptying both signatures and shownFrom forces the next refresh to rebuild both menus and every
// text, even if no compared value changed.
void MasterPage::refreshPorts()
{
    // message thread
    outDevices = listDevices (true);
    inDevices = listDevices (false);
    outSignature.clear();
    inSignature.clear();
    shownFrom.reset();
    refresh();
}

// devices is a count of list entries, so a list whose entries change but whose size stays the same
// compares as equal.
bool MasterPage::PortInputs::operator== (const PortInputs& o) const
{
    return open == o.open && devices == o.devices && savedId == o.savedId && savedName == o.savedName
        && openId == o.openId;
}

// The reply age is part of the comparison, so the readout is rebuilt whenever the age, rounded to
// whole seconds, changes.
bool MasterPage::Inputs::operator== (const Inputs& o) const
{
    return channel == o.channel && deviceId == o.deviceId && delayMs == o.delayMs
        && recordHardware == o.recordHardware && outOpen == o.outOpen && inOpen == o.inOpen
        && replyAgeS == o.replyAgeS && outSelected == o.outSelected && inSelected == o.inSelected
        && outName == o.outName && inName == o.inName && status == o.status;
}

// The port menus must be refreshed before inputs() is called, because buildPortMenu sets
// outSelected and inSelected, and inputs() copies them.
void MasterPage::refresh()
{
    // message thread: compares values only; the texts, choice boxes and
    // tooltips are formed again only when something they show has changed.
    refreshPortMenu (true);
    refreshPortMenu (false);

    const auto& s = processor.getSettings();
    // The three toggles are set from the settings on every call; dontSendNotification keeps this
    // from firing their onClick handlers.
    autoSendToggle.setToggleState (s.autoSend, juce::dontSendNotification);
    linkCheckToggle.setToggleState (s.linkCheck, juce::dontSendNotification);
    followToggle.setToggleState (s.followPC, juce::dontSendNotification);
    refreshFinder();
    refreshMeasure();

    auto in = inputs();
    // When nothing shown has changed since the last build, the controls, readout and tooltips are
    // left as they are.
    if (shownFrom.has_value() && *shownFrom == in)
        return;
    refreshControls (in);
    refreshReadout (in);
    refreshTooltips (in);
    shownFrom = std::move (in);
}

MasterPage::Inputs MasterPage::inputs() const
{
    auto& link = processor.getLink();
    const auto& s = processor.getSettings();
    Inputs in;
    in.channel = s.channel;
    in.deviceId = s.deviceId;
    in.delayMs = juce::roundToInt (s.noteDelayMs);
    in.recordHardware = s.recordHardware;
    {
        const auto out = processor.outputPortState();
        in.outOpen = out.open;
        in.outName = out.name;
    }
    in.inOpen = link.isInputOpen();
    in.inName = link.inName;
    // An expired message is old news: the readout shows it only while it is live.
    if (processor.statusUntil > processor.now())
        in.status = processor.status;
    // A lastReplyMs of 0 or less means no reply yet, so replyAgeS keeps its default. For example,
    // now at 12,400 ms and a reply at 10,000 ms gives 2.4 s, which rounds to 2.
    if (processor.lastReplyMs > 0)
        in.replyAgeS = juce::roundToInt ((processor.now() - processor.lastReplyMs) / 1000.0);
    in.outSelected = outSelected;
    in.inSelected = inSelected;
    return in;
}

// The output side takes its open ID and state from the processor's outputPortState; the input side
// reads the link directly. The rest of the method treats both sides the same way through
// references chosen by the flag.
void MasterPage::refreshPortMenu (bool output)
{
    auto& link = processor.getLink();
    const auto& s = processor.getSettings();
    juce::String openId;
    bool open = false;
    if (output)
    {
        const auto out = processor.outputPortState();
        openId = out.id;
        open = out.open;
    }
    else
    {
        openId = link.inId;
        open = link.isInputOpen();
    }

    const auto& savedId = output ? s.outPort : s.inPort;
    const auto& savedName = output ? s.outName : s.inName;
    auto& devices = output ? outDevices : inDevices;
    auto& signature = output ? outSignature : inSignature;
    auto& shown = output ? outShown : inShown;

    // Rebuilt only when the chosen port, the open port or its state changes,
    // or after the signature was emptied: the device list is not polled.
    const PortInputs in { savedId, savedName, openId, open, devices.size() };
    if (signature.isNotEmpty() && in == shown)
        return;

    // On a rebuild the list is read again, and shown records the new size, so the next comparison
    // matches what the menu now holds.
    devices = listDevices (output);
    shown = in;
    shown.devices = devices.size();
    // Only whether the signature is empty decides a rebuild above; portChosen and refreshPorts
    // clear it to force one.
    signature = savedId + "|" + savedName + "|" + openId + "|" + (open ? "1" : "0") + "|" + juce::String (devices.size());
    (output ? outSelected : inSelected) = buildPortMenu (output ? outBox : inBox, devices, savedId, savedName, open, openId);
}

void MasterPage::refreshControls (const Inputs& in)
{
    // Out of range (an old settings file) shows no selection; nothing is written back.
    channelBox.setSelectedItemIndex (in.channel, juce::dontSendNotification);
    // A stored ID above 15 shows as ID 16 rather than as no selection.
    idBox.setSelectedItemIndex (juce::jlimit (0, 15, in.deviceId), juce::dontSendNotification);
    knobMovesBox.setSelectedItemIndex (in.recordHardware ? 0 : 1, juce::dontSendNotification);
    // A delay that is not in the list, for example 7 ms (ID 1007), matches no item and shows no
    // selection.
    delayBox.setSelectedId (in.delayMs + kDelayIdBase, juce::dontSendNotification);
}

void MasterPage::refreshReadout (const Inputs& in)
{
    // A port that is not open shows "not connected" even when a name is known.
    const auto outText = in.outOpen ? in.outName : juce::String ("not connected");
    const auto inText = in.inOpen ? in.inName : juce::String ("not connected");
    // A negative age, meaning no reply has been recorded, selects the "no reply" line.
    const auto reply = in.replyAgeS < 0
                         ? juce::String ("No reply from the Voyager yet")
                         : "Last reply from the Voyager " + juce::String (in.replyAgeS) + " s ago";

    auto text = "Output: " + outText + "\n" + "Input:  " + inText + "\n" + reply;
    // The status line, present only while it is live, is added after a blank line below the three
    // connection lines.
    if (in.status.isNotEmpty())
        text << "\n\n"
             << in.status;
    statusLabel.setText (text, juce::dontSendNotification);
    helpLabel.setText (setUpGuide (dawName(), in.channel, in.deviceId), juce::dontSendNotification);
}

// channel and deviceId are 0-based and shown 1-based. For example, channel 2 and ID 0 give
// "channel 3" and "SysEx ID 1".
juce::String MasterPage::setUpGuide (const juce::String& daw, int channel, int deviceId)
{
    juce::StringArray lines;
    for (const char* line : kGuideLines)
        lines.add (juce::String (line)
                       .replace ("{ch}", juce::String (channel + 1))
                       .replace ("{id}", juce::String (deviceId + 1))
                       .replace ("{daw}", daw.isNotEmpty() ? daw : juce::String ("your DAW")));
    return lines.joinIntoString ("\n");
}

// Returns an empty string for the Standalone wrapper or a host that reports "Unknown", so
// setUpGuide falls back to "your DAW".
juce::String MasterPage::dawName()
{
    // The host tells its name when the framework knows it; the Standalone app
    // and unknown hosts get the general words.
    const juce::PluginHostType host;
    if (host.getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
        return {};
    const juce::String name = host.getHostDescription();
    return name == "Unknown" ? juce::String() : name;
}

void MasterPage::refreshTooltips (const Inputs& in)
{
    // The first sentence depends on the port state: an open port names its device, the absent item
    // (ID 1000) says the port will reconnect, and anything else says no port is chosen. The
    // cabling hint is always added after it.
    auto portTip = [] (bool open, const juce::String& verb, const juce::String& name, int selectedId,
                       const char* pick) {
        juce::String first;
        if (open)
            first = verb + name;
        else if (selectedId == kAbsentId)
            first = "The chosen port isn't connected. It reconnects by itself when it comes back.";
        else
            first = "No port chosen yet.";
        return first + pick;
    };

    setTip (outBox, portTip (in.outOpen, "Sending to: ", in.outName, in.outSelected,
                             "\nPick the interface port whose MIDI OUT socket is cabled to the Voyager's MIDI IN."));
    setTip (inBox, portTip (in.inOpen, "Listening to: ", in.inName, in.inSelected,
                            "\nPick the interface port whose MIDI IN socket is cabled to the Voyager's MIDI OUT."));
    setTip (channelBox, "Now: channel " + juce::String (in.channel + 1)
                            + ". Must match MIDI In/Out channel in the Voyager's MASTER menu.");
    setTip (idBox, "Now: ID " + juce::String (in.deviceId + 1)
                       + ". Must match SysEx ID in the Voyager's MASTER menu (used for READ, SCAN and the EDIT page).");
    setTip (knobMovesBox, in.recordHardware
                              ? "Now: turning a knob on the Voyager moves it here and Live can record it as automation "
                                "(Automation Arm + record)."
                              : "Now: turning a knob on the Voyager only moves it on screen; nothing is recorded.");
    setTip (delayBox, "Now: " + juce::String (in.delayMs)
                          + " ms. Shifts notes and automation sent to the Voyager later (+) or earlier (-) so its "
                            "audio lines up with the rest of the track.");
}

// Called from the menu's onChange. It records the picked ID first, so that tooltips and inputs()
// see it even when the choice is ignored.
void MasterPage::portChosen (bool output)
{
    auto& box = output ? outBox : inBox;
    const auto& devices = output ? outDevices : inDevices;
    const int id = box.getSelectedId();
    (output ? outSelected : inSelected) = id;
    if (id == kAbsentId)
        return;   // choosing the absent port again changes nothing

    juce::MidiDeviceInfo chosen;   // empty: "(none)"
    // Only IDs inside the listed devices map to a device; for example, with 3 devices ID 4 gives
    // devices[2]. Any other ID, such as "(none)", sends an empty identifier and name to the
    // processor.
    if (id >= kFirstDeviceId && id <= kFirstDeviceId - 1 + devices.size())
        chosen = devices[id - kFirstDeviceId];

    if (output)
        processor.setOutputPort (chosen.identifier, chosen.name);
    else
        processor.setInputPort (chosen.identifier, chosen.name);
    (output ? outSignature : inSignature).clear();
    shownFrom.reset();
}

void MasterPage::refreshFinder()
{
    // message thread: the text is formed again only when what it shows changed.
    using State = PortFinder::State;
    const auto p = processor.portSearchProgress();
    const bool probing = p.state == State::probingConfiguredId || p.state == State::probingOtherIds;
    const bool waiting = p.state == State::waitingForChannel;
    const auto& s = processor.getSettings();
    // First use means no port of either direction has been saved by ID or by name; the FIND
    // VOYAGER button is then shown lit as the thing to press.
    const bool firstUse = s.outPort.isEmpty() && s.outName.isEmpty() && s.inPort.isEmpty() && s.inName.isEmpty();
    // Rounds the time left up to whole seconds and never below 0. For example, a deadline 4,200 ms
    // away shows 5.
    const int secondsLeft = waiting ? juce::jmax (0, (int) std::ceil ((p.channelDeadline - processor.now()) / 1000.0)) : 0;

    // The bar, the enabled state and the visibility are updated on every call; only the label text
    // is cached.
    findFraction = p.fraction;
    findButton.setEnabled (! probing && ! waiting);
    findButton.setToggleState (firstUse && ! probing && ! waiting, juce::dontSendNotification);   // lit: the first thing to press
    findBar.setVisible (probing);
    findCancelButton.setVisible (probing || waiting);
    findSkipButton.setVisible (waiting);

    // The text depends only on these fields, so it is rebuilt only when one of them changes, such
    // as each new second of the countdown.
    const FinderInputs in { p.state, p.position, secondsLeft, p.channel, firstUse, p.portName };
    if (finderShownFor.has_value() && *finderShownFor == in)
        return;
    finderShownFor = in;
    auto text = finderText (p);
    if (waiting)
        text = fill (findText::moveKnob, { text, juce::String (secondsLeft) });
    findLabel.setText (text, juce::dontSendNotification);
}

juce::String MasterPage::finderText (const PortFinder::Progress& p) const
{
    using State = PortFinder::State;
    using Msg = VoyagerProcessor::Msg;
    const auto found = VoyagerProcessor::statusText (Msg::foundVoyager, { p.found.outName, p.found.inName,
                                                                          juce::String (p.found.deviceId + 1) });
    // Numbered as the ID box and the Voyager's own menu number them.
    const auto id = juce::String (processor.getSettings().deviceId + 1);
    // Outputs still to try, never negative. For example, a total of 6 at position 2 gives "output
    // 2 of 6, 4 left".
    const auto left = juce::String (juce::jmax (0, p.total - p.position));
    switch (p.state)
    {
        case State::probingConfiguredId:
            return fill (findText::askingConfigured, { p.portName, id, juce::String (p.position), juce::String (p.total), left });
        case State::probingOtherIds:
            return fill (findText::askingOthers, { id, p.portName, juce::String (p.position), juce::String (p.total), left });
        // While waiting for a knob, this gives only the found line; refreshFinder adds the
        // countdown through moveKnob.
        case State::waitingForChannel: return found;
        case State::done:
            // A negative channel means none was learned, for example after SKIP, so the text asks
            // for it to be set by hand.
            return p.channel >= 0 ? fill (findText::withChannel, { found, juce::String (p.channel + 1) })
                                  : fill (findText::noChannel, { found });
        case State::cancelled: return VoyagerProcessor::statusText (Msg::searchCancelled);
        case State::failed:
            if (p.failure == PortFinder::Failure::noPorts)
                return VoyagerProcessor::statusText (Msg::noPortsToSearch);
            if (p.failure == PortFinder::Failure::heardButNoAnswer)
                return VoyagerProcessor::statusText (Msg::notFoundHeard, { p.heardOn });
            return VoyagerProcessor::statusText (Msg::notFoundSilent);
        // Idle falls through to the invitation or the plain "look again" line, chosen by the same
        // first-use test as refreshFinder.
        case State::idle: break;
    }
    const auto& s = processor.getSettings();
    const bool firstUse = s.outPort.isEmpty() && s.outName.isEmpty() && s.inPort.isEmpty() && s.inName.isEmpty();
    return firstUse ? findText::invitation : findText::again;
}

void MasterPage::settingChanged()
{
    // A choice may leave a box showing something the settings don't say: the
    // next refresh sets every box from the settings again.
    shownFrom.reset();
}

//==============================================================================
void MasterPage::refreshMeasure()
{
    // message thread
    const auto& m = processor.roundTripMeasure();
    const bool running = m.isRunning();
    // The progress fraction and the button, bar and cancel visibility follow the live state on
    // every call.
    measureFraction = m.progress (processor.now());
    measureButton.setEnabled (! running);
    measureBar.setVisible (running);
    measureCancelButton.setVisible (running);
    // While running, the label moves below the bar and the cancel button; when idle, it takes
    // their place at y 604.
    measureLabel.setTopLeftPosition (1350, running ? 708 : 604);
    // formed again only when what it says changed: the idle tick allocates nothing
    const auto shown = std::make_tuple (m.state(), m.result().outcome, processor.roundTripMs());
    if (measureShownFor == shown)
        return;
    measureShownFor = shown;
    measureLabel.setText (measureText(), juce::dontSendNotification);
}

juce::String MasterPage::measureText() const
{
    using State = RoundTripMeasure::State;
    const auto& m = processor.roundTripMeasure();
    if (m.isRunning())
        return "Test notes on the Voyager...";
    juce::String text;
    // After a failure, the description of the failure comes first, followed by the last reported
    // figure, if any.
    if (m.state() == State::failed)
        text << RoundTripMeasure::describe (m.result()) << "\n\n";
    const double ms = processor.roundTripMs();
    // A round trip of 0 or less counts as never measured.
    if (ms <= 0.0)
        return text + "No round trip measured: the host puts the Voyager's audio as late as it comes back.";
    // The figure has one decimal place, for example 12.34 ms shows as "12.3 ms". The same number
    // is given as the shift for a separately recorded track.
    return text + "Latency reported to the host: " + juce::String (ms, 1)
         + " ms.\nRecording the Voyager on a separate audio track instead? Move that recording "
         + juce::String (ms, 1) + " ms earlier.";
}
}   // namespace ui

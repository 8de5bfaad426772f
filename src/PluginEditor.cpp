#include "PluginEditor.h"

#include "FaceArt.h"
#include "VoyagerModel.h"

#include <atomic>
#include <cmath>

namespace
{
// Values shared with other threads are read relaxed: a value a tick late only
// shows a tick later. The overload for plain values keeps the call sites the
// same whether or not a member is atomic.
template <typename T>
T relaxed (const std::atomic<T>& a)
{
    return a.load (std::memory_order_relaxed);
}

template <typename T>
T relaxed (const T& v)
{
    return v;
}

const juce::Colour kLampOff { 0xff3a1510 };

void lamp (juce::Graphics& g, float x, float y, bool lit)
{
    const juce::Rectangle<float> r { x, y, 20, 20 };
    if (lit)
    {
        g.setColour (ui::kLed.withAlpha ((juce::uint8) 0x38));
        g.fillEllipse (r.withSizeKeepingCentre (36, 36));
        g.setColour (ui::kLed);
    }
    else
    {
        g.setColour (kLampOff);
    }
    g.fillEllipse (r);
}

// Radius of a knob's ring and tag offset: the big knobs are larger.
float knobRadius (const voy::Control& c)
{
    return ui::knobRingRadius (c);
}
}   // namespace

//==============================================================================
std::unique_ptr<juce::PropertiesFile> uiProps()
{
    // One file for the processor's settings and the window width.
    return openProps();
}

//==============================================================================
VoyagerEditor::Face::Face (VoyagerEditor& e) : editor (e)
{
    setOpaque (true);
}

void VoyagerEditor::Face::paint (juce::Graphics& g)
{
    // message thread
    ui::drawFaceStatic (g);
}

void VoyagerEditor::Face::paintOverChildren (juce::Graphics& g)
{
    // message thread
    paintLamps (g);
    if (editor.page != PageId::Panel)
        return;   // a page covers the rest of the face

    lamp (g, 195, 329, editor.lfoLed);
    if (editor.seqOpen)
        paintSeqMarks (g);
}

void VoyagerEditor::Face::paintLamps (juce::Graphics& g)
{
    const auto p = editor.page;
    // Each page button's lamp sits over it.
    const PageId pages[] = { PageId::Panel, PageId::Edit, PageId::Master, PageId::Presets };
    for (size_t row = 0; row < std::size (pages); ++row)
        lamp (g, ui::panelButtons()[row].x - 10.0f, 82, p == pages[row]);
    lamp (g, 763, 82, editor.midiLed);
}

void VoyagerEditor::Face::paintSeqMarks (juce::Graphics& g)
{
    const auto& table = voy::controls();

    if (editor.seq->armedRow >= 0)
    {
        g.setColour (ui::kBlue.withAlpha ((juce::uint8) 0x80));
        for (const auto& c : table)
        {
            if (c.kind != voy::Kind::Knob || c.x <= 0)
                continue;
            const auto r = knobRadius (c);
            g.drawEllipse ((float) c.x - r, (float) c.y - r, 2 * r, 2 * r, 2.0f);
        }
    }

    auto& rows = editor.proc.getSeqRows();
    for (int i = 0; i < 3; ++i)
    {
        const int target = relaxed (rows[(size_t) i].target);
        // A target from old project data may point anywhere: only knobs get a tag.
        if (! ui::isPlayableTarget (target))
            continue;
        const auto& c = table[(size_t) target];
        const auto box = ui::seqBadgeBox (c);
        g.setColour (relaxed (rows[(size_t) i].on) ? ui::kBlue : ui::kLine);
        g.fillRect (box);
        g.setColour (ui::kInk);
        g.setFont (ui::monoFont (ui::kLegendSize));
        g.drawText ("SEQ " + juce::String (i + 1), box, juce::Justification::centred, true);
    }
}

//==============================================================================
VoyagerEditor::VoyagerEditor (VoyagerProcessor& p)
    : juce::AudioProcessorEditor (p), proc (p)
{
    // message thread
    setLookAndFeel (&lnf);

    content.setBounds (0, 0, kCanvasWidth, kClosedHeight);
    addAndMakeVisible (content);
    face.setBounds (0, 0, kCanvasWidth, kFaceHeight);
    content.addAndMakeVisible (face);

    status = std::make_unique<ui::StatusBar> (proc);
    status->setBounds (0, kFaceHeight, kCanvasWidth, kClosedHeight - kFaceHeight);
    status->onFit = [this] { toggleFit(); };
    status->onSeq = [this] { toggleSeq(); };
    content.addAndMakeVisible (*status);

    seq = std::make_unique<ui::SeqPanel> (proc);
    seq->setTopLeftPosition (0, kClosedHeight);
    seq->onChange = [this] { face.repaint(); };
    content.addChildComponent (*seq);

    status->onExplore = [this] { toggleExplore(); };
    explorePanel = std::make_unique<ui::ExplorePanel> (proc);
    explorePanel->setTopLeftPosition (0, kClosedHeight);
    content.addChildComponent (*explorePanel);

    buildControlViews();
    buildPanelButtons();

    lcd.setTooltip ("Display. Click to open PRESETS (your preset library).");
    lcd.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    lcd.onClick = [this] { pageToggle (PageId::Presets); };
    lcd.setBounds (873, 80, 336, 169);
    face.addAndMakeVisible (lcd);

    buildPages();
    tips = std::make_unique<juce::TooltipWindow> (this, 650);

    // The window is where Tab enters and walks the panel; a click on the
    // panel's background leaves the keyboard where it was.
    setTitle ("Tarnwick");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
    for (juce::Component* c : { (juce::Component*) this, &content, (juce::Component*) &face,
                                (juce::Component*) status.get(), (juce::Component*) seq.get() })
        c->setMouseClickGrabsKeyboardFocus (false);

    setResizable (true, true);
    // A width the musician chose is kept; the default one (large enough for
    // every text to be read) shrinks to a small screen.
    const auto stored = uiProps()->getIntValue ("uiWidth", -1);
    const int w = stored > 0 ? juce::jlimit (kMinWidth, kMaxWidth, stored) : widthThatFits (kDefaultWidth, kClosedHeight);
    applyCanvasSize (kClosedHeight);
    setSize (w, juce::roundToInt (kClosedHeight * w / (double) kCanvasWidth));

    const auto& s = proc.getSettings();
    if (s.outPort.isEmpty() && s.inPort.isEmpty() && s.outName.isEmpty() && s.inName.isEmpty())
        showPage (PageId::Master);   // nothing chosen yet: the ports come first

    lfoRateIndex = voy::indexOf ("lfoRate");
    lastTick = proc.now();
    startTimer (kTickMs);
}

VoyagerEditor::~VoyagerEditor()
{
    // message thread
    stopTimer();

    auto props = uiProps();
    // A settings file that exists but could not be read is someone else's or
    // damaged: writing our one key would replace everything in it.
    if (props->isValidFile())
    {
        props->setValue ("uiWidth", widthToKeep());
        props->saveIfNeeded();
    }

    setLookAndFeel (nullptr);
}

int VoyagerEditor::widthToKeep() const
{
    if (fitted)
        return savedBounds.getWidth();
    // The sequencer starts closed: the width it was narrowed from is the one to reopen with.
    return (seqOpen || exploreOpen) && widthBeforeSeq > 0 && getWidth() == widthWithSeq ? widthBeforeSeq : getWidth();
}

void VoyagerEditor::buildControlViews()
{
    const auto& table = voy::controls();
    for (int i = 0; i < (int) table.size(); ++i)
    {
        const auto& c = table[(size_t) i];
        std::unique_ptr<ui::ControlView> view;
        switch (c.widget)
        {
            case voy::Widget::Knob:
            case voy::Widget::BigKnob:
            {
                const int half = c.widget == voy::Widget::BigKnob ? 83 : 69;
                const int size = c.widget == voy::Widget::BigKnob ? 167 : 138;
                auto knob = std::make_unique<ui::KnobView> (proc, i);
                knob->setBounds (c.x - half, c.y - half, size, size);
                knob->setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
                knob->onPick = [this] (int index) { return pickTarget (index); };
                view = std::move (knob);
                break;
            }
            case voy::Widget::Switch4:
            case voy::Widget::Switch6:
                view = std::make_unique<ui::SwitchView> (proc, i);
                view->setBounds (c.x - 69, c.y - 69, 138, 138);
                view->setMouseCursor (juce::MouseCursor::PointingHandCursor);
                break;
            case voy::Widget::Rocker:
            case voy::Widget::MixerRocker:
            {
                const juce::String id (c.id);
                const int w = (id == "glide" || id == "release") ? 84 : 124;
                view = std::make_unique<ui::RockerView> (proc, i);
                view->setBounds (c.x - w / 2 + 10, c.y - 40, w, 80);
                view->setMouseCursor (juce::MouseCursor::PointingHandCursor);
                break;
            }
            case voy::Widget::None:
                break;
        }
        if (view == nullptr)
            continue;
        face.addAndMakeVisible (*view);
        views.add (view.release());
    }
}

void VoyagerEditor::buildPanelButtons()
{
    const std::function<void()> actions[] = {
        [this] { showPage (PageId::Panel); },
        [this] { pageToggle (PageId::Edit); },
        [this] { pageToggle (PageId::Master); },
        [this] { pageToggle (PageId::Presets); },
        [this] { proc.readFromVoyager(); },
        [this] { proc.sendAll(); },
        [this] { proc.stepPreset (-1); },
        [this] { proc.stepPreset (+1); },
    };

    const auto& rows = ui::panelButtons();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto* b = buttons.add (new ui::PanelButton (rows[i].tooltip, actions[i]));
        b->setTitle (rows[i].label);
        b->stateText = [this, i] { return buttonState ((int) i); };
        b->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        b->setBounds (juce::roundToInt (rows[i].x) - 38, 150, 76, 76);
        face.addAndMakeVisible (*b);
    }
}

void VoyagerEditor::buildPages()
{
    editPage = std::make_unique<ui::EditPage> (proc);
    masterPage = std::make_unique<ui::MasterPage> (proc);
    presetPage = std::make_unique<ui::PresetPage> (proc);
    for (ui::Page* p : { (ui::Page*) editPage.get(), (ui::Page*) masterPage.get(), (ui::Page*) presetPage.get() })
    {
        p->onBack = [this] { showPage (PageId::Panel); };
        face.addChildComponent (*p);
    }
}

//==============================================================================
void VoyagerEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void VoyagerEditor::resized()
{
    const auto scale = (float) getWidth() / (float) kCanvasWidth;
    content.setTransform (juce::AffineTransform::scale (scale));
}

void VoyagerEditor::applyCanvasSize (int h)
{
    content.setSize (kCanvasWidth, h);
    getConstrainer()->setFixedAspectRatio ((double) kCanvasWidth / (double) h);
    setResizeLimits (kMinWidth, h * kMinWidth / kCanvasWidth, kMaxWidth, h * kMaxWidth / kCanvasWidth);
}

//==============================================================================
void VoyagerEditor::showPage (PageId p)
{
    // message thread
    page = p;
    editPage->setVisible (p == PageId::Edit);
    masterPage->setVisible (p == PageId::Master);
    presetPage->setVisible (p == PageId::Presets);

    switch (p)
    {
        case PageId::Master:
            masterPage->refreshPorts();
            setPageLabel ("MASTER");
            break;
        case PageId::Presets:
            presetPage->grid.bank = juce::jlimit (0, 6, proc.bank);
            presetPage->updateBankButtons();
            presetPage->grid.repaint();
            setPageLabel ("PRESETS");
            break;
        case PageId::Edit:
            setPageLabel ("EDIT");
            break;
        case PageId::Panel:
            setPageLabel ({});
            break;
    }

    lcd.repaint();
    face.repaint();
}

void VoyagerEditor::pageToggle (PageId p)
{
    showPage (page == p ? PageId::Panel : p);
}

void VoyagerEditor::setPageLabel (const juce::String& label)
{
    lcd.pageLabel = label;
}

//==============================================================================
std::optional<juce::Point<int>> VoyagerEditor::screenRoom() const
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    if (display == nullptr)
        return std::nullopt;
    // A margin all round, and room for the host's title bar above the window.
    const auto area = display->userArea.reduced (8);
    return juce::Point<int> { area.getWidth(), area.getHeight() - 70 };
}

int VoyagerEditor::widthThatFits (int w, int h) const
{
    const auto room = screenRoom();
    if (! room.has_value())
        return w;
    const int most = juce::jmin (room->x, juce::roundToInt (room->y * kCanvasWidth / (double) h));
    return juce::jmax (kMinWidth, juce::jmin (w, most));
}

void VoyagerEditor::setWidthFor (int w, int h)
{
    applyCanvasSize (h);
    setSize (w, juce::roundToInt (w * h / (double) kCanvasWidth));
}

bool VoyagerEditor::fitToScreen (int h)
{
    const auto room = screenRoom();
    if (! room.has_value())
        return false;   // on no screen: nothing to fit to

    int w = room->x;
    int hh = juce::roundToInt (w * h / (double) kCanvasWidth);
    if (room->y < hh)
    {
        hh = room->y;
        w = juce::roundToInt (room->y * kCanvasWidth / (double) h);
    }

    content.setSize (kCanvasWidth, h);
    getConstrainer()->setFixedAspectRatio ((double) kCanvasWidth / (double) h);
    setResizeLimits (kMinWidth, h * kMinWidth / kCanvasWidth, juce::jmax (kMaxWidth, w),
                     juce::jmax (h * kMaxWidth / kCanvasWidth, hh));
    setSize (w, hh);
    return true;
}

void VoyagerEditor::toggleFit()
{
    // message thread
    const int h = canvasHeight();
    if (fitted)
    {
        fitted = false;
        // The size from before FIT, unless the sequencer has since made the
        // canvas too tall for it: the window never leaves the screen.
        const int w = widthThatFits (savedBounds.getWidth(), h);
        if ((seqOpen || exploreOpen) && w < savedBounds.getWidth())
        {
            widthBeforeSeq = savedBounds.getWidth();
            widthWithSeq = w;
        }
        setWidthFor (w, h);
    }
    else
    {
        const juce::Rectangle<int> before { 0, 0, getWidth(), getHeight() };
        if (fitToScreen (h))
        {
            savedBounds = before;
            fitted = true;
        }
    }
    status->setFitted (fitted);
}

void VoyagerEditor::toggleSeq()
{
    // message thread
    seqOpen = ! seqOpen;
    if (! seqOpen && seq->armedRow >= 0)
        seq->disarm();
    if (seqOpen && exploreOpen)
    {
        exploreOpen = false;
        explorePanel->setVisible (false);
        status->exploreButton.setToggleState (false, juce::dontSendNotification);
    }

    seq->setVisible (seqOpen);
    status->seqButton.setToggleState (seqOpen, juce::dontSendNotification);
    lowerPanelChanged();
}

void VoyagerEditor::toggleExplore()
{
    // message thread
    if (! exploreOpen && seqOpen)
        toggleSeq();
    exploreOpen = ! exploreOpen;
    explorePanel->setVisible (exploreOpen);
    status->exploreButton.setToggleState (exploreOpen, juce::dontSendNotification);
    if (exploreOpen)
        explorePanel->refresh();
    lowerPanelChanged();
}

bool VoyagerEditor::keyPressed (const juce::KeyPress& key)
{
    // message thread: the undo keys wherever the focus is (they reach here
    // from any focused control that does not use them); Tab into the panel
    if (tabIntoPanel (key))
        return true;
    // Space presses a focused stock button or tick box as Return does, as
    // it does the panel's own buttons.
    if (key == juce::KeyPress (juce::KeyPress::spaceKey))
        if (auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());
            button != nullptr && isParentOf (button) && button->isEnabled())
        {
            button->triggerClick();
            return true;
        }
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;
    // The PRESETS page keeps these keys for its own changes.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
        focused != nullptr && presetPage != nullptr && (focused == presetPage.get() || presetPage->isParentOf (focused)))
        return false;

    const int code = key.getKeyCode();
    const bool z = code == 'Z' || code == 'z';
    const bool y = code == 'Y' || code == 'y';
    if (z && ! mods.isShiftDown())
        proc.undoSound();
    else if ((z && mods.isShiftDown()) || (y && ! mods.isShiftDown()))
        proc.redoSound();
    else
        return false;
    status->refreshSoundButtons();
    return true;
}

void VoyagerEditor::lowerPanelChanged()
{
    // message thread
    // Fitted, the window fits again for the new canvas and BACK still returns
    // to the size from before FIT.
    const int h = canvasHeight();
    if (! (fitted && fitToScreen (h)))
    {
        // Also when a fitted window has left every screen: the canvas must
        // still follow the panel.
        fitted = false;
        setWidthFor (seqWidth (h), h);
        status->setFitted (false);
    }
    face.repaint();
}

int VoyagerEditor::seqWidth (int h)
{
    if (seqOpen || exploreOpen)
    {
        // The taller canvas must not push the status line off the screen: the
        // window narrows, and widens again when the panel closes.
        const int w = widthThatFits (getWidth(), h);
        widthBeforeSeq = w < getWidth() ? getWidth() : 0;
        widthWithSeq = w;
        return w;
    }
    const int w = widthBeforeSeq > 0 && getWidth() == widthWithSeq ? widthThatFits (widthBeforeSeq, h) : getWidth();
    widthBeforeSeq = widthWithSeq = 0;
    return w;
}

bool VoyagerEditor::pickTarget (int controlIndex)
{
    // message thread: a knob's mouse-down, before it starts a drag
    const int row = seq->armedRow;
    if (! seqOpen || row < 0 || row >= 3)
        return false;

    if (ui::isPlayableTarget (controlIndex))
    {
        proc.setSeqTarget (row, controlIndex);
    }
    seq->disarm();
    return true;
}

//==============================================================================
void VoyagerEditor::timerCallback()
{
    tick (proc.now());
}

void VoyagerEditor::tick (double now)
{
    // message thread: the poll; repaints only what changed
    for (auto* v : views)
        v->poll();

    takeFocusWhenNoneHasIt();
    // Folding the parameters into the dump to compare it costs: asked once a tick.
    const bool edited = proc.soundIsEdited();
    lcd.update (now, edited);
    status->refresh (now, edited);
    if (seqOpen)
        seq->refresh();
    if (exploreOpen)
        explorePanel->refresh();

    switch (page)
    {
        case PageId::Edit: editPage->refresh(); break;
        case PageId::Master: masterPage->refresh(); break;
        case PageId::Presets: presetPage->refresh(); break;
        case PageId::Panel: break;
    }

    updateLamps (now);
}

void VoyagerEditor::updateLamps (double now)
{
    const int received = relaxed (proc.getLink().receivedCount);
    const int sent = relaxed (proc.getLink().sentCount);
    if (received != seenReceived || sent != seenSent)
    {
        seenReceived = received;
        seenSent = sent;
        midiLedUntil = now + 90;
    }
    const bool midiNow = now < midiLedUntil;

    const double v = lfoRateIndex >= 0 ? (double) proc.params[(size_t) lfoRateIndex]->getValue() : 0.0;
    const double f = 0.2 * std::pow (250.0, v);
    const double phase = lfoPhase + f * (now - lastTick) / 1000.0;
    lfoPhase = phase - std::floor (phase);
    lastTick = now;
    const bool lfoNow = f > 15.0 || lfoPhase < 0.5;   // too fast to blink: steadily lit

    // Each lamp repaints only its own small region, and the LFO lamp only
    // where it is drawn (a page covers it).
    if (midiNow != midiLed)
        face.repaint (midiLampRegion().getIntersection (face.getLocalBounds()));
    if (lfoNow != lfoLed && page == PageId::Panel)
        face.repaint (lfoLampRegion().getIntersection (face.getLocalBounds()));
    midiLed = midiNow;
    lfoLed = lfoNow;
}

//==============================================================================
// Keyboard and screen readers

ui::Page* VoyagerEditor::openPage() const
{
    switch (page)
    {
        case PageId::Edit: return editPage.get();
        case PageId::Master: return masterPage.get();
        case PageId::Presets: return presetPage.get();
        case PageId::Panel: break;
    }
    return nullptr;
}

juce::Component* VoyagerEditor::stopComponent (const ui::FocusStop& stop)
{
    using Kind = ui::FocusStop::Kind;
    if (stop.kind == Kind::Display)
        return &lcd;
    if (stop.kind == Kind::Button)
    {
        const auto& rows = ui::panelButtons();
        for (size_t i = 0; i < rows.size() && (int) i < buttons.size(); ++i)
            if (juce::String (rows[i].label) == stop.name)
                return buttons[(int) i];
        return nullptr;
    }
    const int index = voy::indexOf (stop.name);
    for (auto* v : views)
        if (v->index == index)
            return v;
    return nullptr;
}

std::vector<juce::Component*> VoyagerEditor::focusStops (bool keyboard)
{
    // message thread
    std::vector<juce::Component*> stops;
    auto* shownPage = openPage();
    // A control under the open page is out of sight and out of the mouse's reach.
    const auto covered = shownPage != nullptr ? shownPage->getBounds() : juce::Rectangle<int>();
    for (const auto& stop : ui::panelFocusOrder())
        if (auto* c = stopComponent (stop); c != nullptr && c->isVisible() && ! covered.contains (c->getBounds().getCentre()))
            stops.push_back (c);

    if (shownPage != nullptr)
        ui::OrderedTraverser::collect (*shownPage, keyboard, stops);
    if (! keyboard)
        stops.push_back (status.get());
    ui::OrderedTraverser::collect (*status, keyboard, stops);
    if (seqOpen)
        ui::OrderedTraverser::collect (*seq, keyboard, stops);
    if (exploreOpen)
        ui::OrderedTraverser::collect (*explorePanel, keyboard, stops);
    return stops;
}

std::unique_ptr<juce::ComponentTraverser> VoyagerEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<ui::OrderedTraverser> ([this] { return focusStops (true); });
}

std::unique_ptr<juce::ComponentTraverser> VoyagerEditor::createFocusTraverser()
{
    return std::make_unique<ui::OrderedTraverser> ([this] { return focusStops (false); });
}

void VoyagerEditor::takeFocusWhenNoneHasIt()
{
    // message thread: a host's window that has the system's focus may give it
    // to no control at all, and its keys then never reach the editor: the
    // editor takes it, so the very first Tab enters the panel. It never takes
    // the focus from a control, nor the system's focus from another window.
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr || ! isShowing())
        return;
    if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
        grabKeyboardFocus();
}

bool VoyagerEditor::tabIntoPanel (const juce::KeyPress& key)
{
    // message thread: the window itself only has the focus before Tab enters the panel
    const bool nothingFocused = juce::Component::getCurrentlyFocusedComponent() == nullptr;
    if (! key.isKeyCode (juce::KeyPress::tabKey) || ! (hasKeyboardFocus (false) || nothingFocused))
        return false;
    const auto stops = focusStops (true);
    if (stops.empty())
        return false;
    (key.getModifiers().isShiftDown() ? stops.back() : stops.front())->grabKeyboardFocus();
    return true;
}

juce::String VoyagerEditor::buttonState (int buttonIndex) const
{
    // PANEL, EDIT and MASTER tell their lamp; the others act on the program the display shows.
    const PageId lampPages[] = { PageId::Panel, PageId::Edit, PageId::Master, PageId::Presets };
    if (buttonIndex < 4)
        return page == lampPages[buttonIndex] ? "lamp on" : "lamp off";
    return "program " + (proc.program < 0 ? juce::String ("--") : juce::String (PresetLibrary::key (proc.bank, proc.program)));
}

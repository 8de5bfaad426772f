// Processor core: construction and teardown, the host parameters, the fixed
// answers to the host, and the order of the timer's steps.

#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
const voy::Control& controlAt (int index) noexcept { return voy::controls()[(size_t) index]; }

juce::StringArray choicesOf (const voy::Control& c)
{
    juce::StringArray labels;
    for (const auto& label : c.choices)
        labels.add (juce::String (label));
    return labels;
}

// A parameter's text as the host asks for it: a failure gives an empty text
// instead of an exception in the host.
template <typename Text>
juce::String textOrNothing (Text text) noexcept
{
    try
    {
        return text();
    }
    catch (...)
    {
        return {};
    }
}

// The first property of a JSON object as an object of its own ("{"A-001":{..}}"),
// or empty when the text is not shaped like that.
juce::String leadingEntryOf (const char* text, int size)
{
    int i = 0;
    while (i < size && juce::CharacterFunctions::isWhitespace (text[i]))
        ++i;
    if (i >= size || text[i] != '{')
        return {};

    int depth = 0;
    bool inString = false;
    for (int k = i; k < size; ++k)
    {
        const char c = text[k];
        if (inString)
        {
            if (c == '\\')
                ++k;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
        {
            if (--depth == 0)
                return {};   // a single entry: the whole text is read anyway
        }
        else if (c == ',' && depth == 1)
            return juce::String::fromUTF8 (text + i, k - i) + "}";
    }
    return {};
}

}

//==============================================================================
VoyagerProcessor::VoyagerProcessor (Clock& clockToUse, MidiDevices& devicesToUse)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Voyager return", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      clock (clockToUse),
      midiDevices (devicesToUse),
      link (devicesToUse, clockToUse)
{
    // message thread
    for (auto& v : seqValue)
        v.store (-1);
    controlForCc.fill (-1);

    createParameters();

    dumpValue.fill (-1);
    lastCoarse.fill (0);
    gestureUntil.fill (0.0);
    for (auto& n : heldNotes)
        n.store (0);
    masterVolIndex = voy::indexOf ("masterVol");

    loadStartupSound();
    loadLibrary();
    loadGlobalSettings();

    link.listener = this;
    link.channel = settings.channel + 1;
    link.openOutput (settings.outPort, settings.outName);
    link.openInput (settings.inPort, settings.inName);

    startSoundHistory();
    createdMs = now();
    startTimer (10);
}

VoyagerProcessor::~VoyagerProcessor()
{
    // message thread
    stopTimer();
    gate.hold (SynthGate::Hold::closing);

    for (int i = 0; i < numControls; ++i)
    {
        if (gestureUntil[(size_t) i] > 0)
        {
            gestureUntil[(size_t) i] = 0;
            params[(size_t) i]->endChangeGesture();
        }
    }

    link.listener = nullptr;
    removeListener (gestureWatch.get());
    // Closed while measuring: the synth gets the user's sound back, and the
    // test note its note-off below (no block will send it).
    const bool wasMeasuring = roundTrip.cancel();
    if (wasMeasuring)
        endMeasure();

    // A note-on may still wait in the timed FIFO (the note delay): its
    // note-off must follow it, not overtake it through the paced queue. No
    // block runs any more, so this thread may push; the link sends what is
    // due before it closes. The pedal comes up and a sequenced knob gets its
    // own value back as well: nothing stays down or moved after closing.
    releaseSynth();
    if (wasMeasuring)
    {
        const auto ch = (uint8_t) juce::jlimit (0, 15, settings.channel.load());
        const uint8_t off[3] = { (uint8_t) (0x80 | ch), (uint8_t) roundTrip.testNote(), 0 };
        MidiLink::TimedWriter fifo (link);
        fifo.bytes (off, 3, juce::jmax (now(), link.latestTimedDue()));
    }
}

//==============================================================================
void VoyagerProcessor::createParameters()
{
    // message thread: one parameter per control, in table order
    const auto& table = voy::controls();
    jassert ((int) table.size() == numControls);

    for (int i = 0; i < numControls; ++i)
    {
        const auto& c = table[(size_t) i];
        const juce::ParameterID pid { juce::String (c.id), 1 };
        const juce::String name (c.name);
        juce::RangedAudioParameter* p = nullptr;

        switch (c.kind)
        {
            case voy::Kind::Knob:
                p = new juce::AudioParameterFloat (pid, name, juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f,
                                                   juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                                                       [&c] (float v, int) { return textOrNothing ([&] { return juce::String (voy::knobText (c, v)); }); }));
                break;

            case voy::Kind::Toggle:
            {
                const auto labels = choicesOf (c);
                p = new juce::AudioParameterBool (pid, name, false,
                                                  juce::AudioParameterBoolAttributes()
                                                      .withStringFromValueFunction ([labels] (bool v, int) { return textOrNothing ([&] { return labels[v ? 1 : 0]; }); })
                                                      .withValueFromStringFunction ([labels] (const juce::String& text) {
                                                          try
                                                          {
                                                              const auto t = text.trim();
                                                              if (t.equalsIgnoreCase (labels[1])) return true;
                                                              if (t.equalsIgnoreCase (labels[0])) return false;
                                                              return t.getIntValue() != 0 || t.equalsIgnoreCase ("on") || t.equalsIgnoreCase ("true");
                                                          }
                                                          catch (...)
                                                          {
                                                              return false;   // never an exception into the host
                                                          }
                                                      }));
                break;
            }

            case voy::Kind::Switch:
            case voy::Kind::Edit:
            default:
                p = new juce::AudioParameterChoice (pid, name, choicesOf (c), 0);
                break;
        }

        addParameter (p);
        params[(size_t) i] = p;
        auto& w = wire[(size_t) i];
        w.kind = c.kind;
        w.cc = (int8_t) (juce::isPositiveAndBelow (c.cc, 128) ? c.cc : -1);
        w.ccFine = (int8_t) (juce::isPositiveAndBelow (c.ccFine, 128) ? c.ccFine : -1);
        if (c.kind == voy::Kind::Switch || c.kind == voy::Kind::Toggle)
        {
            w.numData = (uint8_t) juce::jmin ((int) w.data.size(), c.kind == voy::Kind::Toggle ? 2 : c.choices.size());
            for (int v = 0; v < (int) w.numData; ++v)
                w.data[(size_t) v] = (uint8_t) voy::ccData (c, v);
        }

        if (c.kind == voy::Kind::Knob || c.kind == voy::Kind::Switch || c.kind == voy::Kind::Toggle)
            if (juce::isPositiveAndBelow (c.cc, 128))
                controlForCc[(size_t) c.cc] = i;
        if (c.kind == voy::Kind::Knob && juce::isPositiveAndBelow (c.ccFine, 128))
            controlForCc[(size_t) c.ccFine] = i;
    }

    // The factory set's controller lists carry the release switch on 88.
    controlForCc[88] = voy::indexOf ("release");

    // detectChanges' read order: knobs, toggles, then the choices
    int n = 0;
    auto take = [this, &n] (auto belongs) {
        const int start = n;
        for (int i = 0; i < numControls; ++i)
            if (belongs (wire[(size_t) i].kind))
                readOrder[(size_t) n++] = (uint8_t) i;
        return n - start;
    };
    numKnobs = take ([] (voy::Kind k) { return k == voy::Kind::Knob; });
    numToggles = take ([] (voy::Kind k) { return k == voy::Kind::Toggle; });
    take ([] (voy::Kind k) { return k != voy::Kind::Knob && k != voy::Kind::Toggle; });
    jassert (n == numControls);
}

void VoyagerProcessor::loadStartupSound()
{
    // message thread: the factory set's first preset, when it is built in and valid
    const auto json = PresetLibrary::factoryJson();
    const auto* data = json.toRawUTF8();
    const int size = (int) json.getNumBytesAsUTF8();

    // The set is about 800 KB of numbers: reading only its leading entry
    // keeps a new instance quick; anything unexpected reads the whole set.
    PresetLibrary factory;
    auto firstPreset = [&factory]() -> const VoyagerPreset* {
        const auto* p = factory.get (0, 0);
        return p != nullptr && voy::isPanelDumpReply (p->dump.data(), p->dump.size()) ? p : nullptr;
    };
    const auto lead = leadingEntryOf (data, size);
    if (lead.isEmpty() || factory.readJson (lead) <= 0 || firstPreset() == nullptr)
        factory.readJson (json);
    if (const auto* first = firstPreset())
        voy::dumpFromReply (first->dump, dump);
    startupSound = dump;
    applyDump (dump, false);
}

void VoyagerProcessor::loadLibrary()
{
    // message thread
    // Another instance has read it already: a new one starts at once.
    if (! sharedLibrary->needsReading())
        return;
    readLibrary();
    sharedLibrary->markRead();
}

void VoyagerProcessor::readLibrary()
{
    // message thread
    const auto ownFile = PresetLibrary::defaultFile();
    if (library.readFile (ownFile) > 0)
        return;

    // An unreadable library of our own is left on disk as it is: importing over
    // it would destroy whatever the user could still rescue from it.
    if (ownFile.existsAsFile() && ownFile.getSize() > 0)
    {
        setStatus ("The preset library could not be read - it was left untouched: " + ownFile.getFullPathName(), 8000);
        return;
    }

    const auto maxFile = PresetLibrary::maxLibraryFile();
    if (maxFile != juce::File() && library.readFile (maxFile) > 0)
        library.writeFile (ownFile);
}

//==============================================================================
juce::AudioProcessorEditor* VoyagerProcessor::createEditor()
{
    // message thread (the host's): without an editor the host shows none, an
    // exception would take the host down.
    try
    {
        return new VoyagerEditor (*this);
    }
    catch (...)
    {
        setStatus ("The editor could not be opened", 8000);
        return nullptr;
    }
}

bool VoyagerProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The return may be mono, stereo or absent (a host that gives an
    // instrument no input).
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::stereo() || set == juce::AudioChannelSet::mono();
    };
    return monoOrStereo (out) && (in.isDisabled() || monoOrStereo (in));
}

void VoyagerProcessor::prepareToPlay (double newSampleRate, int)
{
    // message thread, no block running. Some hosts prepare again without
    // releasing first: what the synth holds is let go either way.
    releaseSynth();
    sampleRate = newSampleRate > 0 ? newSampleRate : 48000.0;
    reportLatency();   // the figure is in ms; the host counts samples
}

void VoyagerProcessor::releaseResources()
{
    // message thread, no block running
    releaseSynth();
}

//==============================================================================
int VoyagerProcessor::quantized (int index) const noexcept
{
    // any thread: reads the parameter's atomic value without locking. The raw
    // values are read directly: a choice's normalisation goes through the
    // range's conversion functions, which made this the block's main cost.
    if (! juce::isPositiveAndBelow (index, numControls))
        return 0;
    const auto* p = params[(size_t) index];

    // clang-format off
    switch (wire[(size_t) index].kind)
    {
        case voy::Kind::Toggle: return toggleValueOf (p);
        case voy::Kind::Knob:   return knobValueOf (p);
        case voy::Kind::Switch:
        case voy::Kind::Edit:
        default:                return choiceValueOf (p);
    }
    // clang-format on
}

float VoyagerProcessor::normalisedFor (int index, int value) const
{
    // clang-format off
    switch (controlAt (index).kind)
    {
        case voy::Kind::Toggle: return value != 0 ? 1.0f : 0.0f;
        case voy::Kind::Knob:   return (float) juce::jlimit (0, 16383, value) / 16383.0f;
        case voy::Kind::Switch:
        case voy::Kind::Edit:
        default:                return params[(size_t) index]->convertTo0to1 ((float) value);
    }
    // clang-format on
}

void VoyagerProcessor::setParamQ (int index, int value, bool notify)
{
    // message thread
    if (! juce::isPositiveAndBelow (index, numControls))
        return;
    auto* p = params[(size_t) index];
    const float nv = normalisedFor (index, value);
    if (std::abs (p->getValue() - nv) < 1e-7f)
        return;

    if (! notify)
    {
        p->setValue (nv);
    }
    else if (gestureUntil[(size_t) index] > 0)
    {
        // a hardware gesture is open on this parameter: the change joins it
        p->setValueNotifyingHost (nv);
    }
    else
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (nv);
        p->endChangeGesture();
    }
}

//==============================================================================
void VoyagerProcessor::runLater (double delayMs, std::function<void()> action)
{
    // message thread
    deferred.push_back ({ now() + delayMs, std::move (action) });
}

void VoyagerProcessor::setStatus (const juce::String& text, double lifetimeMs)
{
    // message thread
    status = text;
    statusUntil = now() + lifetimeMs;
}

bool VoyagerProcessor::hasOutput() const
{
    // message thread
    return link.isOutputOpen();
}

bool VoyagerProcessor::hasInput() const
{
    // message thread
    return link.isInputOpen();
}

void VoyagerProcessor::timerCallback()
{
    // message thread: every 10 ms
    const double t = now();
    startupStep (t);
    portCheckStep (t);
    runDeferred (t);
    idleAudioStep (t);
    editsStep (t);
    syncDumpFromParams();
    readTimeoutStep (t);
    readAfterPcStep (t);
    gestureStep (t);
    historyStep (t);
    libraryFileStep();
    followLibrary();
    gateStep (t);
    if (! portFinder.isProbing())
        linkCheckStep (t);
    connectionTestStep (t);
    portSearchStep (t);
    returnStep (t);
    if (scan.isDue (t))
        scanStep();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VoyagerProcessor();
}

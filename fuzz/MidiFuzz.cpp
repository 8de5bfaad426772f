// What the synth's MIDI OUT could deliver, as a stream of messages into
// midiFromVoyager: channel messages, program changes and bank selects, SysEx
// of any length, and replies shaped like a panel dump with arbitrary bodies.
//
// The input is read as records: a selector byte, then that record's bytes.

#include "FuzzSupport.h"

#include <vector>

using namespace tarnwick::fuzz;

namespace
{
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

juce::MidiMessage nextMessage (Reader& in)
{
    const uint8_t selector = in.next();
    switch (selector % 4)
    {
        case 0:   // a channel or system message of one to three bytes
        {
            const uint8_t bytes[3] = { (uint8_t) (in.next() | 0x80), (uint8_t) (in.next() & 0x7F), (uint8_t) (in.next() & 0x7F) };
            const int length = 1 + (selector >> 2) % 3;
            return juce::MidiMessage (bytes, length);
        }
        case 1:   // a controller on the synth's channel range
            return juce::MidiMessage::controllerEvent (1 + (selector >> 4), in.next() & 0x7F, in.next() & 0x7F);

        case 2:   // SysEx of any length
        {
            const int length = ((int) in.next() << 8 | in.next()) % 1200;
            std::vector<uint8_t> body ((size_t) length + 1);   // never empty: an empty vector's data() is null
            for (auto& b : body)
                b = (uint8_t) (in.next() & 0x7F);
            return juce::MidiMessage::createSysExMessage (body.data(), length);
        }
        default:   // a panel dump reply: the Voyager's header, then a fuzzed body
        {
            std::vector<uint8_t> body { 0x04, 0x01, (uint8_t) (in.next() & 0x7F), 0x02 };
            const int length = 143 + (int) (in.next() % 8) - 4;
            for (int i = 0; i < length; ++i)
                body.push_back ((uint8_t) (in.next() & 0x7F));
            return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
        }
    }
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& rig = Rig::get();
    Reader in { data, size };
    for (int n = 0; ! in.done() && n < 256; ++n)
        rig.processor->midiFromVoyager (nextMessage (in));

    rig.pump();
    return 0;
}

/*
 * Draws the static face artwork from fixed tables in design units. drawFaceStatic paints the
 * background, then the title and section blocks, the button strip, tags, badges, rules, the texts
 * around each control and the corner marks, in that order, so each later layer paints over the
 * earlier ones. Control texts come from the legends() table, keyed by control id, and from the
 * model's switch choices, which positionLabel shortens and placePositionLabel spreads around a
 * 270-degree arc. One rule table feeds the drawing, panelRules, roomBetweenRules and seqBadgeBox,
 * so moving a rule moves all of them together.
 */
#include "FaceArt.h"

#include "Controls.h"
#include "JuceCompat.h"
#include "VoyagerModel.h"

#include <cmath>

namespace ui
{
namespace
{
using R = juce::Rectangle<float>;

// Built once from UTF-8 bytes; legends() joins it between words in the envAmount, sync and fm
// captions.
const juce::String kArrow = juce::String::fromUTF8 ("\xe2\x86\x92");

// A box of w x h centred on (px, py).
R boxAround (float px, float py, float w, float h)
{
    // Example: boxAround (100, 50, 40, 20) gives x 80, y 40 and a size of 40 x 20.
    return { px - w / 2, py - h / 2, w, h };
}

// Draws one line of t inside r; the last argument true makes a text too long for r end in an
// ellipsis instead of spilling past the box.
void text (juce::Graphics& g, const juce::String& t, R r, juce::Justification j)
{
    // A lamp's blink repaints a small region: laying out texts that fall
    // outside it would cost most of that repaint.
    if (g.clipRegionIntersects (r.getSmallestIntegerContainer()))
        g.drawText (t, r, j, true);
}

void fill (juce::Graphics& g, R r, juce::Colour c)
{
    g.setColour (c);
    g.fillRect (r);
}

//==========================================================================
struct BlockRow
{
    const char* title;
    const char* subtitle;
    R r;
};

// Section bands drawn by block() with title size 26; the subtitle is the text printed
// right-aligned in the band.
const BlockRow kBlocks[] = {
    { "Mixer", "04", { 1241, 34, 320, 34 } },
    { "Filters", "05", { 1571, 34, 183, 34 } },
    { "Envelopes", "06", { 1764, 34, 373, 34 } },
    { "Output", "07", { 2147, 34, 220, 34 } },
    { "LFO", "01", { 59, 277, 167, 34 } },
    { "Modulation busses", "02", { 236, 277, 398, 34 } },
    { "Oscillators", "03", { 644, 277, 587, 34 } },
};

// right is the tag's right edge and top its top; tag() grows the box leftwards to fit the text.
struct TagRow
{
    const char* text;
    float right, top;
};

// clang-format off
const TagRow kTags[] = {
    { "EXTERNAL", 1561, 80 }, { "OSC 1", 1561, 318 }, { "OSC 2", 1561, 534 },
    { "OSC 3", 1561, 750 },   { "NOISE", 1561, 967 }, { "MODE", 1754, 967 },
    { "ENV GATE", 2137, 967 }, { "FILTER", 1960, 80 }, { "VOLUME", 2137, 80 },
};
// clang-format on

struct BadgeRow
{
    // Badges keep these fixed boxes, unlike tags, whose width follows their text.
    const char* text;
    R box;
};

// clang-format off
const BadgeRow kBadges[] = {
    { "MW", { 239, 327, 38, 24 } }, { "P", { 452, 327, 26, 24 } }, { "1", { 647, 543, 26, 24 } },
    { "2", { 841, 327, 26, 24 } },  { "3", { 1038, 327, 26, 24 } },
};
// clang-format on

// Rules 2 units wide: x, y and length.
struct Rule
{
    // x and y are the rule's top-left corner; length runs downwards for vertical rules and
    // rightwards for horizontal ones.
    float x, y, length;
};

// clang-format off
const Rule kVerticalRules[] = {
    { 230, 311, 883 },   { 443, 311, 883 },   { 638, 311, 883 },   { 832, 311, 643 },
    { 1029, 311, 643 },  { 1235, 34, 1160 },  { 1565, 34, 1160 },  { 1758, 34, 1160 },
    { 1964, 80, 1114 },  { 2141, 34, 1160 },
};
// clang-format on

// clang-format off
const Rule kHorizontalRules[] = {
    { 1236, 304, 330 }, { 1236, 520, 330 }, { 1236, 736, 330 }, { 639, 953, 1503 }, { 59, 736, 172 },
};
// clang-format on

// clang-format off
const R kCornerBars[] = {
    { 44, 19, 22, 2 },    { 44, 19, 2, 22 },    { 2360, 19, 22, 2 },    { 2380, 19, 2, 22 },
    { 44, 1207, 22, 2 },  { 44, 1187, 2, 22 },  { 2360, 1207, 22, 2 },  { 2380, 1187, 2, 22 },
};
// clang-format on

// Shortened position labels: (control id or empty for every switch, label, short form).
struct Shortening
{
    // An empty id (its first char is zero) makes the shortening apply to every control; a named id
    // limits it to that control.
    const char* id;
    const char* label;
    const char* shortForm;
};

// clang-format off
const Shortening kShortenings[] = {
    { "lfoSync", "OFF/EXT", "OFF" }, { "lfoSync", "ENV GATE", "ENV" }, { "", "NOISE/PGM", "NSE/PGM" },
    { "", "OSC 2", "OSC2" },         { "", "OSC 3", "OSC3" },           { "", "FILT ENV", "F.ENV" },
    { "", "VELOCITY", "VEL" },       { "", "PRESSURE", "PRES" },
};
// clang-format on

//==========================================================================
// A tag: a light-blue label box right-aligned on x.
void tag (juce::Graphics& g, const juce::String& t, float x, float y)
{
    const auto font = labelFont (17.0f);
    // The box is the measured text plus 32 units and ends at x: a text 80 units wide gives a box
    // from x - 112 to x.
    const auto tw = std::ceil (textWidth (font, t)) + 32.0f;
    fill (g, { x - tw, y, tw, 24 }, kBlue);
    g.setColour (kInk);
    // Texts of one or two characters switch to the title font, but the box width above was
    // measured in the label font.
    g.setFont (t.length() <= 2 ? titleFont (21) : font);
    text (g, t, { x - tw, y + 1, tw, 24 }, juce::Justification::centred);
}

void badge (juce::Graphics& g, const juce::String& t, R box)
{
    fill (g, box, kBlue);
    g.setColour (kInk);
    g.setFont (titleFont (21));
    text (g, t, box.translated (0, 1), juce::Justification::centred);
}

void drawButtonStrip (juce::Graphics& g)
{
    fill (g, { 59, 115, 802, 146 }, kBlue);

    g.setColour (kInk);
    for (const auto& b : panelButtons())
    {
        g.setFont (labelFont (b.labelSize));
        // Each label is a 120-unit box centred on the button's rounded x, so PANEL at 130 spans 70
        // to 190.
        text (g, b.label, { (float) juce::roundToInt (b.x) - 60.0f, 228, 120, 26 },
              juce::Justification::centred);
    }

    const auto divider = kInk.withAlpha ((juce::uint8) 0x59);
    fill (g, { 513, 136, 2, 116 }, divider);
    fill (g, { 726, 136, 2, 116 }, divider);

    g.setColour (kBlueText);
    g.setFont (labelFont (17));
    text (g, "MIDI", { 675, 82, 80, 20 }, juce::Justification::centredRight);

    // The display's bezel; the display itself is a child component.
    fill (g, { 861, 68, 360, 193 }, juce::Colour (0xff121416));
}

void drawRulesAndMarks (juce::Graphics& g)
{
    g.setColour (kBlueText);
    // Each rule is 2 units across; panelRules and roomBetweenRules read the same two tables, so
    // the drawn rules and the room they leave always agree.
    for (const auto& r : kVerticalRules)
        g.fillRect (R { r.x, r.y, 2, r.length });
    for (const auto& r : kHorizontalRules)
        g.fillRect (R { r.x, r.y, r.length, 2 });
}

void drawCornerMarks (juce::Graphics& g)
{
    g.setColour (kBlueText);
    for (const auto& r : kCornerBars)
        g.fillRect (r);
}

//==========================================================================
Legend captionOnly (const juce::String& caption)
{
    // A legend with only a caption: knobTexts then draws no lo, mid or hi scale texts.
    return { caption, {}, {}, {} };
}

const Legend* legendOf (const juce::String& id)
{
    const auto& table = legends();
    const auto it = table.find (id);
    // Null for a control with no printed texts; knobs and toggles then draw nothing, and switches
    // draw only their position labels.
    return it == table.end() ? nullptr : &it->second;
}

void caption (juce::Graphics& g, const juce::String& t, R box)
{
    g.setColour (kWhite);
    g.setFont (labelFont (18.5f));
    text (g, t, box, juce::Justification::centred);
}

void knobTexts (juce::Graphics& g, const voy::Control& c, const Legend& l)
{
    const bool big = c.widget == voy::Widget::BigKnob;
    const float x = (float) c.x, y = (float) c.y;

    if (l.caption.isNotEmpty())
        caption (g, l.caption, boxAround (x, y - (big ? 102.0f : 88.0f), 220, 28));

    // diag is r times cos 45 degrees, the offset to the ring's lower corners. For a big knob r is
    // 66 and diag about 46.7, so lo centres at (x - 54.7, y + 61.7) and hi mirrors it on the
    // right.
    const float r = big ? 66.0f : 56.0f;
    const float diag = 0.7071f * r;
    g.setColour (kBlueText);
    g.setFont (monoFont (kLegendSize));
    if (l.lo.isNotEmpty())
        text (g, l.lo, boxAround (x - diag - 8, y + diag + 15, 100, 26), juce::Justification::centred);
    if (l.hi.isNotEmpty())
        text (g, l.hi, boxAround (x + diag + 8, y + diag + 15, 100, 26), juce::Justification::centred);
    // The mid text is centred 7 units above the ring's top.
    if (l.mid.isNotEmpty())
        text (g, l.mid, boxAround (x, y - r - 7, 40, 26), juce::Justification::centred);
}

// The room a text beside a control at (x, y) has between the rules left and
// right of it, less the clearance every text keeps from a rule.
juce::Range<float> roomBetweenRules (float x, float y)
{
    // Only rules whose vertical span covers y bound the room; a rule at or right of x bounds the
    // right side. Example at (330, 500): the rules at 230 and 443 give left 232 and right 443, so
    // the room is 236 to 439. With no rule, the edges 59 and kPanelRight bound it.
    constexpr float kClearance = 4.0f;
    float left = 59.0f, right = kPanelRight;
    for (const auto& r : kVerticalRules)
        if (r.y <= y && y <= r.y + r.length)
        {
            if (r.x < x)
                left = std::max (left, r.x + 2);
            else
                right = std::min (right, r.x);
        }
    return { left + kClearance, right - kClearance };
}

void switchTexts (juce::Graphics& g, const voy::Control& c, const Legend* l)
{
    const float x = (float) c.x, y = (float) c.y;
    if (l != nullptr && l->caption.isNotEmpty())
        caption (g, l->caption, boxAround (x, y - 88, 220, 28));

    // With fewer than two choices there are no positions to label; this check also keeps
    // placePositionLabel's division by n - 1 away from zero.
    const int n = (int) c.choices.size();
    if (n < 2)
        return;

    g.setColour (kBlueText);
    g.setFont (monoFont (kLegendSize));
    for (int i = 0; i < n; ++i)
    {
        const auto placed = placePositionLabel (x, y, i, n, positionLabel (c.id, c.choices[i]));
        // Centred labels, above or below the switch, are drawn as placed; only side labels are
        // fitted to the room.
        if (placed.justification == juce::Justification::centred)
        {
            for (int j = 0; j < placed.lines; ++j)
                text (g, placed.text[(size_t) j], placed.box[(size_t) j], placed.justification);
            continue;
        }
        // A side label in a narrow section (the modulation busses) would
        // reach the rule: it is narrowed a little instead, never below
        // kMinSqueeze.
        const auto room = roomBetweenRules (x, y);
        for (int j = 0; j < placed.lines; ++j)
        {
            const auto box = placed.box[(size_t) j];
            // The box is trimmed to the room on both sides and keeps its justification, so the
            // text stays anchored next to the switch; drawFittedText then squeezes it onto one
            // line.
            const auto inRoom = box.withLeft (std::max (box.getX(), room.getStart()))
                                    .withRight (std::min (box.getRight(), room.getEnd()));
            if (g.clipRegionIntersects (inRoom.getSmallestIntegerContainer()))
                g.drawFittedText (placed.text[(size_t) j], inRoom.toNearestInt(), placed.justification, 1, kMinSqueeze);
        }
    }
}

void toggleTexts (juce::Graphics& g, const voy::Control& c, const Legend& l)
{
    if (l.caption.isEmpty())
        return;
    const juce::String id (c.id);
    // glide and release stand close to their neighbours: their caption box starts at x - 30
    // instead of x - 50, in a smaller font.
    const bool narrow = id == "glide" || id == "release";
    const float o = narrow ? -42.0f : -62.0f;
    g.setColour (kWhite);
    g.setFont (labelFont (narrow ? 17.0f : 18.5f));
    text (g, l.caption, { (float) c.x + o + 12, (float) c.y - 86, 200, 28 },
          juce::Justification::centredLeft);
}

void controlTexts (juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    // Besides the clip test, a control whose x is at or below zero is skipped, so it prints
    // nothing on the face.
    for (const auto& c : voy::controls())
    {
        // Everything a control prints lies within 150 units of its centre.
        if (c.x <= 0 || ! clip.intersects (juce::Rectangle<int> (c.x - 150, c.y - 150, 300, 300)))
            continue;
        const auto* l = legendOf (c.id);
        switch (c.kind)
        {
            case voy::Kind::Knob:
                if (l != nullptr)
                    knobTexts (g, c, *l);
                break;
            case voy::Kind::Switch:
                switchTexts (g, c, l);
                break;
            case voy::Kind::Toggle:
                if (l != nullptr)
                    toggleTexts (g, c, *l);
                break;
            // Edit controls print no texts on the face.
            case voy::Kind::Edit:
                break;
        }
    }
}
}   // namespace

//==============================================================================
const std::map<juce::String, Legend>& legends()
{
    // Built on the first call (a function-local static, initialised once even with concurrent
    // callers) and returned by reference for the rest of the program.
    static const std::map<juce::String, Legend> table = [] {
        const auto toFilter = "AMOUNT " + kArrow + " FILTER";
        const auto sync = "1 " + kArrow + " 2 SYNC";
        const auto fm = "3 " + kArrow + " 1 FM";
        // Each entry's fields are caption, lo, mid and hi in that order; an empty one is not
        // drawn, so the mix knobs print only their 0 and 10.
        return std::map<juce::String, Legend> {
            { "lfoRate", { "RATE", "0.2", {}, "50 HZ" } },
            { "glideRate", { "GLIDE RATE", "0", {}, "10" } },
            { "mwAmount", { "AMOUNT", "0", {}, "10" } },
            { "pAmount", { "AMOUNT", "0", {}, "10" } },
            { "osc1Wave", { "WAVE", "TRI", {}, "PULSE" } },
            { "osc2Wave", { "WAVE", "TRI", {}, "PULSE" } },
            { "osc3Wave", { "WAVE", "TRI", {}, "PULSE" } },
            { "osc2Freq", { "FREQUENCY", "-7", "0", "+7" } },
            { "osc3Freq", { "FREQUENCY", "-7", "0", "+7" } },
            { "mixExt", { {}, "0", {}, "10" } },
            { "mixOsc1", { {}, "0", {}, "10" } },
            { "mixOsc2", { {}, "0", {}, "10" } },
            { "mixOsc3", { {}, "0", {}, "10" } },
            { "mixNoise", { {}, "0", {}, "10" } },
            { "cutoff", { "CUTOFF", "20 HZ", {}, "12 KHZ" } },
            { "spacing", { "SPACING", "-3", "0", "+3" } },
            { "resonance", { "RESONANCE", "0", {}, "10" } },
            { "kbAmount", { "KB AMOUNT", "0", {}, "10" } },
            { "envAmount", { toFilter, "-5", "0", "+5" } },
            { "fAttack", { "ATTACK", "1 MS", {}, "10 S" } },
            { "fDecay", { "DECAY", "1 MS", {}, "10 S" } },
            { "fSustain", { "SUSTAIN", "0", {}, "10" } },
            { "fRelease", { "RELEASE", "1 MS", {}, "10 S" } },
            { "vAttack", { "ATTACK", "1 MS", {}, "10 S" } },
            { "vDecay", { "DECAY", "1 MS", {}, "10 S" } },
            { "vSustain", { "SUSTAIN", "0", {}, "10" } },
            { "vRelease", { "RELEASE", "1 MS", {}, "10 S" } },
            { "masterVol", { "MASTER VOLUME", "0", {}, "10" } },
            { "lfoSync", captionOnly ("LFO SYNC") },
            { "mwSource", captionOnly ("SOURCE") },
            { "mwDest", captionOnly ("DESTINATION") },
            { "mwShaping", captionOnly ("SHAPING") },
            { "pSource", captionOnly ("SOURCE") },
            { "pDest", captionOnly ("DESTINATION") },
            { "pShaping", captionOnly ("SHAPING") },
            { "osc1Oct", captionOnly ("OCTAVE") },
            { "osc2Oct", captionOnly ("OCTAVE") },
            { "osc3Oct", captionOnly ("OCTAVE") },
            { "sync", captionOnly (sync) },
            { "fm", captionOnly (fm) },
            { "osc3Kb", captionOnly ("3 KB CONT") },
            { "osc3Range", captionOnly ("3 FREQ") },
            { "glide", captionOnly ("GLIDE") },
            { "release", captionOnly ("RELEASE") },
        };
    }();
    return table;
}

// An entry's fifth field, labelSize, defaults to 17 when it is left out; only PRESETS sets it, to
// 20.
const std::array<PanelButtonRow, 8>& panelButtons()
{
    // The four page buttons stand closer than the hardware's three to make
    // room for PRESETS in the same row.
    static const std::array<PanelButtonRow, 8> table { {
        { 130, "PANEL", "PANEL - back to the front panel." },
        { 215, "EDIT",
          "EDIT - sound settings that aren't on the front panel (filter slopes, envelope gate sources, "
          "pitch bend range, PGM mod buses...)." },
        { 300, "MASTER", "MASTER - MIDI ports, channel, SysEx ID and how hardware knob moves are handled." },
        { 385, "PRESETS", "PRESETS - your preset library: load, store, rename, arrange, find.", 20.0f },
        { 468, "ENTER", "ENTER - READ: load the Voyager's current sound into the plugin." },
        { 560, "CURSOR", "CURSOR - SEND ALL: make the Voyager match the plugin (complete sound + every knob)." },
        { 681, "-1", "-1 - previous preset in the library." },
        { 773, "+1", "+1 - next preset in the library." },
    } };
    return table;
}

void block (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& title, const juce::String& subtitle,
            float titleSize)
{
    // The title is inset 14 units from the left and the subtitle 12 from the right. Both widths
    // clamp at zero, so a band narrower than the insets gets an empty box rather than a negative
    // one.
    fill (g, r, kBlue);
    g.setColour (kInk);
    g.setFont (titleFont (titleSize));
    text (g, title, { r.getX() + 14, r.getY() + 1, juce::jmax (0.0f, r.getWidth() - 28), r.getHeight() },
          juce::Justification::centredLeft);
    if (subtitle.isNotEmpty())
    {
        g.setFont (monoFont (kLegendSize));
        text (g, subtitle, { r.getX() + 12, r.getY() + 1, juce::jmax (0.0f, r.getWidth() - 24), r.getHeight() },
              juce::Justification::centredRight);
    }
}

juce::String positionLabel (const juce::String& controlId, const juce::String& choice)
{
    // The upper-cased choice is compared with the table's labels, and the first match in table
    // order wins; a choice with no entry comes back upper-cased. For example, "Osc 2" becomes
    // "OSC2" on any control, while "Off/Ext" becomes "OFF" only on lfoSync.
    const auto upper = choice.toUpperCase();
    for (const auto& s : kShortenings)
        if (upper == s.label && (*s.id == 0 || controlId == s.id))
            return s.shortForm;
    return upper;
}

PlacedLabel placePositionLabel (float x, float y, int i, int n, const juce::String& label)
{
    // Positions are spread evenly over 270 degrees, from -135 at i 0 to +135 at i n - 1, measured
    // from straight up; s and c are the sine and cosine. For n 3, i 0 gives s and c of about
    // -0.707, i 1 gives s 0 and c 1, and i 2 mirrors i 0.
    const double a = juce::degreesToRadians ((double) i * 270.0 / (double) (n - 1) - 135.0);
    const auto s = (float) std::sin (a);
    const auto c = (float) std::cos (a);

    PlacedLabel p;
    p.text[0] = label;

    // When c is below -0.5 the position points into the lower part of the arc, so the label goes
    // under it, nudged 8 units outwards. For i 0 of 3 its centre is about (x - 47.6, y + 54.6).
    if (c < -0.5f)
    {
        p.box[0] = boxAround (x + 56 * s + (s > 0 ? 8.0f : -8.0f), y - 56 * c + 15, 100, 24);
        return p;
    }

    // Positions that point mostly sideways take a side label, justified towards the switch, and
    // the gap grows with |s|. For n 5 and i 1, s is about -0.924 and the gap about 49.6, so the
    // 120-wide box ends at x - 49.6.
    if (std::abs (s) > 0.6f)
    {
        const float gap = 44 * std::abs (s) + 9;
        // A label that would need more than 96 units including the gap is split after its first
        // slash, which stays on the first line: "A/B" becomes "A/" and "B". A label with no slash
        // stays on one line.
        if (textWidth (monoFont (kLegendSize), label) + gap > 96 && label.containsChar ('/'))
        {
            const int slash = label.indexOfChar ('/');
            p.lines = 2;
            p.text[0] = label.substring (0, slash + 1);
            p.text[1] = label.substring (slash + 1);
        }
        p.justification = s > 0 ? juce::Justification::centredLeft : juce::Justification::centredRight;
        for (int j = 0; j < p.lines; ++j)
        {
            // Lines are 19 units apart and centred on the position's height: with two lines the
            // offsets are -9.5 and +9.5, and each is raised 12 to centre its 24-high box.
            const float yj = y - 44 * c + ((float) j - (float) (p.lines - 1) / 2) * 19 - 12;
            p.box[(size_t) j] = s > 0 ? R { x + gap, yj, 120, 24 } : R { x - gap - 120, yj, 120, 24 };
        }
        return p;
    }

    // The remaining positions, near the top, are centred 64 units out along their direction; for i
    // 1 of 3 that point is (x, y - 65).
    p.box[0] = boxAround (x + 64 * s, y - 64 * c - 1, 90, 24);
    return p;
}

std::vector<juce::Rectangle<float>> panelRules()
{
    // These are the same rectangles drawRulesAndMarks paints, each 2 units across, one per table
    // entry, vertical rules first.
    std::vector<juce::Rectangle<float>> rules;
    for (const auto& r : kVerticalRules)
        rules.push_back ({ r.x, r.y, 2, r.length });
    for (const auto& r : kHorizontalRules)
        rules.push_back ({ r.x, r.y, r.length, 2 });
    return rules;
}

juce::Rectangle<float> seqBadgeBox (const voy::Control& knob)
{
    const float r = knobRingRadius (knob);
    // The box starts half a ring radius right of the knob's centre and sits 12 units above the
    // ring's top.
    R box { (float) knob.x + 0.5f * r, (float) knob.y - r - 12, 78, 28 };
    float right = kPanelRight;
    // The right limit is the nearest vertical rule right of the knob whose span overlaps the box's
    // height, or kPanelRight when there is none. The box moves left only when it would come closer
    // to that limit than kSeqBadgeClearance. Example: with a limit of 1235 and a start of 1180, x
    // becomes min (1180, 1235 - 8 - 78) = 1149.
    for (const auto& rule : kVerticalRules)
        if (rule.x > (float) knob.x && rule.x < right && rule.y < box.getBottom() && rule.y + rule.length > box.getY())
            right = rule.x;
    return box.withX (juce::jmin (box.getX(), right - kSeqBadgeClearance - box.getWidth()));
}

void drawFaceStatic (juce::Graphics& g)
{
    // Filling the whole area first means a partial repaint never shows layers left over from an
    // earlier paint.
    g.fillAll (kPanel);
    block (g, { 59, 34, 1172, 34 }, "Voyager RME", "MIDI CONTROL SURFACE", 27);
    drawButtonStrip (g);

    for (const auto& b : kBlocks)
        block (g, b.r, b.title, b.subtitle, 26);
    for (const auto& t : kTags)
        tag (g, t.text, t.right, t.top);
    for (const auto& b : kBadges)
        badge (g, b.text, b.box);

    drawRulesAndMarks (g);
    controlTexts (g);
    drawCornerMarks (g);
}
}   // namespace ui

// The PRESETS page: the library one bank at a time, name filter, bank scans,
// import, export and the built-in set.

#include "Pages.h"

#include "Controls.h"
#include "Accessibility.h"
#include "PluginProcessor.h"
#include "PresetLibrary.h"
#include "SoundCategory.h"

namespace ui
{
namespace
{
// The grid is laid out column by column: kColumns columns of kRows rows, so program p sits in
// column p / kRows and row p % kRows, and cellBox and programAt both rely on that order.
constexpr int kBanks = voy::kNumBanks;
constexpr int kPrograms = voy::kNumPrograms;
constexpr int kColumns = 8;
constexpr int kRows = 16;

// The filter is trimmed and lower-cased, and presetMatches lower-cases names too, so "  Pad " and
// "pad" filter alike. A filter of spaces alone becomes empty and counts as no filter at all.
juce::String normalisedFilter (const juce::String& text)
{
    return text.trim().toLowerCase();
}

// The cell's short form of each category, in the categories' order.
constexpr std::array<const char*, kNumSoundCategories> kShortCategory {
    "bass", "lead", "pad", "keys", "perc", "fx", "seq", "other"
};

// The one colour for the favourite star and the drop highlight in paintLanding.
const juce::Colour kStar { 0xffffd060u };

// Names, numbers and tags of the cells: 10 px at the default window size.
constexpr float kGridTextSize = 23.5f;

// FIND takes a name that holds the text, or a category (the user's, or else
// the guess) that begins with it: "pad" finds pads however they are named.
bool presetMatches (const VoyagerPreset* preset, const juce::String& f)
{
    // An empty slot has no name or category, so it never matches any filter.
    if (preset == nullptr)
        return false;
    // The name may hold the filter anywhere: "bas" finds a preset named "Fat Bass".
    if (preset->name.toLowerCase().contains (f))
        return true;
    // The category tested is the one the grid shows: the user's own, or else the guess from
    // categoryOf.
    const auto shown = PresetGrid::categoryOf (*preset);
    // A category has to begin with the filter, so "le" finds leads, but "ad" does not find pads
    // even though the word holds it.
    return shown.category && juce::String (categoryName (*shown.category)).startsWith (f);
}

// The star has five points, an outer radius of half the box width and an inner radius of 0.22 of
// it. For the 18 px corner box in paintTags that gives radii of 9 and about 4 px.
juce::Path starShape (juce::Rectangle<float> r)
{
    juce::Path star;
    star.addStar (r.getCentre(), 5, r.getWidth() * 0.22f, r.getWidth() * 0.5f);
    return star;
}

// Counts every preset in the library across all banks, not just the bank on screen.
int librarySize (const VoyagerProcessor& p)
{
    return (int) p.getLibrary().presets.size();
}
}   // namespace

//==============================================================================
PresetGrid::PresetGrid (VoyagerProcessor& p) : processor (&p)
{
    // The title is what screen readers announce for the grid.
    setTitle ("Presets");
}

// Cell origins are rounded from fractional column and row sizes, then inset 3 px left and right
// and 2 px top and bottom. For an 800 x 640 grid, cells are 100 x 40, and p = 17 (column 1, row 1)
// gives x 103, y 42, w 94, h 36.
juce::Rectangle<int> PresetGrid::cellBox (int p) const
{
    const float cw = (float) getWidth() / kColumns, ch = (float) getHeight() / kRows;
    const int col = p / kRows, row = p % kRows;
    return { juce::roundToInt ((float) col * cw) + 3, juce::roundToInt ((float) row * ch) + 2,
             juce::jmax (0, juce::roundToInt (cw) - 6), juce::jmax (0, juce::roundToInt (ch) - 4) };
}

// Works as the inverse of cellBox, so a point in the inset gap still counts as that cell. Returns
// -1 for any point outside the grid.
int PresetGrid::programAt (juce::Point<float> pt) const
{
    // A release dragged off the left or top edge is outside the grid, not in
    // the first column or row.
    if (pt.x < 0.0f || pt.y < 0.0f || getWidth() <= 0 || getHeight() <= 0)
        return -1;
    // The size check above keeps these divisions away from zero.
    const float cw = (float) getWidth() / kColumns, ch = (float) getHeight() / kRows;
    // The cast truncates toward zero, so -0.5 / cw would give column 0. That is why negative
    // points are rejected before this step.
    const int col = (int) (pt.x / cw), row = (int) (pt.y / ch);
    // A point exactly on the right or bottom edge gives column kColumns or row kRows and falls
    // outside.
    if (col < 0 || col >= kColumns || row < 0 || row >= kRows)
        return -1;
    // Column-major, the same order cellBox decodes: column 1, row 1 gives 1 * kRows + 1.
    return col * kRows + row;
}

// Layers are drawn in order: cells, then column dividers, then the drop highlight, and the
// empty-library panel last so it covers everything. The filter is normalised once per paint, not
// once per cell.
void PresetGrid::paint (juce::Graphics& g)
{
    const auto f = normalisedFilter (filter);
    for (int p = 0; p < kPrograms; ++p)
        paintCell (g, p, f);

    const float cw = (float) getWidth() / kColumns;
    // Each of the kColumns - 1 inner boundaries gets a 2 px line starting 1 px to the left of it.
    g.setColour (kBlueText.withAlpha ((juce::uint8) 0x26));
    for (int k = 1; k < kColumns; ++k)
        g.fillRect (juce::roundToInt ((float) k * cw) - 1, 0, 2, getHeight());

    // landing is optional and is only drawn while it holds a target cell.
    if (landing)
        paintLanding (g);
    if (processor->getLibrary().presets.empty())
        paintEmptyPanel (g);
}

// A slot that shows rejects is always dimmed. Any other slot is dimmed only while a non-empty
// filter fails to match it.
bool PresetGrid::dims (int p) const
{
    const auto* preset = processor->getLibrary().get (bank, p);
    if (! shows (preset))
        return true;
    const auto f = normalisedFilter (filter);
    return f.isNotEmpty() && ! presetMatches (preset, f);
}

// The Landing's swap flag picks the word shown on the target cell.
juce::String PresetGrid::landingText (const Landing& l)
{
    return l.swap ? "SWAP" : "MOVE HERE";
}

// The word sits in a tag cut from the right 150 px of the cell, inset 4 px across and 3 px down.
void PresetGrid::paintLanding (juce::Graphics& g)
{
    // The cell the drop would fill, and the word for what happens there.
    const auto box = cellBox (landing->program);
    g.setColour (kStar.withAlpha ((juce::uint8) 0x30));
    g.fillRect (box);
    g.setColour (kStar);
    g.drawRect (box, 3);
    const auto tag = box.withTrimmedLeft (box.getWidth() - 150).reduced (4, 3);
    g.setColour (kPanelDark);
    g.fillRect (tag);
    g.setColour (kStar);
    g.setFont (faceFont (22.0f, true));
    g.drawText (landingText (*landing), tag, juce::Justification::centred, false);
}

// p is the slot in the bank on screen. f must already be normalised, as paint provides.
void PresetGrid::paintCell (juce::Graphics& g, int p, const juce::String& f)
{
    const auto box = cellBox (p);
    const auto* preset = processor->getLibrary().get (bank, p);
    // The current mark follows the processor's bank and program, so it appears only while the grid
    // shows that same bank.
    const bool current = bank == processor->bank && p == processor->program;
    const bool shown = shows (preset);
    // Only slots that shows accepts can match. An empty filter matches nothing here, so no slot
    // gets the match outline.
    const bool matches = f.isNotEmpty() && shown && presetMatches (preset, f);
    // FIND dims what it does not match, as FAVOURITES does, and keeps every slot in place.
    const bool findDimmed = f.isNotEmpty() && shown && ! matches;

    // The current fill wins over hover: a hovered current cell keeps the current colour.
    if (current)
    {
        g.setColour (kBlueText.withAlpha ((juce::uint8) 0x8c));
        g.fillRect (box);
    }
    else if (p == hover)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x14));
        g.fillRect (box);
    }

    // Matches get a 2 px outline, while non-matches lose their tags and take the dim name colour
    // below.
    if (matches)
    {
        g.setColour (kBlue);
        g.drawRect (box, 2);
    }
    // Drawn after the match outline, so the keyboard selection's 1 px frame lies on top of it.
    if (p == selected)
    {
        g.setColour (juce::Colour (0xffffd060u));
        g.drawRect (box, 1);
    }

    g.setColour (kBlueText.withAlpha ((juce::uint8) 0xcc));
    g.setFont (monoFont (22.0f));
    // The number is 1-based and padded to three digits, so p = 7 prints "008" in a 44 px column.
    g.drawText (juce::String (p + 1).paddedLeft ('0', 3), juce::Rectangle<int> (box.getX() + 6, box.getY(), 44, box.getHeight()),
                juce::Justification::centredLeft, false);

    // The name starts 58 px in, past the number column, and the width is clamped at zero for very
    // narrow cells.
    auto nameBox = juce::Rectangle<int> (box.getX() + 58, box.getY(), juce::jmax (0, box.getWidth() - 58), box.getHeight());
    // paintTags cuts the star and category from the right and returns what is left, so the name
    // never runs under them.
    if (shown && ! findDimmed)
        nameBox = paintTags (g, nameBox, *preset, current);

    // clang-format off
    g.setColour (current ? juce::Colours::white : shown && ! findDimmed ? juce::Colour (0xffdfe8eeu) : juce::Colour (0xff56626cu));
    // clang-format on
    const auto nameFont = faceFont (kGridTextSize, current);
    g.setFont (nameFont);
    // An empty slot shows "-". fitAtWord shortens the name to the box width, and it is drawn on
    // one line with squeezing limited to kMinSqueeze.
    g.drawFittedText (fitAtWord (preset != nullptr ? preset->name : juce::String ("-"), nameFont, (float) nameBox.getWidth()),
                      nameBox, juce::Justification::centredLeft, 1, kMinSqueeze);
}

// Cuts from the right of box: 22 px for a favourite's star, then 64 px for the category and a 6 px
// gap. It returns the remainder for the name.
juce::Rectangle<int> PresetGrid::paintTags (juce::Graphics& g, juce::Rectangle<int> box, const VoyagerPreset& preset,
                                            bool current) const
{
    if (preset.favourite)
    {
        const auto corner = box.removeFromRight (22).withSizeKeepingCentre (18, 18).toFloat();
        g.setColour (kStar);
        g.fillPath (starShape (corner));
    }
    const auto shown = categoryOf (preset);
    if (shown.category)
    {
        // A guess is dimmed and asks: it is no tag until the user confirms it.
        const juce::String text = juce::String (kShortCategory[(size_t) *shown.category]) + (shown.guessed ? "?" : "");
        // clang-format off
        const auto colour = current ? kWhite : shown.guessed ? kDim : kBlueText;
        // clang-format on
        g.setColour (shown.guessed && current ? colour.withAlpha (0.6f) : colour);
        // Only a confirmed category is set in the bold face.
        g.setFont (faceFont (kGridTextSize, ! shown.guessed));
        g.drawText (text, box.removeFromRight (64), juce::Justification::centredRight, false);
        box.removeFromRight (6);
    }
    return box;
}

// The user's category always wins. Otherwise guessCategory supplies one, marked as guessed. Its
// result may still be empty, which is why every caller tests shown.category.
PresetGrid::ShownCategory PresetGrid::categoryOf (const VoyagerPreset& preset)
{
    if (preset.category)
        return { preset.category, false };
    return { guessCategory (preset), true };
}

// For example "favourite, " then the category name with " (guess)" added when it was guessed. It
// returns an empty string when there is neither.
juce::String PresetGrid::tagsOf (const VoyagerPreset& preset)
{
    juce::StringArray tags;
    if (preset.favourite)
        tags.add ("favourite");
    if (const auto shown = categoryOf (preset); shown.category)
        tags.add (juce::String (categoryName (*shown.category)) + (shown.guessed ? " (guess)" : ""));
    return tags.joinIntoString (", ");
}

// Any p outside 0..kPrograms-1, such as -1 when no cell is selected, describes the bank alone:
// bank 2 gives "Bank C".
juce::String PresetGrid::describe (int p) const
{
    if (p < 0 || p >= kPrograms)
        return "Bank " + juce::String::charToString ((juce::juce_wchar) ('A' + bank));
    const auto* preset = processor->getLibrary().get (bank, p);
    // An empty slot reads as its library key followed by " empty".
    if (preset == nullptr)
        return PresetLibrary::key (bank, p) + " empty";
    const auto tags = tagsOf (*preset);
    return PresetLibrary::key (bank, p) + " " + preset->name + (tags.isEmpty() ? "" : ", " + tags);
}

std::unique_ptr<juce::AccessibilityHandler> PresetGrid::createAccessibilityHandler()
{
    // message thread: the value is the selected cell, as the keys move it
    juce::AccessibilityHandler::Interfaces interfaces;
    // The lambda reads selected each time it is asked, so the value follows the selection without
    // the handler being rebuilt.
    interfaces.value = textValue ([this] { return describe (selected); });
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions(),
                                             std::move (interfaces));
}

// A fixed 1300 x 250 box centred in the grid. PresetPage::resized places fillButton from this same
// box, so the button lands inside the panel.
juce::Rectangle<int> PresetGrid::emptyPanelBox() const
{
    return { (getWidth() - 1300) / 2, (getHeight() - 250) / 2, 1300, 250 };
}

// The heading fills the top 70 px, the two-line hint starts 78 px down, and the page's fill button
// covers the bottom of the panel.
void PresetGrid::paintEmptyPanel (juce::Graphics& g)
{
    const auto panel = emptyPanelBox();
    g.setColour (kPanelDark.withAlpha ((juce::uint8) 0xf2));
    g.fillRect (panel);
    g.setColour (kBlueText);
    g.drawRect (panel, 2);

    g.setColour (juce::Colour (0xffffd060u));
    g.setFont (faceFont (30.0f, true));
    g.drawText ("THE LIBRARY IS EMPTY", panel.withHeight (70), juce::Justification::centredBottom, true);

    g.setColour (juce::Colour (0xffe6eef4u));
    g.setFont (faceFont (24.0f, false));
    g.drawFittedText ("Load the built-in set (Tarnwick's own sounds) with the button below, or scan your Voyager's "
                      "banks or load a library file with the buttons at the bottom.",
                      juce::Rectangle<int> (panel.getX() + 20, panel.getY() + 78, 1260, 70), juce::Justification::centredTop, 2,
                      kMinSqueeze);
}

// Returning when the cell has not changed keeps the tooltip from being rebuilt and the grid from
// being repainted on every pixel of movement.
void PresetGrid::mouseMove (const juce::MouseEvent& e)
{
    const int p = programAt (e.position);
    if (p == hover)
        return;
    hover = p;
    // Outside the grid p is -1, and no library lookup is made.
    const auto* preset = p >= 0 ? processor->getLibrary().get (bank, p) : nullptr;
    juce::String tip;
    // For outside or rejected slots the tip stays empty, which clears the tooltip.
    if (shows (preset))
    {
        const auto tags = tagsOf (*preset);
        tip << PresetLibrary::key (bank, p) << "  " << preset->name << (tags.isEmpty() ? "" : "\n" + tags)
            << "\nClick to load it into the Voyager (its stored presets are not changed).";
    }
    setTooltip (tip);
    repaint();
}

void PresetGrid::mouseExit (const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

// The order of tests decides what a release does: a swallowed press, then a drag's drop, then the
// menu, and only then a load.
void PresetGrid::mouseUp (const juce::MouseEvent& e)
{
    // std::exchange clears the flag as it reads it, so it swallows only one release.
    if (std::exchange (pressOnlyCloses, false))
        return;
    const int p = programAt (e.position);
    // dragging is cleared before onDrag runs, so the callback sees no drag in progress. true tells
    // it this is the drop.
    if (auto from = std::exchange (dragging, std::nullopt))
    {
        if (onDrag)
            onDrag (*from, e.getPosition(), true);
        return;
    }
    // A right-click offers the librarian's menu and never loads.
    if (e.mods.isPopupMenu())
    {
        if (p >= 0 && onMenu)
            onMenu (p);
        return;
    }
    // Loading sends the whole sound: only a plain left click does it, and the
    // second click of a double-click does not send it again.
    if (e.mods.isMiddleButtonDown() || e.getNumberOfClicks() > 1)
        return;
    // The selection moves even when onPick then takes the click.
    if (p >= 0)
        selected = p;
    // onPick returning true consumes the click, and nothing is loaded.
    if (p >= 0 && onPick && onPick (p))
        return;
    // Slots that shows rejects, and clicks outside the grid, select nothing to load.
    if (p < 0 || ! shows (processor->getLibrary().get (bank, p)))
        return;
    processor->loadPreset (bank, p);
    repaint();
}

//==============================================================================
PresetPage::PresetPage (VoyagerProcessor& p)
    : Page (p, "PRESETS", "Your library on this computer - click a sound to load it into the Voyager"),
      grid (p)
{
    // The librarian's controls are set up before the bank buttons and the grid are added.
    setUpLibrarian();
    for (int i = 0; i < kBanks; ++i)
    {
        // The buttons start as bare letters. updateBankButtons then writes "BANK A" and so on,
        // with match counts.
        auto* b = bankButtons.add (new juce::TextButton (juce::String::charToString ((juce::juce_wchar) ('A' + i))));
        // Each button captures its own index i by value.
        b->onClick = [this, i] { showBank (i); };
        addAndMakeVisible (b);
    }
    addAndMakeVisible (grid);
    // Above the grid: the rename box takes the clicks over its cell.
    renameBox.toFront (false);

    // Added hidden: updateFillButton shows it only for an empty library when no scan is running.
    fillButton.setTooltip ("Fill the empty library with the built-in set: Tarnwick's own sounds, made for this "
                           "plugin (not Moog's factory presets).");
    fillButton.onClick = [this] { replaceWithFactory(); };
    addChildComponent (fillButton);

    styleLabel (findLabel, "FIND", 26.0f, kBlue);
    findLabel.setJustificationType (juce::Justification::centredRight);
    searchBox.setFont (faceFont (26.0f, false));
    searchBox.setIndents (12, 12);
    searchBox.setTextToShowWhenEmpty ("name or category...", kDim);
    // Runs on every keystroke, so counts and the bank jump follow the text as it is typed.
    searchBox.onTextChange = [this] { filterChanged(); };
    styleLabel (infoLabel, {}, 22.0f, juce::Colour (0xffb9c8d4u));
    addAndMakeVisible (findLabel);
    addAndMakeVisible (searchBox);
    addAndMakeVisible (infoLabel);

    scanBankButton.setTooltip ("Read all 128 presets of this bank from the Voyager (about 1 minute).");
    scanAllButton.setTooltip ("Read every bank A-G from the Voyager (about 7 minutes). Click twice to confirm.");
    loadButton.setTooltip ("Replace the library with a .json library file (from this plugin or the Max for Live device). "
                           "Click twice to confirm; the library file as it was is kept as a backup.");
    factoryButton.setTooltip ("Replace the library with the built-in set: Tarnwick's own sounds, made for this "
                              "plugin (not Moog's factory presets). Click twice to confirm when the library holds presets.");

    // Scanning one bank needs no confirmation. updateBankButtons then disables the scan buttons
    // while the scan runs.
    scanBankButton.onClick = [this] {
        processor.startScan ({ grid.bank });
        updateBankButtons();
    };
    // twoClick kinds: 1 scans all banks, 2 loads the built-in set, 3 loads a file.
    scanAllButton.onClick = [this] { twoClick (1); };
    stopButton.onClick = [this] { processor.stopScan(); };
    loadButton.onClick = [this] { twoClick (3); };
    saveButton.onClick = [this] { chooseSaveFile(); };
    factoryButton.onClick = [this] { twoClick (2); };
    for (auto* b : { &scanBankButton, &scanAllButton, &stopButton, &loadButton, &saveButton, &factoryButton })
        addAndMakeVisible (b);

    // Lays out the children before the first show, so the bank buttons exist in place.
    resized();
    // The processor's bank is clamped into 0..kBanks-1 before it becomes the grid's bank.
    grid.bank = juce::jlimit (0, kBanks - 1, processor.bank);
    // Seeded with the current sound, so the first followCurrent sees no change and does not jump.
    shownCurrent = { processor.bank, processor.program };
    updateBankButtons();
    grid.repaint();
    // The 200 ms timer lets an armed button fall back after kArmMs without any click.
    startTimer (200);
}

PresetPage::~PresetPage()
{
    // Stopped first, so timerCallback cannot run on a page being destroyed.
    stopTimer();
}

void PresetPage::resized()
{
    for (int i = 0; i < bankButtons.size(); ++i)
        bankButtons[i]->setBounds (30 + 180 * i, 84, 170, 56);
    findLabel.setBounds (1300, 84, 90, 56);
    searchBox.setBounds (1400, 84, 300, 56);
    grid.setBounds (24, 156, getWidth() - 48, 616);
    infoLabel.setBounds (30, 778, getWidth() - 60, 34);
    scanBankButton.setBounds (30, 824, 300, 60);
    scanAllButton.setBounds (346, 824, 340, 60);
    stopButton.setBounds (702, 824, 150, 60);
    loadButton.setBounds (908, 824, 260, 60);
    saveButton.setBounds (1184, 824, 260, 60);
    factoryButton.setBounds (1460, 824, 420, 60);
    layOutLibrarian();
    // The empty panel box is in grid coordinates; adding the grid's position moves it into the
    // page's. The 520 x 64 button is centred in it and ends 22 px above its bottom.
    const auto panel = grid.emptyPanelBox() + grid.getPosition();
    fillButton.setBounds (panel.getCentreX() - 260, panel.getBottom() - 86, 520, 64);
    headings.clear();
}

void PresetPage::visibilityChanged()
{
    // Hiding the page ends an open rename with finishRename (false), the same call showBank makes
    // when the bank changes.
    if (! isVisible())
        finishRename (false);
}

void PresetPage::showBank (int b)
{
    // A name box belongs to its cell in the bank it was opened in.
    if (juce::jlimit (0, kBanks - 1, b) != grid.bank)
        finishRename (false);
    // Out-of-range banks are clamped: -1 shows bank 0, and anything past the last shows the last.
    grid.bank = juce::jlimit (0, kBanks - 1, b);
    updateBankButtons();
    grid.repaint();
}

void PresetPage::filterChanged()
{
    // message thread
    grid.filter = searchBox.getText();
    // Counts are redone first, so the bank buttons show the new filter's matches.
    updateBankButtons();

    // Only a non-empty filter moves the bank. Clearing FIND leaves the grid where it is.
    if (normalisedFilter (grid.filter).isNotEmpty())
        showFirstBankWithMatches();
    grid.repaint();
}

bool PresetPage::armedNow() const
{
    // armed is 0 when nothing is armed. Otherwise it holds the twoClick kind, which stays live for
    // kArmMs after armedAt.
    return armed != 0 && processor.now() - armedAt < kArmMs;
}

int PresetPage::matchesIn (int b) const
{
    // With no filter and every preset shown there is nothing to count.
    const auto f = normalisedFilter (grid.filter);
    // Returning 0 here makes the bank buttons show no count when nothing narrows the view.
    if (f.isEmpty() && ! grid.favouritesOnly)
        return 0;
    int n = 0;
    for (int p = 0; p < kPrograms; ++p)
    {
        const auto* preset = processor.getLibrary().get (b, p);
        // A slot counts when shows accepts it and either there is no filter (favourites only) or
        // it matches: three pads in bank B with "pad" give 3, so the button reads "BANK B  (3)".
        n += grid.shows (preset) && (f.isEmpty() || presetMatches (preset, f)) ? 1 : 0;
    }
    return n;
}

// The search always starts at bank A, not at the bank on screen, so a match in B moves the view
// from C to B. With no match anywhere, the bank stays.
void PresetPage::showFirstBankWithMatches()
{
    // Typing a name, or showing favourites only, moves to the first bank that
    // has one, so what is asked for is found.
    for (int b = 0; b < kBanks; ++b)
        if (matchesIn (b) > 0)
        {
            // The buttons are only updated when the bank really changes, so their toggles mark the
            // new bank.
            if (b != grid.bank)
            {
                grid.bank = b;
                updateBankButtons();
            }
            return;
        }
}

// The first click of a kind arms it and stamps the time. A second click of the same kind within
// kArmMs acts. A click of another kind re-arms for that kind instead.
void PresetPage::twoClick (int kind)
{
    // message thread: the clock is the processor's, so tests can set it.
    const double now = processor.now();
    // The built-in set into an empty library replaces nothing: no confirmation.
    if (kind == 2 && ! factoryReplacesSomething())
    {
        // Any armed state is dropped, so another button's pending confirmation is not left live.
        armed = 0;
        replaceWithFactory();
        updateBankButtons();
        return;
    }
    // Arming scan-all at time 1000 and clicking again at any time before 1000 + kArmMs starts the
    // scan. A later click only arms it afresh.
    if (armed == kind && now - armedAt < kArmMs)
    {
        armed = 0;
        if (kind == 1)
            processor.startScan ({ 0, 1, 2, 3, 4, 5, 6 });
        else if (kind == 3)
            chooseLoadFile();
        else
            replaceWithFactory();
    }
    else
    {
        armed = kind;
        armedAt = now;
    }
    updateBankButtons();
}

bool PresetPage::factoryReplacesSomething() const
{
    // Any preset in any bank means the built-in set would replace something.
    return librarySize (processor) > 0;
}

void PresetPage::updateFillButton()
{
    // A scan under way is filling the library: the set must not replace it.
    const bool offer = librarySize (processor) == 0 && ! processor.isScanning();
    // Visibility is only touched when it changes, since this runs on every refresh.
    if (fillButton.isVisible() != offer)
        fillButton.setVisible (offer);
}

void PresetPage::updateBankButtons()
{
    // The fill button is brought up to date first, on every bank-button update.
    updateFillButton();
    // message thread
    for (int b = 0; b < bankButtons.size(); ++b)
    {
        // This is 0 when there is no filter and favourites are not on, so no count is added to the
        // label.
        const int n = matchesIn (b);

        // The letter is clamped to the last bank even if there are more buttons than banks.
        auto text = "BANK " + juce::String::charToString ((juce::juce_wchar) ('A' + juce::jmin (b, kBanks - 1)));
        if (n != 0)
            text << "  (" << n << ")";
        auto* button = bankButtons[b];
        // Text is set only when it differs, so unchanged buttons are not repainted.
        if (button->getButtonText() != text)
            button->setButtonText (text);
        button->setToggleState (b == grid.bank, juce::dontSendNotification);
    }

    // Read once, so all three labels agree on whether the arming is still live.
    const bool live = armedNow();
    const juce::String scanText = live && armed == 1 ? "CLICK AGAIN TO SCAN" : "SCAN ALL BANKS";
    const juce::String factoryText = live && armed == 2 ? "CLICK AGAIN: REPLACE LIBRARY" : "BUILT-IN SET";
    if (scanAllButton.getButtonText() != scanText)
        scanAllButton.setButtonText (scanText);
    if (factoryButton.getButtonText() != factoryText)
        factoryButton.setButtonText (factoryText);
    const juce::String loadText = live && armed == 3 ? "CLICK AGAIN" : "LOAD FILE...";
    if (loadButton.getButtonText() != loadText)
        loadButton.setButtonText (loadText);

    // While a scan runs, only STOP is enabled, and both scan buttons are disabled until it ends.
    const bool scanning = processor.isScanning();
    stopButton.setEnabled (scanning);
    scanBankButton.setEnabled (! scanning);
    scanAllButton.setEnabled (! scanning);
}

void PresetPage::timerCallback()
{
    // message thread: the armed label falls back within about 0.2 s of the time-out.
    if (armed != 0 && processor.now() - armedAt > kArmMs)
    {
        armed = 0;
        updateBankButtons();
    }
    // The librarian's own confirmations expire on the same 200 ms tick.
    expireLibrarianArming();
}

void PresetPage::repaintCell (std::pair<int, int> cell)
{
    // Cells of other banks and {-1, -1} are ignored, so callers may pass "no cell" freely.
    if (cell.first == grid.bank && cell.second >= 0 && cell.second < kPrograms)
        grid.repaint (grid.cellBox (cell.second));
}

// Called from refresh, so the current mark is checked on every tick while the page is shown.
void PresetPage::followCurrent()
{
    // The sound can change without this page: -1/+1, a program change on the
    // synth, the host restoring a project. The mark and the bank follow it.
    const std::pair<int, int> current { processor.bank, processor.program };
    if (current == shownCurrent)
        return;
    // The old cell is kept so its mark can be repainted away.
    const auto previous = std::exchange (shownCurrent, current);
    // A program of -1 means no program is current, so the bank is not changed. Changing the bank
    // repaints the whole grid, so no single cells are repainted after it.
    if (current.second >= 0 && current.first != grid.bank)
    {
        showBank (current.first);
        return;
    }
    repaintCell (previous);
    repaintCell (current);
}

void PresetPage::refresh()
{
    // message thread
    followCurrent();
    updateFillButton();
    const int count = librarySize (processor);
    // The info line is formed again only when the scan or the count moves.
    const std::pair<VoyagerProcessor::ScanInputs, int> infoInputs { processor.scanInputs(), count };
    if (! (infoFrom.has_value() && *infoFrom == infoInputs))
    {
        infoFrom = infoInputs;
        const auto info = processor.isScanning()
                            ? processor.scanProgress()
                                  + "   - the Voyager steps through its presets; the plugin's sound is sent back afterwards"
                            : juce::String (count) + " presets in the library  -  "
                                  + PresetLibrary::defaultFile().getFullPathName();
        if (infoLabel.getText() != info)
            infoLabel.setText (info, juce::dontSendNotification);
    }

    // While a scan runs, only the cell being read and the one before it are repainted, and the
    // full refresh below waits until the scan ends.
    if (processor.isScanning())
    {
        const auto& scan = processor.bankScan();
        std::pair<int, int> cell { -1, -1 };
        if (! scan.isFinished())
            cell = scan.currentEntry();
        if (cell != scanCell)
        {
            repaintCell (scanCell);
            repaintCell (cell);
            scanCell = cell;
            // The count is taken up during the scan, so it alone does not trigger the full refresh
            // once the scan ends.
            shownCount = count;
        }
        return;
    }

    // The grid and the counts follow a finished scan, an import, the factory
    // load or a librarian change in any instance.
    const auto changes = processor.libraryChangeCount();
    // A changed count, a moved change counter or a scan cell still marked triggers a single full
    // repaint, recount and librarian-button update.
    if (count != shownCount || changes != shownChanges || scanCell != std::pair<int, int> { -1, -1 })
    {
        shownCount = count;
        shownChanges = changes;
        updateLibrarianButtons();
        scanCell = { -1, -1 };
        grid.repaint();
        updateBankButtons();
    }
}

//==============================================================================
void PresetPage::setStatus (const juce::String& text)
{
    // Every status this page sets is passed the same 8000.0 duration.
    processor.setStatus (text, 8000.0);
}

// What the status adds after the library file was replaced.
static juce::String replacementNote (const PresetLibrary::Replacement& replaced)
{
    // Both parts may be added: " (could not save library!) - the previous library is kept as "
    // followed by the backup path. A default-constructed File means no backup was made.
    juce::String note;
    if (! replaced.saved)
        note << " (could not save library!)";
    if (replaced.backup != juce::File())
        note << " - the previous library is kept as " << replaced.backup.getFullPathName();
    return note;
}

void PresetPage::chooseLoadFile()
{
    // The chooser is kept in a member because launchAsync returns at once and the dialog must
    // outlive this call.
    chooser = std::make_unique<juce::FileChooser> ("Load a Voyager preset library",
                                                   processor.chooserFolder (filechoice::Kind::libraryJson), "*.json");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) {
                              const auto file = fc.getResult();
                              // A cancelled dialog gives a result that is not an existing file,
                              // and nothing happens.
                              if (file.existsAsFile())
                              {
                                  processor.rememberChooserFolder (filechoice::Kind::libraryJson, file);
                                  loadLibraryFrom (file);
                              }
                          });
}

void PresetPage::chooseSaveFile()
{
    // The dialog opens on the last library folder, with voyager_presets.json as the proposed name.
    const auto proposal = processor.chooserFolder (filechoice::Kind::libraryJson).getChildFile ("voyager_presets.json");
    chooser = std::make_unique<juce::FileChooser> ("Save a copy of the library", proposal, "*.json");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fc) {
                              const auto file = fc.getResult();
                              // A cancelled save dialog returns an empty path, and nothing is
                              // written.
                              if (file.getFullPathName().isNotEmpty())
                              {
                                  processor.rememberChooserFolder (filechoice::Kind::libraryJson, file);
                                  saveLibraryTo (file);
                              }
                          });
}

void PresetPage::loadLibraryFrom (const juce::File& file)
{
    // message thread: a bad file leaves the library as it was.
    PresetLibrary fresh;
    // The file is read into a separate library, so a failed read never touches the current one.
    const int n = fresh.readFile (file);
    // A file that gives no presets counts as a failure too, and the reader's lastError becomes the
    // status.
    if (n < 1)
    {
        setStatus (fresh.lastError);
    }
    else
    {
        // The processor may still refuse the new library, and then its refusal text is shown
        // instead.
        const auto replaced = processor.replaceLibrary (std::move (fresh));
        if (replaced.refusal.isNotEmpty())
            setStatus (replaced.refusal);
        else
            setStatus ("Loaded " + juce::String (n) + " presets from " + file.getFileName() + replacementNote (replaced));
    }
    grid.repaint();
    updateBankButtons();
}

void PresetPage::saveLibraryTo (const juce::File& file)
{
    // message thread
    // The name as chosen ("Gig 12.03.2025" keeps its dots); a file the
    // chooser's overwrite question did not cover is never replaced.
    const auto target = filechoice::targetFor (filechoice::Kind::libraryJson, file);
    if (! filechoice::mayWrite (file, target))
        setStatus (target.getFileName() + " exists and was not chosen - nothing was written (choose it by its full name to replace it)");
    else if (processor.getLibrary().writeFile (target))
        setStatus ("Saved " + juce::String (librarySize (processor)) + " presets to " + target.getFileName());
    else
        setStatus ("Could not save to " + target.getFullPathName());
}

void PresetPage::replaceWithFactory()
{
    // message thread
    PresetLibrary fresh;
    // The built-in set is read from embedded JSON through the same reader as a library file.
    const int n = fresh.readJson (PresetLibrary::factoryJson());
    // If the built-in set gives no presets, the library is left as it was and only the grid is
    // repainted.
    if (n >= 1)
    {
        const auto replaced = processor.replaceLibrary (std::move (fresh));
        if (replaced.refusal.isNotEmpty())
            setStatus (replaced.refusal);
        else
            setStatus ("Loaded the built-in set: Tarnwick's own " + juce::String (n) + " sounds"
                       + replacementNote (replaced));
        updateBankButtons();
    }
    grid.repaint();
}
}   // namespace ui

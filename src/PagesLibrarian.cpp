// The PRESETS page's librarian: STORE into a picked slot, the right-click menu,
// dragging presets to move or swap them, the grid's keys, undo and redo,
// favourites and categories, .syx import and export. Every change goes through the processor's librarian
// operations; the page only asks and shows. Message thread throughout.

#include "Pages.h"
#include "StatusText.h"

#include "Accessibility.h"
#include "Controls.h"

#include <cmath>

namespace ui
{
namespace
{
using Slot = LibraryEditor::Slot;

// What a confirmation names: a preset another instance put there since is another.
bool samePreset (const VoyagerPreset& a, const VoyagerPreset& b)
{
    // Only name, dump and cc are compared, so a preset whose favourite mark or category was
    // changed elsewhere still counts as the same one and a pending confirmation stays valid.
    return a.name == b.name && a.dump == b.dump && a.cc == b.cc;
}

constexpr int kPrograms = voy::kNumPrograms;
// The grid's columns are kRows cells tall: Left and Right in moveSelection step by kRows to reach
// the same row in the next column.
constexpr int kRows = 16;
// A press that moves this many pixels or fewer stays a click and never picks a preset up.
constexpr int kDragStartPixels = 8;

// The status line's texts; each "{}" takes the next detail.
struct Texts
{
    // Each "{}" is filled in order from the details passed at the call; for example, pickSlot and
    // storeLapsed take the seconds from kArmMs / 1000.
    const char* pickSlot = "STORE: click the slot for the current sound within {} s (Esc cancels)";
    const char* storeCancelled = "STORE cancelled";
    const char* storeLapsed = "STORE ran out after {} s with no slot picked - click STORE to try again";
    const char* lapsedClick = "Nothing loaded: STORE had just run out - the sound is as it was; click again to load {}";
    const char* nameForStore = "Name the sound for {} - Return stores, Esc cancels";
    const char* confirmReplace = "Click {} again to replace \"{}\" with the current sound";
    const char* confirmDelete = "Press Delete again to delete {} \"{}\"";
    const char* copiedToClip = "Copied {} - select a slot and paste (Ctrl+V)";
    const char* nothingCopied = "Nothing copied yet";
    const char* notReplaced = "{} exists and was not chosen - nothing was written (choose it by its full name to replace it)";
    const char* emptySlot = "{} is empty - nothing copied";
    const char* noFreeSlot = "Bank {} has no free slot";
    const char* noFavourites = "No favourites yet - right-click a preset and choose Favourite (or select it and press F)";
};

const Texts& texts()
{
    // A function-local static is built on the first call, and every later call returns that same
    // instance.
    static const Texts instance;
    return instance;
}

// The category submenu: the eight, the preset's own ticked, the guess marked
// and offered for confirmation.
juce::PopupMenu categoryMenu (const VoyagerPreset* preset)
{
    juce::PopupMenu menu;
    // With no preset, the default ShownCategory leaves the submenu without a confirm item and
    // without a tick.
    const auto shown = preset != nullptr ? PresetGrid::categoryOf (*preset) : PresetGrid::ShownCategory {};
    if (shown.category && shown.guessed)
    {
        // Only a guessed category gets this item; menuAction answers it by storing that guess as
        // the preset's own category.
        menu.addItem (PresetPage::menuConfirmGuess,
                      juce::String ("Confirm guess (") + categoryName (*shown.category) + ")");
        menu.addSeparator();
    }
    for (int i = 0; i < kNumSoundCategories; ++i)
    {
        const auto c = kSoundCategories[(size_t) i];
        juce::String text (categoryName (c));
        if (shown.guessed && shown.category == c)
            text << " (guess)";
        // Item ids run from menuCategory to menuCategory + kNumSoundCategories - 1, and
        // menuAction's default case maps them back by subtracting menuCategory. The tick marks
        // only a stored category, never a guess.
        menu.addItem (PresetPage::menuCategory + i, text, true, ! shown.guessed && shown.category == c);
    }
    menu.addSeparator();
    // Clearing is offered only when the preset has a stored category; a guess alone has nothing to
    // clear.
    menu.addItem (PresetPage::menuClearCategory, "No category", preset != nullptr && preset->category.has_value());
    return menu;
}

// The right-click menu of a cell. Shown only on screen; a page that is not
// (tests) is driven through menuAction.
void showCellMenu (PresetPage& page, int p)
{
    juce::PopupMenu menu;
    // The cell is looked up in the bank the grid shows now.
    const auto* preset = page.grid.processor->getLibrary().get (page.grid.bank, p);
    const bool full = preset != nullptr;
    // Store stays enabled on an empty cell; every other item that needs a preset is disabled
    // there.
    menu.addItem (PresetPage::menuStore, "Store the current sound here");
    menu.addItem (PresetPage::menuRename, "Rename...", full);
    menu.addItem (PresetPage::menuCopy, "Copy", full);
    menu.addItem (PresetPage::menuPaste, "Paste", page.clipboard.has_value());
    menu.addItem (PresetPage::menuDelete, "Delete", full);
    menu.addItem (PresetPage::menuExport, "Export as .syx...", full);
    menu.addSeparator();
    menu.addItem (PresetPage::menuFavourite, "Favourite", full, full && preset->favourite);
    menu.addSubMenu ("Category", categoryMenu (preset), full);
    menu.setLookAndFeel (&page.getLookAndFeel());   // the panel's typeface, not the framework's
    // When the grid is not on screen, no menu is shown and nothing happens; callers then use
    // menuAction directly.
    if (page.grid.isShowing())
        menu.showMenuAsync (page.cellMenuOptions (p),
                            [safe = juce::Component::SafePointer<PresetPage> (&page), p] (int chosen) {
                                // The SafePointer turns a page deleted while the menu was open
                                // into a no-op, and 0 means the menu was dismissed. p is captured
                                // by value, so the action goes to the cell that was right-clicked
                                // even if the selection moves meanwhile.
                                if (safe != nullptr && chosen != 0)
                                    safe->menuAction (p, chosen);
                            });
}
}   // namespace

//==============================================================================
void PresetGrid::mouseDown (const juce::MouseEvent&)
{
    // onPress returns true when this press only closed an open name box; the flag then blocks
    // dragging until the next press.
    pressOnlyCloses = onPress != nullptr && onPress();
    grabKeyboardFocus();
}

void PresetGrid::mouseDrag (const juce::MouseEvent& e)
{
    if (pressOnlyCloses)
        return;
    // A preset is picked up only once the mouse has clearly moved.
    if (! dragging && e.mods.isLeftButtonDown() && e.getDistanceFromDragStart() > kDragStartPixels)
    {
        // The cell under the original press is used, not the one under the mouse now, so the
        // preset that was pressed is the one that moves.
        const int p = programAt (e.mouseDownPosition);
        // A preset is picked up only when shows() accepts what is in that cell.
        if (p >= 0 && shows (processor->getLibrary().get (bank, p)))
            dragging = LibraryEditor::Slot { bank, p };
    }
    // While the button is held, each move reports released as false, so the page only previews
    // where the drop would land.
    if (dragging && onDrag)
        onDrag (*dragging, e.getPosition(), false);
}

bool PresetGrid::keyPressed (const juce::KeyPress& key)
{
    // Returning false for unhandled keys lets the framework pass them on.
    return onKey != nullptr && onKey (key);
}

//==============================================================================
void PresetPage::setUpLibrarian()
{
    grid.setWantsKeyboardFocus (true);
    // pickCell returns true when the click was taken by STORE or by the lapse guard, and then
    // nothing is loaded.
    grid.onPick = [this] (int p) { return pickCell (p); };
    // A click beside an open name box only closes it: it must not load over
    // the sound being stored or named.
    grid.onPress = [this] {
        // open is read before finishRename, because finishRename resets renaming to -1.
        const bool open = renaming >= 0;
        // Closing a box that names a STORE without keeping it cancels that store.
        finishRename (false);
        return open;
    };
    grid.onMenu = [this] (int p) { showCellMenu (*this, p); };
    grid.onDrag = [this] (Slot from, juce::Point<int> at, bool released) { dragPreset (from, at, released); };
    grid.onKey = [this] (const juce::KeyPress& key) { return gridKey (key); };

    storeButton.setTooltip ("Store the current sound in the library: click STORE, then the slot (within 5 s), "
                            "then confirm its name.");
    // The status line has the sound's own UNDO and REDO: these say whose history they take back.
    undoButton.setTooltip ("LIBRARY UNDO: take back the last change to the library - a store, rename, move, delete "
                           "or tag (Ctrl+Z on the grid). The sound's own undo is on the status line.");
    redoButton.setTooltip ("LIBRARY REDO: redo the library change undone last (Shift+Ctrl+Z or Ctrl+Y on the grid).");
    undoButton.setTitle ("LIBRARY UNDO");
    redoButton.setTitle ("LIBRARY REDO");
    styleLabel (historyCaption, "LIBRARY", 20.0f, kBlueText);
    historyCaption.setJustificationType (juce::Justification::centredBottom);
    addAndMakeVisible (historyCaption);
    importButton.setTooltip ("Add the sounds of a .syx file (panel dumps) to the library, from the selected slot on.");
    exportButton.setTooltip ("Save the current sound, the selected preset, this bank or the library as a .syx file.");
    favouritesButton.setTooltip ("Show only your favourites (mark one from its right-click menu, or select it and press F).");
    favouritesButton.onClick = [this] { showFavouritesOnly (! grid.favouritesOnly); };
    // A second click on STORE while it is armed cancels the store instead of arming it again.
    storeButton.onClick = [this] { storeArmed() ? cancelStore() : armStore(); };
    // libraryChanged runs right after the undo so the buttons and the grid show the result at
    // once.
    undoButton.onClick = [this] { processor.undoLibraryChange(); libraryChanged(); };
    redoButton.onClick = [this] { processor.redoLibraryChange(); libraryChanged(); };
    importButton.onClick = [this] {
        juce::PopupMenu menu;
        menu.addItem (1, "Into free slots from the selected one");
        menu.addItem (2, "Replacing the slots from the selected one");
        menu.setLookAndFeel (&getLookAndFeel());
        // Item 2 means replacing and item 1 means free slots only; 0 means the menu was dismissed.
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&importButton),
                            [this] (int chosen) { if (chosen != 0) chooseImportFile (chosen == 2); });
    };
    exportButton.onClick = [this] {
        juce::PopupMenu menu;
        menu.addItem (1, "The current sound");
        menu.addItem (2, "The selected preset", grid.selected >= 0);
        menu.addItem (3, "This bank");
        menu.addItem (4, "The whole library");
        menu.setLookAndFeel (&getLookAndFeel());
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&exportButton),
                            [this] (int chosen) { if (chosen != 0) chooseExportFile (chosen - 1); });
    };
    for (auto* b : { &storeButton, &undoButton, &redoButton, &importButton, &exportButton, &favouritesButton })
        addAndMakeVisible (b);

    renameBox.setFont (faceFont (23.0f, false));
    // Typing is limited to the panel's name length.
    renameBox.setInputRestrictions (voy::kNameLength);
    renameBox.onReturnKey = [this] { finishRename (true); };
    renameBox.onEscapeKey = [this] { finishRename (false); };
    // Focus taken by another control of the window ends the rename; a window
    // losing the system's focus for a moment (a menu closing) does not.
    renameBox.onFocusLost = [this] {
        // The currently focused component is null while the window has lost the system's focus, so
        // the box stays open then.
        auto* now = juce::Component::getCurrentlyFocusedComponent();
        if (now != nullptr && now != &renameBox)
            finishRename (false);
    };
    addChildComponent (renameBox);
    // The baseline makes the library that is already there not count as a change to show.
    shownChanges = processor.libraryChangeCount();
    updateLibrarianButtons();
}

void PresetPage::layOutLibrarian()
{
    favouritesButton.setBounds (1716, 84, 208, 56);
    storeButton.setBounds (1940, 84, 170, 56);
    undoButton.setBounds (2120, 84, 80, 56);
    redoButton.setBounds (2210, 84, 80, 56);
    historyCaption.setBounds (2120, 58, 170, 26);
    importButton.setBounds (1896, 824, 194, 60);
    exportButton.setBounds (2100, 824, 190, 60);
}

void PresetPage::updateLibrarianButtons()
{
    // The text is set only when it differs, so countdown ticks that give the same second leave the
    // button alone.
    const juce::String storeText = storeArmed() ? "PICK A SLOT " + juce::String (storeSecondsLeft()) + "s" : "STORE";
    if (storeButton.getButtonText() != storeText)
        storeButton.setButtonText (storeText);
    storeButton.setToggleState (storeArmed(), juce::dontSendNotification);
    favouritesButton.setToggleState (grid.favouritesOnly, juce::dontSendNotification);
    undoButton.setEnabled (processor.canUndoLibraryChange());
    redoButton.setEnabled (processor.canRedoLibraryChange());
}

void PresetPage::libraryChanged()
{
    // The page's own change shows at once; other instances' on the next refresh.
    shownChanges = processor.libraryChangeCount();
    // shownCount is taken together with shownChanges, so a later comparison sees this page's own
    // change as already shown.
    shownCount = (int) processor.getLibrary().presets.size();
    updateLibrarianButtons();
    updateBankButtons();
    grid.repaint();
}

//==== STORE ===================================================================
bool PresetPage::storeArmed() const
{
    // storeArmedAt is -1 when STORE is not armed. Past kArmMs it reads as unarmed even before
    // expireLibrarianArming clears it.
    return storeArmedAt >= 0 && processor.now() - storeArmedAt < kArmMs;
}

int PresetPage::storeSecondsLeft() const
{
    if (! storeArmed())
        return 0;
    // The seconds are rounded up and are never below 1 while armed. For example, with kArmMs at
    // 5000 and 1500 ms gone, 3.5 gives 4; with 4200 ms gone, 0.8 gives 1.
    return juce::jmax (1, (int) std::ceil ((kArmMs - (processor.now() - storeArmedAt)) / 1000.0));
}

bool PresetPage::justLapsed() const
{
    // storeLapsedAt is -1 when there is no lapse; the grace lasts kLapseGraceMs from the moment of
    // the lapse.
    return storeLapsedAt >= 0 && processor.now() - storeLapsedAt < kLapseGraceMs;
}

void PresetPage::armStore()
{
    // Any open name box closes unkept, so a STORE naming in progress is cancelled.
    finishRename (false);
    storeArmedAt = processor.now();
    // A fresh arming ends any lapse grace, so the next click is a real pick.
    storeLapsedAt = -1;
    // A replace confirmation from an earlier arming does not carry over.
    storeOver.reset();
    processor.setStatus (fillIn (texts().pickSlot, { juce::String (kArmMs / 1000) }), kArmMs);
    updateLibrarianButtons();
}

void PresetPage::cancelStore()
{
    // storeArmedAt is tested here, not storeArmed(), so an arming that has run out but was not
    // cleared still counts as armed and gets the cancelled message.
    const bool wasArmed = storeArmedAt >= 0;
    storeArmedAt = -1;
    storeOver.reset();
    // Cancelling STORE, by the button or by Esc, also drops a pending delete confirmation.
    deleteArmed.reset();
    if (wasArmed)
        processor.setStatus (texts().storeCancelled, 3000.0);
    updateLibrarianButtons();
}

void PresetPage::expireLibrarianArming()
{
    const double now = processor.now();
    // This uses > where storeArmed uses <, so at exactly kArmMs STORE already reads as unarmed and
    // is cleared on the next pass.
    if (storeArmedAt >= 0 && now - storeArmedAt > kArmMs)
    {
        cancelStore();
        // The lapse is recorded after cancelStore, and the lapse text replaces cancelStore's
        // "cancelled" status. pickCell's grace starts from here.
        storeLapsedAt = now;
        processor.setStatus (fillIn (texts().storeLapsed, { juce::String (kArmMs / 1000) }), kLapseGraceMs + 2000.0);
    }
    else if (storeArmed())
    {
        updateLibrarianButtons();   // the countdown on the button
    }
    // A confirmation, for store or for delete, lapses kArmMs after confirmAt.
    if ((storeOver || deleteArmed) && now - confirmAt > kArmMs)
    {
        storeOver.reset();
        deleteArmed.reset();
    }
}

bool PresetPage::pickCell (int p)
{
    // A click meant for a STORE that has just run out must not load over an
    // edited sound: it loads nothing and says so; the next click loads.
    if (! storeArmed() && justLapsed())
    {
        storeLapsedAt = -1;
        processor.setStatus (fillIn (texts().lapsedClick, { slotOf (p).key() }), 6000.0);
        return true;
    }
    // The click that picks a STORE target loads nothing.
    if (! storeArmed())
        return false;

    const auto slot = slotOf (p);
    const auto* there = processor.getLibrary().get (slot.bank, slot.program);
    // A full slot first asks for confirmation. A second click on the same slot within kArmMs,
    // while it still holds the same preset, goes on to naming. If the preset there changed, the
    // question is asked again and names the new preset.
    if (there != nullptr && ! stillConfirmed (slot, storeOver))
    {
        storeOver = slot;
        confirmFor = *there;
        confirmAt = processor.now();
        // For example, a confirmation asked at 4.9 s into the arming still gives the second click
        // the full kArmMs, not 0.1 s.
        storeArmedAt = confirmAt;   // the second click has the full time too
        processor.setStatus (fillIn (texts().confirmReplace, { slot.key(), there->name }), kArmMs);
        return true;
    }

    storeArmedAt = -1;
    storeOver.reset();
    // What the slot held when it was picked is kept, so finishRename can tell whether the slot was
    // filled while the name was typed.
    storeFound = there != nullptr ? std::optional<VoyagerPreset> (*there) : std::nullopt;
    askStoreName (p);
    return true;
}

bool PresetPage::stillConfirmed (Slot slot, const std::optional<Slot>& armed) const
{
    const auto* there = processor.getLibrary().get (slot.bank, slot.program);
    // All four must hold: the same slot, within kArmMs, still full, and the preset that was asked
    // about.
    return armed == slot && processor.now() - confirmAt < kArmMs && there != nullptr && samePreset (*there, confirmFor);
}

void PresetPage::askStoreName (int p)
{
    // The name box over the picked slot holds the sound's name; Return stores
    // it under the name shown, Esc stores nothing.
    renaming = p;
    namingStore = true;
    // cellBox is in the grid's coordinates; translating it by the grid's position places the box
    // in the page's coordinates.
    renameBox.setBounds (grid.cellBox (p).translated (grid.getX(), grid.getY()).withTrimmedLeft (54));
    // The name comes from the current sound's dump, with trailing spaces trimmed.
    renameBox.setText (voy::getName (processor.getDump()).trimEnd(), false);
    renameBox.setVisible (true);
    renameBox.toFront (false);
    renameBox.selectAll();
    focusRenameBox();
    // The status stays up for 60 s, far longer than the arming, while the name is typed.
    processor.setStatus (fillIn (texts().nameForStore, { slotOf (p).key() }), 60000.0);
    updateLibrarianButtons();
}

juce::PopupMenu::Options PresetPage::cellMenuOptions (int p)
{
    // Beside the slot clicked, wherever the grid sits and however the window is scaled.
    return juce::PopupMenu::Options()
        .withTargetComponent (&grid)
        .withTargetScreenArea (grid.localAreaToGlobal (grid.cellBox (p)));
}

//==== Menu, rename, delete ======================================================
void PresetPage::menuAction (int p, int action)
{
    const auto slot = slotOf (p);
    // The acted-on cell becomes the selection first, which menuExport relies on.
    grid.selected = p;
    switch (action)
    {
        case menuStore:
            // Arming and picking at once sends a full cell straight to the replace confirmation
            // and an empty cell straight to naming.
            armStore();
            pickCell (p);
            break;
        case menuRename: startRename (p); break;
        case menuCopy:
            if (const auto* preset = processor.getLibrary().get (slot.bank, slot.program))
            {
                // The source's key goes with the preset so pastePreset is told where it came from.
                clipboard = Copied { slot.key(), *preset };
                processor.setStatus (fillIn (texts().copiedToClip, { slot.key() }), 4000.0);
            }
            else
            {
                processor.setStatus (fillIn (texts().emptySlot, { slot.key() }), 3000.0);
            }
            break;
        case menuPaste:
            if (clipboard)
                processor.pastePreset (clipboard->preset, clipboard->from, slot);
            else
                processor.setStatus (texts().nothingCopied, 3000.0);
            break;
        // clang-format off
        case menuDelete:  deleteWithConfirm (p); break;
        // What code 1 exports is the selected preset, which is this cell because of the selection
        // set above.
        case menuExport:  chooseExportFile (1); break;
        case menuFavourite: toggleFavourite (p); break;
        case menuConfirmGuess:
            if (const auto* preset = processor.getLibrary().get (slot.bank, slot.program))
                processor.setPresetCategory (slot, PresetGrid::categoryOf (*preset).category);
            break;
        case menuClearCategory: processor.setPresetCategory (slot, std::nullopt); break;
        default:
            // Ids outside the category range do nothing here but still reach libraryChanged.
            if (action >= menuCategory && action < menuCategory + kNumSoundCategories)
                processor.setPresetCategory (slot, kSoundCategories[(size_t) (action - menuCategory)]);
            break;
            // clang-format on
    }
    // Every action refreshes the page, including those that changed nothing.
    libraryChanged();
}

//==== Favourites ================================================================
void PresetPage::toggleFavourite (int p)
{
    const auto slot = slotOf (p);
    // The mark is flipped from its current value; an empty slot is not touched.
    if (const auto* preset = processor.getLibrary().get (slot.bank, slot.program))
        processor.setPresetFavourite (slot, ! preset->favourite);
    libraryChanged();
}

void PresetPage::showFavouritesOnly (bool only)
{
    grid.favouritesOnly = only;
    if (only)
    {
        // The page first moves to a bank with matches, then checks every bank; only when none has
        // a favourite does the hint appear.
        showFirstBankWithMatches();
        bool any = false;
        for (int b = 0; b < voy::kNumBanks && ! any; ++b)
            any = matchesIn (b) > 0;
        if (! any)
            processor.setStatus (texts().noFavourites, 6000.0);
    }
    libraryChanged();
}

void PresetPage::startRename (int p)
{
    const auto* preset = processor.getLibrary().get (grid.bank, p);
    // An empty cell cannot be renamed, and any open box is left as it is.
    if (preset == nullptr)
        return;
    // Another open box closes unkept first; if it was naming a STORE, that store is cancelled.
    finishRename (false);
    renaming = p;
    namingStore = false;
    renameBox.setBounds (grid.cellBox (p).translated (grid.getX(), grid.getY()).withTrimmedLeft (54));
    renameBox.setText (preset->name, false);
    renameBox.setVisible (true);
    renameBox.toFront (false);
    renameBox.selectAll();
    focusRenameBox();
}

void PresetPage::focusRenameBox()
{
    // A menu that has just closed may hand the focus back to what had it
    // before: the box asks again once the menu is gone.
    if (renameBox.isShowing())
        renameBox.grabKeyboardFocus();
    // The second grab runs after the current events, once a closing menu has handed the focus
    // back. The SafePointer and the checks make it do nothing if the box is gone, hidden or
    // already focused.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::TextEditor> (&renameBox)] {
        if (safe != nullptr && safe->isShowing() && ! safe->hasKeyboardFocus (false))
            safe->grabKeyboardFocus();
    });
}

void PresetPage::finishRename (bool keep)
{
    if (renaming < 0)
        return;
    // renaming is reset before anything else, so a nested call, for example from onFocusLost when
    // the box is hidden, returns at the top.
    const int p = std::exchange (renaming, -1);
    const bool storing = std::exchange (namingStore, false);
    renameBox.setVisible (false);
    const auto slot = slotOf (p);
    const auto* there = processor.getLibrary().get (slot.bank, slot.program);
    // For example, a slot that was empty at the pick (storeFound empty) and is now full counts as
    // filled. A slot holding the same preset that was confirmed at the pick does not count.
    const bool filledMeanwhile = there != nullptr && ! (storeFound && samePreset (*there, *storeFound));
    if (storing && keep && filledMeanwhile)
    {
        // Another instance or program filled the slot while the name was
        // typed: replacing that preset is asked about first, as any other.
        storeOver = slot;
        confirmFor = *there;
        confirmAt = processor.now();
        storeArmedAt = confirmAt;
        processor.setStatus (fillIn (texts().confirmReplace, { slot.key(), there->name }), kArmMs);
    }
    else if (storing && keep)
        processor.storeSoundAs (slotOf (p), renameBox.getText());
    else if (storing)
        processor.setStatus (texts().storeCancelled, 3000.0);
    else if (keep)
        processor.renamePreset (slotOf (p), renameBox.getText());
    // Focus goes back to the grid so its keys work at once.
    if (grid.isShowing())
        grid.grabKeyboardFocus();
    libraryChanged();
}

void PresetPage::deleteWithConfirm (int p)
{
    const auto slot = slotOf (p);
    const auto* preset = processor.getLibrary().get (slot.bank, slot.program);
    if (preset == nullptr)
        return;
    // A second Delete on the same slot within kArmMs, while the same preset is there, deletes it.
    if (stillConfirmed (slot, deleteArmed))
    {
        deleteArmed.reset();
        processor.deletePreset (slot);
        libraryChanged();
        return;
    }
    // Delete and store confirmations share confirmFor and confirmAt, so arming one overwrites the
    // other's details and the other then asks again.
    deleteArmed = slot;
    confirmFor = *preset;
    confirmAt = processor.now();
    processor.setStatus (fillIn (texts().confirmDelete, { slot.key(), preset->name }), kArmMs);
}

//==== Drag ======================================================================
void PresetPage::dragPreset (Slot from, juce::Point<int> at, bool released)
{
    // Over a bank button the grid shows that bank; released on it, the preset
    // goes into the bank's first free slot. Released on a cell it moves there
    // (a full cell swaps).
    const auto onPage = at + grid.getPosition();
    // A release first clears the landing mark, whatever it lands on.
    if (released)
        showLanding (from, -1);
    for (int b = 0; b < bankButtons.size(); ++b)
    {
        if (! bankButtons[b]->getBounds().contains (onPage))
            continue;
        if (! released)
        {
            // Hovering over a bank button switches the shown bank, so a later drop on a cell
            // targets that bank.
            if (grid.bank != b)
                showBank (b);
            showLanding (from, firstFreeIn (b));
            return;
        }
        // For example, with bank 1 full in slots 0 to 2, a drop on its button moves the preset to
        // { 1, 3 }.
        if (const int p = firstFreeIn (b); p >= 0)
        {
            processor.movePreset (from, { b, p });
            libraryChanged();
            return;
        }
        // The bank's letter is counted from 'A', so bank 1 reads "B".
        processor.setStatus (fillIn (texts().noFreeSlot, { juce::String::charToString ((juce::juce_wchar) ('A' + b)) }), 4000.0);
        return;
    }

    // programAt returns -1 off the grid, and a release there moves nothing.
    const int p = grid.programAt (at.toFloat());
    if (! released)
        showLanding (from, p);
    if (released && p >= 0)
    {
        processor.movePreset (from, slotOf (p));
        grid.selected = p;
        libraryChanged();
    }
}

void PresetPage::showLanding (Slot from, int p)
{
    // The cell a drop would fill; none over the preset's own cell or off the grid.
    std::optional<PresetGrid::Landing> landing;
    // No landing over the preset's own cell or off the grid. The flag records whether the target
    // is full, so the grid can show that a drop would swap.
    if (p >= 0 && slotOf (p) != from)
        landing = PresetGrid::Landing { p, processor.getLibrary().get (grid.bank, p) != nullptr };
    // The grid is repainted only when the landing changes, not on every mouse move.
    if (landing != grid.landing)
    {
        grid.landing = landing;
        grid.repaint();
    }
}

int PresetPage::firstFreeIn (int b) const
{
    // Slots are scanned from 0, so the lowest empty one is returned; -1 means the bank is full.
    for (int p = 0; p < kPrograms; ++p)
        if (processor.getLibrary().get (b, p) == nullptr)
            return p;
    return -1;
}

//==== Keys ======================================================================
int PresetPage::nextSelection (int from, int step) const
{
    // The first key press selects the first cell (the first favourite).
    const int start = from < 0 ? 0 : juce::jlimit (0, kPrograms - 1, from + step);
    if (! grid.favouritesOnly)
        return start;
    // The first favourite from there on in the key's direction; none, and the
    // selection stays.
    const int direction = from < 0 ? 1 : step;
    for (int p = start; p >= 0 && p < kPrograms; p += direction)
        if (grid.shows (processor.getLibrary().get (grid.bank, p)))
            return p;
    return grid.selected;
}

bool PresetPage::moveSelection (int keyCode)
{
    // Down and up within a column, left and right across columns.
    // clang-format off
    struct Move { int keyCode, step; };
    const Move moves[] { { juce::KeyPress::downKey, 1 }, { juce::KeyPress::upKey, -1 },
                         { juce::KeyPress::rightKey, kRows }, { juce::KeyPress::leftKey, -kRows } };
    // clang-format on
    for (auto& m : moves)
        if (keyCode == m.keyCode)
        {
            grid.selected = nextSelection (grid.selected, m.step);
            grid.repaint();
            notifyValueChanged (grid);
            return true;
        }
    return false;
}

bool PresetPage::gridKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Ctrl and Command both count as the command modifier.
    const bool command = mods.isCommandDown() || mods.isCtrlDown();
    const int code = key.getKeyCode();
    const int sel = grid.selected;

    // An open name box takes the keys even when the focus stayed on the grid.
    if (renaming >= 0)
    {
        if (code == juce::KeyPress::escapeKey)
            finishRename (false);
        else if (code == juce::KeyPress::returnKey)
            finishRename (true);
        else
        {
            if (renameBox.isShowing())
                renameBox.grabKeyboardFocus();
            renameBox.keyPressed (key);
        }
        return true;
    }

    // Letters may come in either case.
    const auto letter = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code);
    if (command && (letter == 'Z' || letter == 'Y'))
    {
        // Ctrl+Y or Shift+Ctrl+Z redoes; plain Ctrl+Z undoes.
        if (letter == 'Y' || mods.isShiftDown())
            processor.redoLibraryChange();
        else
            processor.undoLibraryChange();
        libraryChanged();
        return true;
    }
    // Without a selection, Ctrl+C and Ctrl+V reach the return below and are passed on.
    if (command && (letter == 'C' || letter == 'V') && sel >= 0)
    {
        menuAction (sel, letter == 'C' ? menuCopy : menuPaste);
        return true;
    }
    // Any other key with Ctrl, Command or Alt is left to the framework, so arrows, F and Delete
    // act only without modifiers.
    if (command || mods.isAltDown())
        return false;

    if (moveSelection (code))
        return true;
    if (letter == 'F' && sel >= 0)
    {
        toggleFavourite (sel);
        return true;
    }

    // Esc is taken only when something is pending; otherwise it is passed on.
    if (code == juce::KeyPress::escapeKey && (storeArmedAt >= 0 || storeOver || deleteArmed))
    {
        cancelStore();
        return true;
    }
    if (code == juce::KeyPress::returnKey && sel >= 0)
    {
        // Return is offered to pickCell first, as a STORE pick or a swallowed lapse click. Only
        // when pickCell takes nothing is the selected preset loaded, and only if the grid shows
        // it.
        if (! pickCell (sel) && grid.shows (processor.getLibrary().get (grid.bank, sel)))
            processor.loadPreset (grid.bank, sel);
        grid.repaint();
        return true;
    }
    // Backspace deletes like Delete, with the same two-press confirmation.
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && sel >= 0)
    {
        deleteWithConfirm (sel);
        return true;
    }
    return false;
}

//==== .syx ======================================================================
void PresetPage::chooseImportFile (bool replace)
{
    // The chooser is held in a member so it stays alive while the asynchronous dialog is open;
    // opening another replaces it.
    chooser = std::make_unique<juce::FileChooser> ("Import a .syx file of Voyager sounds",
                                                   processor.chooserFolder (filechoice::Kind::syx), "*.syx");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, replace] (const juce::FileChooser& fc) {
                              const auto file = fc.getResult();
                              // A cancelled dialog gives no existing file, so nothing is imported
                              // and the folder is not remembered.
                              if (file.existsAsFile())
                              {
                                  processor.rememberChooserFolder (filechoice::Kind::syx, file);
                                  importSyxFrom (file, replace);
                              }
                          });
}

void PresetPage::chooseExportFile (int what)
{
    // The proposed file is named in the last folder used for .syx files.
    const auto proposal = processor.chooserFolder (filechoice::Kind::syx).getChildFile ("voyager.syx");
    chooser = std::make_unique<juce::FileChooser> ("Export as a .syx file", proposal, "*.syx");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this, what] (const juce::FileChooser& fc) {
                              const auto file = fc.getResult();
                              // A cancelled dialog gives an empty path, and nothing is written.
                              if (file.getFullPathName().isNotEmpty())
                                  exportSyxChosen (file, what);
                          });
}

void PresetPage::exportSyxChosen (const juce::File& chosen, int what)
{
    // target is the file that will be written. When mayWrite refuses it, the status names target
    // and nothing is written.
    const auto target = filechoice::targetFor (filechoice::Kind::syx, chosen);
    if (! filechoice::mayWrite (chosen, target))
    {
        processor.setStatus (fillIn (texts().notReplaced, { target.getFileName() }), 8000.0);
        return;
    }
    // The folder is remembered only for a write that goes ahead.
    processor.rememberChooserFolder (filechoice::Kind::syx, target);
    exportSyxTo (target, what);
}

void PresetPage::importSyxFrom (const juce::File& file, bool replace)
{
    // The import starts at the selected slot, or at slot 0 of the shown bank when nothing is
    // selected (jmax turns -1 into 0).
    processor.importSyx (file, slotOf (juce::jmax (0, grid.selected)), replace);
    libraryChanged();
}

void PresetPage::exportSyxTo (const juce::File& file, int what)
{
    // Code 0 writes the current sound, not any library slot.
    if (what == 0)
    {
        processor.exportSoundSyx (file);
        return;
    }
    std::vector<Slot> slots;
    for (int b = 0; b < voy::kNumBanks; ++b)
        for (int p = 0; p < kPrograms; ++p)
        {
            // Slots are listed whether full or empty. For example, code 2 with bank 1 shown lists
            // every program of bank 1, and code 1 with nothing selected (-1) lists none.
            const bool wanted = what == 3 || (what == 2 && b == grid.bank)
                             || (what == 1 && b == grid.bank && p == grid.selected);
            if (wanted)
                slots.push_back ({ b, p });
        }
    processor.exportPresetsSyx (file, slots);
}
}   // namespace ui

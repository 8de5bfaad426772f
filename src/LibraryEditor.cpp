/*
 * Edits a PresetLibrary one undoable step at a time. Each edit builds a Step of slot Changes, each
 * holding the preset before and after, and passes it to commit. commit refuses the step when
 * another program changed one of its slots or when it would empty the library; otherwise it
 * applies the step and writes the library through the Writer. A failed write restores the old
 * presets. Undo and redo move steps between two deques through replay, which adds a check that the
 * library still holds what the step expects.
 */
#include "LibraryEditor.h"
#include "StatusText.h"

namespace
{
// The texts a step leaves for the status line; each "{}" takes the next detail.
struct Texts
{
    const char* stored = "Stored {} {}";
    const char* renamed = "Renamed {} to {}";
    const char* copied = "Copied {} to {}";
    const char* pasted = "Pasted {} to {}";
    const char* moved = "Moved {} to {}";
    const char* swapped = "Swapped {} and {}";
    const char* deleted = "Deleted {} {}";
    const char* imported = "Imported {} sounds";
    const char* favourite = "{} {} is a favourite";
    const char* notFavourite = "{} {} is no longer a favourite";
    const char* categorised = "{} {} is now in the category {}";
    const char* uncategorised = "{} {} has no category now";
    const char* undone = "Undone: {}";
    const char* undoOf = "the undo of {}";
    const char* redoOf = "the redo of {}";
    const char* redone = "Redone: {}";
    const char* nothingToUndo = "Nothing to undo in the library";
    const char* nothingToRedo = "Nothing to redo in the library";
    const char* empty = "{} is empty";
    const char* noSlot = "No such library slot";
    const char* keepOne = "The library must keep at least one preset - {} was not deleted";
    const char* notSaved = "The library file could not be written - the change was taken back ({})";
    const char* nothingFits = "No free slot from {} to G-128 - nothing imported";
    const char* changedSince = "The library was changed another way since - the undo history was cleared";
    // theirsKept takes the list of slots first, then the description of the refused step.
    const char* theirsKept = "Another program changed {} in the library file - its version was kept and this was not done: {}";
    const char* keepOneUndo = "The library must keep at least one preset - this cannot be {}: {}";
};

const Texts& texts()
{
    // One shared instance, built on first use.
    static const Texts instance;
    return instance;
}

// Two absent presets match, and an absent one never matches a present one; present ones must agree
// on name, dump, cc pairs and sameTags. stillApplies and changedSlots rely on this to tell whether
// a slot still holds what a step expects.
bool samePreset (const std::optional<VoyagerPreset>& a, const std::optional<VoyagerPreset>& b)
{
    if (! a || ! b)
        return a.has_value() == b.has_value();
    return a->name == b->name && a->dump == b->dump && a->cc == b->cc && a->sameTags (*b);
}

}

//==============================================================================
LibraryEditor::LibraryEditor (PresetLibrary& lib, Writer w) : library (lib), writer (std::move (w)) {}

LibraryEditor::Writer LibraryEditor::fileWriter (const juce::File& file)
{
    // The file is captured by value, so the writer does not depend on the caller's File object
    // living on.
    return [file] (const PresetLibrary& lib) { return lib.writeFile (file); };
}

std::optional<VoyagerPreset> LibraryEditor::at (const juce::String& key) const
{
    // Returns a copy, so callers can edit it into a change's after value without touching the
    // library.
    const auto found = library.presets.find (key);
    if (found == library.presets.end())
        return std::nullopt;
    return found->second;
}

void LibraryEditor::put (const juce::String& key, const std::optional<VoyagerPreset>& preset)
{
    // An empty optional erases the slot; this is how a before or after value of "no preset" is
    // applied.
    if (preset)
        library.presets.insert_or_assign (key, *preset);
    else
        library.presets.erase (key);
}

LibraryEditor::Change LibraryEditor::changeTo (Slot slot, std::optional<VoyagerPreset> after) const
{
    // The before value is read from the library now, so a change must be built before its step is
    // applied.
    return { slot.key(), at (slot.key()), std::move (after) };
}

std::vector<uint8_t> LibraryEditor::dumpOf (const VoyagerPreset& preset) const
{
    PanelDump sound {};
    // A preset with a valid dump is re-encoded with the device id its reply carried. One without a
    // valid dump is rebuilt from baseSound with its cc pairs applied and its name set, and takes
    // the editor's deviceId.
    if (preset.hasValidDump())
    {
        voy::dumpFromReply (preset.dump, sound);
        return voy::makePanelDump (sound, voy::replyDeviceId (preset.dump.data(), preset.dump.size()));
    }
    sound = voy::dumpWithCcPairs (baseSound, preset.cc);
    voy::setName (sound, preset.name);
    return voy::makePanelDump (sound, deviceId);
}

bool LibraryEditor::apply (const Step& step, bool forward)
{
    // message thread
    for (auto& c : step.changes)
        put (c.key, forward ? c.after : c.before);

    // The writer never sees an empty library: the step is taken back instead, and false is
    // returned with the library as it was.
    if (! library.presets.empty() && writer (library))
        return true;

    // Undone in reverse, so a step touching one slot twice ends as it began.
    for (auto c = step.changes.rbegin(); c != step.changes.rend(); ++c)
        put (c->key, forward ? c->before : c->after);
    return false;
}

std::optional<LibraryEditor::Result> LibraryEditor::takeInOutsideChange (const Step& step, bool forward,
                                                                         const juce::String& what)
{
    // message thread
    if (refresher == nullptr)
        return std::nullopt;
    // A refusal needs a refresher, plus a slot that both differs from what the step expects and is
    // in the set the refresher returns. At most four keys are listed; six hits show the first four
    // followed by " and 2 more".
    const auto theirs = refresher();
    juce::StringArray hit;
    for (auto& key : changedSlots (step, forward))
        if (theirs.contains (key))
            hit.add (key);
    if (hit.isEmpty())
        return std::nullopt;
    auto keys = hit.joinIntoString (", ", 0, 4);
    if (hit.size() > 4)
        keys << " and " << (hit.size() - 4) << " more";
    return failure (fillIn (texts().theirsKept, { keys, what }));
}

LibraryEditor::Result LibraryEditor::commit (Step step)
{
    if (auto refused = takeInOutsideChange (step, true, step.what))
        return *refused;
    // Only a delete empties a library, once another program deleted the rest.
    if (wouldEmpty (step, true))
        return failure (fillIn (texts().keepOne, { step.changes.front().key }));
    if (! apply (step, true))
        return failure (fillIn (texts().notSaved, { step.what }));

    Result result { true, step.what };
    undoSteps.push_back (std::move (step));
    // The oldest steps are dropped once more than kUndoSteps are held. A new step clears redo,
    // because those steps expect the library as it was before this one.
    while ((int) undoSteps.size() > kUndoSteps)
        undoSteps.pop_front();
    redoSteps.clear();
    return result;
}

//==============================================================================
LibraryEditor::Result LibraryEditor::store (Slot slot, const PanelDump& sound)
{
    // message thread
    if (! slot.isValid())
        return failure (texts().noSlot);

    VoyagerPreset preset;
    preset.name = voy::getName (sound);
    // The dump takes the editor's deviceId, and the cc pairs come from the same sound, so both
    // forms describe the same sound.
    preset.dump = voy::makePanelDump (sound, deviceId);
    preset.cc = voy::ccPairsFromDump (sound);
    const auto what = fillIn (texts().stored, { slot.key(), preset.name });
    return commit ({ what, { changeTo (slot, std::move (preset)) } });
}

LibraryEditor::Result LibraryEditor::rename (Slot slot, const juce::String& name)
{
    // message thread
    auto preset = at (slot.key());
    if (! slot.isValid() || ! preset)
        return failure (fillIn (texts().empty, { slot.key() }));

    // The name lives in the dump too: a preset sent to the synth shows it.
    PanelDump sound {};
    const auto message = dumpOf (*preset);
    voy::dumpFromReply (message, sound);
    voy::setName (sound, name);
    // The name is read back from the dump instead of taken as given, so the library shows exactly
    // what setName stored; the dump keeps its original device id.
    preset->name = voy::getName (sound);
    preset->dump = voy::makePanelDump (sound, voy::replyDeviceId (message.data(), message.size()));
    preset->cc = voy::ccPairsFromDump (sound);
    const auto what = fillIn (texts().renamed, { slot.key(), preset->name });
    return commit ({ what, { changeTo (slot, std::move (preset)) } });
}

LibraryEditor::Result LibraryEditor::copy (Slot from, Slot to)
{
    // message thread
    const auto preset = at (from.key());
    if (! from.isValid() || ! to.isValid() || ! preset)
        return failure (fillIn (texts().empty, { from.key() }));
    // Copying a slot onto itself succeeds with an empty text and adds no undo step; the same holds
    // for the other no-op cases below.
    if (from == to)
        return { true, {} };
    return commit ({ fillIn (texts().copied, { from.key(), to.key() }), { changeTo (to, preset) } });
}

LibraryEditor::Result LibraryEditor::paste (const VoyagerPreset& preset, const juce::String& from, Slot to)
{
    // message thread
    if (! to.isValid())
        return failure (texts().noSlot);
    // Pasting a preset identical to the slot's current one records nothing.
    if (samePreset (at (to.key()), preset))
        return { true, {} };
    return commit ({ fillIn (texts().pasted, { from, to.key() }), { changeTo (to, preset) } });
}

LibraryEditor::Result LibraryEditor::move (Slot from, Slot to)
{
    // message thread
    const auto moving = at (from.key());
    if (! from.isValid() || ! to.isValid() || ! moving)
        return failure (fillIn (texts().empty, { from.key() }));
    if (from == to)
        return { true, {} };

    const auto there = at (to.key());
    const auto what = fillIn (there ? texts().swapped : texts().moved, { from.key(), to.key() });
    // Both slots change in one step: the target gets the moving preset, and the source gets what
    // the target held, or becomes empty. With A holding p and B holding q, moving A to B ends with
    // A holding q and B holding p.
    return commit ({ what, { changeTo (to, moving), changeTo (from, there) } });
}

LibraryEditor::Result LibraryEditor::remove (Slot slot)
{
    // message thread
    const auto preset = at (slot.key());
    if (! slot.isValid() || ! preset)
        return failure (fillIn (texts().empty, { slot.key() }));
    // An empty library cannot be written (a reader takes it for a damaged file).
    if (library.presets.size() == 1)
        return failure (fillIn (texts().keepOne, { slot.key() }));
    return commit ({ fillIn (texts().deleted, { slot.key(), preset->name }), { changeTo (slot, std::nullopt) } });
}

LibraryEditor::Result LibraryEditor::setFavourite (Slot slot, bool favourite)
{
    // message thread
    auto preset = at (slot.key());
    if (! slot.isValid() || ! preset)
        return failure (fillIn (texts().empty, { slot.key() }));
    if (preset->favourite == favourite)
        return { true, {} };
    preset->favourite = favourite;
    const auto what = fillIn (favourite ? texts().favourite : texts().notFavourite, { slot.key(), preset->name });
    return commit ({ what, { changeTo (slot, std::move (preset)) } });
}

LibraryEditor::Result LibraryEditor::setCategory (Slot slot, std::optional<SoundCategory> category)
{
    // message thread
    auto preset = at (slot.key());
    if (! slot.isValid() || ! preset)
        return failure (fillIn (texts().empty, { slot.key() }));
    // Equal optionals include both being empty, so clearing an absent category is a no-op.
    if (preset->category == category)
        return { true, {} };
    preset->category = category;
    const auto what = category ? fillIn (texts().categorised, { slot.key(), preset->name, categoryName (*category) })
                               : fillIn (texts().uncategorised, { slot.key(), preset->name });
    return commit ({ what, { changeTo (slot, std::move (preset)) } });
}

LibraryEditor::Result LibraryEditor::importPresets (Slot start, const std::vector<VoyagerPreset>& incoming,
                                                    bool replace)
{
    // message thread
    Step step;
    auto slot = start;
    size_t next = 0;
    // Walks the slots from start until every incoming preset is used or next() leaves the valid
    // range; without replace, occupied slots are skipped and keep their presets. Example: five
    // presets and only three free slots from start onwards give three changes, placed 3 and
    // notPlaced 2.
    for (; next < incoming.size() && slot.isValid(); slot = slot.next())
        if (replace || ! at (slot.key()))
            step.changes.push_back (changeTo (slot, incoming[next++]));

    if (step.changes.empty())
        return failure (fillIn (texts().nothingFits, { start.key() }));

    step.what = fillIn (texts().imported, { juce::String ((int) next) });
    auto result = commit (std::move (step));
    // A refused or failed commit places nothing, so every incoming preset counts as not placed.
    result.placed = result.ok ? (int) next : 0;
    result.notPlaced = result.ok ? (int) (incoming.size() - next) : (int) incoming.size();
    return result;
}

//==============================================================================
bool LibraryEditor::stillApplies (const Step& step, bool forward) const
{
    for (auto& c : step.changes)
        if (! samePreset (at (c.key), forward ? c.before : c.after))
            return false;
    return true;
}

juce::StringArray LibraryEditor::changedSlots (const Step& step, bool forward) const
{
    juce::StringArray keys;
    for (auto& c : step.changes)
        if (! samePreset (at (c.key), forward ? c.before : c.after))
            keys.add (c.key);
    return keys;
}

bool LibraryEditor::wouldEmpty (const Step& step, bool forward) const noexcept
{
    // A step names each slot once: the library ends empty only when every
    // preset it has is in the step and the step leaves each slot empty.
    if (library.presets.size() > step.changes.size())
        return false;
    size_t inStep = 0;
    for (auto& c : step.changes)
    {
        if ((forward ? c.after : c.before).has_value())
            return false;
        inStep += library.presets.count (c.key);
    }
    return inStep == library.presets.size();
}

LibraryEditor::Result LibraryEditor::replay (std::deque<Step>& from, std::deque<Step>& to, bool forward)
{
    // message thread
    const auto what = fillIn (forward ? texts().redone : texts().undone, { from.back().what });
    // Another program's change to one of the step's slots: the step is
    // dropped, the rest of the history stays.
    const auto replayOf = fillIn (forward ? texts().redoOf : texts().undoOf, { from.back().what });
    if (auto refused = takeInOutsideChange (from.back(), forward, replayOf))
    {
        // The refused step is dropped because its slots no longer hold what it expects; older
        // steps remain.
        from.pop_back();
        return *refused;
    }
    // A library loaded from a file or the built-in set may have replaced what
    // a step changed: replaying it would then put presets back over ones the
    // user never saw it change.
    if (! stillApplies (from.back(), forward))
    {
        clearHistory();
        return failure (texts().changedSince);
    }
    // Here, and on a failed write, the step stays on from and the history is unchanged.
    if (wouldEmpty (from.back(), forward))
        return failure (fillIn (texts().keepOneUndo, { forward ? "redone" : "undone", from.back().what }));
    if (! apply (from.back(), forward))
        return failure (fillIn (texts().notSaved, { what }));

    to.push_back (std::move (from.back()));
    from.pop_back();
    return { true, what };
}

LibraryEditor::Result LibraryEditor::undo()
{
    // message thread
    if (undoSteps.empty())
        return failure (texts().nothingToUndo);
    // Undo applies the step backwards, restoring its before values, and moves it to redoSteps;
    // redo applies it forwards and moves it back.
    return replay (undoSteps, redoSteps, false);
}

LibraryEditor::Result LibraryEditor::redo()
{
    // message thread
    if (redoSteps.empty())
        return failure (texts().nothingToRedo);
    return replay (redoSteps, undoSteps, true);
}

void LibraryEditor::clearHistory()
{
    undoSteps.clear();
    redoSteps.clear();
}

// The librarian's operations: each asks the shared library's editor for one
// step, shows its text and, when another program had changed the file, says
// whose version of a slot was kept. Message thread only.

#include "PluginProcessor.h"

#include "SyxFile.h"

namespace
{
constexpr double doneMs = 5000.0, problemMs = 8000.0;

constexpr const char* exported = "Exported {} sounds to {}";
constexpr const char* exportFailed = "Could not write {} - nothing exported";
constexpr const char* nothingToExport = "Nothing to export - the chosen slots are empty";

juce::String exportText (bool ok, int count, const juce::File& file)
{
    // clang-format off
    return ok ? juce::String (exported).replaceFirstOccurrenceOf ("{}", juce::String (count))
                    .replaceFirstOccurrenceOf ("{}", file.getFileName())
              : juce::String (exportFailed).replaceFirstOccurrenceOf ("{}", file.getFileName());
    // clang-format on
}
}

bool VoyagerProcessor::saveLibrary()
{
    // message thread
    const bool saved = sharedLibrary->save();
    if (const auto note = sharedLibrary->takeNote(); note.isNotEmpty())
        setStatus (note, problemMs);
    return saved;
}

void VoyagerProcessor::libraryFileStep()
{
    // message thread: every timer tick; a slot both sides changed says whose version was kept
    if (sharedLibrary->takeInOutsideChange().isEmpty())
        return;
    if (const auto note = sharedLibrary->takeNote(); note.isNotEmpty())
        setStatus (note, problemMs);
}

// Shows the step's text, or the other program's note when one came with it.
static bool report (VoyagerProcessor& p, SharedLibrary& shared, const LibraryEditor::Result& result)
{
    const auto note = shared.takeNote();
    if (note.isNotEmpty())
        p.setStatus (result.text + " - " + note, problemMs);
    else if (result.text.isNotEmpty())
        p.setStatus (result.text, result.ok ? doneMs : problemMs);
    return result.ok;
}

bool VoyagerProcessor::storeSound (Slot slot)
{
    // message thread: the sound with every parameter folded in, as the synth would send it
    syncDumpFromParams();
    sharedLibrary->editor.setDeviceId (settings.deviceId);
    if (! report (*this, *sharedLibrary, sharedLibrary->editor.store (slot, dump)))
        return false;
    // Stored, the sound is that slot's preset: the label moves there and the edited mark clears.
    origin.take (slot, dump, dump);
    originSeenChanges = libraryChangeCount();
    showOriginSlot();
    return true;
}

bool VoyagerProcessor::storeSoundAs (Slot slot, const juce::String& name)
{
    // message thread
    syncDumpFromParams();
    if (voy::getName (dump).trimEnd() != name.trimEnd())
    {
        renameSound (name);
        markSoundEdit();
    }
    return storeSound (slot);
}

bool VoyagerProcessor::soundIsEdited()
{
    syncDumpFromParams();
    return origin.edited (dump);
}

void VoyagerProcessor::showOriginSlot()
{
    if (const auto slot = origin.slot())
    {
        bank = slot->bank;
        program = slot->program;
    }
    else
    {
        program = -1;
    }
}

// The sound a library slot holds, as a whole dump; none when empty or knob values only.
static std::optional<PanelDump> soundAt (const PresetLibrary& library, LibraryEditor::Slot slot)
{
    const auto* p = library.get (slot.bank, slot.program);
    PanelDump d {};
    if (p == nullptr || ! PresetLibrary::isValidDump (p->dump) || ! voy::dumpFromReply (p->dump, d))
        return std::nullopt;
    return d;
}

void VoyagerProcessor::followLibrary (bool always)
{
    // message thread: a move, a swap, an undo or another instance's change
    // takes the preset the sound came from elsewhere; the label follows it.
    const auto changes = libraryChangeCount();
    if (changes == originSeenChanges && ! always)
        return;
    originSeenChanges = changes;
    const auto before = origin.slot();
    origin.follow ([this] (Slot s) { return soundAt (library, s); });
    if (origin.slot() != before)
        showOriginSlot();
}

void VoyagerProcessor::takeOriginFromLabel()
{
    syncDumpFromParams();
    std::optional<Slot> slot;
    std::optional<PanelDump> reference;
    if (program >= 0)
    {
        slot = Slot { bank, program };
        if (auto there = soundAt (library, *slot); there && SoundOrigin::sameSound (*there, dump))
            reference = dump;
    }
    origin.take (slot, dump, reference);
    originSeenChanges = libraryChangeCount();
}

bool VoyagerProcessor::renamePreset (Slot slot, const juce::String& name)
{
    // message thread
    auto& editor = sharedLibrary->editor;
    editor.setDeviceId (settings.deviceId);
    editor.setBaseSound (startupSound);
    return report (*this, *sharedLibrary, editor.rename (slot, name));
}

bool VoyagerProcessor::copyPreset (Slot from, Slot to)
{
    return report (*this, *sharedLibrary, sharedLibrary->editor.copy (from, to));
}

bool VoyagerProcessor::pastePreset (const VoyagerPreset& preset, const juce::String& from, Slot to)
{
    return report (*this, *sharedLibrary, sharedLibrary->editor.paste (preset, from, to));
}

bool VoyagerProcessor::movePreset (Slot from, Slot to)
{
    return report (*this, *sharedLibrary, sharedLibrary->editor.move (from, to));
}

bool VoyagerProcessor::deletePreset (Slot slot)
{
    return report (*this, *sharedLibrary, sharedLibrary->editor.remove (slot));
}

bool VoyagerProcessor::setPresetFavourite (Slot slot, bool favourite)
{
    return report (*this, *sharedLibrary, sharedLibrary->editor.setFavourite (slot, favourite));
}

bool VoyagerProcessor::setPresetCategory (Slot slot, std::optional<SoundCategory> category)
{
    return report (*this, *sharedLibrary, sharedLibrary->editor.setCategory (slot, category));
}

// Undo and redo of the library say so: the sound has its own pair.
static LibraryEditor::Result libraryStep (LibraryEditor::Result result)
{
    if (result.text.isNotEmpty())
        result.text = "Library - " + result.text;
    return result;
}

bool VoyagerProcessor::undoLibraryChange()
{
    return report (*this, *sharedLibrary, libraryStep (sharedLibrary->editor.undo()));
}

bool VoyagerProcessor::redoLibraryChange()
{
    return report (*this, *sharedLibrary, libraryStep (sharedLibrary->editor.redo()));
}

bool VoyagerProcessor::importSyx (const juce::File& file, Slot slot, bool replace)
{
    // message thread
    const auto reading = syx::readFile (file);
    if (reading.error.isNotEmpty())
    {
        setStatus (reading.error, problemMs);
        return false;
    }
    if (replace && ! backUpLibraryBeforeReplacing())
    {
        setStatus ("The library file could not be backed up - nothing was imported", problemMs);
        return false;
    }

    auto result = sharedLibrary->editor.importPresets (slot, syx::presetsFrom (reading.contents), replace);
    if (result.ok)
        result.text = syx::importSummary (file.getFileName(), result.placed, result.notPlaced, reading.contents);
    return report (*this, *sharedLibrary, result);
}

bool VoyagerProcessor::exportSoundSyx (const juce::File& file)
{
    // message thread
    syncDumpFromParams();
    const auto bytes = syx::build ({ voy::makePanelDump (dump, settings.deviceId) }, settings.deviceId);
    const bool ok = syx::writeFile (file, bytes);
    setStatus (exportText (ok, 1, file), ok ? doneMs : problemMs);
    return ok;
}

bool VoyagerProcessor::exportPresetsSyx (const juce::File& file, const std::vector<Slot>& slots)
{
    // message thread
    auto& editor = sharedLibrary->editor;
    editor.setBaseSound (startupSound);
    editor.setDeviceId (settings.deviceId);

    std::vector<std::vector<uint8_t>> dumps;
    for (auto& slot : slots)
        if (const auto* p = library.get (slot.bank, slot.program); p != nullptr && slot.isValid())
            dumps.push_back (editor.dumpOf (*p));

    if (dumps.empty())
    {
        setStatus (nothingToExport, problemMs);
        return false;
    }
    const bool ok = syx::writeFile (file, syx::build (dumps, settings.deviceId));
    setStatus (exportText (ok, (int) dumps.size(), file), ok ? doneMs : problemMs);
    return ok;
}

juce::File VoyagerProcessor::chooserFolder (filechoice::Kind kind) const
{
    // message thread
    return filechoice::folderFor (kind, *openProps());
}

void VoyagerProcessor::rememberChooserFolder (filechoice::Kind kind, const juce::File& chosen)
{
    // message thread: only this key is written; the others keep what any instance saved
    const auto props = openProps();
    filechoice::remember (kind, chosen, *props);
    props->saveIfNeeded();
}

bool VoyagerProcessor::backUpLibraryBeforeReplacing()
{
    // message thread: a replacing import keeps the old library as every
    // replacement of the library file does
    juce::File backup;
    return PresetLibrary::backUp (sharedLibrary->file, backup);
}

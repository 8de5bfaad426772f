#pragma once
// The preset library: the plug-in's copy of the Voyager's banks A..G, kept on
// disk as a JSON file keyed "A-001" .. "G-128". The same format serves exports,
// imports and the factory set compiled into the plug-in. Message thread only:
// the library has no lock.

#include <JuceHeader.h>

#include "SoundCategory.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates,
// code points above U+10FFFF or cut-off sequences). Text from outside — files,
// project data — must pass before JUCE decodes it: JUCE's decoder trusts its
// input and reads past the end of a cut-off sequence.
bool isReadableUtf8 (const void* data, size_t size) noexcept;

// isReadableUtf8, no processing instruction ("<?...?>") after the first
// element starts (JUCE's XML parser loops forever on one inside an element
// followed by text), every '&' in text, tags and attribute values the start
// of one of the five named references or a character's number ("&#65;",
// "&#x41;"; the parser reads any other as an entity, parses it as markup and
// reads past its end), and no document type ("<!DOCTYPE": its entity
// expansion can recurse without end). Comments, CDATA sections and
// processing instructions may hold anything: the parser skips them whole.
// Nothing this plug-in or JUCE's writer writes breaks any of these.
bool isReadableXml (const void* data, size_t size) noexcept;

// One library entry.
struct VoyagerPreset
{
    juce::String name;
    std::vector<uint8_t> dump;   // the whole 149-byte panel dump message, or empty
    std::vector<int> cc;         // controller numbers and values, alternating
    // The user's tags. Written only when set, so a library nobody tagged
    // keeps the bytes it always had.
    bool favourite = false;
    std::optional<SoundCategory> category;   // confirmed by the user; a guess is never kept

    bool hasValidDump() const noexcept;
    bool sameTags (const VoyagerPreset& o) const noexcept { return favourite == o.favourite && category == o.category; }
};

class PresetLibrary
{
public:
    // The texts a failed read leaves in lastError.
    static constexpr const char* kErrNotFound = "file not found: ";
    static constexpr const char* kErrNotLibrary = "not a preset library file";
    static constexpr const char* kErrNoPresets =
        "that file has no Voyager presets made by this editor (for .syx files use IMPORT .SYX...)";

    // Larger texts are refused before parsing: a real library is about 1 MB,
    // and reading a huge file whole would stall the message thread.
    static constexpr juce::int64 kMaxFileBytes = 16 * 1024 * 1024;

    juce::String lastError;                          // last failed read; kept after a good one
    std::map<juce::String, VoyagerPreset> presets;   // by key, in key order

    // "A-001" .. "G-128": bank clamped to 0..6, program + 1 with at least three digits.
    static juce::String key (int bank, int program);

    const VoyagerPreset* get (int bank, int program) const;

    // Replace the contents from a file or JSON text; the number of presets read,
    // or -1 with lastError set and the contents unchanged.
    int readFile (const juce::File& file);
    int readJson (const juce::String& text);
    // A file's bytes: UTF-8, or UTF-16 with its byte-order mark.
    int readBytes (const void* data, size_t size);
    // UTF-8 text of the given length.
    int readUtf8 (const char* text, size_t size);

    // Writes every preset through a temporary file moved over the target, then
    // reads the target back; true only when it holds as many presets as this.
    bool writeFile (const juce::File& file) const;

    // How many dated backups of a library file are kept beside it.
    static constexpr int kMaxBackups = 5;

    // What a replacement of a library file did.
    struct Replacement
    {
        bool saved = false;   // the new library is in the file
        juce::File backup;    // where the previous file was kept; empty when there was none
    };

    // Keeps the file as it is now as a dated copy beside it
    // ("voyager_presets.backup-20250131-142501.json"), then deletes all but the
    // newest kMaxBackups of them. A file identical to the newest backup keeps
    // that one. False only when there was a file with contents that could not
    // be copied; backup is then empty, as it is when there was no file.
    static bool backUp (const juce::File& file, juce::File& backup);

    // Replaces a library file with this library after keeping the previous
    // file with backUp; nothing is written when that copy fails.
    Replacement replaceFile (const juce::File& file) const;

    // The backups of the file, oldest first.
    static juce::Array<juce::File> backupsOf (const juce::File& file);

    // <user application data>/Tarnwick/voyager_presets.json
    static juce::File defaultFile();

    // A library left by the Max for Live device: Documents/Max 9/Library, then
    // Max 8; an empty File when neither holds one.
    static juce::File maxLibraryFile();

    // The factory set compiled into the plug-in, as JSON text.
    static juce::String factoryJson();

    // The library as JSON text in key order. singleLine is the library file's
    // form (a blank after each colon and comma); compact has no blanks between
    // tokens, the shape of the factory set.
    enum class Spacing
    {
        singleLine,
        compact
    };
    juce::String toJson (Spacing spacing) const;

    // 149 bytes with F0 04 01 .. 02 .. F7 in place (any device ID).
    static bool isValidDump (const std::vector<uint8_t>& dump) noexcept;
};

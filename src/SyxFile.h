#pragma once
// .syx files: the plain SysEx files Voyager owners trade. Reading splits a file
// into its SysEx messages and keeps the panel dumps (any device ID), counting
// what it skips; writing puts panel-dump messages one after another. What a
// dump is, the synth model decides. Message thread (files), otherwise pure.

#include "PresetLibrary.h"

#include <cstdint>
#include <vector>

namespace syx
{
// 896 dumps are 133 KB; anything far larger is not a file of Voyager sounds
// and is refused before it is read.
inline constexpr juce::int64 kMaxFileBytes = 4 * 1024 * 1024;

struct Contents
{
    std::vector<std::vector<uint8_t>> dumps;   // whole 149-byte messages, as found
    int otherMessages = 0;                     // complete SysEx messages that are no panel dump
    int cutOff = 0;                            // messages ended by a status byte or the end of the file
    size_t strayBytes = 0;                     // bytes outside any SysEx message
};

Contents parse (const uint8_t* data, size_t size);

// The file's contents, or error set (too large, unreadable, not SysEx, no
// panel dump) and nothing to import.
struct Reading
{
    Contents contents;
    juce::String error;
};
Reading readFile (const juce::File& file);

// One library preset per dump, named from the dump.
std::vector<VoyagerPreset> presetsFrom (const Contents& contents);

// "Imported 37 sounds from bank.syx (2 other SysEx messages skipped)".
juce::String importSummary (const juce::String& fileName, int placed, int notPlaced, const Contents& contents);

// The dumps one after another, each with the given device ID.
std::vector<uint8_t> build (const std::vector<std::vector<uint8_t>>& dumps, int deviceId);

// Writes through a temporary file beside the target and moves it over; an
// existing file is kept as "<name>.bak" first. False when anything failed.
bool writeFile (const juce::File& file, const std::vector<uint8_t>& bytes);
}

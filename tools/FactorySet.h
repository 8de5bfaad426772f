#pragma once
// The factory set's designer: 896 panel sounds in seven banks, built with the
// synth model. tools/make_factory_presets writes resources/factory_presets.json
// from it, and a test checks that the committed file is exactly this output.
//
// Banks: A classics (one of everything, A-001 the start-up sound), B basses,
// C leads, D strings, brass and pads, E keys, plucks and percussion, F effects
// and drones, G sequences and tempo-synced motion.
//
// Deterministic on every platform: a fixed integer PRNG and integer arithmetic
// only, so no libm or floating-point contraction can change a byte.

#include "PresetLibrary.h"

namespace factory
{
// The 896 presets, "A-001" .. "G-128".
PresetLibrary makeLibrary();

// The library file as shipped: one line, no blanks between tokens.
juce::String makeJson();
}

// The preset library's reader on arbitrary file contents. A text it accepts must
// survive its own writer unchanged: written and read again, it gives the same
// presets and the same text.

#include "FuzzSupport.h"
#include "PresetLibrary.h"

using namespace tarnwick::fuzz;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    PresetLibrary library;
    const int count = library.readBytes (data, size);
    if (count < 0)
    {
        FUZZ_CHECK (library.presets.empty());
        FUZZ_CHECK (library.lastError.isNotEmpty());
        return 0;
    }
    FUZZ_CHECK ((size_t) count == library.presets.size());

    const auto written = library.toJson (PresetLibrary::Spacing::singleLine);
    PresetLibrary again;
    FUZZ_CHECK (again.readJson (written) == count);
    FUZZ_CHECK (again.toJson (PresetLibrary::Spacing::singleLine) == written);
    return 0;
}

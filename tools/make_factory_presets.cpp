// Writes the factory set compiled into the plug-in:
//   make_factory_presets [output]     (default: resources/factory_presets.json)
// The output is deterministic; a test checks the committed file against it.

#include "FactorySet.h"

#include <iostream>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;   // JUCE's string pool and files
    const auto target = juce::File::getCurrentWorkingDirectory()
                            .getChildFile (argc > 1 ? argv[1] : "resources/factory_presets.json");

    const auto library = factory::makeLibrary();
    const auto text = library.toJson (PresetLibrary::Spacing::compact);

    if (! target.getParentDirectory().createDirectory()
        || ! target.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()))
    {
        std::cerr << "could not write " << target.getFullPathName() << "\n";
        return 1;
    }

    std::cout << library.presets.size() << " presets, " << text.getNumBytesAsUTF8()
              << " bytes -> " << target.getFullPathName() << "\n";
    return 0;
}

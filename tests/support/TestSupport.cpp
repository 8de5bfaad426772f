#include "TestSupport.h"

namespace tarnwick::test
{
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmax (1, milliseconds));
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();
        pumpMessages (2);
    }
    return true;
}

juce::File testHome()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void clearTestHome()
{
    for (const auto& f : testHome().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
#if JUCE_WINDOWS
        // The profile's AppData also holds Windows' own settings: only ours go.
        if (f.getFileName().equalsIgnoreCase ("AppData"))
        {
            juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tarnwick").deleteRecursively();
            continue;
        }
        // Wine links Documents, Desktop .. to one Unix folder: what is in it
        // goes (not Wine's own hidden files there), the links stay.
        if (f.isSymbolicLink())
        {
            for (const auto& inside : f.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
                inside.deleteRecursively();
            continue;
        }
#endif
        f.deleteRecursively();
    }
}
}

#pragma once
// Small helpers shared by every test binary.

#include <JuceHeader.h>
#include <functional>

namespace tarnwick::test
{
// message thread: runs the JUCE message loop for the given time.
void pumpMessages (int milliseconds);

// message thread: runs the message loop until the condition holds or the time
// runs out; returns the condition's last value.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

// The per-user folder that the test main points HOME at: tests never touch
// the real user's settings, library or Max folders.
juce::File testHome();

// Empties testHome(), so a test starts without settings or library files.
void clearTestHome();
}

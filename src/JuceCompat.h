#pragma once
// The one place that knows the differences between JUCE 7 and JUCE 8.

#include <JuceHeader.h>

namespace compat
{
// Starts a thread with realtime scheduling at the given priority (0..10).
// JUCE 7 takes a plain options struct, JUCE 8 a builder. Where the system
// refuses realtime scheduling (no rtprio for this user), JUCE does not start
// the thread at all, so fall back to the highest ordinary priority rather
// than run without the thread.
inline bool startRealtimeThread (juce::Thread& thread, int priority)
{
   #if JUCE_MAJOR_VERSION >= 8
    if (thread.startRealtimeThread (juce::Thread::RealtimeOptions{}.withPriority (priority)))
        return true;
   #else
    juce::Thread::RealtimeOptions options;
    options.priority = priority;
    if (thread.startRealtimeThread (options))
        return true;
   #endif
    return thread.startThread (juce::Thread::Priority::highest);
}
}

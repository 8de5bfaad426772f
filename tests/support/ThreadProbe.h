#pragma once
// Looks at this process's threads from outside them (Linux /proc).

#include <JuceHeader.h>
#include <functional>
#include <vector>

namespace tarnwick::test
{
// The kernel ids of this process's threads now; empty where the system does
// not tell.
std::vector<int> threadIds();

// The threads that appear while the function runs (e.g. a constructor that
// starts one).
std::vector<int> threadsStartedBy (const std::function<void()>& fn);

// CPU time (user + system) in ms used so far by the given threads; -1 where
// the system does not tell. Resolution: one clock tick (usually 10 ms).
double threadCpuMs (const std::vector<int>& ids);
}

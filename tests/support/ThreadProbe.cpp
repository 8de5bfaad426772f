/*
 * Reads Linux /proc/self/task to list this process's thread ids and their CPU time;
 * threadsStartedBy diffs the sorted lists taken before and after a call.
 */
#include "ThreadProbe.h"

#include <algorithm>
#include <unistd.h>

namespace tarnwick::test
{
std::vector<int> threadIds()
{
    std::vector<int> ids;
    const juce::File tasks ("/proc/self/task");
    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
        ids.push_back (task.getFileName().getIntValue());
    // Sorted because set_difference needs sorted ranges.
    std::sort (ids.begin(), ids.end());
    return ids;
}

std::vector<int> threadsStartedBy (const std::function<void()>& fn)
{
    const auto before = threadIds();
    fn();
    const auto after = threadIds();
    std::vector<int> started;
    // A thread that starts and ends inside fn is not seen.
    std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (started));
    return started;
}

double threadCpuMs (const std::vector<int>& ids)
{
    const auto perSecond = (double) sysconf (_SC_CLK_TCK);
    if (ids.empty() || perSecond <= 0)
        return -1.0;

    double ticks = 0;
    for (const auto id : ids)
    {
        // After the parenthesised name: state is field 3, utime and stime are
        // fields 14 and 15.
        const auto stat = juce::File ("/proc/self/task/" + juce::String (id) + "/stat").loadFileAsString();
        // Splitting after the last ")" makes field 3 index 0, so fields 14 and 15 are indices 11
        // and 12, whatever spaces the name holds.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});
        // A stat that cannot be read, as for a thread that has ended, makes the whole result -1.
        if (fields.size() <= 12)
            return -1.0;
        ticks += fields[11].getDoubleValue() + fields[12].getDoubleValue();
    }
    return ticks * 1000.0 / perSecond;
}
}

/*
 * runFor and runUntil loop over the subclass's tick, counting 10 ms of simulated time per tick.
 */
#include "TickRig.h"

namespace tarnwick::test
{
void TickRig::runFor (double ms)
{
    runUntil ([] { return false; }, ms);
}

bool TickRig::runUntil (const std::function<bool()>& condition, double maxMs)
{
    for (double t = 0; ! condition(); t += 10.0)
    {
        if (t >= maxMs)
            return false;
        tick();
    }
    return true;
}
}

/*
 * Resets a scan to a new list; its first program's selection falls due at t.
 */
#include "BankScan.h"

void BankScan::begin (std::vector<Entry> programs, double t)
{
    list = std::move (programs);
    index = 0;
    current = State::selectProgram;
    nextAt = t;
    missCount = 0;
    running = true;
}

/*
 * Runs the link check's timing. The caller calls step on each timer tick and sends a request
 * whenever step returns sendRequest. answered or synthHeard report what came back. A request left
 * unanswered for timeout counts as a miss, and misses in a row lead to lostNow.
 */
#include "LinkSupervision.h"

void LinkSupervision::pause() noexcept
{
    awaiting = false;
    current = State::answering;
    missCount = 0;
    nextAt = 0;
}

void LinkSupervision::reset() noexcept
{
    pause();
    lastSentAt = 0;
}

LinkSupervision::Step LinkSupervision::step (double t, bool maySend) noexcept
{
    if (awaiting)
    {
        if (t - lastSentAt < timeout)
            return Step::none;
        awaiting = false;
        ++missCount;
        // Already lost: lostNow is not repeated, and the next request waits 0.66 of an interval,
        // 1980 ms with the default 3000.
        if (isLost())
        {
            nextAt = t + interval * 0.66;
            return Step::none;
        }
        nextAt = t + retry;
        // With the defaults, the first miss retries 500 ms later and the second reaches maxMisses
        // 2, so lostNow is returned once.
        if (missCount < maxMisses)
            return Step::none;
        current = State::lost;
        return Step::lostNow;
    }

    if (! maySend || t < nextAt)
        return Step::none;
    requestSent (t);
    return Step::sendRequest;
}

void LinkSupervision::requestSent (double t) noexcept
{
    awaiting = true;
    lastSentAt = t;
    nextAt = t + interval;
}

bool LinkSupervision::answered (double t) noexcept
{
    const bool wasLost = isLost();
    awaiting = false;
    current = State::answering;
    missCount = 0;
    nextAt = t + interval;
    return wasLost;
}

bool LinkSupervision::synthHeard() noexcept
{
    if (current != State::lost)
        return false;
    current = State::cableOut;
    return true;
}

bool LinkSupervision::takeSoundBeforeSending() noexcept
{
    // Taken once: a second call returns false until awaitSoundBeforeSending is called again.
    const bool awaited = sendAfterAnswerUntil > 0;
    sendAfterAnswerUntil = 0;
    return awaited;
}

bool LinkSupervision::soundBeforeSendingOverdue (double t) noexcept
{
    if (sendAfterAnswerUntil <= 0 || t < sendAfterAnswerUntil)
        return false;
    sendAfterAnswerUntil = 0;
    return true;
}

#include "core/linkstate.h"

void LinkControl::startWaiting()
{
    state = LinkState::Waiting;
    StateTicks = 0;
}

void LinkControl::actionTaken()
{
    StateTicks = 0;
}

bool LinkControl::frameArrived()
{
    // Any good frame after an outage pause proves the exchange answers again, whether
    // or not it matches a request.
    if (!RestorePending)
        return false;
    RestorePending = false;
    return true;
}

void LinkControl::replyMatched()
{
    // Any matched reply ends the wait, whichever request is outstanding now.
    state = LinkState::Idle;
    actions.NextAction();
}

bool LinkControl::waitingTick()
{
    return ++StateTicks >= MaxTick;
}

TimeoutOutcome LinkControl::timedOut()
{
    // The scheduled action stays current, so an own poll is sent again with a new
    // number; a client's request is not repeated.
    if (++ErrorCount < MaxError) {
        state = LinkState::Idle;
        return TimeoutOutcome::Retry;
    }
    state = LinkState::Unreachable;
    StateTicks = 0;
    // A run of pauses without any answer is announced once.
    return RestorePending ? TimeoutOutcome::PauseAgain : TimeoutOutcome::Unreachable;
}

bool LinkControl::pauseTick()
{
    return ++StateTicks >= MaxErrorTick;
}

void LinkControl::pauseOver()
{
    state = LinkState::Idle;
    actions.PostAction(LoadNumbers);
    ErrorCount = 0;
    RestorePending = true;
}

void LinkControl::restartAfterPortChange()
{
    state = LinkState::Idle;
    actions.PostAction(LoadNumbers);
    ErrorCount = 0;
}

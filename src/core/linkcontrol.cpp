#include "core/linkcontrol.h"

void LinkControl::setLimits(int32_t maxTick, int32_t maxError, int32_t maxErrorTick)
{
    m_maxTick = maxTick;
    m_maxError = maxError;
    m_maxErrorTick = maxErrorTick;
}

void LinkControl::postAction(uint8_t code)
{
    m_actions.PostAction(code);
}

void LinkControl::dropScheduledAction()
{
    m_actions.NextAction();
}

void LinkControl::becomeIdle()
{
    m_state = LinkState::Idle;
}

void LinkControl::startWaiting()
{
    m_state = LinkState::Waiting;
    m_stateTicks = 0;
}

void LinkControl::actionTaken()
{
    m_stateTicks = 0;
}

bool LinkControl::frameArrived()
{
    // Any good frame after an outage pause proves the exchange answers again, whether
    // or not it matches a request.
    if (!m_restorePending)
        return false;
    m_restorePending = false;
    return true;
}

void LinkControl::replyMatched(uint8_t kind)
{
    // Any matched reply ends the wait, whichever request is outstanding now. The action
    // codes equal the kinds of the requests the actions send.
    becomeIdle();
    if (kind == m_actions.ScheduledAction)
        m_actions.NextAction();
}

bool LinkControl::waitingTick()
{
    return ++m_stateTicks >= m_maxTick;
}

TimeoutOutcome LinkControl::timedOut()
{
    // The scheduled action stays current, so an own poll is sent again with a new
    // number; a client's request is not repeated.
    if (++m_errorCount < m_maxError) {
        becomeIdle();
        return TimeoutOutcome::Retry;
    }
    m_state = LinkState::Unreachable;
    m_stateTicks = 0;
    // A run of pauses without any answer is announced once.
    return m_restorePending ? TimeoutOutcome::PauseAgain : TimeoutOutcome::Unreachable;
}

bool LinkControl::pauseTick()
{
    return ++m_stateTicks >= m_maxErrorTick;
}

void LinkControl::pauseOver()
{
    becomeIdle();
    m_actions.PostAction(LoadNumbers);
    m_errorCount = 0;
    m_restorePending = true;
}

void LinkControl::restartAfterPortChange()
{
    becomeIdle();
    m_actions.PostAction(LoadNumbers);
    m_errorCount = 0;
}

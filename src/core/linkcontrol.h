#pragma once

#include "core/actionqueue.h"

#include <cstdint>

enum class LinkState : int32_t { Idle = 0, Waiting = 1, Unreachable = 2 };

// What a time-out led to.
enum class TimeoutOutcome {
    Retry,       // back to Idle: the scheduled action goes out again
    Unreachable, // MaxError time-outs in a row: the pause begins, announced
    PauseAgain,  // another pause of a run without any answer: not announced again
};

// The small shared state that guards the one serial link: read by the main tick, the
// dispatcher, the client request handling and the numbers loading. The state changes only
// through the named transitions below; everything else reads it.
class LinkControl
{
public:
    LinkState state() const { return m_state; }
    int32_t stateTicks() const { return m_stateTicks; }
    int32_t errorCount() const { return m_errorCount; }
    bool restorePending() const { return m_restorePending; }
    int32_t maxTick() const { return m_maxTick; }
    int32_t maxError() const { return m_maxError; }
    int32_t maxErrorTick() const { return m_maxErrorTick; }
    // The action the tick performs next, and those queued behind it.
    const ActionQueue& actions() const { return m_actions; }

    // MaxTick ticks without a reply are a time-out, MaxError time-outs in a row an
    // outage, whose pause lasts MaxErrorTick ticks.
    void setLimits(int32_t maxTick, int32_t maxError, int32_t maxErrorTick);

    // A poll timer asks for its action.
    void postAction(uint8_t code);
    // The scheduled action needs no request (nothing to do, or no mailbox changes): the
    // next queued one becomes current.
    void dropScheduledAction();

    // A request was written: its reply is now awaited.
    void startWaiting();
    // The tick performed (or skipped) the scheduled action; tick counting starts over.
    void actionTaken();
    // A good frame arrived. True when it ends an outage (the restoration was pending),
    // which the caller announces; the flag is then off.
    bool frameArrived();
    // A reply of the given kind matched an outstanding request: the link is free. Only
    // the reply to the scheduled action's own request makes the next queued action
    // current; a client's reply leaves the due action where it is, so that it still
    // goes out.
    void replyMatched(uint8_t kind);
    // One tick while waiting; true when MaxTick ticks have passed without a reply.
    bool waitingTick();
    // No reply within MaxTick ticks: retry, or after MaxError of them pause.
    TimeoutOutcome timedOut();
    // One tick of the pause; true when MaxErrorTick ticks have passed.
    bool pauseTick();
    // The pause is over: the numbers are asked for again, and the first frame that
    // arrives announces the restoration.
    void pauseOver();
    // The serial port was opened anew (another port chosen, or the same one again): the
    // link starts over with the numbers.
    void restartAfterPortChange();

private:
    // Every way back to Idle passes here: the link is free for the next request.
    void becomeIdle();

    LinkState m_state = LinkState::Idle;
    int32_t m_stateTicks = 0;
    int32_t m_errorCount = 0;
    bool m_restorePending = false;
    int32_t m_maxTick = 9;
    int32_t m_maxError = 6;
    int32_t m_maxErrorTick = 600;
    ActionQueue m_actions;
};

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
// dispatcher, the client request handling and the numbers loading. Every change of the
// state goes through one of the named transitions below, and nowhere else.
struct LinkControl
{
    LinkState state = LinkState::Idle;
    int32_t StateTicks = 0;
    int32_t ErrorCount = 0;
    bool RestorePending = false;
    int32_t MaxTick = 9;
    int32_t MaxError = 6;
    int32_t MaxErrorTick = 600;
    ActionQueue actions;

    // A request was written: its reply is now awaited.
    void startWaiting();
    // The tick performed (or skipped) the scheduled action; tick counting starts over.
    void actionTaken();
    // A good frame arrived. True when it ends an outage (RestorePending was on), which
    // the caller announces; the flag is then off.
    bool frameArrived();
    // A reply matched an outstanding request: the link is free and the next queued
    // action becomes current.
    void replyMatched();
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
};

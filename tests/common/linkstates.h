#pragma once

// Brings the link state where a test needs it through the link's own transitions, as
// the engine gets there. Header-only.

#include "core/linkcontrol.h"

namespace sarvik::test {

// Idle: the reply to the scheduled action matched (the next queued action becomes
// current). Waiting: a request
// written. Unreachable: time-outs until the pause begins.
inline void enterLinkState(LinkControl& link, LinkState state)
{
    switch (state) {
    case LinkState::Idle:
        link.replyMatched(link.actions().ScheduledAction);
        break;
    case LinkState::Waiting:
        link.startWaiting();
        break;
    case LinkState::Unreachable:
        while (link.state() != LinkState::Unreachable)
            link.timedOut();
        break;
    }
}

} // namespace sarvik::test

#pragma once

#include "agent/agent.h"
#include "agent/agentoptions.h"
#include "app/servicenotifier.h"
#include "core/signalwatcher.h"

#include <functional>
#include <memory>

class StatusServer;

// One run of the engine in either program: the engine, the signals that end it or reload
// its configuration, and the service manager's notifications. The front end (console or
// window) is made by the caller around it; exec() runs start-up in the event loop, the loop
// itself, and the shutdown after it.
class AgentSession
{
public:
    explicit AgentSession(const AgentOptions& options);
    ~AgentSession();

    Agent& agent() { return m_agent; }

    // start runs inside the event loop (so that a termination request that arrives while
    // it runs still ends the run in order), followed by the readiness notification; the
    // status endpoint opens after start when [Set] StatusAddress names an address, and
    // closes before shutdown. shutdown runs after the loop has ended, so that no tick,
    // socket notification or serial event is handled while it runs. Returns the exit
    // code.
    int exec(const std::function<void()>& start, const std::function<void()>& shutdown);

private:
    Agent m_agent;
    SignalWatcher m_signals;
    ServiceNotifier m_notifier;
    std::unique_ptr<StatusServer> m_status;
};

#pragma once

#include "agent/agent.h"
#include "agent/agentoptions.h"
#include "app/servicenotifier.h"
#include "core/signalwatcher.h"

#include <memory>

class StatusServer;

// One run of the engine in either program: the engine, the signals that end it or reload
// its configuration, and the service manager's notifications. The front end (console or
// window) is made by the caller around it. Headless, exec() runs start-up in the event
// loop, the loop itself, and the shutdown after it; the window program runs the session
// on a thread of its own (EngineThread), which calls begin() and end() itself.
class AgentSession
{
public:
    explicit AgentSession(const AgentOptions& options);
    ~AgentSession();

    Agent& agent() { return m_agent; }

    // begin, end and the loop between them. Returns the exit code.
    int exec();
    // Start-up, posted from any thread to the event loop of the engine's (so that a
    // termination request that arrives while it runs still ends the run in order, and so
    // that a front end's command posted after it finds the engine started): the engine's
    // start, then the status endpoint when [Set] StatusAddress names an address, then the
    // readiness notification.
    void begin();
    // The shutdown, on the engine's thread: headless after the loop has ended, in the window
    // program as the last event the engine's loop handles; either way no tick, socket
    // notification or serial event comes while it runs or after it. The stopping
    // notification, the status endpoint closed, the engine's shutdown.
    void end();

private:
    Agent m_agent;
    SignalWatcher m_signals;
    ServiceNotifier m_notifier;
    std::unique_ptr<StatusServer> m_status;
};

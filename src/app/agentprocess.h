#pragma once

#include "agent/agent.h"
#include "agent/agentoptions.h"
#include "app/servicenotifier.h"
#include "core/signalwatcher.h"

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <optional>

// What both programs (the service program and the window program) do around the engine:
// the command line, the event dispatcher of a headless run, the process's signals and the
// service manager's notifications. Nothing here needs a display, so the service program
// links this library without Qt's GUI libraries.
namespace AgentProcess {

// Which program runs: the service program is always headless and shows no --headless in
// its help (it still accepts it, so that a command line written for the window program
// works unchanged).
enum class Program { Service, Window };

// Process-wide settings that must come before anything else: a reader of standard output
// or error that goes away must not end the agent.
void prepare();

AgentOptions parseCommandLine(int argc, char** argv, Program program);

// A command line the program cannot run with goes to standard error (exit code 2); --help
// and --version are answered on standard output (exit code 0). Returns nothing when the
// agent should run. Needs the application object (the help names the program).
std::optional<int> answerCommandLine(const AgentOptions& options, Program program);

// Headless, the agent runs on its epoll dispatcher: Qt's own poll every connected client on
// every pass. SARVIK_EVENT_DISPATCHER=qt keeps Qt's, and then the plain UNIX one, which costs
// less per event than the GLib main loop that only a window needs (a QT_NO_GLIB given in the
// environment, even empty to keep GLib, is left alone). Called before the application
// object exists.
void chooseHeadlessDispatcher();

// The headless run: application object, engine, console on standard output and error,
// signals, notifications; returns the process's exit code. The window program's
// --user-config applies here as in the window.
int runHeadless(AgentOptions options, Program program, int& argc, char** argv);

} // namespace AgentProcess

// One run of the engine in either program: the engine, the signals that end it or reload
// its configuration, and the service manager's notifications. The front end (console or
// window) is made by the caller around it; exec() runs start-up in the event loop, the loop
// itself, and the shutdown after it.
class StatusServer;

class AgentSession
{
public:
    explicit AgentSession(const AgentOptions& options);
    ~AgentSession();

    Agent& agent() { return m_agent; }

    // start runs inside the event loop (so that a termination request that arrives while
    // it runs still ends the run in order), followed by the readiness
    // notification; the status endpoint opens after start when [Set] StatusAddress names an
    // address, and closes before shutdown. shutdown runs after the loop has ended, so that no tick,
    // socket notification or serial event is handled while it runs. Returns the exit code.
    int exec(const std::function<void()>& start, const std::function<void()>& shutdown);

private:
    Agent m_agent;
    SignalWatcher m_signals;
    ServiceNotifier m_notifier;
    std::unique_ptr<StatusServer> m_status;
};

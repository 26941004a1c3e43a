#pragma once

#include "agent/agentoptions.h"

#include <QAbstractEventDispatcher>
#include <memory>
#include <optional>

// What both programs (the service program and the window program) do before the engine
// runs: the process's settings, the command line, and the headless run with its event
// dispatcher (the run itself is an AgentSession). Nothing here needs a display, so the
// service program links this library without Qt's GUI libraries.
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

// The configuration file of the run, in one place for either program and either front
// end: --config when given; the service program's default is the window program's file
// beside it; the window program applies --user-config. Without any, the engine reads the
// file beside the program. Needs the application object (the program's folder).
void chooseConfigFile(AgentOptions& options, Program program);

// The event dispatcher the engine runs on where it has a thread of its own (headless, the
// main thread; in the window program, EngineThread): the epoll dispatcher, or none where
// it is not built, fails, or SARVIK_EVENT_DISPATCHER=qt asks for Qt's own.
std::unique_ptr<QAbstractEventDispatcher> engineDispatcher();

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

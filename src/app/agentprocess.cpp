#include "app/agentprocess.h"

#include "app/agentsession.h"
#include "app/headlessconsole.h"
#include "app/userconfig.h"
#include "core/inifile.h"
#include "core/version.h"
#ifdef SARVIK_HAVE_EPOLL
#include "core/linux/epolleventdispatcher.h"
#endif

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>

namespace AgentProcess {

void prepare()
{
#ifdef SIGPIPE
    // A reader of standard output or error that goes away (a pipe into head, a journal
    // that restarts) must not end the agent: a write then fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

AgentOptions parseCommandLine(int argc, char** argv, Program program)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return AgentOptions::parse(arguments, program == Program::Window);
}

std::optional<int> answerCommandLine(const AgentOptions& options, Program program)
{
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", options.error.toLocal8Bit().constData());
        return 2;
    }
    if (options.showHelp) {
        std::fputs(AgentOptions::helpText(program == Program::Window).toLocal8Bit().constData(),
                   stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("%s %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                    agentVersion());
        return 0;
    }
    return std::nullopt;
}

void chooseConfigFile(AgentOptions& options, Program program)
{
    // Both programs read the same INI file beside them: the one named after the window
    // program (sarvik-agent.INI), so that an installation that ran the window program
    // headless keeps its configuration under the service program.
    if (program == Program::Service && options.configPath.isEmpty())
        options.configPath = IniFile::pathBesideProgram(QCoreApplication::applicationDirPath() +
                                                        QStringLiteral("/sarvik-agent"));
    if (program == Program::Window)
        UserConfig::apply(options);
}

std::unique_ptr<QAbstractEventDispatcher> engineDispatcher()
{
#ifdef SARVIK_HAVE_EPOLL
    auto dispatcher = std::make_unique<EpollEventDispatcher>();
    if (qgetenv("SARVIK_EVENT_DISPATCHER") != "qt" && dispatcher->isValid())
        return dispatcher;
#endif
    return nullptr;
}

void chooseHeadlessDispatcher()
{
    if (std::unique_ptr<QAbstractEventDispatcher> dispatcher = engineDispatcher())
        QCoreApplication::setEventDispatcher(dispatcher.release());
    else if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

int runHeadless(AgentOptions options, Program program, int& argc, char** argv)
{
    chooseHeadlessDispatcher();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(program == Program::Service
                                             ? QStringLiteral("sarvik-agentd")
                                             : QStringLiteral("sarvik-agent"));
    QCoreApplication::setApplicationVersion(QLatin1String(agentVersion()));
    if (const std::optional<int> answered = answerCommandLine(options, program))
        return *answered;
    chooseConfigFile(options, program);
    // Without a window, whether asked for or not: the engine's texts say nothing of menus.
    options.headless = true;

    AgentSession session(options);
    HeadlessConsole console(session.agent().log());
    session.agent().setWarningSink(&HeadlessConsole::warn);
    return session.exec();
}

} // namespace AgentProcess

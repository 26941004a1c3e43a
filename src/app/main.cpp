#include "agent/agent.h"
#include "agent/agentoptions.h"
#include "agent/headlessconsole.h"
#include "app/servicenotifier.h"
#include "core/errorreporter.h"
#ifdef SARVIK_HAVE_EPOLL
#include "core/linux/epolldispatcher.h"
#endif
#include "core/signalwatcher.h"
#include "ui/taboutbox.h"
#include "ui/tform1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {
// A window needs a display; without one the agent runs headless as a service.
bool displayAvailable()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

AgentOptions optionsFrom(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return AgentOptions::parse(arguments);
}
} // namespace

int main(int argc, char** argv)
{
#ifdef SIGPIPE
    // A reader of standard output or error that goes away (a pipe into head, a journal
    // that restarts) must not end the agent: a write then fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    AgentOptions options = optionsFrom(argc, argv);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", options.error.toLocal8Bit().constData());
        return 2;
    }
    const bool headless = options.headless || !displayAvailable();

    // Headless, the agent runs on its epoll dispatcher: Qt's own poll every connected
    // client on every pass. SARVIK_EVENT_DISPATCHER=qt keeps Qt's, and then the plain UNIX
    // one, which costs less per event than the GLib main loop that only a window needs (a
    // QT_NO_GLIB given in the environment, even empty to keep GLib, is left alone).
    if (headless) {
        bool onEpoll = false;
#ifdef SARVIK_HAVE_EPOLL
        auto dispatcher = std::make_unique<EpollEventDispatcher>();
        if (qgetenv("SARVIK_EVENT_DISPATCHER") != "qt" && dispatcher->isValid()) {
            QCoreApplication::setEventDispatcher(dispatcher.release());
            onEpoll = true;
        }
#endif
        if (!onEpoll && !qEnvironmentVariableIsSet("QT_NO_GLIB"))
            qputenv("QT_NO_GLIB", "1");
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarvik-agent"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SARVIK_VERSION));

    if (options.showHelp) {
        std::fputs(AgentOptions::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("sarvik-agent %s\n", SARVIK_VERSION);
        return 0;
    }

    Agent agent(options);
    // A termination request leaves every running event loop, a modal box's as well, so
    // the shutdown below runs whatever is open at the time.
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, app.get(),
                     [] { QCoreApplication::exit(0); });
    // SIGHUP reloads the configuration file, as services are told to.
    watcher.watchReload();
    QObject::connect(&watcher, &SignalWatcher::reloadRequested, &agent,
                     [&agent] { ErrorReporter::runGuarded([&agent] { agent.reloadSettings(); }); });
    ServiceNotifier notifier([&agent] { return agent.serviceState(); });

    std::unique_ptr<HeadlessConsole> console;
    std::unique_ptr<TForm1> window;
    if (headless) {
        console = std::make_unique<HeadlessConsole>(agent.log());
        agent.setWarningSink(&HeadlessConsole::warn);
    } else {
        window = std::make_unique<TForm1>(agent);
        // Closing the main window is the only command that ends the run.
        QObject::connect(window.get(), &TForm1::quitRequested, app.get(),
                         [] { QCoreApplication::exit(0); });
        // The About box: created hidden right after the main window, shown again by
        // each use of its menu item, and destroyed with the window.
        window->setAboutBox(new TAboutBox(window.get()));
    }
    // Start-up runs inside the event loop, so a termination request that arrives
    // while it waits (for the missing-INI warning, say) still ends the run.
    QTimer::singleShot(0, &agent, [&agent, &window, &notifier] {
        if (window)
            window->start();
        else
            agent.FormCreate();
        notifier.ready();
    });

    app->exec();
    notifier.stopping();
    // The shutdown sequence runs after the event loop has ended, so no tick, socket
    // notification or serial event is handled while it runs. The window adds its own
    // steps: the tray icon is deleted and the log list emptied.
    if (window)
        window->FormDestroy();
    else
        agent.FormDestroy();
    window.reset();
    return 0;
}

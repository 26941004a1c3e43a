// sarvik-agent: the window program. With --headless, or where no display is available, it
// runs as the service program does (sarvik-agentd, servicemain.cpp).

#include "app/agentprocess.h"
#include "app/enginethread.h"
#include "app/sessionbus.h"
#include "core/version.h"
#include "ui/taboutbox.h"
#include "ui/tform1.h"

#include <QApplication>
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
} // namespace

int main(int argc, char** argv)
{
    AgentProcess::prepare();
    AgentOptions options =
        AgentProcess::parseCommandLine(argc, argv, AgentProcess::Program::Window);
    if (options.headless || !displayAvailable() || !options.error.isEmpty())
        return AgentProcess::runHeadless(options, AgentProcess::Program::Window, argc, argv);

    avoidSessionBusAutolaunch();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarvik-agent"));
    QCoreApplication::setApplicationVersion(QLatin1String(agentVersion()));
    if (const std::optional<int> answered =
            AgentProcess::answerCommandLine(options, AgentProcess::Program::Window))
        return *answered;
    AgentProcess::chooseConfigFile(options, AgentProcess::Program::Window);

    EngineThread engine(options);
    EngineThread::yieldCallerToEngine();
    auto window = std::make_unique<TForm1>(engine.agent());
    // Closing the main window is the only command that ends the run.
    QObject::connect(window.get(), &TForm1::quitRequested, &app, [] { QCoreApplication::exit(0); });
    // The About box: created hidden right after the main window, shown again by each use of
    // its menu item, and destroyed with the window.
    window->setAboutBox(new TAboutBox(window.get()));
    engine.begin();
    window->start();
    const int code = QApplication::exec();
    // The engine's shutdown first, then the window's own steps (the tray icon deleted, the
    // log list emptied); the window goes before the engine it holds.
    engine.stop();
    window->FormDestroy();
    window.reset();
    return code;
}

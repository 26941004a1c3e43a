// sarvik-soak: a bounded torment of the agent before a release. See SoakRun.

#include "soakrun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>

int main(int argc, char* argv[])
{
    // A client whose peer resets must not end the soak itself.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored before the application object exists, so it covers every socket write of
    // the run.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarvik-soak"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the agent headless against the exchange simulator for a bounded time while\n"
        "clients connect and reset, send garbage, read slowly and check that every reply\n"
        "they get is their own; the exchange sends line noise and spoiled frames, falls\n"
        "silent for a while, and its device is pulled near the end. Prints what it did,\n"
        "the agent's descriptors and memory before and after, and every misdelivery.\n"
        "Exit code 0: no crash and no misdelivery; 1: a crash or a misdelivery; 2: the\n"
        "run could not be set up."));
    parser.addHelpOption();
    // The fourth argument is the default, so value() returns "60" when the option is not given.
    // The same holds for the two options below.
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Length of the run (default 60)."),
                                     QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption clients(QStringLiteral("clients"),
                                     QStringLiteral("Tagged clients (default 8)."),
                                     QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption slow(QStringLiteral("slow-readers"),
                                  QStringLiteral("Clients that hardly read (default 4)."),
                                  QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption binDir(
        QStringLiteral("bin-dir"),
        QStringLiteral("Folder of sarvik-agentd, exchange-sim and libagentvx.so (default: this "
                       "program's folder)."),
        QStringLiteral("path"));
    const QCommandLineOption agentLog(QStringLiteral("agent-log"),
                                      QStringLiteral("Switch the agent's request and reply log "
                                                     "lines on (more load)."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Print progress every 5 seconds."));
    parser.addOptions({seconds, clients, slow, binDir, agentLog, verbose});
    parser.process(app);

    SoakOptions options;
    // All three values are parsed before checking. Any value that is not a number or lies out of
    // range prints the usage ranges and exits with 2, the code for a run that could not be set up.
    bool ok1 = false, ok2 = false, ok3 = false;
    options.seconds = parser.value(seconds).toInt(&ok1);
    options.clients = parser.value(clients).toInt(&ok2);
    options.slowReaders = parser.value(slow).toInt(&ok3);
    if (!ok1 || !ok2 || !ok3 || options.seconds < 1 || options.seconds > 86400 ||
        options.clients < 0 || options.clients > 200 || options.slowReaders < 0 ||
        options.slowReaders > 50) {
        std::fprintf(stderr, "sarvik-soak: --seconds 1..86400, --clients 0..200, "
                             "--slow-readers 0..50\n");
        return 2;
    }
    // By default the other programs are looked for beside this one.
    options.binDir =
        parser.isSet(binDir) ? parser.value(binDir) : QCoreApplication::applicationDirPath();
    options.agentLog = parser.isSet(agentLog);
    options.verbose = parser.isSet(verbose);

    SoakRun run(options);
    // Queued, so quit runs only after the slot that emitted finished has returned.
    QObject::connect(&run, &SoakRun::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // start is deferred until the event loop is running.
    QTimer::singleShot(0, &run, &SoakRun::start);
    app.exec();
    // The exit code comes from the run's result, not from the event loop.
    return run.exitCode();
}

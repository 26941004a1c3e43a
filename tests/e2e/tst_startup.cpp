#include "common/agentprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sched.h>
#include <unistd.h>

namespace {
// Whether an agent came to listen on port, which means its start-up ran (and with it,
// everything a window built before).
bool listeningSoon(quint16 port)
{
    QTcpSocket client;
    return QTest::qWaitFor(
        [&] {
            client.abort();
            client.connectToHost(QHostAddress::LocalHost, port);
            return client.waitForConnected(200);
        },
        15000);
}
} // namespace

class TstStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The service program, and the window program told to run headless: the warning
    // names the file given with --config and points to no menu, and either signal ends the
    // run in order, with the end line as the log's last.
    void headlessWithoutIniFileWarnsAndEndsWithTheEndLine_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signal");
        for (const int signal : {SIGTERM, SIGINT}) {
            const QByteArray name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
            QTest::newRow("service program, " + name)
                << QStringLiteral("sarvik-agentd") << QStringList{} << signal;
            QTest::newRow("window program headless, " + name)
                << QStringLiteral("sarvik-agent") << QStringList{QStringLiteral("--headless")}
                << signal;
        }
    }
    void headlessWithoutIniFileWarnsAndEndsWithTheEndLine()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("other.ini"));
        ToolProcess agent(program);
        agent.start(arguments + QStringList{QStringLiteral("--config"), ini,
                                            QStringLiteral("--listen-port"), QStringLiteral("0"),
                                            QStringLiteral("--mail-library"),
                                            dir.filePath(QStringLiteral("none.so"))});
        QTRY_VERIFY_WITH_TIMEOUT(agent.has(QStringLiteral("Mail602")), 15000);
        QVERIFY(agent.lines.first().endsWith(QStringLiteral("  ---- Start Sarvik Agent ----")));
        QCOMPARE(::kill(pid_t(agent.process.processId()), signal), 0);
        QVERIFY(agent.process.waitForFinished(15000));
        QCOMPARE(agent.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.process.exitCode(), 0);
        QVERIFY2(agent.lines.last().endsWith(QStringLiteral("  ---- Konec Sarvik Agent ----")),
                 qPrintable(agent.lines.last()));
        QCOMPARE(agent.matching(QStringLiteral("Konec Sarvik Agent")).size(), 1);

        const QString err = QString::fromUtf8(agent.process.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("Upozornění: Neexistuje soubor ") + ini +
                           QStringLiteral("; agent běží s výchozím nastavením\n")),
                 1);
        QVERIFY2(!err.contains(QStringLiteral("menu")), qPrintable(err));
        QVERIFY(!QFile::exists(ini)); // the agent never creates its INI file by itself
    }

    // In a window, the missing-INI warning opens once the window is up, over it, without
    // holding up the start-up: a termination request while it is open ends the run with
    // the shutdown sequence and exit code 0.
    void terminationWithTheStartupBoxOpenExitsCleanly()
    {
        QTemporaryDir dir;
        const quint16 port = freeLocalPort();
        QVERIFY(port);

        ToolProcess agent(QStringLiteral("sarvik-agent"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        agent.process.setProcessEnvironment(env);
        agent.start({QStringLiteral("--config"), dir.filePath(QStringLiteral("Agent.ini")),
                     QStringLiteral("--listen-port"), QString::number(port),
                     QStringLiteral("--mail-library"), dir.filePath(QStringLiteral("none.so"))});

        QTcpSocket client;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                client.abort();
                client.connectToHost(QHostAddress::LocalHost, port);
                return client.waitForConnected(200);
            }(),
            15000);
        QCOMPARE(agent.terminate(), 0);
        // The shutdown closed the listening socket with every client connection.
        QTRY_VERIFY(client.state() == QAbstractSocket::UnconnectedState ||
                    client.waitForDisconnected(100));
    }

    // The reader of standard output goes away (a pipe into head, a journal restarting):
    // the agent stops writing its log lines there and serves its clients as before.
    void closedStandardOutputEndsOnlyTheConsole()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Agent.ini"));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Set]\nPort=" + QFile::encodeName(dir.filePath(QStringLiteral("no-device"))) +
                   ":9600,N,8,1\n");
        file.close();
        const quint16 port = freeLocalPort();
        QVERIFY(port);

        // A pipe whose reading end is closed before the agent writes a byte into it.
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        ::close(fds[0]);
        ToolProcess agent(QStringLiteral("sarvik-agent"));
        agent.process.setChildProcessModifier([writer = fds[1]] {
            ::dup2(writer, STDOUT_FILENO);
            ::signal(SIGPIPE, SIG_DFL); // as a shell or a service manager hands it over
        });
        agent.start({QStringLiteral("--headless"), QStringLiteral("--config"), ini,
                     QStringLiteral("--listen-port"), QString::number(port)});
        ::close(fds[1]);

        // The first request finds the link idle and goes to the closed port unanswered;
        // the second finds the link waiting for it and gets the busy reply.
        QTcpSocket client;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (agent.process.state() != QProcess::Running)
                    return true;
                client.abort();
                client.connectToHost(QHostAddress::LocalHost, port);
                return client.waitForConnected(200);
            },
            15000));
        QCOMPARE(agent.process.state(), QProcess::Running);
        client.write(QByteArray("\x00\x0e\x00", 3));
        QVERIFY(client.waitForBytesWritten(5000));
        QByteArray reply;
        QVERIFY(QTest::qWaitFor(
            [&] {
                client.write(QByteArray("\x00\x0e\x00", 3));
                client.waitForReadyRead(200);
                reply += client.readAll();
                return !reply.isEmpty() || agent.process.state() != QProcess::Running;
            },
            15000));
        QCOMPARE(reply.left(2), QByteArray("\xff\x0e", 2));
        QCOMPARE(agent.terminate(), 0);
    }

    // Without --config the service program reads the INI file the window program reads
    // beside it (sarvik-agent.INI, in any case), so that both run one configuration.
    void serviceProgramReadsTheWindowProgramsIniFile()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("sarvik-agentd"));
        QVERIFY(QFile::copy(
            qEnvironmentVariable("SARVIK_BIN_DIR") + QStringLiteral("/sarvik-agentd"), program));
        const QByteArray device = dir.filePath(QStringLiteral("ttyFromIni")).toLocal8Bit();
        QFile ini(dir.filePath(QStringLiteral("sarvik-agent.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Set]\nPort=" + device + ":9600,N,8,1\n");
        ini.close();
        QProcess agent;
        agent.start(program,
                    {QStringLiteral("--listen-port"), QStringLiteral("0"),
                     QStringLiteral("--mail-library"), dir.filePath(QStringLiteral("none.so"))});
        QVERIFY(agent.waitForStarted(10000));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += agent.readAllStandardOutput()).contains("Mail602"), 15000);
        agent.terminate();
        QVERIFY(agent.waitForFinished(15000));
        const QByteArray err = agent.readAllStandardError();
        QVERIFY2(err.contains(device) && !err.contains("Neexistuje soubor"), err.constData());
    }

    // --user-config without --config: the first start makes the user's own file
    // ($XDG_CONFIG_HOME/sarvik/Agent.ini) from the example beside the program's folder,
    // private to the user, and says so in the log; the second start leaves the file
    // alone. In the window and headless alike.
    void userConfigIsMadeOnTheFirstStartOnly_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::newRow("headless") << true;
        QTest::newRow("window") << false;
    }
    void userConfigIsMadeOnTheFirstStartOnly()
    {
        QFETCH(bool, headless);
        QTemporaryDir home;
        const QString userFile = home.filePath(QStringLiteral("config/sarvik/Agent.ini"));
        const QString example = QFileInfo(qEnvironmentVariable("SARVIK_BIN_DIR") +
                                          QStringLiteral("/../share/sarvik-agent/Agent.ini"))
                                    .canonicalFilePath();
        QVERIFY(!example.isEmpty());

        const auto runOnce = [&](QStringList& out, QString& err) {
            ToolProcess agent(QStringLiteral("sarvik-agent"));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            agent.process.setProcessEnvironment(env);
            const quint16 port = freeLocalPort();
            QStringList arguments{QStringLiteral("--user-config"), QStringLiteral("--listen-port"),
                                  QString::number(port), QStringLiteral("--mail-library"),
                                  home.filePath(QStringLiteral("none.so"))};
            if (headless)
                arguments << QStringLiteral("--headless");
            agent.start(arguments);
            QVERIFY(listeningSoon(port));
            if (headless)
                QTRY_VERIFY_WITH_TIMEOUT(agent.has(QStringLiteral("Mail602")), 15000);
            QCOMPARE(agent.terminate(), 0);
            out = agent.lines;
            err = QString::fromUtf8(agent.process.readAllStandardError());
        };

        QStringList out;
        QString err;
        runOnce(out, err);
        if (QTest::currentTestFailed())
            return;
        QFile made(userFile);
        QFile shipped(example);
        QVERIFY(made.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
        const QByteArray bytes = made.readAll();
        QCOMPARE(bytes, shipped.readAll());
        made.close();
        QCOMPARE(made.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                       QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions{});
        QVERIFY2(!err.contains(QStringLiteral("Neexistuje soubor")), qPrintable(err));
        if (headless) {
            QCOMPARE(out.filter(QStringLiteral("Vytvořen soubor")),
                     QStringList{out.value(1)}); // right after the start line
            QVERIFY2(out.value(1).endsWith(QStringLiteral("  -OK- Vytvořen soubor nastavení ") +
                                           userFile + QStringLiteral(" podle vzoru ") + example),
                     qPrintable(out.value(1)));
        }

        // The user's own changes stay.
        QVERIFY(made.open(QIODevice::Append));
        made.write("; changed by the user\n");
        made.close();
        runOnce(out, err);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(made.open(QIODevice::ReadOnly));
        QCOMPARE(made.readAll(), bytes + "; changed by the user\n");
        QVERIFY(out.filter(QStringLiteral("Vytvořen soubor")).isEmpty());
    }

    // An explicit --config wins over --user-config: no user file is made, and the warning
    // names the file given.
    void explicitConfigWinsOverUserConfig()
    {
        QTemporaryDir home;
        const QString ini = home.filePath(QStringLiteral("given.ini"));
        ToolProcess agent(QStringLiteral("sarvik-agent"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        agent.process.setProcessEnvironment(env);
        agent.start({QStringLiteral("--headless"), QStringLiteral("--user-config"),
                     QStringLiteral("--config"), ini, QStringLiteral("--listen-port"),
                     QStringLiteral("0"), QStringLiteral("--mail-library"),
                     home.filePath(QStringLiteral("none.so"))});
        QTRY_VERIFY_WITH_TIMEOUT(agent.has(QStringLiteral("Mail602")), 15000);
        QCOMPARE(agent.terminate(), 0);
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("config"))));
        QVERIFY(!QFileInfo::exists(ini));
        const QString err = QString::fromUtf8(agent.process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("Neexistuje soubor ") + ini), qPrintable(err));
    }

#ifdef Q_OS_LINUX
    // The window program runs its engine on a thread of its own with the ordinary
    // scheduling policy, and the window's thread with the idle one, so that a relay that
    // wakes never waits for the window's drawing. The engine's thread must not inherit the
    // window's policy.
    void theEngineThreadRunsBeforeTheWindows()
    {
        QTemporaryDir dir;
        ToolProcess agent(QStringLiteral("sarvik-agent"));
        agent.start({QStringLiteral("--config"), dir.filePath(QStringLiteral("Agent.ini")),
                     QStringLiteral("--listen-port"), QStringLiteral("0"),
                     QStringLiteral("--mail-library"), dir.filePath(QStringLiteral("none.so"))});
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(agent.process.processId()));
        // The policy of the thread by that name (field 41 of its stat), -1 if there is none.
        const auto policyOf = [&](const QByteArray& name) {
            for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
                QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
                if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name ||
                    !stat.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray line = stat.readAll();
                const QList<QByteArray> fields =
                    line.mid(line.lastIndexOf(')') + 2).split(' '); // from field 3 on
                return fields.size() > 38 ? fields.at(38).toInt() : -1;
            }
            return -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(policyOf("sarvik-agent"), SCHED_IDLE, 15000);
        QCOMPARE(policyOf("engine"), SCHED_OTHER);
        QCOMPARE(agent.terminate(), 0);
    }

    // Started without a message bus (no bus address, no user bus), the agent leaves no
    // process behind when it ends. On X11, Qt's window asks the session bus, and libdbus
    // would start one for the display (dbus-launch and dbus-daemon) that outlived the agent.
    // The programs without a window must not touch the bus at all.
    void noMessageBusOutlivesTheAgent_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("window on X11") << QStringLiteral("sarvik-agent") << QStringList{};
        QTest::newRow("window program headless")
            << QStringLiteral("sarvik-agent") << QStringList{QStringLiteral("--headless")};
        QTest::newRow("service program") << QStringLiteral("sarvik-agentd") << QStringList{};
    }
    void noMessageBusOutlivesTheAgent()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        // Without dbus-launch no bus could be started, and the test would show nothing.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-launch")).isEmpty())
            QSKIP("dbus-launch (dbus-x11) is not installed");

        // A display of the test's own: Xvfb picks a free number and writes it when ready.
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("800x600x24")});
        QVERIFY(xvfb.waitForStarted(10000));
        QByteArray display;
        QTRY_VERIFY_WITH_TIMEOUT((display += xvfb.readAllStandardOutput()).contains('\n'), 15000);
        const auto stopXvfb = qScopeGuard([&xvfb] {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        });

        QTemporaryDir dir;
        QFile ini(dir.filePath(QStringLiteral("Agent.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Set]\nPort=" + QFile::encodeName(dir.filePath(QStringLiteral("no-device"))) +
                  ":9600,N,8,1\n");
        ini.close();
        QTemporaryDir runtime; // a runtime folder without a user bus in it
        const QByteArray mark = "SARVIK_TEST_RUN=" + QFile::encodeName(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"),
                   QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
        env.insert(QStringLiteral("SARVIK_TEST_RUN"), dir.path());

        const quint16 port = freeLocalPort();
        ToolProcess agent(program);
        agent.process.setProcessEnvironment(env);
        agent.start(arguments + QStringList{QStringLiteral("--config"), ini.fileName(),
                                            QStringLiteral("--listen-port"), QString::number(port),
                                            QStringLiteral("--mail-library"),
                                            dir.filePath(QStringLiteral("none.so"))});
        QVERIFY(listeningSoon(port));
        QCOMPARE(agent.terminate(), 0);

        // Every process that inherited the run's mark: none may be left.
        QStringList left;
        QTest::qWait(200);
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            if (pid.toInt() <= 0)
                continue;
            QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
            if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark))
                continue;
            QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            cmdline.open(QIODevice::ReadOnly);
            left << pid + u' ' + QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
            ::kill(pid_t(pid.toInt()), SIGKILL); // not to leave them behind the test
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral("; "))));
    }
#endif

    void unknownOptionFailsWithUsage_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("service program") << QStringLiteral("sarvik-agentd");
        QTest::newRow("window program") << QStringLiteral("sarvik-agent");
    }
    void unknownOptionFailsWithUsage()
    {
        QFETCH(QString, program);
        ToolProcess agent(program);
        agent.start({QStringLiteral("--no-such-option")});
        QVERIFY(agent.process.waitForFinished(15000));
        QCOMPARE(agent.process.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"

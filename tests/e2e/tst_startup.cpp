#include "common/agentprocess.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

class TstStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The service program, and the window program told to run headless.
    void headlessWithoutIniFileStartsWarnsAndStopsCleanly_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("service program") << QStringLiteral("sarvik-agentd") << QStringList{};
        QTest::newRow("window program, headless")
            << QStringLiteral("sarvik-agent") << QStringList{QStringLiteral("--headless")};
    }
    void headlessWithoutIniFileStartsWarnsAndStopsCleanly()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Agent.ini"));
        ToolProcess agent(program);
        agent.start(arguments + QStringList{QStringLiteral("--config"), ini,
                                            QStringLiteral("--listen-port"), QStringLiteral("0")});
        QTRY_VERIFY_WITH_TIMEOUT(agent.lines.size() >= 2, 15000);
        QVERIFY(agent.lines.first().endsWith(QStringLiteral("  ---- Start Sarvik Agent ----")));
        QCOMPARE(agent.terminate(), 0);
        const QString err = QString::fromUtf8(agent.process.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("Neexistuje soubor Agent.ini")), 1);
        QVERIFY(err.contains(QStringLiteral("Projděte položky v menu Nastavení")));
        QVERIFY(!QFile::exists(ini)); // the agent never creates its INI file by itself
    }

    // In a window, the missing-INI warning is a modal box opened right after the
    // listening socket: once a client can connect, the box is open (or opening), and
    // the termination request is handled inside its event loop. The run must still end
    // with the shutdown sequence and exit code 0.
    void terminationWithTheStartupBoxOpenExitsCleanly()
    {
        QTemporaryDir dir;
        QTcpServer probe; // an unused port for the agent
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();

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
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }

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

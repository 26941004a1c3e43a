#include "common/agentprocess.h"
#include "common/testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The agent as a service sees it: the service manager's notification socket, SIGHUP,
// the journal on standard output, the system's reasons on standard error.
namespace {
constexpr int Slow = 20000;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A datagram socket in place of the service manager's notification socket.
class FakeNotifySocket
{
public:
    explicit FakeNotifySocket(const QString& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FakeNotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }

    // Reads every datagram waiting now into the queue.
    void receive()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) >= 0) {
            m_queue << QByteArray(buffer, n);
            received << m_queue.last();
        }
    }
    // Forgets what arrived so far.
    void skip()
    {
        receive();
        m_queue.clear();
    }
    // The next message that starts with prefix, the ones before it dropped; nothing when
    // none arrives in time.
    QByteArray waitFor(const QByteArray& prefix, int timeoutMs = Slow)
    {
        QByteArray found;
        const auto next = [&] {
            receive();
            while (found.isEmpty() && !m_queue.isEmpty()) {
                const QByteArray m = m_queue.takeFirst();
                if (m.startsWith(prefix))
                    found = m;
            }
            return !found.isEmpty();
        };
        if (!QTest::qWaitFor(next, timeoutMs))
            return {};
        return found;
    }

    QList<QByteArray> received;

private:
    QString m_path;
    QList<QByteArray> m_queue;
    int m_fd = -1;
};

char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
}

// An agent with a configuration file in a folder of its own, on a serial device that
// is not there, listening on a free port.
struct Service
{
    QTemporaryDir dir;
    ToolProcess agent{QStringLiteral("sarvik-agentd")}; // the program the unit runs
    QString ini = dir.filePath(QStringLiteral("Agent.ini"));
    quint16 port = freePort();

    void writeIni(const QByteArray& text)
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray missingPort() const
    {
        return dir.filePath(QStringLiteral("ttyNone")).toLocal8Bit() + ":9600,N,8,1";
    }
    void start(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        agent.process.setProcessEnvironment(env);
        agent.start({QStringLiteral("--config"), ini, QStringLiteral("--listen-port"),
                     QString::number(port)});
    }
    void signal(int number) { ::kill(pid_t(agent.process.processId()), number); }
};
} // namespace

class TstService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Readiness once start-up has run, a status that follows the clients, watchdog pings
    // from the event loop that stop while the process is stopped and come back after,
    // and the stop announced.
    void notifiesReadinessStatusAndWatchdog()
    {
#ifndef SARVIK_HAVE_LIBSYSTEMD
        QSKIP("built without libsystemd: the agent sends no notifications");
#endif
        Service s;
        s.writeIni("[Set]\nPort=" + s.missingPort() + "\n");
        FakeNotifySocket manager(s.dir.filePath(QStringLiteral("notify")));
        QVERIFY(manager.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), s.dir.filePath(QStringLiteral("notify")));
        env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
        env.remove(QStringLiteral("WATCHDOG_PID"));
        s.start(env);

        QCOMPARE(manager.waitFor("READY=1"), QByteArray("READY=1"));
        // Start-up has run by then: its last line, the mail library's, is on its way.
        QTRY_VERIFY_WITH_TIMEOUT(s.agent.has(QStringLiteral("Mail602")), Slow);
        QCOMPARE(manager.waitFor("STATUS="),
                 QByteArray("STATUS=sériový port zavřen; klienti: 0; poslední odpověď: žádná"));
        QVERIFY(!manager.waitFor("WATCHDOG=1").isEmpty());

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, s.port);
        QVERIFY(client.waitForConnected(Slow));
        QVERIFY(manager.waitFor("STATUS=").contains("klienti: 1"));
        client.disconnectFromHost();
        QVERIFY(manager.waitFor("STATUS=").contains("klienti: 0"));

        // A loop that does not turn sends no pings: a stopped process stands for a hung one.
        s.signal(SIGSTOP);
        QTRY_COMPARE_WITH_TIMEOUT(processState(s.agent.process.processId()), 'T', Slow);
        manager.skip();
        QVERIFY(manager.waitFor("WATCHDOG=1", 1500).isEmpty());
        s.signal(SIGCONT);
        QVERIFY(!manager.waitFor("WATCHDOG=1").isEmpty());

        QCOMPARE(s.agent.terminate(), 0);
        manager.receive();
        QVERIFY(manager.received.contains("STOPPING=1"));
    }

    // SIGHUP reloads the file without writing it and the agent runs on; a file that is
    // gone leaves the settings as they were and says why.
    void sighupReloadsAndABrokenFileChangesNothing()
    {
        Service s;
        const QByteArray text = "[Set]\nPort=" + s.missingPort() + "\n[Log]\nCom_LocOut=0\n";
        s.writeIni(text);
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.agent.has(QStringLiteral("Mail602")), Slow);

        s.signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(s.agent.has(QStringLiteral("-OK- Nastavení znovu načteno")), Slow);
        QCOMPARE(fileBytes(s.ini), text);

        QVERIFY(QFile::remove(s.ini));
        s.signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(
            s.agent.has(QStringLiteral("!Err Nastavení nenačteno: soubor neexistuje")), Slow);
        QVERIFY(!QFile::exists(s.ini));
        QCOMPARE(s.agent.process.state(), QProcess::Running);
        QCOMPARE(s.agent.terminate(), 0);
    }

    void journalPrefixes_data()
    {
        QTest::addColumn<QString>("journal"); // what JOURNAL_STREAM names
        QTest::addColumn<bool>("prefixed");
        QTest::newRow("standard output") << "stdout" << true;
        QTest::newRow("another stream") << "other" << false;
        QTest::newRow("not set") << "" << false;
    }

    // With standard output connected to the journal, each line carries its priority and
    // no time of its own; a variable inherited from elsewhere changes nothing.
    void journalPrefixes()
    {
        QFETCH(QString, journal);
        QFETCH(bool, prefixed);
        Service s;
        s.writeIni("[Set]\nPort=" + s.missingPort() + "\n");
        const QString out = s.dir.filePath(QStringLiteral("out"));
        {
            QFile create(out);
            QVERIFY(create.open(QIODevice::WriteOnly));
        }
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(journal == QLatin1String("stdout") ? out : s.ini), &st) ==
                0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        if (!journal.isEmpty())
            env.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
        s.agent.process.setStandardOutputFile(out);
        s.start(env);
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(out).contains("Mail602"), Slow);
        QCOMPARE(s.agent.terminate(), 0);

        const QStringList lines =
            QString::fromUtf8(fileBytes(out)).split(u'\n', Qt::SkipEmptyParts);
        const QString serial = QStringLiteral("!Err Chyba otevření sériového portu ") +
                               QString::fromLocal8Bit(s.missingPort());
        if (prefixed) {
            QCOMPARE(lines.first(), QStringLiteral("<6>---- Start Sarvik Agent ----"));
            QVERIFY(lines.contains(QStringLiteral("<6>-OK- Otevření socketu TCP/IP")));
            QVERIFY(lines.contains(QStringLiteral("<3>") + serial));
        } else {
            QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  ---- Start"))
                        .match(lines.first())
                        .hasMatch());
            QVERIFY(!lines.filter(QStringLiteral("  -OK- Otevření socketu TCP/IP")).isEmpty());
            QVERIFY(!lines.filter(QStringLiteral("  ") + serial).isEmpty());
            QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^<\\d>"))).isEmpty());
        }
    }

    // The fixed log texts say what failed; standard error says why, one line for each.
    void systemReasonsGoToStandardError()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        Service s;
        s.port = squatter.serverPort();
        s.writeIni("[Set]\nPort=" + s.missingPort() + "\n");
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.agent.has(QStringLiteral("Mail602")), Slow);
        QCOMPARE(s.agent.terminate(), 0);
        const QStringList err = QString::fromUtf8(s.agent.process.readAllStandardError())
                                    .split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(err.filter(QStringLiteral("Socket TCP/IP na portu %1 nelze otevřít: ").arg(s.port))
                     .size(),
                 1);
        QCOMPARE(err.filter(QStringLiteral("Sériový port ") + s.dir.filePath("ttyNone") +
                            QStringLiteral(" nelze otevřít: ") + qt_error_string(ENOENT))
                     .size(),
                 1);
    }
};

QTEST_GUILESS_MAIN(TstService)
#include "tst_service.moc"

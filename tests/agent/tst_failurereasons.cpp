#include "agent/agent.h"
#include "core/errorreporter.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Every failure of the serial port, the listening socket and the mail library that the
// log reports with its fixed "!Err" text is followed by a line with the reason in Czech,
// so that a technician who started the agent from the desktop sees why, not only what.
namespace {

struct Started
{
    QTemporaryDir dir;
    QStringList lines;
    QStringList reasonsOnStandardError;
    std::unique_ptr<Agent> agent;

    void start(const QByteArray& ini, quint16 listenPort, const QString& mailLibrary)
    {
        const QString path = dir.filePath(QStringLiteral("Agent.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
        f.close();
        AgentOptions options;
        options.configPath = path;
        options.listenPort = listenPort;
        options.mailLibrary = mailLibrary;
        ErrorReporter::setReasonSink([this](const QString& r) { reasonsOnStandardError << r; });
        agent = std::make_unique<Agent>(options);
        QObject::connect(&agent->log(), &EventLog::lineWritten,
                         [this](const QString& l) { lines << l.mid(10); });
        agent->start();
    }
    ~Started()
    {
        agent.reset();
        ErrorReporter::setReasonSink({});
    }
    // The line after the first one that is failure.
    QString reasonAfter(const QString& failure) const
    {
        const qsizetype at = lines.indexOf(failure);
        return at >= 0 && at + 1 < lines.size() ? lines.at(at + 1) : QString();
    }
};

// Placeholders in a row's texts: %dir the test's folder, %port the held TCP port.
QString filled(QString text, const QString& dir, quint16 port)
{
    return text.replace(QStringLiteral("%dir"), dir)
        .replace(QStringLiteral("%port"), QString::number(port));
}

} // namespace

class TstFailureReasons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void failureLineIsFollowedByItsReason_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("holdPort");   // another listener holds the agent's port
        QTest::addColumn<QString>("library"); // the mail library the agent loads
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");

        const QByteArray port = "[Set]\nPort=%dir/ttyNone:9600,N,8,1\nListenAddress=127.0.0.1\n";
        QTest::newRow("missing device")
            << port << false << QString()
            << "!Err Chyba otevření sériového portu %dir/ttyNone:9600,N,8,1"
            << "!Err Důvod: zařízení %dir/ttyNone neexistuje";
        QTest::newRow("file that is no serial port")
            << QByteArray("[Set]\nPort=%dir/Agent.ini:9600,N,8,1\nListenAddress=127.0.0.1\n")
            << false << QString() << "!Err Chyba otevření sériového portu %dir/Agent.ini:9600,N,8,1"
            << "!Err Důvod: %dir/Agent.ini není zařízení, ale soubor nebo složka";
        QTest::newRow("port held by another listener")
            << port << true << QString() << "!Err Chyba otevření socketu TCP/IP"
            << "!Err Důvod: port %port je již používán";
        QTest::newRow("listen address of another machine")
            << QByteArray("[Set]\nPort=%dir/ttyNone:9600,N,8,1\nListenAddress=192.0.2.7\n") << false
            << QString() << "!Err Chyba otevření socketu TCP/IP"
            << "!Err Důvod: adresa 192.0.2.7 nepatří tomuto počítači";
        QTest::newRow("listen address that is no address")
            << QByteArray("[Set]\nPort=%dir/ttyNone:9600,N,8,1\nListenAddress=localhost\n") << false
            << QString() << "!Err Chyba otevření socketu TCP/IP"
            << "!Err Důvod: ListenAddress „localhost“ není adresa IP";
        QTest::newRow("library that refuses")
            << port + "[M602]\nCestaKeKonfiguraciMail602=%dir/no-store\n"
            << false << QStringLiteral(AGENTVX_PATH) << "!Err Chyba při inicializaci Mail602"
            << "!Err Důvod: knihovna odmítla inicializaci (kód 3)";
        QTest::newRow("library file missing")
            << port << false << "%dir/none.so"
            << "!Err Chyba při inicializaci Mail602"
            << "!Err Důvod: soubor knihovny %dir/none.so neexistuje";
    }
    void failureLineIsFollowedByItsReason()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, holdPort);
        QFETCH(QString, library);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const quint16 port = holdPort ? holder.serverPort() : 0;
        Started s;
        const QString dir = s.dir.path();
        s.start(filled(QString::fromUtf8(ini), dir, port).toUtf8(), port,
                filled(library, dir, port));
        QFETCH(QString, reason);
        QFETCH(QString, failure);
        QCOMPARE(s.reasonAfter(filled(failure, dir, port)), filled(reason, dir, port));
        // The service's standard error keeps its own lines for the port and the socket.
        if (failure.contains(QStringLiteral("portu")))
            QVERIFY(!s.reasonsOnStandardError.filter(QStringLiteral("nelze otevřít")).isEmpty());
    }

    // A port chosen in the window that does not open says why in the log too, and the
    // status line keeps the dialog's answer.
    void portCommandLogsItsOutcome()
    {
        Started s;
        const QString dir = s.dir.path();
        s.start(QStringLiteral("[Set]\nPort=%1/ttyNone:9600,N,8,1\nListenAddress=127.0.0.1\n")
                    .arg(dir)
                    .toUtf8(),
                0, {});
        s.lines.clear();
        QVERIFY(!s.agent->applyPortText(dir + QStringLiteral("/ttyOther:9600,N,8,1")));
        QCOMPARE(s.lines,
                 (QStringList{"!Err Chyba otevření sériového portu " + dir + "/ttyOther:9600,N,8,1",
                              "!Err Důvod: zařízení " + dir + "/ttyOther neexistuje"}));
        QCOMPARE(s.agent->log().status(), QStringLiteral("Nevhodný COM"));
    }
};

QTEST_GUILESS_MAIN(TstFailureReasons)
#include "tst_failurereasons.moc"

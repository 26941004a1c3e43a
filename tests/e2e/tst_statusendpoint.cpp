// The status and metrics endpoint of the running agent, against the exchange simulator:
// the counts after a known sequence of client requests, read with the text-format parser
// of Debian's python3-prometheus-client, the same numbers as JSON, and requests the
// endpoint must refuse without the relay noticing.

#include "common/agentprocess.h"
#include "common/testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int Slow = 20000; // generous: the machines are shared

// The agent with its endpoint on a free port, the simulated exchange and our mail
// library. The agent's own polls are far apart (the TRAP poll comes 8 s after the
// numbers), so that the link carries only the test's requests until the TRAP arrives.
struct Run
{
    QTemporaryDir dir;
    ToolProcess exchange{QStringLiteral("exchange-sim")};
    ToolProcess agent{QStringLiteral("sarvik-agentd")};
    quint16 relayPort = 0;
    quint16 statusPort = 0;

    void start()
    {
        exchange.start({testDataDir() + QStringLiteral("/exchange.ini"), QStringLiteral("--link"),
                        dir.filePath(QStringLiteral("exchange"))});
        QTRY_VERIFY_WITH_TIMEOUT(exchange.has(QStringLiteral("PORT ")), Slow);
        const QString store = dir.filePath(QStringLiteral("store"));
        for (const char* sub : {"new", "cur", "tmp"})
            QVERIFY(QDir().mkpath(store + QStringLiteral("/201/") + QLatin1String(sub)));
        QFile ini(dir.filePath(QStringLiteral("Agent.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Set]\nPort=" + dir.filePath(QStringLiteral("exchange")).toLocal8Bit() +
                  ":9600,N,8,1\nMaxCache=110\nStatusAddress=127.0.0.1:0\n"
                  "[Timer]\nInterval=20\nMaxTick=25\nMaxError=6\n"
                  "MSGInterval=600000\nTrapInterval=8000\nANInterval=600000\n"
                  "[M602]\nCestaKeKonfiguraciMail602=" +
                  store.toLocal8Bit() + "\n[Trapy]\nAdresaPrijemce=201\nTypAdresyPrijemce=L\n");
        ini.close();

        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        relayPort = probe.serverPort();
        probe.close();
        agent.start({QStringLiteral("--config"), ini.fileName(), QStringLiteral("--listen-port"),
                     QString::number(relayPort)});
        // The endpoint's line names the port it took.
        QTRY_VERIFY_WITH_TIMEOUT(agent.has(QStringLiteral("-OK- Otevření stavové adresy")), Slow);
        const QString line = agent.matching(QStringLiteral("Otevření stavové adresy")).first();
        statusPort = line.section(QLatin1Char(':'), -1).toUShort();
        QVERIFY(statusPort != 0);
        QTRY_VERIFY_WITH_TIMEOUT(agent.has(QStringLiteral("Načtena čísla vnitřních linek")), Slow);
    }
};

struct HttpReply
{
    int status = 0; // 0: the connection closed without an answer
    QByteArray body;
};

// Writes request on a new connection and reads one answer (by its Content-Length).
HttpReply http(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(Slow))
        return {};
    socket.write(request);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < Slow) {
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QRegularExpressionMatch length =
                QRegularExpression(QStringLiteral("Content-Length: (\\d+)"),
                                   QRegularExpression::CaseInsensitiveOption)
                    .match(QString::fromLatin1(got.left(end)));
            const qsizetype size = length.hasMatch() ? length.captured(1).toLongLong() : 0;
            if (got.size() >= end + 4 + size)
                return {got.mid(9, 3).toInt(), got.mid(end + 4, size)};
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(100);
        got += socket.readAll();
    }
    return {};
}

HttpReply get(quint16 port, const char* path)
{
    return http(port, QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Every sample as "name{label=value,...}" with its value, as the Prometheus client
// library's text parser reads the page; empty when it refuses the page.
QMap<QString, double> parseMetrics(const QByteArray& page)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\n"
                                 "from prometheus_client.parser import "
                                 "text_string_to_metric_families\n"
                                 "for f in text_string_to_metric_families(sys.stdin.read()):\n"
                                 "    for s in f.samples:\n"
                                 "        labels = ','.join('%s=%s' % kv for kv in "
                                 "sorted(s.labels.items()))\n"
                                 "        print('%s{%s} %r' % (s.name, labels, s.value))\n")});
    python.write(page);
    python.closeWriteChannel();
    if (!python.waitForFinished(Slow) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    QMap<QString, double> samples;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
        if (const qsizetype space = line.lastIndexOf(' '); space > 0)
            samples.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1).toDouble());
    return samples;
}

// Writes a request on the relay and returns the reply.
QByteArray relay(QTcpSocket& client, const QByteArray& request)
{
    client.write(request);
    return client.waitForReadyRead(Slow) ? client.readAll() : QByteArray();
}

bool relays(quint16 port)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    return client.waitForConnected(Slow) &&
           relay(client, QByteArray("\x00\x09\x01", 3)).startsWith(QByteArray("\x00\x09\x01", 3));
}

} // namespace

class TstStatusEndpoint : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countsAKnownSequence()
    {
        Run run;
        run.start();
        if (QTest::currentTestFailed())
            return;
        QTcpSocket a, b;
        a.connectToHost(QHostAddress::LocalHost, run.relayPort);
        b.connectToHost(QHostAddress::LocalHost, run.relayPort);
        QVERIFY(a.waitForConnected(Slow) && b.waitForConnected(Slow));
        const QByteArray x("\x00\x05\x02", 3), y("\x00\x06\x02", 3), z("\x00\x07\x02", 3),
            w("\x00\x08\x02", 3);

        // x forwarded (a miss), then answered twice from the cache.
        QVERIFY(relay(a, x).startsWith(x));
        QVERIFY(relay(a, x).startsWith(x));
        QVERIFY(relay(b, x).startsWith(x));
        // y waits at a slow exchange; z meanwhile is refused busy (a miss as well).
        run.exchange.write("delay 400");
        QTRY_VERIFY_WITH_TIMEOUT(run.exchange.has(QStringLiteral("delay 400 ms")), Slow);
        a.write(y);
        QVERIFY(a.waitForBytesWritten(Slow));
        QTest::qWait(100);
        QCOMPARE(relay(b, z), QByteArray("\xff\x07", 2));
        QVERIFY(a.waitForReadyRead(Slow));
        QVERIFY(a.readAll().startsWith(y));
        // w's reply is damaged on the line: dropped for its CRC, and the wait times out.
        run.exchange.write("delay 0");
        run.exchange.write("corrupt");
        QTRY_VERIFY_WITH_TIMEOUT(run.exchange.has(QStringLiteral("wrong CRC")), Slow);
        a.write(w);
        QTRY_VERIFY_WITH_TIMEOUT(run.exchange.lines.filter(QStringLiteral("read 8[2]")).size() == 1,
                                 Slow);
        QVERIFY(!a.waitForReadyRead(1500));
        // The TRAP poll: one record, mailed.
        QTRY_VERIFY_WITH_TIMEOUT(run.agent.has(QStringLiteral(">602 Mail: Porucha to 201")), Slow);

        const HttpReply page = get(run.statusPort, "/metrics");
        QCOMPARE(page.status, 200);
        const QMap<QString, double> m = parseMetrics(page.body);
        QVERIFY2(!m.isEmpty(), page.body.constData());
        const QList<std::pair<const char*, double>> expected = {
            {"sarvik_requests_forwarded_total{}", 3},
            {"sarvik_cache_hits_total{}", 2},
            {"sarvik_cache_misses_total{}", 4},
            {"sarvik_requests_refused_busy_total{}", 1},
            {"sarvik_requests_held_total{}", 0},
            {"sarvik_timeouts_total{}", 1},
            {"sarvik_unreachable_periods_total{}", 0},
            {"sarvik_frames_dropped_total{reason=crc}", 1},
            {"sarvik_frames_dropped_total{reason=length}", 0},
            {"sarvik_traps_received_total{}", 1},
            {"sarvik_traps_forwarded_total{}", 1},
            {"sarvik_traps_spooled_total{}", 0},
            {"sarvik_traps_spool_waiting{}", 0},
            {"sarvik_clients_connected{}", 2},
            {"sarvik_client_connections_total{}", 2},
            {"sarvik_client_connections_refused_total{}", 0},
            {"sarvik_client_errors_total{}", 0},
            {"sarvik_client_received_bytes_total{}", 18},
            {"sarvik_serial_port_open{}", 1},
            {"sarvik_mail_library_ready{}", 1},
            {"sarvik_mailbox_writes_total{}", 0},
            {"sarvik_link_state{state=idle}", 1},
            {"sarvik_link_state{state=waiting}", 0},
            // The two replies that came: x and y (w's never did).
            {"sarvik_relay_round_trip_seconds_count{}", 2},
            {"sarvik_relay_round_trip_seconds_bucket{le=+Inf}", 2},
        };
        for (const auto& [name, value] : expected)
            QVERIFY2(m.value(QLatin1String(name), -1) == value,
                     qPrintable(QStringLiteral("%1 = %2, expected %3")
                                    .arg(QLatin1String(name))
                                    .arg(m.value(QLatin1String(name), -1))
                                    .arg(value)));
        // y waited about 400 ms at the exchange: its bucket is above 0.25 s.
        QCOMPARE(m.value(QStringLiteral("sarvik_relay_round_trip_seconds_bucket{le=0.25}")), 1.0);
        QVERIFY(m.value(QStringLiteral("sarvik_relay_round_trip_seconds_sum{}")) >= 0.4);
        // The agent's own queries add to the frames: the numbers, the TRAP and its clearing.
        QVERIFY(m.value(QStringLiteral("sarvik_frames_sent_total{}")) >= 3 + 3);
        QVERIFY(m.value(QStringLiteral("sarvik_last_frame_age_seconds{}")) < 60);

        // The same facts as JSON, with the log and the status line.
        const HttpReply status = get(run.statusPort, "/status");
        QCOMPARE(status.status, 200);
        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(status.body, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(json["requests"]["forwarded"].toInt(), 3);
        QCOMPARE(json["requests"]["cacheHits"].toInt(), 2);
        QCOMPARE(json["requests"]["cacheMisses"].toInt(), 4);
        QCOMPARE(json["requests"]["refusedBusy"].toInt(), 1);
        QCOMPARE(json["link"]["timeouts"].toInt(), 1);
        QCOMPARE(json["link"]["state"].toString(), QStringLiteral("idle"));
        QCOMPARE(json["frames"]["droppedCrc"].toInt(), 1);
        QCOMPARE(json["traps"]["received"].toInt(), 1);
        QCOMPARE(json["clients"]["receivedBytes"].toInt(), 18);
        QCOMPARE(json["roundTrip"]["count"].toInt(), 2);
        const QJsonArray log = json["log"].toArray();
        QVERIFY(log.size() > 5 && log.size() <= 50);
        QVERIFY(log.first().toString().endsWith(QStringLiteral("---- Start Sarvik Agent ----")));
        QVERIFY(std::any_of(log.begin(), log.end(), [](const QJsonValue& l) {
            return l.toString().endsWith(QStringLiteral(">602 Mail: Porucha to 201"));
        }));
        QVERIFY(!json["statusLine"].toString().isEmpty());
        QCOMPARE(run.agent.terminate(), 0);
    }

    void refusedRequestsLeaveTheAgentRelaying_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status"); // 0: closed by the agent without an answer
        const QByteArray host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("other path") << "GET /nope" + host + "\r\n" << 404;
        QTest::newRow("path below") << "GET /metrics/x" + host + "\r\n" << 404;
        QTest::newRow("other method")
            << "POST /metrics" + host + "Content-Length: 2\r\n\r\nab" << 405;
        QTest::newRow("delete") << "DELETE /status" + host + "\r\n" << 405;
        QTest::newRow("oversized")
            << "GET /metrics" + host + "X-Filler: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n"
            << 0;
        // A request that never ends: closed when its time is up.
        QTest::newRow("slow") << "GET /metrics" + host << 0;
    }

    void refusedRequestsLeaveTheAgentRelaying()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        Run run;
        run.start();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(http(run.statusPort, request).status, status);
        QVERIFY(relays(run.relayPort));
        QCOMPARE(get(run.statusPort, "/metrics").status, 200);
        QVERIFY(run.agent.process.state() == QProcess::Running);
        QCOMPARE(run.agent.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TstStatusEndpoint)
#include "tst_statusendpoint.moc"

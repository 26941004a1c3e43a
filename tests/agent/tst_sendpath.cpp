#include "common/fakeport.h"
#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "data/packetdecoder.h"
#include "link/packetsender.h"

#include <QSignalSpy>
#include <memory>
#include <stdexcept>

#include <QTest>

namespace {
struct SendRig
{
    EventLog log;
    FakePort port;
    LinkControl link;
    PacketSender sender{log, port, link};
    QStringList lines;
    SendRig()
    {
        QObject::connect(&log, &EventLog::lineWritten,
                         [this](const QString& l) { lines << l.mid(10); });
    }
};
const QByteArray Query("\x00\x16\x00", 3);
} // namespace

class TstSendPath : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statusAndLogLine_data()
    {
        QTest::addColumn<bool>("locOut");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("status only") << false << QStringList{};
        QTest::newRow("logged with Com_LocOut") << true << QStringList{">COM Dotaz na stav linek"};
    }
    void statusAndLogLine()
    {
        QFETCH(bool, locOut);
        QFETCH(QStringList, lines);
        SendRig r;
        r.log.switches().Com_LocOut = locOut;
        r.sender.SendPacket(">COM", "Dotaz na stav linek", Query);
        QCOMPARE(r.log.status(), QStringLiteral(">COM     Dotaz na stav linek"));
        QCOMPARE(r.lines, lines);
    }

    // Headless, nobody shows the status line and its text is kept as its parts; asked for
    // later it reads as the text a window got at once, even when the packet it came from
    // has changed in the meantime.
    void statusMadeLaterEqualsStatusMadeAtOnce()
    {
        SendRig shown;
        QSignalSpy status(&shown.log, &EventLog::statusChanged);
        SendRig hidden;
        QByteArray request("\x01\x11\x00\x04\x06", 5);
        for (SendRig* r : {&shown, &hidden})
            r->sender.SendPacket(
                ">COM", PacketDecoder::packetText(PacketDirection::Request, request, 1), request);
        request.fill('\xff');
        const QString expected = u">COM     Zápis Zprávy[0]"_qs;
        QCOMPARE(status.last().first().toString(), expected);
        QCOMPARE(shown.log.status(), expected);
        QCOMPARE(hidden.log.status(), expected);

        hidden.log.showPlainStatus(u"OnClientRead "_qs, u"10.0.0.7"_qs);
        QCOMPARE(hidden.log.status(), u"OnClientRead 10.0.0.7"_qs);
    }

    // The time of day of a log line, two digits each, whatever the hour.
    void logLineTime_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("line");
        QTest::newRow("midnight") << QTime(0, 0, 0) << u"00:00:00  <COM x"_qs;
        QTest::newRow("single digits") << QTime(9, 5, 7) << u"09:05:07  <COM x"_qs;
        QTest::newRow("last second") << QTime(23, 59, 59) << u"23:59:59  <COM x"_qs;
    }
    void logLineTime()
    {
        QFETCH(QTime, time);
        QFETCH(QString, line);
        EventLog log;
        log.setClock([time] { return time; });
        QSignalSpy lines(&log, &EventLog::lineWritten);
        log.WriteLog(u"<COM"_qs, u"x"_qs);
        QCOMPARE(lines.last().first().toString(), line);
        QCOMPARE(line.left(8), time.toString(u"HH:mm:ss"_qs));
    }

    // The log looks up who listens only when a receiver comes or goes: a receiver that
    // comes after lines were written gets the next line and status, one that goes (also by
    // being destroyed) gets nothing more, and the one left keeps getting them.
    void receiversThatComeAndGo()
    {
        EventLog log;
        log.WriteLog(u"-OK-"_qs, u"first"_qs); // nobody listens yet
        QStringList lines, statuses;
        auto late = std::make_unique<QObject>();
        connect(&log, &EventLog::lineWritten, late.get(), [&](const QString& l) { lines << l; });
        connect(&log, &EventLog::statusChanged, late.get(),
                [&](const QString& s) { statuses << s; });
        log.WriteLog(u"-OK-"_qs, u"second"_qs);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(u"-OK- second"_qs));
        QCOMPARE(statuses, QStringList{u"-OK-     second"_qs});

        QStringList kept;
        const auto keeper =
            connect(&log, &EventLog::lineWritten, [&](const QString& l) { kept << l.mid(10); });
        late.reset(); // its connections end with it
        log.WriteLog(u"-OK-"_qs, u"third"_qs);
        log.showPlainStatus(u"OnListen"_qs);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(kept, QStringList{u"-OK- third"_qs});
        disconnect(keeper);
        log.WriteLog(u"-OK-"_qs, u"fourth"_qs);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(log.status(), u"-OK-     fourth"_qs);
    }

    void onlyWrittenPacketsAdvanceTheCounter()
    {
        SendRig r;
        r.port.open = false;
        r.sender.SendPacket(">COM", "x", Query);
        QVERIFY(r.port.frames.isEmpty());
        QCOMPARE(r.sender.PacketCounter(), uint8_t(1));
        r.port.open = true;
        r.sender.SendPacket(">COM", "Nulování obsahu schránek", {}); // empty: nothing written
        QCOMPARE(r.log.status(), QStringLiteral(">COM     Nulování obsahu schránek"));
        QVERIFY(r.port.frames.isEmpty());
        QCOMPARE(r.sender.PacketCounter(), uint8_t(1));

        for (int i = 0; i < 256; ++i)
            r.sender.SendPacket(">COM", "x", Query);
        QCOMPARE(r.port.frames[0].seq, uint8_t(1));
        QCOMPARE(r.port.frames[254].seq, uint8_t(255));
        QCOMPARE(r.port.frames[255].seq, uint8_t(0)); // 255 is followed by 0
        QCOMPARE(r.port.frames[255].payload, Query);
    }

    // A request goes out in one call: its record under the number the frame carries, the
    // frame, the wait for the reply.
    void requestRecordedWrittenAndAwaited()
    {
        SendRig r;
        r.log.switches().Com_LocOut = true;
        r.sender.sendRequest(pkLineStatus, Query, "Dotaz na stav linek");
        QCOMPARE(r.port.frames.size(), 1);
        QCOMPARE(r.port.frames[0].seq, uint8_t(1));
        QCOMPARE(r.port.frames[0].payload, Query);
        QCOMPARE(r.lines, QStringList{">COM Dotaz na stav linek"});
        QCOMPARE(r.link.state(), LinkState::Waiting);
        const auto record = r.sender.TakePendingRequest(1);
        QVERIFY(record);
        QCOMPARE(int(record->Kind), int(pkLineStatus));
        QCOMPARE(record->ClientHandle, 0);
        QVERIFY(!r.sender.TakePendingRequest(1)); // taken once
        QVERIFY(!r.sender.TakePendingRequest(2));
    }

    // A write that fails leaves the link free: no wait for a reply that cannot come, and
    // the number is used again by the next request, whose record replaces the first.
    void failedWriteStartsNoWait()
    {
        struct FailingPort : FakePort
        {
            void WritePacket(uint8_t, QByteArrayView) override
            {
                throw std::runtime_error("Write error");
            }
        } port;
        EventLog log;
        LinkControl link;
        PacketSender sender(log, port, link);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, sender.sendRequest(pkTrapQuery, Query, "x"));
        QCOMPARE(link.state(), LinkState::Idle);
        QCOMPARE(sender.PacketCounter(), uint8_t(1));
    }

    void pendingRecordsByCounter()
    {
        SendRig r;
        r.port.open = false;
        // Two requests with no packet written between them share a key: the newer wins.
        r.sender.sendRequest(pkTrapQuery, QByteArray("\x00\x01\x00", 3), "x");
        r.sender.sendRequest(pkLineStatus, Query, "x");
        QCOMPARE(r.sender.table().count(), 1);
        auto record = r.sender.TakePendingRequest(1);
        QVERIFY(record);
        QCOMPARE(int(record->Kind), int(pkLineStatus));
        QCOMPARE(int(record->Op), 0);

        // A long client request is sent whole; its record keeps what fits, with the client.
        r.port.open = true;
        const QByteArray longRequest(600, '\x01');
        r.sender.sendRequest(pkClient, longRequest, "x", {77, 5});
        QCOMPARE(r.port.frames.last().payload, longRequest);
        record = r.sender.TakePendingRequest(1);
        QVERIFY(record);
        QCOMPARE(record->Data.size(), 256);
        QCOMPARE(record->DataLength, 600);
        QCOMPARE(record->ClientHandle, 77);
        QCOMPARE(record->ClientSerial, uint64_t(5));
    }
};

QTEST_GUILESS_MAIN(TstSendPath)
#include "tst_sendpath.moc"

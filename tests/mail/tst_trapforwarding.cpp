/*
 * Tests TrapForwarder, which takes the reply to a TRAP record read, logs it, mails its text
 * through TMail602, and sends a frame that clears the record through PacketSender to a FakePort.
 * Each row gives the reply bytes, the log switches and whether the library double accepted
 * initialization. It then compares the log lines, the status line, the library calls and the
 * frames written. The rows pin down how the text is split into recipient, subject and body at line
 * feeds and how each is bounded, which address types are known, and when nothing is mailed or
 * cleared.
 */
#include "agentvxdouble.h"
#include "mailtesttools.h"

#include "core/linkcontrol.h"
#include "link/packetsender.h"
#include "mail/tmail602.h"
#include "mail/trapforwarder.h"

#include <QTest>

namespace {

// A successful reply: result 0, object 1, the record's index, its address type, then the text.
QByteArray reply(char index, char type, const QByteArray& text)
{
    return QByteArray("\x00\x01", 2) + index + type + text;
}

// The clearing of a TRAP record: write (1), object 1, the index, 251 zero bytes.
QByteArray clearing(char index)
{
    return QByteArray("\x01\x01", 2) + index + QByteArray(251, '\0');
}

// The call the double records for a mail: recipient, the address type as its byte value (76 for
// 'L'), subject and body, joined by '|'.
QByteArray mailCall(const QByteArray& to, char type, const QByteArray& subject,
                    const QByteArray& body)
{
    return "PosliStavovouZpravu(" + to + "|" + QByteArray::number(uint8_t(type)) + "|" + subject +
           "|" + body + "|49)";
}

} // namespace

class TestTrapForwarding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onTrapReply_data();
    void onTrapReply();
};

void TestTrapForwarding::onTrapReply_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("comIn");
    QTest::addColumn<bool>("pureIn");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QList<QByteArray>>("calls");
    QTest::addColumn<QList<QByteArray>>("frames");

    // Recipient, subject and body, each but the last ended by a line feed.
    const QByteArray jan = "jan\nPorucha\nLinka 21 mimo provoz";
    // With Com_In on, the received TRAP is logged with the name of its address type before the
    // mail line, and the record at index 2 is cleared.
    QTest::newRow("local mail, Com_In on")
        << reply(2, 'L', jan) << true << false << true
        << QStringList{"<COM TRAP: M602-Lokální to jan", ">602 Mail: Porucha to jan"}
        << ">COM     Potvrzení TRAP"
        << QList<QByteArray>{mailCall("jan", 'L', "Porucha", "Linka 21 mimo provoz")}
        << QList<QByteArray>{clearing(2)};
    // With Com_In off only the mail line remains; Com_PureIn adds nothing for a full record.
    QTest::newRow("local mail, Com_In off")
        << reply(2, 'L', jan) << false << true << true << QStringList{">602 Mail: Porucha to jan"}
        << ">COM     Potvrzení TRAP"
        << QList<QByteArray>{mailCall("jan", 'L', "Porucha", "Linka 21 mimo provoz")}
        << QList<QByteArray>{clearing(2)};
    // An init result of 2 leaves the library not ready: the mail line is still logged and the
    // record cleared, but no call is made.
    QTest::newRow("library not ready: logged and cleared, not mailed")
        << reply(3, 'I', jan) << true << false << false
        << QStringList{"<COM TRAP: Internet to jan", ">602 Mail: Porucha to jan"}
        << ">COM     Potvrzení TRAP" << QList<QByteArray>{} << QList<QByteArray>{clearing(3)};
    // The subject reaches the library as raw bytes and is shown decoded in the log.
    QTest::newRow("Windows-1250 subject")
        << reply(0, 'V', "jan\nV\xFDpadek\nx") << true << false << true
        << QStringList{"<COM TRAP: M602-Vnější to jan", ">602 Mail: Výpadek to jan"}
        << ">COM     Potvrzení TRAP" << QList<QByteArray>{mailCall("jan", 'V', "V\xFDpadek", "x")}
        << QList<QByteArray>{clearing(0)};

    // An address type of 0 marks an empty record: nothing is mailed or cleared, and the log line
    // appears only with Com_PureIn.
    QTest::newRow("empty record, Com_PureIn on")
        << QByteArray("\x00\x01\x03\x00", 4) << true << true << true
        << QStringList{"<COM Žádný TRAP"} << "<COM     Žádný TRAP" << QList<QByteArray>{}
        << QList<QByteArray>{};
    QTest::newRow("empty record, Com_PureIn off")
        << QByteArray("\x00\x01\x03\x00", 4) << true << false << true << QStringList{}
        << "<COM     Žádný TRAP" << QList<QByteArray>{} << QList<QByteArray>{};
    // Three bytes end before the address type and count as an empty record.
    QTest::newRow("too short for an address type: empty")
        << QByteArray("\x00\x01\x02", 3) << true << false << true << QStringList{}
        << "<COM     Žádný TRAP" << QList<QByteArray>{} << QList<QByteArray>{};
    QTest::newRow("no bytes at all: empty")
        << QByteArray() << true << false << true << QStringList{} << "<COM     Žádný TRAP"
        << QList<QByteArray>{} << QList<QByteArray>{};

    // A non-zero result code is logged and shown even with both switches off, and the record is
    // neither mailed nor cleared.
    QTest::newRow("error 7, switches off")
        << QByteArray("\x07\x01\x00", 3) << false << false << true
        << QStringList{"<COM Chyba čtení TRAP :7"} << "<COM     Chyba čtení TRAP :7"
        << QList<QByteArray>{} << QList<QByteArray>{};
    // An unknown type is only cleared, with no log line even with both switches on, and the status
    // ends in '?'.
    QTest::newRow("unknown address type 0x58: only cleared")
        << reply(1, 'X', jan) << true << true << true << QStringList{}
        << ">COM     Potvrzení TRAP ?" << QList<QByteArray>{} << QList<QByteArray>{clearing(1)};

    // A recipient too long for its field empties every field, yet the blank mail still goes out
    // and the record is cleared.
    QTest::newRow("45-byte recipient: every field empty")
        << reply(1, 'Q', QByteArray(45, 'r') + "\nPorucha\ntext") << true << false << true
        << QStringList{"<COM TRAP: SMS to ", ">602 Mail:  to "} << ">COM     Potvrzení TRAP"
        << QList<QByteArray>{mailCall("", 'Q', "", "")} << QList<QByteArray>{clearing(1)};
    // Without a line feed after the recipient, all three fields are empty.
    QTest::newRow("no line feed: every field empty")
        << reply(1, 'Z', "jan") << true << false << true
        << QStringList{"<COM TRAP: ZModem to ", ">602 Mail:  to "} << ">COM     Potvrzení TRAP"
        << QList<QByteArray>{mailCall("", 'Z', "", "")} << QList<QByteArray>{clearing(1)};
    // 39 bytes is the most a recipient or subject holds.
    QTest::newRow("39-byte recipient and subject: the longest")
        << reply(2, 'F', QByteArray(39, 'r') + "\n" + QByteArray(39, 's') + "\nb") << false << false
        << true << QStringList{">602 Mail: " + QString(39, u's') + " to " + QString(39, u'r')}
        << ">COM     Potvrzení TRAP"
        << QList<QByteArray>{mailCall(QByteArray(39, 'r'), 'F', QByteArray(39, 's'), "b")}
        << QList<QByteArray>{clearing(2)};
    // A 40-byte subject is emptied along with the body after it, while the recipient before it is
    // kept.
    QTest::newRow("40-byte subject: recipient only")
        << reply(2, 'F', "jan\n" + QByteArray(40, 's') + "\nb") << false << false << true
        << QStringList{">602 Mail:  to jan"} << ">COM     Potvrzení TRAP"
        << QList<QByteArray>{mailCall("jan", 'F', "", "")} << QList<QByteArray>{clearing(2)};
    // The body is cut to its first 100 bytes.
    QTest::newRow("150-byte body: the first 100 bytes")
        << reply(0, 'L', "jan\nS\n" + QByteArray(100, 'b') + QByteArray(50, 'c')) << false << false
        << true << QStringList{">602 Mail: S to jan"} << ">COM     Potvrzení TRAP"
        << QList<QByteArray>{mailCall("jan", 'L', "S", QByteArray(100, 'b'))}
        << QList<QByteArray>{clearing(0)};
    // Each field ends at its first zero byte, even though the line feed comes later.
    QTest::newRow("zero byte ends each field")
        << reply(0, 'L', QByteArray("ja\0n\nPor\0ucha\nte\0xt", 19)) << false << false << true
        << QStringList{">602 Mail: Por to ja"} << ">COM     Potvrzení TRAP"
        << QList<QByteArray>{mailCall("ja", 'L', "Por", "te")} << QList<QByteArray>{clearing(0)};
}

void TestTrapForwarding::onTrapReply()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, comIn);
    QFETCH(bool, pureIn);
    QFETCH(bool, ready);
    QFETCH(QStringList, lines);
    QFETCH(QString, status);
    QFETCH(QList<QByteArray>, calls);
    QFETCH(QList<QByteArray>, frames);

    AgentvxDouble lib;
    QVERIFY(lib.isValid());
    // An init result of 0 makes the library ready and 2 leaves it not ready.
    lib.setInitResult(ready ? 0 : 2);
    EventLog log;
    log.switches() = LogSwitches{};
    log.switches().Com_In = comIn;
    log.switches().Com_PureIn = pureIn;
    log.switches().Com_LocOut = false;
    LogRecorder recorder(log);
    TMail602 mail(log, lib.path());
    mail.Initialize(MailSettings{});
    QCOMPARE(mail.LibraryReady(), ready);
    FakePort port;
    LinkControl link;
    PacketSender sender(log, port, link);
    TrapForwarder forwarder(log, mail, sender);
    // reset() drops the initialization calls, so only the forwarder's calls are compared.
    lib.reset();

    // The forwarder reads only the reply's own bytes: a copy with no spare capacity
    // lets a sanitizer see any read beyond them.
    const QByteArray exact(payload.constData(), payload.size());
    forwarder.OnTrapReply(exact);

    QCOMPARE(recorder.lines(), lines);
    QCOMPARE(log.status(), status);
    QCOMPARE(lib.calls(), calls);
    QCOMPARE(port.written, frames);
}

QTEST_GUILESS_MAIN(TestTrapForwarding)
#include "tst_trapforwarding.moc"

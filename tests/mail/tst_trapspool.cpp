#include "agentvxdouble.h"
#include "mailtesttools.h"

#include "core/linkcontrol.h"
#include "link/packetsender.h"
#include "mail/tmail602.h"
#include "mail/trapforwarder.h"
#include "mail/trapspool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(TrapMail)

namespace {

QByteArray trapReply(char index, char type, const QByteArray& text)
{
    return QByteArray("\x00\x01", 2) + index + type + text;
}

QByteArray mailCall(const QByteArray& to, char type, const QByteArray& subject,
                    const QByteArray& body)
{
    return "PosliStavovouZpravu(" + to + "|" + QByteArray::number(uint8_t(type)) + "|" + subject +
           "|" + body + "|49)";
}

// Records, for every frame written to the exchange, how many spool files existed then.
class SpoolWatchingPort : public FakePort
{
public:
    QString folder;
    QList<int> filesAtWrite;

    void WritePacket(uint8_t seq, QByteArrayView payload) override
    {
        filesAtWrite.append(spoolFiles(folder).size());
        FakePort::WritePacket(seq, payload);
    }

    static QStringList spoolFiles(const QString& folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.trap")}, QDir::Files, QDir::Name);
    }
};

// The TRAP path of the engine over the library double, with a spool in a folder that
// outlives it: restart() builds a new wrapper and spool on the same folder.
struct Rig
{
    AgentvxDouble lib;
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("spool"));
    EventLog log;
    LogRecorder recorder{log};
    SpoolWatchingPort port;
    LinkControl link;
    PacketSender sender{log, port, link};
    std::unique_ptr<TMail602> mail;
    std::unique_ptr<TrapSpool> spool;
    std::unique_ptr<TrapForwarder> forwarder;

    explicit Rig(bool ready = true)
    {
        log.switches() = LogSwitches{};
        port.folder = folder;
        restart(ready);
    }

    void restart(bool ready)
    {
        forwarder.reset();
        spool.reset();
        mail.reset();
        lib.setInitResult(ready ? 0 : 2);
        mail = std::make_unique<TMail602>(log, lib.path());
        mail->Initialize(MailSettings{});
        spool = std::make_unique<TrapSpool>(folder);
        forwarder = std::make_unique<TrapForwarder>(log, *mail, sender, spool.get());
        lib.reset();
    }

    void trap(char index, const QByteArray& to, const QByteArray& subject)
    {
        forwarder->OnTrapReply(trapReply(index, 'L', to + "\n" + subject + "\nbody " + subject));
    }
};

} // namespace

class TestTrapSpool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileFormRoundTrips_data()
    {
        QTest::addColumn<TrapMail>("mail");
        QTest::newRow("ordinary") << TrapMail{"jan", 'L', "Porucha", "Linka 21 mimo provoz"};
        QTest::newRow("empty fields") << TrapMail{"", 'Z', "", ""};
        QTest::newRow("line feeds and blanks in the body")
            << TrapMail{"jan", 'Q', "S", "\n first\n\nlast \n"};
        QTest::newRow("Windows-1250 bytes")
            << TrapMail{"\x9a\xe8", 'V', "V\xFDpadek", QByteArray(100, '\xEE')};
    }
    void fileFormRoundTrips()
    {
        QFETCH(TrapMail, mail);
        QCOMPARE(TrapMail::decoded(mail.encoded()), std::optional<TrapMail>(mail));
    }

    void foreignFilesAreNotRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("another format") << QByteArray("From: jan\n\nbody");
        QTest::newRow("no address type") << QByteArray("sarvik-trap 1\n");
        QTest::newRow("cut after the recipient") << QByteArray("sarvik-trap 1\nL\njan\nPoruch");
    }
    void foreignFilesAreNotRead()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!TrapMail::decoded(bytes).has_value());

        // In the folder, such a file is reported and left alone; the others are read.
        QTemporaryDir dir;
        const TrapMail good{"jan", 'L', "S", "B"};
        for (const auto& [name, content] :
             {std::pair{"000000000001.trap", bytes}, std::pair{"000000000002.trap", good.encoded()},
              std::pair{"000000000003.trap.Xy12Zq", good.encoded()}}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        TrapSpool spool(dir.path());
        QCOMPARE(spool.pending(), QList<TrapMail>{good});
        QCOMPARE(spool.unreadableFiles(),
                 QStringList{dir.filePath(QStringLiteral("000000000001.trap"))});
        QVERIFY(spool.keep(good));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("000000000003.trap"))));
    }

    // The library refuses: the TRAP is on disk before its record is cleared, the record is
    // cleared all the same, and the mail goes out at the first poll that finds the library
    // taking mail again, also after a restart in between.
    void refusedTrapIsKeptAndSentLater()
    {
        Rig rig;
        rig.lib.setSendResult(7);
        rig.trap(2, "jan", "Porucha");
        QCOMPARE(rig.lib.calls(),
                 QList<QByteArray>{mailCall("jan", 'L', "Porucha", "body Porucha")});
        QCOMPARE(rig.port.written.size(), 1);
        QCOMPARE(rig.port.written[0].left(3), QByteArray("\x01\x01\x02", 3));
        QCOMPARE(rig.port.filesAtWrite, QList<int>{1});
        QVERIFY(rig.recorder.lines().contains(
            QStringLiteral(">602 TRAP uložen k pozdějšímu odeslání do složky ") + rig.folder));

        // Still refused at the next poll: kept.
        rig.lib.reset();
        rig.lib.setSendResult(7);
        rig.forwarder->retrySpooled();
        QCOMPARE(rig.lib.calls().size(), 1);
        QCOMPARE(SpoolWatchingPort::spoolFiles(rig.folder).size(), 1);

        rig.restart(true);
        QCOMPARE(rig.spool->size(), 1);
        rig.forwarder->retrySpooled();
        QCOMPARE(rig.lib.calls(),
                 QList<QByteArray>{mailCall("jan", 'L', "Porucha", "body Porucha")});
        QVERIFY(SpoolWatchingPort::spoolFiles(rig.folder).isEmpty());
        QVERIFY(
            rig.recorder.lines().contains(QStringLiteral(">602 Mail ze složky: Porucha to jan")));

        // Nothing left: the next poll calls nothing.
        rig.lib.reset();
        rig.forwarder->retrySpooled();
        QVERIFY(rig.lib.calls().isEmpty());
    }

    // While the library is not ready nothing is offered to it; the TRAPs wait for a start
    // with a library that is, and go out oldest first, stopping at the first it refuses.
    void notReadyLibraryKeepsTrapsForTheNextStart()
    {
        Rig rig(false);
        rig.trap(0, "a", "first");
        rig.trap(1, "b", "second");
        rig.trap(2, "c", "third");
        QCOMPARE(rig.port.filesAtWrite, (QList<int>{1, 2, 3}));
        rig.forwarder->retrySpooled();
        QVERIFY(rig.lib.calls().isEmpty());

        rig.restart(true);
        rig.lib.setSendResult(3);
        rig.forwarder->retrySpooled();
        QCOMPARE(rig.lib.calls(), QList<QByteArray>{mailCall("a", 'L', "first", "body first")});
        QCOMPARE(rig.spool->size(), 3);

        rig.lib.reset();
        rig.forwarder->retrySpooled();
        QCOMPARE(rig.lib.calls(), (QList<QByteArray>{mailCall("a", 'L', "first", "body first"),
                                                     mailCall("b", 'L', "second", "body second"),
                                                     mailCall("c", 'L', "third", "body third")}));
        QVERIFY(rig.spool->isEmpty());
        QVERIFY(SpoolWatchingPort::spoolFiles(rig.folder).isEmpty());
    }

    // The folder cannot be written (here a file stands in its place, as a full disk would
    // refuse the write): the TRAP is kept in memory and the failure logged, the record is
    // still cleared, and the mail is written to the folder once it can be, or sent.
    void unwritableFolderKeepsTrapInMemory()
    {
        Rig rig;
        {
            QFile blocker(rig.folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        rig.lib.setSendResult(7);
        rig.trap(3, "jan", "Porucha");
        QCOMPARE(rig.port.written.size(), 1);
        QCOMPARE(rig.port.written[0].left(3), QByteArray("\x01\x01\x03", 3));
        QCOMPARE(rig.recorder.lines().filter(QStringLiteral("!Err ")),
                 QStringList{QStringLiteral("!Err Chyba zápisu TRAP do složky ") + rig.folder +
                             QStringLiteral(", TRAP ponechán v paměti")});
        QCOMPARE(rig.spool->size(), 1);
        QCOMPARE(rig.spool->unwrittenCount(), 1);

        // The folder can be written again: a poll whose offer is refused writes the file.
        QVERIFY(QFile::remove(rig.folder));
        rig.forwarder->retrySpooled();
        QCOMPARE(rig.spool->unwrittenCount(), 0);
        QCOMPARE(SpoolWatchingPort::spoolFiles(rig.folder).size(), 1);

        rig.restart(true);
        rig.forwarder->retrySpooled();
        QCOMPARE(rig.lib.calls(),
                 QList<QByteArray>{mailCall("jan", 'L', "Porucha", "body Porucha")});
    }

    void mailFromMemoryIsSentWithoutTheFolder()
    {
        Rig rig;
        {
            QFile blocker(rig.folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        rig.lib.setSendResult(7);
        rig.trap(1, "jan", "Porucha");
        rig.lib.reset();
        rig.forwarder->retrySpooled();
        QCOMPARE(rig.lib.calls(),
                 QList<QByteArray>{mailCall("jan", 'L', "Porucha", "body Porucha")});
        QVERIFY(rig.spool->isEmpty());
    }

    void acceptedTrapIsNotKept()
    {
        Rig rig;
        rig.trap(0, "jan", "Porucha");
        QCOMPARE(rig.port.filesAtWrite, QList<int>{0});
        QVERIFY(rig.spool->isEmpty());
    }

    // Without a folder nothing is kept: the record is cleared and the mail is gone, as
    // before the spool existed.
    void spoolSwitchedOff()
    {
        AgentvxDouble lib;
        lib.setSendResult(7);
        EventLog log;
        LogRecorder recorder(log);
        TMail602 mail(log, lib.path());
        mail.Initialize(MailSettings{});
        FakePort port;
        LinkControl link;
        PacketSender sender(log, port, link);
        TrapSpool spool{QString()};
        TrapForwarder forwarder(log, mail, sender, &spool);
        forwarder.OnTrapReply(trapReply(1, 'L', "jan\nS\nB"));
        QCOMPARE(port.written.size(), 1);
        QVERIFY(spool.isEmpty());
        QVERIFY(!spool.keep(TrapMail{"jan", 'L', "S", "B"}));
        QVERIFY(recorder.lines().filter(QStringLiteral("TRAP uložen")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTrapSpool)
#include "tst_trapspool.moc"

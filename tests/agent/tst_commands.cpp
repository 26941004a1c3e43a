#include "agent/agent.h"
#include "common/agentonini.h"
#include "common/permissionbits.h"
#include "common/pty.h"
#include "common/testfiles.h"
#include "core/errorreporter.h"
#include "link/framecodec.h"
#include "link/packetsender.h"
#include "mail/agentvxdouble.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include <unistd.h>

using sarvik::test::Pty;

// The engine's command set, as the window, the dialogs and the service's reload call it.
namespace {
constexpr int Slow = 15000;
const QByteArray NumbersQuery("\x00\x0e\x00", 3);
const QByteArray NumbersReply("\x00\x0e\x00\x02\x0a\x00", 6);

struct Engine : sarvik::test::AgentOnIni
{
    Pty pty;
    QByteArray wire;

    // iniText: the file's bytes, with %PORT% standing for the pty's port text; a null
    // text puts the configuration under a regular file, where it can be neither read
    // nor written.
    explicit Engine(const QByteArray& iniText, const QString& mailLibrary = {})
    {
        if (iniText.isNull()) {
            QFile blocker(dir.filePath(QStringLiteral("file")));
            blocker.open(QIODevice::WriteOnly);
            iniPath = blocker.fileName() + QStringLiteral("/Agent.ini");
        } else {
            rewriteIni(iniText);
        }
        createAgent(mailLibrary);
    }
    ~Engine() { agent.reset(); }

    QString portText() const { return pty.slavePath() + QStringLiteral(":9600,N,8,1"); }
    // Replaces the file's bytes, %PORT% standing for the pty's port text.
    void rewriteIni(const QByteArray& iniText) const
    {
        writeIni(QByteArray(iniText).replace("%PORT%", portText().toLocal8Bit()));
    }
    const QByteArray& drain()
    {
        wire += pty.readMaster(-1, 0);
        return wire;
    }
    // Answers the first numbers query, so that the polling timers run.
    bool loadNumbers()
    {
        if (!QTest::qWaitFor([this] { return drain().contains(encodeFrame(1, NumbersQuery)); },
                             Slow))
            return false;
        pty.writeMaster(encodeFrame(1, NumbersReply));
        return QTest::qWaitFor(
            [this] { return lines.contains("<COM Načtena čísla vnitřních linek"); }, Slow);
    }
};

const QByteArray PortIni = "[Set]\r\nPort=%PORT%\r\n[Timer]\r\nInterval=20\r\nTrapInterval=100\r\n"
                           "ANInterval=100\r\nMSGInterval=100\r\n";
} // namespace

class TstCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The same port again: closed and reopened, the numbers asked for anew, the
    // error count and an outage pause cleared; mailbox and TRAP polling wait for the
    // numbers, the line status polling goes on.
    void samePortReopensAndReloadsNumbers()
    {
        // Two time-outs of a tick each make an outage; its pause lasts 600 ticks.
        Engine e(PortIni + "MaxTick=1\r\nMaxError=2\r\n");
        QVERIFY(e.pty.isValid());
        e.agent->start();
        QVERIFY(e.loadNumbers());
        QVERIFY(e.agent->schedule().trapPoll().isActive());
        // The exchange answers nothing more.
        QTRY_COMPARE_WITH_TIMEOUT(e.agent->link().state(), LinkState::Unreachable, Slow);
        QCOMPARE(e.agent->link().errorCount(), 2);
        e.agent->log().showPlainStatus(QStringLiteral("something"));
        const QByteArray before = fileBytes(e.iniPath);

        QVERIFY(e.agent->applyPortText(e.portText()));

        QVERIFY(e.agent->port().isOpen());
        QCOMPARE(e.agent->log().status(), QString());
        QCOMPARE(e.agent->link().state(), LinkState::Idle);
        QCOMPARE(e.agent->link().errorCount(), 0);
        QVERIFY(!e.agent->schedule().mailboxPoll().isActive());
        QVERIFY(!e.agent->schedule().trapPoll().isActive());
        QVERIFY(e.agent->schedule().mainTick().isActive());
        QVERIFY(e.agent->schedule().lineStatusPoll().isActive());
        QCOMPARE(fileBytes(e.iniPath), before); // the same text: the file is untouched
        QVERIFY(e.errors.isEmpty());

        // The query that timed out is still the current action and goes first; the numbers
        // follow among the queued polls. Every other request is answered as it comes.
        e.wire.clear();
        FrameReceiver receiver;
        std::optional<uint8_t> numbersSeq;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const Frame& f : receiver.feed(e.pty.readMaster(-1, 0))) {
                    if (f.payload == NumbersQuery)
                        numbersSeq = f.seq;
                    else
                        e.pty.writeMaster(encodeFrame(f.seq, QByteArray("\x00\x16\x00", 3)));
                }
                return numbersSeq.has_value();
            },
            Slow));
        e.pty.writeMaster(encodeFrame(*numbersSeq, NumbersReply));
        QTRY_VERIFY_WITH_TIMEOUT(e.agent->schedule().trapPoll().isActive(), Slow);
    }

    // A device that is not there: "Nevhodný COM", the port closed, the polling stopped,
    // the link as it was; the text is kept in memory and in the file all the same.
    void missingDeviceShowsNevhodnyCom()
    {
        // Time-outs of a tick each, never an outage.
        const QByteArray ini = PortIni + "MaxTick=1\r\nMaxError=1000\r\n";
        Engine e(ini);
        e.agent->start();
        QVERIFY(e.loadNumbers());
        // The exchange answers nothing more: requests time out and go out again.
        QTRY_VERIFY_WITH_TIMEOUT(e.agent->link().errorCount() >= 2, Slow);
        const LinkState state = e.agent->link().state();
        const int errors = e.agent->link().errorCount();
        const QString missing = e.dir.filePath(QStringLiteral("ttyNone")) + ":19200,E,7,2";

        QVERIFY(!e.agent->applyPortText(missing));

        QCOMPARE(e.agent->log().status(), QStringLiteral("Nevhodný COM"));
        QVERIFY(!e.agent->port().isOpen());
        QVERIFY(!e.agent->schedule().mailboxPoll().isActive());
        QVERIFY(!e.agent->schedule().trapPoll().isActive());
        QCOMPARE(e.agent->link().state(), state);
        QCOMPARE(e.agent->link().errorCount(), errors);
        QCOMPARE(e.agent->portText(), missing);
        QCOMPARE(fileBytes(e.iniPath), QByteArray(ini).replace("%PORT%", missing.toLocal8Bit()));
        QVERIFY(e.errors.isEmpty());
    }

    // Every apply with a file that cannot be written: one error each, with the writer's
    // text, and the values in force all the same.
    void appliesWithAnUnwritableFile()
    {
        Engine e(QByteArray{});
        e.agent->start();
        const QString expected = QStringLiteral("Unable to write to ") + e.iniPath;

        LogSwitches log;
        log.Com_LocOut = true;
        log.Com_In = false;
        e.agent->applyLogSwitches(log);
        QCOMPARE(e.agent->logSwitches(), log);

        MailSettings mail;
        mail.Uzivatel = "operator";
        mail.Heslo = "tajne";
        e.agent->applyMailSettings(mail);
        QCOMPARE(e.agent->mailSettings(), mail);

        TrapSettings traps;
        traps.Subject = "Ustredna";
        traps.TypAdresyPrijemce = 'I';
        e.agent->applyTrapSettings(traps);
        QCOMPARE(e.agent->trapSettings(), traps);

        // The port is reopened even though its text could not be saved.
        QVERIFY(e.agent->applyPortText(e.portText()));
        QVERIFY(e.agent->port().isOpen());

        QCOMPARE(e.errors, QStringList(4, expected));
        QVERIFY(!QFile::exists(e.iniPath));
    }

    // The six switches in their order, as "1"/"0"; Extent stays, in the file and in force;
    // the very next line obeys the new switches.
    void logSwitchesWrittenInOrderAndInForce()
    {
        Engine e("[Log]\r\nExtent=1\r\n");
        e.agent->start();
        LogSwitches log;
        log.Com_LocOut = true;
        log.Extent = false;
        e.agent->applyLogSwitches(log);

        QVERIFY(e.agent->logSwitches().Extent);
        QCOMPARE(fileBytes(e.iniPath),
                 QByteArray("[Log]\r\nExtent=1\r\nCom_In=1\r\nCom_PureIn=1\r\nCom_Out=0\r\n"
                            "Com_LocOut=1\r\nTCP/IP_In=1\r\nTCP/IP_Out=0\r\n"));
        QVERIFY(e.errors.isEmpty());
    }

    // Mail settings are stored (the password scrambled) and not handed to the running
    // library; TRAP settings reach the very next status message.
    void mailStoredTrapsInForceAtOnce()
    {
        AgentvxDouble lib;
        QVERIFY(lib.isValid());
        Engine e(PortIni + "[Timer]\r\nMaxTick=1\r\nMaxError=1\r\n", lib.path());
        e.agent->start();
        QVERIFY(e.lines.contains("-OK- Inicializace Mail602"));
        lib.reset();

        MailSettings mail;
        mail.Uzivatel = "novy";
        mail.Heslo = "heslo";
        e.agent->applyMailSettings(mail);
        TrapSettings traps;
        traps.AdresaPrijemce = "dispecink";
        traps.TypAdresyPrijemce = 'L';
        traps.Subject = QByteArray(60, 's');
        traps.ZpravaComOff = "Ustredna mlci";
        e.agent->applyTrapSettings(traps);

        // Nobody answers the numbers query: the outage sends the new text.
        QTRY_VERIFY_WITH_TIMEOUT(e.lines.contains("!Err Ústředna není dostupná"), Slow);
        QCOMPARE(lib.calls(), QList<QByteArray>{"PosliStavovouZpravu(dispecink|76|" +
                                                QByteArray(60, 's') + "|Ustredna mlci|1)"});
        const QByteArray ini = fileBytes(e.iniPath);
        QVERIFY(ini.contains("Uzivatel=novy\r\nHeslo=" + Password::Stored("heslo") + "\r\n"));
        QVERIFY(ini.contains("[Trapy]\r\nAdresaPrijemce=dispecink\r\nTypAdresyPrijemce=L\r\n"));
    }

    // A reload applies the switches, the TRAP settings and the mail settings that the file
    // holds now, without writing it: the switches to the very next line, the TRAP texts to
    // the very next status message, the mail settings only in memory (the running library
    // keeps its own). Extent and the timers stay as start-up read them; a port text that
    // did not change leaves the port and the polling alone.
    void reloadAppliesWhatTheDialogsApplyWithoutWriting()
    {
        AgentvxDouble lib;
        QVERIFY(lib.isValid());
        Engine e(PortIni + "[Log]\r\nExtent=0\r\n", lib.path());
        e.agent->start();
        QVERIFY(e.loadNumbers());
        QVERIFY(e.agent->schedule().trapPoll().isActive());
        const uint8_t counter = e.agent->sender().PacketCounter();
        lib.reset();

        const QByteArray edited =
            QByteArray(PortIni).replace("Interval=20", "Interval=5000") +
            "[Log]\r\nExtent=1\r\nCom_LocOut=1\r\nTCP/IP_In=0\r\n"
            "[M602]\r\nUzivatel=novy\r\n"
            "[Trapy]\r\nAdresaPrijemce=dispecink\r\nTypAdresyPrijemce=Local\r\n"
            "ZpravaComOff=Ustredna mlci\r\n";
        e.rewriteIni(edited);
        const QByteArray before = fileBytes(e.iniPath);

        QVERIFY(e.agent->reloadSettings());

        QVERIFY(e.lines.contains("-OK- Nastavení znovu načteno"));
        QCOMPARE(fileBytes(e.iniPath), before);
        QVERIFY(e.agent->logSwitches().Com_LocOut);
        QVERIFY(!e.agent->logSwitches().TcpIp_In);
        QVERIFY(!e.agent->logSwitches().Extent);
        QCOMPARE(e.agent->mailSettings().Uzivatel, QByteArray("novy"));
        QCOMPARE(e.agent->trapSettings().AdresaPrijemce, QByteArray("dispecink"));
        QCOMPARE(e.agent->schedule().mainTick().interval(), 20);
        // The same port: neither closed nor restarted.
        QVERIFY(e.agent->port().isOpen());
        QVERIFY(e.agent->schedule().trapPoll().isActive());
        QCOMPARE(e.agent->sender().PacketCounter(), counter);

        // The next packet written is logged; the outage after it sends the new text.
        QTRY_VERIFY_WITH_TIMEOUT(!e.lines.filter(QStringLiteral(">COM")).isEmpty(), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(e.lines.contains("!Err Ústředna není dostupná"), Slow * 2);
        QTRY_VERIFY_WITH_TIMEOUT(
            lib.calls().contains("PosliStavovouZpravu(dispecink|76||Ustredna mlci|1)"), Slow);
        for (const QByteArray& call : lib.calls())
            QVERIFY2(!call.startsWith("InicializaceVXKomunikace"), call.constData());
        QCOMPARE(fileBytes(e.iniPath), before);
        QVERIFY(e.errors.isEmpty());
    }

    // A changed port text is taken as the port dialog takes it: the link reopens on the
    // new device and asks for the extension numbers anew, and the file stays as it is.
    void reloadReopensAChangedPortAndReloadsNumbers()
    {
        Engine e(PortIni);
        e.agent->start();
        QVERIFY(e.loadNumbers());
        Pty other;
        QVERIFY(other.isValid());
        const QString otherText = other.slavePath() + QStringLiteral(":9600,N,8,1");
        const QByteArray edited = QByteArray(PortIni).replace("%PORT%", otherText.toLocal8Bit());
        e.rewriteIni(edited);
        e.lines.clear();

        QVERIFY(e.agent->reloadSettings());

        QCOMPARE(e.agent->portText(), otherText);
        QVERIFY(e.agent->port().isOpen());
        QCOMPARE(e.lines,
                 QStringList({QStringLiteral("-OK- Nastavení znovu načteno"),
                              QStringLiteral("-OK- Otevření sériového portu ") + otherText}));
        QVERIFY(!e.agent->schedule().trapPoll().isActive()); // polling waits for the numbers
        const uint8_t seq = e.agent->sender().PacketCounter();
        QByteArray wire;
        QTRY_VERIFY_WITH_TIMEOUT(
            (wire += other.readMaster(-1, 0)).contains(encodeFrame(seq, NumbersQuery)), Slow);
        other.writeMaster(encodeFrame(seq, NumbersReply));
        QTRY_VERIFY_WITH_TIMEOUT(e.agent->schedule().trapPoll().isActive(), Slow);
        QCOMPARE(fileBytes(e.iniPath), edited);
    }

    void brokenFileChangesNothing_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "soubor neexistuje";
        QTest::newRow("folder") << "folder"
                                << "není to obyčejný soubor";
        // Read with the permission bits binding, also when the test runs as root.
        QTest::newRow("unreadable") << "unreadable"
                                    << "soubor nelze číst";
    }

    // A file that cannot be read is no file of defaults: the running settings stay, the
    // port stays open, and one "!Err" line says why.
    void brokenFileChangesNothing()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, reason);
        Engine e(PortIni + "[Log]\r\nCom_LocOut=1\r\n[Trapy]\r\nSubject=Ustredna\r\n");
        e.agent->start();
        QVERIFY(e.loadNumbers());
        const LogSwitches switches = e.agent->logSwitches();
        const TrapSettings traps = e.agent->trapSettings();
        QVERIFY(QFile::remove(e.iniPath));
        if (breakage == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(e.iniPath));
        if (breakage == QLatin1String("unreadable")) {
            e.rewriteIni("[Log]\r\nCom_LocOut=0\r\n");
            QVERIFY(QFile::setPermissions(e.iniPath, QFileDevice::WriteOwner));
        }
        e.lines.clear();

        const sarvik::test::PermissionBitsBind bind;
        QVERIFY(bind.active());
        QVERIFY(!e.agent->reloadSettings());

        QCOMPARE(e.lines.size(), 1);
        QVERIFY2(e.lines.first().startsWith(QStringLiteral("!Err Nastavení nenačteno: ") + reason),
                 qPrintable(e.lines.first()));
        QVERIFY(e.lines.first().contains(e.iniPath));
        QCOMPARE(e.agent->logSwitches(), switches);
        QCOMPARE(e.agent->trapSettings(), traps);
        QCOMPARE(e.agent->portText(), e.portText());
        QVERIFY(e.agent->port().isOpen());
        QVERIFY(e.agent->schedule().trapPoll().isActive());
        QVERIFY(e.errors.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstCommands)
#include "tst_commands.moc"

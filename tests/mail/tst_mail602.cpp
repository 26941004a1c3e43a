/*
 * Tests TMail602, the wrapper that loads the mail library and calls it, against a library double
 * that records each call as text and whose results the test sets. Each test builds an EventLog,
 * often with a LogRecorder on it, and a TMail602 pointed at the double's path, and calls
 * Initialize before anything else. The recorded calls and log lines are what gets compared. The
 * tests cover loading by explicit path or from the program folder, initialization from INI
 * settings, a shutdown that deinitializes only once, status messages chosen by kind, and a wrapper
 * that is not ready reaching nothing in the library.
 */
#include "agentvxdouble.h"
#include "common/testfiles.h"
#include "mailtesttools.h"

#include "core/inifile.h"
#include "mail/tmail602.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A path that cannot exist, so the wrapper's load fails and its state is NotLoaded.
const QString NoLibrary = QStringLiteral("/nonexistent/libagentvx-none.so");

} // namespace

class TestMail602 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void loading_data();
    void loading();
    void loadsFromProgramFolder();
    void initializeAndShutdown_data();
    void initializeAndShutdown();
    void statusMessage_data();
    void statusMessage();
    void sendMailNotReadyCallsNothing();

private:
    QTemporaryDir m_dir;
    QString m_ini;
};

void TestMail602::init()
{
    QVERIFY(m_dir.isValid());
    m_ini = m_dir.filePath(QStringLiteral("Agent.ini"));
    // The temporary directory lives as long as the test object, so the INI file is removed and
    // each test function starts without one.
    QFile::remove(m_ini);
}

void TestMail602::loading_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<TMail602::LibraryState>("state");

    QTest::newRow("complete library")
        << QStringLiteral(AGENTVX_DOUBLE_PATH) << TMail602::LibraryState::Ready;
    // The incomplete double lacks SetDebugLevel, so loading ends Incomplete rather than Ready.
    QTest::newRow("SetDebugLevel missing")
        << QStringLiteral(AGENTVX_DOUBLE_INCOMPLETE_PATH) << TMail602::LibraryState::Incomplete;
    QTest::newRow("no such file") << NoLibrary << TMail602::LibraryState::NotLoaded;
}

// Whatever the state, a wrapper that is not ready calls nothing in the library.
void TestMail602::loading()
{
    QFETCH(QString, file);
    QFETCH(TMail602::LibraryState, state);

    // The double is loaded even in the no-such-file row, from its own path, so calls() can show
    // that the wrapper reached nothing in it.
    AgentvxDouble lib(file == NoLibrary ? QStringLiteral(AGENTVX_DOUBLE_PATH) : file);
    QVERIFY(lib.isValid());
    EventLog log;
    LogRecorder recorder(log);
    ExtensionTable data = makeTable({"21"});
    {
        // The inner scope destroys the wrapper before calls() is checked, so any call made on
        // destruction would show too.
        TMail602 mail(log, file);
        QCOMPARE(mail.state(), state);
        QCOMPARE(mail.LibraryReady(), state == TMail602::LibraryState::Ready);
        // A ready wrapper is checked only for its state; the rest applies to the Incomplete and
        // NotLoaded rows.
        if (mail.LibraryReady())
            return;
        TrapSettings traps;
        // A non-empty ComOff text, so only the library state can keep SendStatusMessage from
        // calling.
        traps.ZpravaComOff = "x";
        mail.Initialize(MailSettings{});
        mail.SendStatusMessage(smComOff, traps);
        QVERIFY(!mail.ReadMailboxChanges(data));
        QVERIFY(!mail.SendMail("a", 'L', "b", "c", 0x31).has_value());
        mail.Shutdown();
    }
    QVERIFY(lib.calls().isEmpty());
    QVERIFY(recorder.lines().isEmpty());
}

// Without an override the library is looked for by its bare name in the program's folder.
void TestMail602::loadsFromProgramFolder()
{
    const QString copy = m_dir.filePath(QStringLiteral("libagentvx.so"));
    QFile::remove(copy);
    QVERIFY(QFile::copy(QStringLiteral(AGENTVX_DOUBLE_PATH), copy));
    AgentvxDouble lib(copy);
    QVERIFY(lib.isValid());
    EventLog log;

    // An empty library path and the temporary folder as program folder make the wrapper load the
    // copy named libagentvx.so there.
    TMail602 mail(log, QString(), m_dir.path());
    QVERIFY(mail.LibraryReady());
    mail.Initialize(MailSettings{});
    QCOMPARE(lib.calls().size(), 2); // SetDebugLevel and InicializaceVXKomunikace reached it
}

void TestMail602::initializeAndShutdown_data()
{
    QTest::addColumn<int>("initResult");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QList<QByteArray>>("calls");

    // Debug=ff in the INI file is read as hexadecimal: 0xff = 255.
    const QByteArray setDebug = "SetDebugLevel(255)";
    // The four INI values travel in one argument joined by '|': configuration path, user, work
    // folder, and then the password turned back from its stored form into plain text.
    const QByteArray initCall =
        "InicializaceVXKomunikace(c:\\m602\\cfg|oper\xE1tor|c:\\work|tajn\xE9)";
    QTest::newRow("accepted") << 0 << true
                              << QList<QByteArray>{setDebug, initCall,
                                                   "DeInicializaceVXKomunikace()"};
    // A non-zero init result refuses the library: no deinitialization follows and nothing later is
    // called.
    QTest::newRow("refused with 5") << 5 << false << QList<QByteArray>{setDebug, initCall};
}

void TestMail602::initializeAndShutdown()
{
    QFETCH(int, initResult);
    QFETCH(bool, ready);
    QFETCH(QList<QByteArray>, calls);

    QVERIFY(writeFile(
        m_ini, "[M602]\r\nCestaKeKonfiguraciMail602=c:\\m602\\cfg\r\nUzivatel=oper\xE1tor\r\n"
               "Heslo=" +
                   Password::Stored("tajn\xE9") +
                   "\r\nCestaKPracovnimuAdresari=c:\\work\r\nDebug=ff\r\n"));
    AgentvxDouble lib;
    lib.setInitResult(initResult);
    EventLog log;
    TMail602 mail(log, lib.path());
    mail.Initialize(readMailSettings(IniFile(m_ini)));
    QCOMPARE(mail.LibraryReady(), ready);
    TrapSettings traps;
    traps.ZpravaComOn = "zpet";
    traps.AdresaPrijemce = "dispecink";
    if (!ready)
        mail.SendStatusMessage(smComOn, traps); // a refused library is never called again
    mail.Shutdown();
    mail.Shutdown(); // the second changes nothing
    // Shutdown leaves the wrapper not ready whether or not Initialize succeeded.
    QVERIFY(!mail.LibraryReady());

    QCOMPARE(lib.calls(), calls);
}

void TestMail602::statusMessage_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("comOn");
    QTest::addColumn<QByteArray>("comOff");
    QTest::addColumn<int>("sendResult");
    QTest::addColumn<QList<QByteArray>>("calls");
    QTest::addColumn<QStringList>("lines");

    // smComOff sends the ComOff text and smComOn the ComOn text. The address type 'L' is recorded
    // as its byte value 76, and the subject and recipient come from the trap settings.
    QTest::newRow("exchange unreachable, accepted")
        << int(smComOff) << QByteArray("Linka opet v provozu") << QByteArray("Linka mimo provoz")
        << 0 << QList<QByteArray>{"PosliStavovouZpravu(dispecink|76|Ustredna|Linka mimo provoz|1)"}
        << QStringList{"Mail dispecink > Linka mimo provoz"};
    QTest::newRow("communication restored, accepted")
        << int(smComOn) << QByteArray("Linka opet v provozu") << QByteArray("Linka mimo provoz")
        << 0
        << QList<QByteArray>{"PosliStavovouZpravu(dispecink|76|Ustredna|Linka opet v provozu|1)"}
        << QStringList{"Mail dispecink > Linka opet v provozu"};
    QTest::newRow("Windows-1250 text shown decoded")
        << int(smComOff) << QByteArray() << QByteArray("\xDAst\xF8\x65\x64na mimo provoz") << 0
        << QList<QByteArray>{"PosliStavovouZpravu(dispecink|76|Ustredna|\xDAst\xF8\x65\x64na mimo "
                             "provoz|1)"}
        << QStringList{"Mail dispecink > Ústředna mimo provoz"};
    // A non-zero send result still makes the call but writes no log line.
    QTest::newRow("refused by the library: no line")
        << int(smComOff) << QByteArray() << QByteArray("Linka mimo provoz") << 3
        << QList<QByteArray>{"PosliStavovouZpravu(dispecink|76|Ustredna|Linka mimo provoz|1)"}
        << QStringList{};
    // An empty text for the chosen kind sends nothing, even when the other kind has text.
    QTest::newRow("empty ZpravaComOff sends nothing")
        << int(smComOff) << QByteArray("Linka opet v provozu") << QByteArray() << 0
        << QList<QByteArray>{} << QStringList{};
    QTest::newRow("empty ZpravaComOn sends nothing")
        << int(smComOn) << QByteArray() << QByteArray("Linka mimo provoz") << 0
        << QList<QByteArray>{} << QStringList{};
    // A kind that is neither smComOn nor smComOff sends nothing although both texts are set.
    QTest::newRow("unknown kind") << 3 << QByteArray("a") << QByteArray("b") << 0
                                  << QList<QByteArray>{} << QStringList{};
}

void TestMail602::statusMessage()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, comOn);
    QFETCH(QByteArray, comOff);
    QFETCH(int, sendResult);
    QFETCH(QList<QByteArray>, calls);
    QFETCH(QStringList, lines);

    AgentvxDouble lib;
    EventLog log;
    LogRecorder recorder(log);
    TMail602 mail(log, lib.path());
    mail.Initialize(MailSettings{});
    TrapSettings traps;
    traps.AdresaPrijemce = "dispecink";
    traps.TypAdresyPrijemce = 'L';
    traps.Subject = "Ustredna";
    traps.ZpravaComOn = comOn;
    traps.ZpravaComOff = comOff;
    // reset() drops the calls Initialize made, so only the status message is compared.
    lib.reset();
    lib.setSendResult(sendResult);

    mail.SendStatusMessage(kind, traps);

    QCOMPARE(lib.calls(), calls);
    QCOMPARE(recorder.lines(), lines);
}

void TestMail602::sendMailNotReadyCallsNothing()
{
    AgentvxDouble lib;
    // An init result of 1 leaves the wrapper not ready, so SendMail returns no value and calls
    // nothing.
    lib.setInitResult(1);
    EventLog log;
    TMail602 mail(log, lib.path());
    mail.Initialize(MailSettings{});
    lib.reset();
    QVERIFY(!mail.SendMail("jan", 'L', "s", "t", 0x31).has_value());
    QVERIFY(lib.calls().isEmpty());
}

QTEST_GUILESS_MAIN(TestMail602)
#include "tst_mail602.moc"

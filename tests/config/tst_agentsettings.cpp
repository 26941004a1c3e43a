/*
 * Checks how start-up settings are read from an Agent.ini and written back to it. The file may be
 * missing, may come from the test data folder, or may be written byte by byte into a temporary
 * folder. Each test builds an IniFile on a path and calls readAgentSettings or a narrower read or
 * write function. It then compares fields or the file's exact bytes. Reads must fall back to
 * defaults for missing or unparsable values, decode Windows-1250 and UTF-8 alike, and cap
 * MaxCache. Writes must change only the lines whose values differ. The last two tests hold the
 * shipped example and packaging files to the defaults and to the README's table of keys.
 */
#include "common/testfiles.h"
#include "core/agentsettings.h"
#include "core/inifile.h"
#include "core/windows1250.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Sections [Set], [Log] and [Timer] as start-up reads them.
class TestAgentSettings : public QObject
{
    Q_OBJECT
private slots:
    void noFileGivesDefaults();
    void fixtureGivesItsValues();
    void oddValues();
    void textsDecodedFromWindows1250();
    void maxCacheHasAnUpperBound_data();
    void maxCacheHasAnUpperBound();
    void sameKeysInEveryEncoding_data();
    void sameKeysInEveryEncoding();
    void settingsWrittenBackLeaveUtf8FileAlone();
    void writeLogSwitchesLeavesExtent();
    void writeLogSwitchesCreatesFile();
    void writeLogSwitchesFailure();
    void shippedFilesHoldTheDefaults_data();
    void shippedFilesHoldTheDefaults();
    void shippedFilesListEveryKey_data();
    void shippedFilesListEveryKey();
};

void TestAgentSettings::noFileGivesDefaults()
{
    QTemporaryDir dir;
    // The folder is empty, so the path names no file and reading must still succeed; the values
    // checked here are the ones the later tests treat as the program's defaults.
    const AgentSettings s = readAgentSettings(IniFile(dir.filePath(QStringLiteral("Agent.ini"))));
    QCOMPARE(s.PortText, QStringLiteral("COM2:9600,N,8,1"));
    QCOMPARE(s.log.Com_In, true);
    QCOMPARE(s.log.Com_PureIn, true);
    QCOMPARE(s.log.Com_Out, false);
    QCOMPARE(s.log.Com_LocOut, false);
    QCOMPARE(s.log.TcpIp_In, true);
    QCOMPARE(s.log.TcpIp_Out, false);
    QCOMPARE(s.log.Extent, false);
    QCOMPARE(s.Interval, 100);
    QCOMPARE(s.MSGInterval, 11000);
    QCOMPARE(s.TrapInterval, 5000);
    QCOMPARE(s.ANInterval, 250);
    QCOMPARE(s.MaxTick, 9);
    QCOMPARE(s.MaxError, 6);
    QCOMPARE(s.MaxErrorTick, 600);
    QCOMPARE(s.MaxCache, 110);
    QCOMPARE(s.Stackable, false);
    // The whole struct is compared with a default one first, then field by field, so a failure
    // names the field that differs.
    QCOMPARE(s.listen, ListenSettings{});
    QCOMPARE(s.listen.ListenAddress, QString()); // every interface
    QCOMPARE(s.listen.AllowFrom, QString());     // anyone
    QCOMPARE(s.listen.MaxClients, 0);            // no limit
    QCOMPARE(s.ReopenInterval, 0);               // a lost port stays closed
    QCOMPARE(s.StatusAddress, QString());        // no status endpoint
    QCOMPARE(s.SpoolDir, QString());             // no TRAP spool unless one is configured
}

void TestAgentSettings::fixtureGivesItsValues()
{
    // agent.ini in the data folder spells its values in several ways (2 and -1 for on, 0x and $
    // for hex, as the trailing comments give them), so each check covers both the key and its
    // spelling.
    const AgentSettings s =
        readAgentSettings(IniFile(testDataDir() + QStringLiteral("/agent.ini")));
    QCOMPARE(s.PortText, QStringLiteral("COM5:19200,E,7,2"));
    QCOMPARE(s.log.Com_In, false);
    QCOMPARE(s.log.Com_PureIn, false);
    QCOMPARE(s.log.Com_Out, true);
    QCOMPARE(s.log.Com_LocOut, true); // stored as 2
    QCOMPARE(s.log.TcpIp_In, false);
    QCOMPARE(s.log.TcpIp_Out, true);
    QCOMPARE(s.log.Extent, true); // stored as -1
    QCOMPARE(s.Interval, 50);
    QCOMPARE(s.MSGInterval, 10000); // 0x2710
    QCOMPARE(s.TrapInterval, 4000);
    QCOMPARE(s.ANInterval, 0);
    QCOMPARE(s.MaxTick, 12);
    QCOMPARE(s.MaxError, 3);
    QCOMPARE(s.MaxErrorTick, 300);
    QCOMPARE(s.MaxCache, 32); // $20
    QCOMPARE(s.Stackable, true);
    QCOMPARE(s.listen.ListenAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(s.listen.AllowFrom, QStringLiteral("10.0.0.0/8, ::1"));
    QCOMPARE(s.listen.MaxClients, 16); // 0x10
    QCOMPARE(s.ReopenInterval, 5);
    QCOMPARE(s.StatusAddress, QStringLiteral("[::1]:9412"));
    // readListenSettings reads the same keys on its own and must agree with the listen part of the
    // full read.
    QCOMPARE(readListenSettings(IniFile(testDataDir() + QStringLiteral("/agent.ini"))), s.listen);
}

void TestAgentSettings::oddValues()
{
    // odd.ini holds values that do not parse; each of those falls back to its default, and the
    // trailing comments give the stored text.
    const AgentSettings s = readAgentSettings(IniFile(testDataDir() + QStringLiteral("/odd.ini")));
    // Present but empty: the empty text, not the default.
    QVERIFY(s.PortText.isEmpty());
    // Comparing with a default-constructed AgentSettings makes the test fail if an empty value
    // were replaced by the default port text.
    QCOMPARE_NE(s.PortText, AgentSettings{}.PortText);
    QCOMPARE(s.MaxCache, 110);         // abc
    QCOMPARE(s.Stackable, false);      // yes: default
    QCOMPARE(s.log.Com_In, true);      // yes: default on
    QCOMPARE(s.log.Com_PureIn, true);  // 2 is on
    QCOMPARE(s.log.Com_Out, false);    // empty: default
    QCOMPARE(s.log.Com_LocOut, false); // missing
    QCOMPARE(s.log.TcpIp_In, true);    // missing
    QCOMPARE(s.log.TcpIp_Out, true);   // "1" quoted, blanks around '='
    QCOMPARE(s.Interval, 100);         // 0x without digits
    QCOMPARE(s.MaxTick, 9);            // 12abc
    QCOMPARE(s.MaxError, 7);           // +7
    // A negative number parses and is kept as stored; no range is applied to it here.
    QCOMPARE(s.MaxErrorTick, -5);
    QCOMPARE(s.listen.MaxClients, 0); // many
    QCOMPARE(s.ReopenInterval, -3);   // taken as off by its user
}

void TestAgentSettings::textsDecodedFromWindows1250()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Agent.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is written as raw bytes, so it is not valid UTF-8 and both Port and the [Trapy]
    // spool folder must be decoded as Windows-1250.
    file.write("[Set]\r\nPort=COM1:\x8a\x9e\x80\r\n[Trapy]\r\nSpoolDir=fronta-\x9a\r\n");
    file.close();
    const AgentSettings s = readAgentSettings(IniFile(path));
    QCOMPARE(s.PortText, QStringLiteral("COM1:\u0160\u017e\u20ac"));
    QCOMPARE(s.SpoolDir, QStringLiteral("fronta-\u0161"));
}

namespace {
// One configuration, as the three kinds of file hold it.
const QString CzechIni = QStringLiteral("[Set]\r\nPort=COM3:9600,N,8,1\r\nListenAddress=::1\r\n"
                                        "[Log]\r\nCom_In=0\r\n"
                                        "[M602]\r\nUzivatel=dispečer\r\n"
                                        "CestaKPracovnimuAdresari=C:\\Pošta\\Práce\r\n"
                                        "[Trapy]\r\nSubject=Ústředna\r\n"
                                        "ZpravaComOff=Spojení s ústřednou přerušeno\r\n");
} // namespace

void TestAgentSettings::sameKeysInEveryEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each row holds the same text in another encoding, and the read must give equal fields for
    // every row.
    QTest::newRow("Windows-1250") << toWindows1250(CzechIni);
    QTest::newRow("UTF-8") << CzechIni.toUtf8();
    // These three bytes are the UTF-8 byte-order mark; the reader must skip them, or [Set] would
    // not start the first line and Port would fall back to its default.
    QTest::newRow("UTF-8 with byte-order mark") << "\xEF\xBB\xBF" + CzechIni.toUtf8();
}

void TestAgentSettings::sameKeysInEveryEncoding()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Agent.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    const AgentSettings s = readAgentSettings(IniFile(path));
    QCOMPARE(s.PortText, QStringLiteral("COM3:9600,N,8,1"));
    QCOMPARE(s.listen.ListenAddress, QStringLiteral("::1"));
    QCOMPARE(s.log.Com_In, false);
    // The mail and TRAP fields hold Windows-1250 bytes whatever the file's encoding, so a UTF-8
    // file's text is converted on read, while Port and ListenAddress come back as QString.
    QCOMPARE(s.mail.Uzivatel, toWindows1250(QStringLiteral("dispečer")));
    QCOMPARE(s.mail.CestaKPracovnimuAdresari, toWindows1250(QStringLiteral("C:\\Pošta\\Práce")));
    QCOMPARE(s.traps.Subject, toWindows1250(QStringLiteral("Ústředna")));
    QCOMPARE(s.traps.ZpravaComOff, toWindows1250(QStringLiteral("Spojení s ústřednou přerušeno")));
}

// The TRAP dialog writes all five keys back; in a UTF-8 file, values it did not change
// keep their lines, even with characters that Windows-1250 lacks, and a changed one is
// written as UTF-8.
void TestAgentSettings::settingsWrittenBackLeaveUtf8FileAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Agent.ini"));
    const QByteArray before = QStringLiteral("[Trapy]\nAdresaPrijemce=správce\n"
                                             "Subject=Ω Ústředna ✓\nZpravaComOn=Zase jede\n")
                                  .toUtf8();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();

    IniFile ini(path);
    TrapSettings traps = readTrapSettings(ini);
    writeTrapSettings(ini, traps);
    // The file had three of the five keys, so writing back unchanged values appends only the two
    // missing ones, empty, after the last [Trapy] line and with the file's own \n line ends.
    QByteArray expected = before + "TypAdresyPrijemce=\nZpravaComOff=\n";
    QCOMPARE(fileBytes(path), expected);

    // A changed value is handed over as Windows-1250 bytes, yet it must land in the UTF-8 file as
    // the UTF-8 of the same text, replacing only that value.
    traps.ZpravaComOn = toWindows1250(QStringLiteral("Ústředna opět odpovídá"));
    writeTrapSettings(ini, traps);
    expected.replace("Zase jede", QStringLiteral("Ústředna opět odpovídá").toUtf8());
    QCOMPARE(fileBytes(path), expected);
    // Reading converts the UTF-8 line back to Windows-1250, so the value must equal what was
    // written.
    QCOMPARE(readTrapSettings(ini).ZpravaComOn, traps.ZpravaComOn);
}

// The documented maximum is 10000 slots: a look-up scans at most that many, and the
// slots take at most a few megabytes.
void TestAgentSettings::maxCacheHasAnUpperBound_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("maxCache");
    // Values above the maximum are cut to 10000 rather than rejected or left at the default of
    // 110.
    QTest::newRow("forty million") << QByteArray("40000000") << 10000;
    QTest::newRow("one above the maximum") << QByteArray("10001") << 10000;
    QTest::newRow("the maximum") << QByteArray("10000") << 10000;
    // The largest int, given in hex, must also be capped rather than overflow.
    QTest::newRow("largest integer") << QByteArray("0x7FFFFFFF") << 10000;
    // Zero lies below the bound and must be kept as 0, not replaced by the default.
    QTest::newRow("zero still switches the cache off") << QByteArray("0") << 0;
}

void TestAgentSettings::maxCacheHasAnUpperBound()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, maxCache);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Agent.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The stored text goes in unchanged, so both hex and decimal spellings reach the parser.
    file.write("[Set]\r\nMaxCache=" + stored + "\r\n");
    file.close();
    QCOMPARE(readAgentSettings(IniFile(path)).MaxCache, maxCache);
}

void TestAgentSettings::writeLogSwitchesLeavesExtent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Agent.ini"));
    QVERIFY(QFile::copy(testDataDir() + QStringLiteral("/agent.ini"), path));
    // The copy is made writable by its owner, since writeLogSwitches must be able to rewrite it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = fileBytes(path);

    IniFile ini(path);
    LogSwitches log;
    log.Com_In = true;     // was 0
    log.Com_PureIn = true; // was 0
    log.Com_Out = false;   // was 1
    log.Com_LocOut = true; // was 2: rewritten as 1
    log.TcpIp_In = true;   // was 0
    log.TcpIp_Out = true;  // was 1: unchanged
    log.Extent = false;    // never written
    // Extent differs from the fixture's -1 on purpose: the write must leave that key out.
    writeLogSwitches(ini, log);

    QByteArray expected = before;
    // Only these five adjacent lines change, each written as 0 or 1; TCP/IP_Out=1 already matches
    // and stays as it is, like every other byte of the file.
    expected.replace("Com_In=0\r\nCom_PureIn=0\r\nCom_Out=1\r\nCom_LocOut=2\r\nTCP/IP_In=0\r\n",
                     "Com_In=1\r\nCom_PureIn=1\r\nCom_Out=0\r\nCom_LocOut=1\r\nTCP/IP_In=1\r\n");
    QCOMPARE(fileBytes(path), expected);
    // Extent still reads as the fixture's value after the write.
    QCOMPARE(readAgentSettings(ini).log.Extent, true);
}

void TestAgentSettings::writeLogSwitchesCreatesFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Agent.ini"));
    IniFile ini(path);
    // With no file present, a new [Log] section is created with CRLF line ends, holding the six
    // switches other than Extent in this order, at their default values.
    writeLogSwitches(ini, LogSwitches{});
    QCOMPARE(fileBytes(path), QByteArray("[Log]\r\nCom_In=1\r\nCom_PureIn=1\r\nCom_Out=0\r\n"
                                         "Com_LocOut=0\r\nTCP/IP_In=1\r\nTCP/IP_Out=0\r\n"));
}

void TestAgentSettings::writeLogSwitchesFailure()
{
    QTemporaryDir dir;
    // The folder "missing" does not exist, so the file cannot be created.
    const QString path = dir.filePath(QStringLiteral("missing/Agent.ini"));
    IniFile ini(path);
    QString error;
    try {
        // The failure is reported by throwing IniError; if nothing is thrown, error stays empty
        // and the comparison fails.
        writeLogSwitches(ini, LogSwitches{});
    } catch (const IniError& e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(error, QStringLiteral("Unable to write to ") + path);
}

// QTEST_GUILESS_MAIN runs the private slots without a GUI application; the moc output is included
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestAgentSettings)
#include "tst_agentsettings.moc"

void TestAgentSettings::shippedFilesHoldTheDefaults_data()
{
    // Each row lists only the values in which a shipped file may differ from the defaults; the
    // example file differs in none of them.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("reopenInterval");
    QTest::addColumn<QString>("spoolDir");
    QTest::addColumn<QByteArray>("mailConfig");
    QTest::addColumn<uint>("debug");
    QTest::newRow("example") << "examples/Agent.ini" << 0 << QString() << QByteArray() << 0u;
    // The service tries a lost port again and keeps the TRAPs the mail library did not
    // take, its mail library reads the site's mail servers from the shipped mail.ini and
    // reports its failures; everything else as the program's defaults.
    QTest::newRow("service") << "packaging/Agent.ini" << 5 << "/var/spool/sarvik-agent"
                             << QByteArray("/etc/sarvik/mail.ini") << 1u;
}

// The shipped files say what the program does without them, so that they never drift
// from the defaults.
void TestAgentSettings::shippedFilesHoldTheDefaults()
{
    QFETCH(QString, file);
    QFETCH(int, reopenInterval);
    QFETCH(QString, spoolDir);
    QFETCH(QByteArray, mailConfig);
    QFETCH(uint, debug);
    // SARVIK_SOURCE_DIR is pasted as a string literal, so the files are read where they sit in the
    // source tree.
    const IniFile ini(QStringLiteral(SARVIK_SOURCE_DIR "/") + file);
    // A file that could not be read would pass every comparison below by giving the defaults, so
    // any read problem fails the test first.
    QVERIFY(ini.readProblem().isEmpty());
    const AgentSettings s = readAgentSettings(ini);
    // A default-constructed AgentSettings holds the values the program uses when there is no file.
    const AgentSettings d;
    QCOMPARE(s.PortText, d.PortText);
    QCOMPARE(s.log, d.log);
    QCOMPARE(s.Interval, d.Interval);
    QCOMPARE(s.MSGInterval, d.MSGInterval);
    QCOMPARE(s.TrapInterval, d.TrapInterval);
    QCOMPARE(s.ANInterval, d.ANInterval);
    QCOMPARE(s.MaxTick, d.MaxTick);
    QCOMPARE(s.MaxError, d.MaxError);
    QCOMPARE(s.MaxErrorTick, d.MaxErrorTick);
    QCOMPARE(s.MaxCache, d.MaxCache);
    QCOMPARE(s.Stackable, d.Stackable);
    QCOMPARE(s.listen, d.listen);
    QCOMPARE(s.ReopenInterval, reopenInterval);
    QCOMPARE(s.traps, d.traps);
    QCOMPARE(s.SpoolDir, spoolDir);
    // The mail keys a shipped file may set are checked against the row, then overwritten with the
    // defaults, so the rest of MailSettings can be compared whole.
    MailSettings mail = s.mail;
    QCOMPARE(mail.CestaKeKonfiguraciMail602, mailConfig);
    QCOMPARE(mail.Debug, debug);
    mail.CestaKeKonfiguraciMail602 = d.mail.CestaKeKonfiguraciMail602;
    mail.Debug = d.mail.Debug;
    mail.CestaKPracovnimuAdresari = d.mail.CestaKPracovnimuAdresari; // /tmp or the default
    QCOMPARE(mail, d.mail);
}

void TestAgentSettings::shippedFilesListEveryKey_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("example") << "examples/Agent.ini";
    QTest::newRow("service") << "packaging/Agent.ini";
}

// The shipped files name every key of the README's table of keys, and no other, so that
// a reader who copies one sees every setting; a key that must stay unset (the mail
// library's working folder defaults to the system's temporary folder) is there as a
// comment.
void TestAgentSettings::shippedFilesListEveryKey()
{
    QFETCH(QString, file);
    // Matches README table rows whose first cell is one of the five section names; for example "|
    // Set | Port |" gives Set/Port.
    static const QRegularExpression row(
        QStringLiteral("^\\| (Set|Log|Timer|M602|Trapy) \\| ([^ |]+) \\|"),
        QRegularExpression::MultilineOption);
    QStringList documented;
    const QString readme =
        QString::fromUtf8(fileBytes(QStringLiteral(SARVIK_SOURCE_DIR "/README.md")));
    for (auto it = row.globalMatch(readme); it.hasNext();) {
        const auto m = it.next();
        documented << m.captured(1) + u'/' + m.captured(2);
    }
    // A change in the table's layout that matches no rows fails here, instead of showing up as a
    // long list difference.
    QVERIFY(documented.size() > 30);

    static const QRegularExpression section(QStringLiteral("^\\[([^\\]]+)\\]"));
    // A leading ';' is accepted, so a key shipped commented out still counts; for example ";Port="
    // under [Set] gives Set/Port.
    static const QRegularExpression key(QStringLiteral("^;?([A-Za-z][A-Za-z0-9_/]*)="));
    QStringList listed;
    QString current;
    const QString text = QString::fromUtf8(fileBytes(QStringLiteral(SARVIK_SOURCE_DIR "/") + file));
    // The text is split on \n only; a \r left at a line's end does not matter, because both
    // patterns are anchored at the start and stop before the end.
    for (const QString& line : text.split(u'\n')) {
        // Keys before any section get an empty section name and so can match no README row.
        if (const auto m = section.match(line); m.hasMatch())
            current = m.captured(1);
        else if (const auto k = key.match(line); k.hasMatch())
            listed << current + u'/' + k.captured(1);
    }
    // Sorting makes the order of keys in either file irrelevant, while duplicates still count, so
    // a key listed twice fails the comparison.
    std::sort(documented.begin(), documented.end());
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, documented);
}

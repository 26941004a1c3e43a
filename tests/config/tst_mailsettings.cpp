/*
 * Checks that readMailSettings and readTrapSettings take the [M602] and [Trapy] keys from an INI
 * file on disk, cut each value to its field, parse Debug as hexadecimal and fall back to the
 * temporary directory for the work path. The write functions must add keys in a fixed order, leave
 * an unchanged file byte for byte the same, never write Debug, and store the password scrambled so
 * that any nonzero byte survives a round trip. Each test works on Agent.ini in one temporary
 * directory, which init() clears before every test; writeFile and fileBytes move the raw bytes.
 */
#include "common/testfiles.h"

#include "core/inifile.h"
#include "core/mailsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The mail and TRAP settings as one list, in the order they are read, the address type
// as a text.
QList<QByteArray> settingsOf(const MailSettings& m, const TrapSettings& t)
{
    // A zero address type means none and maps to an empty text; any other value becomes a one-byte
    // text.
    const char type = char(t.TypAdresyPrijemce);
    // Four [M602] values, then five [Trapy] values.
    return {m.CestaKeKonfiguraciMail602,
            m.Uzivatel,
            m.Heslo,
            m.CestaKPracovnimuAdresari,
            t.AdresaPrijemce,
            t.TypAdresyPrijemce ? QByteArray(&type, 1) : QByteArray(),
            t.Subject,
            t.ZpravaComOn,
            t.ZpravaComOff};
}

// Key names of one section of an INI text, in file order.
QList<QByteArray> keysOf(const QByteArray& ini, const QByteArray& section)
{
    QList<QByteArray> keys;
    bool inside = false;
    // Splitting on LF and trimming handles CRLF files too; a header must be exactly [section], so
    // one with blanks or a comment ends the section instead of matching.
    for (QByteArray line : ini.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('['))
            inside = line == '[' + section + ']';
        else if (inside && line.contains('='))
            keys.append(line.left(line.indexOf('=')));
    }
    return keys;
}

} // namespace

class TestMailSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void read_data();
    void read();
    void workDirectoryDefaultsToTemp();
    void normalisedCutsToFields();
    void debugLevel_data();
    void debugLevel();
    void writeKeysInOrderAndReadBack();
    void writeFailureStopsAtFirstKey();
    void passwordRoundTrip_data();
    void passwordRoundTrip();
    void passwordEveryByteRoundTrips();

private:
    // One temporary directory serves the whole test object; init() removes the file between test
    // functions.
    QTemporaryDir m_dir;
    QString m_ini;
};

void TestMailSettings::init()
{
    QVERIFY(m_dir.isValid());
    m_ini = m_dir.filePath(QStringLiteral("Agent.ini"));
    // QtTest calls init() before each test function, so every test starts with no Agent.ini.
    QFile::remove(m_ini);
}

void TestMailSettings::read_data()
{
    QTest::addColumn<QByteArray>("ini");
    // The nine expected settings, in settingsOf order.
    QTest::addColumn<QList<QByteArray>>("settings");
    QTest::addColumn<uint>("debug");

    // Debug is read as hexadecimal, ff giving 255; the password is stored scrambled, so
    // Heslo=wzlsp reads as heslo; TypAdresyPrijemce keeps only its first character, L from Lx.
    QTest::newRow("every key")
        << QByteArray("[M602]\nCestaKeKonfiguraciMail602=c:\\m\\cfg\nUzivatel=agent\n"
                      "Heslo=wzlsp\nCestaKPracovnimuAdresari=c:\\w\nDebug=ff\n"
                      "[Trapy]\nAdresaPrijemce=dispecink\nTypAdresyPrijemce=Lx\nSubject=S\n"
                      "ZpravaComOn=On\nZpravaComOff=Off\n")
        << QList<QByteArray>{"c:\\m\\cfg", "agent", "heslo", "c:\\w", "dispecink",
                             "L",          "S",     "On",    "Off"}
        << 255u;
    // An empty address type reads as none, and missing keys read as empty.
    QTest::newRow("empty address type is none")
        << QByteArray("[M602]\nCestaKPracovnimuAdresari=w\n[Trapy]\nTypAdresyPrijemce=\n")
        << QList<QByteArray>{"", "", "", "w", "", "", "", "", ""} << 0u;
    // Each value is cut to its field: 150 c to 100, 101 u to 100, a 25-byte password to 20, 120 w
    // to 100, 100 a to 99, 300 s to 99 and 250 f to 199, while 99 n fit already.
    QTest::newRow("long values cut to their fields")
        << QByteArray("[M602]\nCestaKeKonfiguraciMail602=" + QByteArray(150, 'c') + "\nUzivatel=" +
                      QByteArray(101, 'u') + "\nHeslo=" + Password::Stored(QByteArray(25, 'h')) +
                      "\nCestaKPracovnimuAdresari=" + QByteArray(120, 'w') +
                      "\n[Trapy]\nAdresaPrijemce=" + QByteArray(100, 'a') +
                      "\nSubject=" + QByteArray(300, 's') + "\nZpravaComOn=" + QByteArray(99, 'n') +
                      "\nZpravaComOff=" + QByteArray(250, 'f') + "\n")
        << QList<QByteArray>{QByteArray(100, 'c'), QByteArray(100, 'u'), QByteArray(20, 'h'),
                             QByteArray(100, 'w'), QByteArray(99, 'a'),  "",
                             QByteArray(99, 's'),  QByteArray(99, 'n'),  QByteArray(199, 'f')}
        << 0u;
}

void TestMailSettings::read()
{
    QFETCH(QByteArray, ini);
    QFETCH(QList<QByteArray>, settings);
    QFETCH(uint, debug);

    QVERIFY(writeFile(m_ini, ini));
    const IniFile file(m_ini);
    const MailSettings mail = readMailSettings(file);
    QCOMPARE(settingsOf(mail, readTrapSettings(file)), settings);
    QCOMPARE(mail.Debug, debug);
}

void TestMailSettings::workDirectoryDefaultsToTemp()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QByteArray saved = qgetenv("TMPDIR");
    // TMPDIR points at a fresh directory with a trailing slash; the expected work path is that
    // directory's canonical form, without the slash.
    qputenv("TMPDIR", QFile::encodeName(temp.path()) + '/');
    const IniFile file(m_ini); // no file at all
    const MailSettings mail = readMailSettings(file);
    // TMPDIR is restored before any check can fail and leave the test early.
    qputenv("TMPDIR", saved);

    QCOMPARE(mail.CestaKPracovnimuAdresari, QFile::encodeName(QDir(temp.path()).canonicalPath()));
    // With no file, every other setting, eight of the nine, is empty.
    QCOMPARE(settingsOf(mail, readTrapSettings(file)).count(QByteArray()), 8);
}

// What a dialog hands over may be longer than a field: it is cut, never overrun, and a
// zero byte ends the text as it would in the library's field.
void TestMailSettings::normalisedCutsToFields()
{
    TrapSettings t;
    t.AdresaPrijemce = QByteArray(100, 'a');
    t.Subject = QByteArray(60, 's');
    t.ZpravaComOn = QByteArray("on\0tail", 7);
    t.ZpravaComOff = QByteArray(200, 'f');
    // 100 a become 99, 60 s fit, the zero byte ends ZpravaComOn after on, and 200 f become 199.
    const TrapSettings n = t.normalised();
    QCOMPARE(n.AdresaPrijemce, QByteArray(99, 'a'));
    QCOMPARE(n.Subject, t.Subject);
    QCOMPARE(n.ZpravaComOn, QByteArray("on"));
    QCOMPARE(n.ZpravaComOff, QByteArray(199, 'f'));

    MailSettings m;
    m.Heslo = QByteArray(21, 'h');
    m.Uzivatel = QByteArray(100, 'u');
    // Heslo keeps 20 of 21 bytes, while 100 u fit Uzivatel.
    QCOMPARE(m.normalised().Heslo, QByteArray(20, 'h'));
    QCOMPARE(m.normalised().Uzivatel, m.Uzivatel);
}

void TestMailSettings::debugLevel_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("level");

    QTest::newRow("lower case") << QByteArray("ff") << 255u;
    QTest::newRow("upper case") << QByteArray("1F") << 31u;
    QTest::newRow("0x prefix") << QByteArray("0x1f") << 31u;
    QTest::newRow("stops at the first other character") << QByteArray("12zz") << 0x12u;
    QTest::newRow("not a number") << QByteArray("zz") << 0u;
    QTest::newRow("empty") << QByteArray() << 0u;
    QTest::newRow("32 bits") << QByteArray("FFFFFFFF") << 0xFFFFFFFFu;
}

void TestMailSettings::debugLevel()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, level);
    QCOMPARE(ParseDebugLevel(text), level);
}

void TestMailSettings::writeKeysInOrderAndReadBack()
{
    MailSettings mail;
    mail.CestaKeKonfiguraciMail602 = "c:\\m602\\mail.cfg";
    mail.CestaKPracovnimuAdresari = "c:\\temp";
    mail.Uzivatel = "agent";
    mail.Heslo = "tajne heslo";
    mail.Debug = 7;
    TrapSettings traps;
    traps.AdresaPrijemce = "dispecink";
    traps.TypAdresyPrijemce = 0;
    traps.Subject = "Ustredna";
    traps.ZpravaComOn = "Obnova";
    traps.ZpravaComOff = "Porucha";

    // init() removed the file, so these writes create it.
    IniFile ini(m_ini);
    writeMailSettings(ini, mail);
    writeTrapSettings(ini, traps);
    const QByteArray first = fileBytes(m_ini);
    // Keys are written in a fixed order that differs from the read order: the work directory comes
    // before Uzivatel.
    QCOMPARE(keysOf(first, "M602"),
             (QList<QByteArray>{"CestaKeKonfiguraciMail602", "CestaKPracovnimuAdresari", "Uzivatel",
                                "Heslo"}));
    QCOMPARE(keysOf(first, "Trapy"), (QList<QByteArray>{"AdresaPrijemce", "TypAdresyPrijemce",
                                                        "Subject", "ZpravaComOn", "ZpravaComOff"}));
    QVERIFY2(!first.contains("tajne"), "the password is not stored plain");
    // A zero address type is written as an empty value, and the new lines end in CRLF.
    QVERIFY(first.contains("TypAdresyPrijemce=\r\n"));

    // Writing the same settings again leaves the file byte for byte the same.
    writeMailSettings(ini, mail);
    writeTrapSettings(ini, traps);
    QCOMPARE(fileBytes(m_ini), first);

    MailSettings again = readMailSettings(ini);
    QCOMPARE(again.Debug, 0u); // never written
    again.Debug = mail.Debug;
    QCOMPARE(again, mail);
    QCOMPARE(readTrapSettings(ini), traps);
}

void TestMailSettings::writeFailureStopsAtFirstKey()
{
    // A path under a regular file cannot be written, even by root.
    QVERIFY(writeFile(m_ini, "x"));
    // The ini path lies under a regular file, so the write must fail.
    IniFile ini(m_ini + QStringLiteral("/Agent.ini"));
    try {
        // The first failing write throws IniError, so QFAIL is reached only when no error is
        // raised.
        writeTrapSettings(ini, TrapSettings{});
        QFAIL("no error raised");
    } catch (const IniError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unable to write to ") + ini.path());
    }
}

// Passwords of up to 20 characters that the INI rules could damage: scrambled to blanks
// or quotes at the ends, or to bytes a line cannot hold.
void TestMailSettings::passwordRoundTrip_data()
{
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("letters") << QByteArray("heslo");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("20 characters") << QByteArray("abcdefghij0123456789");
    QTest::newRow("Czech letters") << QByteArray("\x9Elu\x9Do\x75\xE8k\xFD k\xF9\xF2");
    QTest::newRow("plain blanks at the ends") << QByteArray(" ab ");
    QTest::newRow("scrambles to blanks at the ends") << QByteArray("?x?");
    QTest::newRow("scrambles to a blank at one end") << QByteArray("pass?");
    QTest::newRow("scrambles to double quotes") << QByteArray("=pass=");
    QTest::newRow("scrambles to apostrophes") << QByteArray("8abc8");
    QTest::newRow("plain quotes") << QByteArray("\"ab\"");
    QTest::newRow("scrambles to a tab at the end") << QByteArray("x\x16");
    // Zero, LF and CR cannot sit inside a line, so the stored form must avoid them, and the escape
    // byte itself must round-trip.
    QTest::newRow("scrambles to zero, LF, CR") << QByteArray("a\x1F"
                                                             "b\x15"
                                                             "c\x12"
                                                             "d");
    QTest::newRow("scrambles to the escape byte") << QByteArray("\x0F\x0F"
                                                                "a\x0F");
}

void TestMailSettings::passwordRoundTrip()
{
    QFETCH(QByteArray, password);

    MailSettings mail;
    mail.Heslo = password;
    IniFile ini(m_ini);
    writeMailSettings(ini, mail);
    QCOMPARE(fileBytes(m_ini).count('\n'), 5); // the header and four keys: no line broken
    QCOMPARE(readMailSettings(ini).Heslo, password);
}

void TestMailSettings::passwordEveryByteRoundTrips()
{
    IniFile ini(m_ini);
    MailSettings mail;
    // b starts at 1 and leaves out the zero byte, which ends a text as normalisedCutsToFields
    // shows. Each byte sits at both ends, where trimming and quote removal act.
    for (int b = 1; b < 256; ++b) {
        const QByteArray edge(1, char(b));
        mail.Heslo = edge + "x" + edge;
        writeMailSettings(ini, mail);
        QVERIFY2(readMailSettings(ini).Heslo == mail.Heslo, qPrintable(QString::number(b)));
    }
}

// QTEST_GUILESS_MAIN creates a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestMailSettings)
#include "tst_mailsettings.moc"

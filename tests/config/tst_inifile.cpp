/*
 * Tests IniFile as a thin layer over the file itself. It covers parsing integers and booleans and
 * reading the file afresh at each call. It also covers writing single keys so that other lines,
 * permissions, symlinks and an unchanged file survive. Failed writes must throw IniError naming
 * the path and leave the file untouched. init gives every test a fresh temporary folder, and
 * copyLayout puts a writable copy of the layout.ini fixture into it. putFile writes raw bytes, and
 * errorOf turns a thrown IniError into its message. The last test checks how pathBesideProgram
 * picks the ini file next to a program.
 */
#include "common/permissionbits.h"
#include "common/testfiles.h"
#include "core/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Truncate makes the bytes the file's whole content even when a longer file is already there.
void putFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Returns the IniError's message, or a marker no expected message equals when nothing is thrown,
// so a write that should fail but succeeds fails the comparison; other exceptions pass through.
QString errorOf(const std::function<void()>& write)
{
    try {
        write();
    } catch (const IniError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

} // namespace

// The file shell: reads and writes go to the file as it is at each call.
class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void toInteger_data();
    void toInteger();
    void readBool_data();
    void readBool();

    void missingFileReadsDefaults();
    void readsFileAsItIsNow();
    void fixtureReads();
    void writeExistingKeyKeepsOtherLines();
    void writeNewKeyKeepsOtherLines();
    void writeNewSectionKeepsOtherLines();
    void writeSameValueLeavesFileAlone();
    void writeMissingFileCreatesIt();
    void writeIntegerAndBool();
    void writeKeepsPermissions();
    void writeInReadOnlyFolder();
    void writeThroughSymlink();
    void writeUnderRegularFileFails();
    void writeInMissingDirectoryFails();
    void writeReadOnlyFileFails();
    void failingWriteStopsSequence();

    void pathBesideProgram_data();
    void pathBesideProgram();

private:
    // init replaces it before each test, so every test starts with an empty folder, and the
    // previous folder is removed when its QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString tmp(const QString& name) const { return m_dir->filePath(name); }
    QString copyLayout();
};

void TestIniFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestIniFile::copyLayout()
{
    const QString path = tmp(QStringLiteral("Agent.ini"));
    QFile::copy(testDataDir() + QStringLiteral("/layout.ini"), path);
    // Owner read and write are set, so a read-only fixture in the data folder still gives a copy
    // that the write tests can change.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// Accepted forms are an optional sign followed by decimal digits, or by hex digits after 0x, 0X or
// $; anything left over rejects the whole text.
void TestIniFile::toInteger_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << QByteArray("110") << true << 110;
    QTest::newRow("zero") << QByteArray("0") << true << 0;
    QTest::newRow("leading zeros") << QByteArray("007") << true << 7;
    QTest::newRow("negative") << QByteArray("-5") << true << -5;
    QTest::newRow("plus") << QByteArray("+5") << true << 5;
    QTest::newRow("0x20") << QByteArray("0x20") << true << 32;
    QTest::newRow("0X1f") << QByteArray("0X1f") << true << 31;
    QTest::newRow("$20") << QByteArray("$20") << true << 32;
    QTest::newRow("$ff lower") << QByteArray("$ff") << true << 255;
    QTest::newRow("-$10") << QByteArray("-$10") << true << -16;
    QTest::newRow("max") << QByteArray("2147483647") << true << 2147483647;
    QTest::newRow("min") << QByteArray("-2147483648") << true << int(-2147483647 - 1);
    // Hex is taken as 32 bits and read as signed, so $FFFFFFFF gives -1 and 0x80000000 the minimum
    // int, while decimal 2147483648 is out of range.
    QTest::newRow("$FFFFFFFF is -1") << QByteArray("$FFFFFFFF") << true << -1;
    QTest::newRow("0x80000000") << QByteArray("0x80000000") << true << int(-2147483647 - 1);
    QTest::newRow("too big") << QByteArray("2147483648") << false << 0;
    // Nine hex digits exceed 32 bits, so the text is rejected rather than cut down.
    QTest::newRow("too long hex") << QByteArray("$100000000") << false << 0;
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("abc") << QByteArray("abc") << false << 0;
    QTest::newRow("trailing junk") << QByteArray("12abc") << false << 0;
    QTest::newRow("inner blank") << QByteArray("1 2") << false << 0;
    QTest::newRow("sign only") << QByteArray("-") << false << 0;
    QTest::newRow("0x alone") << QByteArray("0x") << false << 0;
    QTest::newRow("$ alone") << QByteArray("$") << false << 0;
    QTest::newRow("bad hex digit") << QByteArray("$1G") << false << 0;
    // Without a prefix, hex letters make the text no number at all.
    QTest::newRow("hex without prefix") << QByteArray("1F") << false << 0;
    QTest::newRow("yes") << QByteArray("yes") << false << 0;
    QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
}

void TestIniFile::toInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // toInteger returns no value on failure, not zero, so callers can tell unparsable text from 0.
    const std::optional<int> got = IniFile::toInteger(text);
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, value);
}

// Any integer other than zero is on; text that is not an integer, including an empty value, gives
// the default, and surrounding quotes are removed before parsing.
void TestIniFile::readBool_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");

    QTest::newRow("1") << QByteArray("1") << false << true;
    QTest::newRow("0") << QByteArray("0") << true << false;
    QTest::newRow("2 is on") << QByteArray("2") << false << true;
    QTest::newRow("-1 is on") << QByteArray("-1") << false << true;
    QTest::newRow("0x0 is off") << QByteArray("0x0") << true << false;
    QTest::newRow("yes gives default on") << QByteArray("yes") << true << true;
    QTest::newRow("yes gives default off") << QByteArray("yes") << false << false;
    QTest::newRow("true gives default") << QByteArray("true") << false << false;
    QTest::newRow("empty gives default on") << QByteArray("") << true << true;
    QTest::newRow("empty gives default off") << QByteArray("") << false << false;
    QTest::newRow("quoted 0") << QByteArray("\"0\"") << true << false;
}

void TestIniFile::readBool()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    const QString path = tmp(QStringLiteral("b.ini"));
    putFile(path, "[Log]\r\nCom_In=" + stored + "\r\n");
    QCOMPARE(IniFile(path).readBool("Log", "Com_In", defaultValue), expected);
}

void TestIniFile::missingFileReadsDefaults()
{
    const IniFile ini(tmp(QStringLiteral("none.ini")));
    QVERIFY(!ini.exists());
    QCOMPARE(ini.readString("Set", "Port", "COM2:9600,N,8,1"), QByteArray("COM2:9600,N,8,1"));
    QCOMPARE(ini.readInteger("Set", "MaxCache", 110), 110);
    QCOMPARE(ini.readBool("Log", "Com_In", true), true);
    QCOMPARE(ini.readBool("Log", "Com_Out", false), false);
    QVERIFY(!QFile::exists(ini.path())); // reading never creates the file
}

void TestIniFile::readsFileAsItIsNow()
{
    // The same IniFile object sees each change of the file, and sees the default again once the
    // file is removed, so nothing is cached between calls.
    const QString path = tmp(QStringLiteral("a.ini"));
    const IniFile ini(path);
    QCOMPARE(ini.readInteger("Set", "MaxCache", 110), 110);
    putFile(path, "[Set]\nMaxCache=5\n");
    QVERIFY(ini.exists());
    QCOMPARE(ini.readInteger("Set", "MaxCache", 110), 5);
    putFile(path, "[Set]\nMaxCache=6\n");
    QCOMPARE(ini.readInteger("Set", "MaxCache", 110), 6);
    QFile::remove(path);
    QCOMPARE(ini.readInteger("Set", "MaxCache", 110), 110);
}

void TestIniFile::fixtureReads()
{
    const IniFile ini(testDataDir() + QStringLiteral("/layout.ini"));
    QVERIFY(ini.exists());
    // Section and key names match regardless of case, so "set" and "PORT" find Port in [Set].
    QCOMPARE(ini.readString("set", "PORT", "x"), QByteArray("COM1:9600,N,8,1"));
    // The fixture stores MaxCache as 0x40, which parses to 64.
    QCOMPARE(ini.readInteger("Set", "MaxCache", 110), 64);
    QCOMPARE(ini.readBool("Log", "Com_In", true), false);
    QCOMPARE(ini.readBool("Log", "Com_Out", false), true);
    // "Ústředna" in Windows-1250, its quotes removed.
    QCOMPARE(ini.readString("Trapy", "Subject", ""), QByteArray("\xDA"
                                                                "st\xF8"
                                                                "edna"));
}

void TestIniFile::writeExistingKeyKeepsOtherLines()
{
    const QString path = copyLayout();
    const QByteArray before = fileBytes(path);
    IniFile ini(path);
    // The rewritten line keeps the file's spelling MaxCache rather than the caller's maxcache. It
    // drops the indent, the blanks around '=' and the value's leading blanks, but keeps the
    // value's trailing blank and the CRLF.
    ini.writeString("SET", "maxcache", "  0x20 ");
    QByteArray expected = before;
    expected.replace("  MaxCache = 0x40   \r\n", "MaxCache=0x20 \r\n");
    QCOMPARE(fileBytes(path), expected);
    // The stored "0x20 " still parses to 32, so the trailing blank is ignored on read.
    QCOMPARE(ini.readInteger("Set", "MaxCache", 110), 32);
}

void TestIniFile::writeNewKeyKeepsOtherLines()
{
    const QString path = copyLayout();
    const QByteArray before = fileBytes(path);
    IniFile ini(path);
    ini.writeString("Log", "TCP/IP_In", "1");
    QByteArray expected = before;
    // A new key goes straight after the last key line of its section.
    expected.replace("Com_Out=1\r\n", "Com_Out=1\r\nTCP/IP_In=1\r\n");
    QCOMPARE(fileBytes(path), expected);

    // A key of [Set] goes after its last line, before the blank line and [Log].
    ini.writeString("Set", "Stackable", "0");
    // Set's last key line is the one rewritten above, so Stackable follows it.
    expected.replace("= 0x40   \r\n", "= 0x40   \r\nStackable=0\r\n");
    QCOMPARE(fileBytes(path), expected);
}

void TestIniFile::writeNewSectionKeepsOtherLines()
{
    const QString path = copyLayout();
    const QByteArray before = fileBytes(path);
    IniFile ini(path);
    // A section the file lacks is appended at the end with CRLF line ends.
    ini.writeString("Timer", "Interval", "200");
    QCOMPARE(fileBytes(path), before + "[Timer]\r\nInterval=200\r\n");
}

void TestIniFile::writeSameValueLeavesFileAlone()
{
    const QString path = copyLayout();
    const QByteArray before = fileBytes(path);
#ifdef Q_OS_UNIX
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The inode is recorded so that replacing the file with a new one holding equal bytes would
    // still be detected.
    const ino_t inode = st.st_ino;
#endif
    IniFile ini(path);
    // Subject is stored in quotes; writing the same bytes without them still counts as the same
    // value, and the quotes stay in the file.
    ini.writeString("Trapy", "Subject",
                    "\xDA"
                    "st\xF8"
                    "edna");
    ini.writeString("Set", "MaxCache", "0x40");
    // The file stores Com_Out=1, and writeBool writes true as 1, so this value is unchanged too.
    ini.writeBool("Log", "Com_Out", true);
    QCOMPARE(fileBytes(path), before);
#ifdef Q_OS_UNIX
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_ino, inode); // not even rewritten
#endif
}

void TestIniFile::writeMissingFileCreatesIt()
{
    const QString path = tmp(QStringLiteral("new.ini"));
    IniFile ini(path);
    ini.writeString("Set", "Port", "COM3:9600,N,8,1");
    // Creating a missing file writes the section header and the key with CRLF line ends.
    QCOMPARE(fileBytes(path), QByteArray("[Set]\r\nPort=COM3:9600,N,8,1\r\n"));
    ini.writeString("Log", "Com_In", "0");
    // A second section is appended after the first.
    QCOMPARE(fileBytes(path), QByteArray("[Set]\r\nPort=COM3:9600,N,8,1\r\n[Log]\r\nCom_In=0\r\n"));
}

void TestIniFile::writeIntegerAndBool()
{
    const QString path = tmp(QStringLiteral("n.ini"));
    IniFile ini(path);
    ini.writeBool("Log", "Com_In", true);
    ini.writeBool("Log", "Com_Out", false);
    // writeInteger writes the number in decimal with its sign, and reading it back gives the same
    // value.
    ini.writeInteger("Timer", "MaxErrorTick", -600);
    QCOMPARE(fileBytes(path),
             QByteArray("[Log]\r\nCom_In=1\r\nCom_Out=0\r\n[Timer]\r\nMaxErrorTick=-600\r\n"));
    QCOMPARE(ini.readInteger("Timer", "MaxErrorTick", 0), -600);
}

void TestIniFile::writeKeepsPermissions()
{
    const QString path = copyLayout();
    const QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, perms));
    IniFile(path).writeString("Set", "Port", "COM4");
    // The mask keeps Qt's owner, group and other bits and drops the 0x0700 user bits, which
    // reflect the running user's own access.
    QCOMPARE(QFileInfo(path).permissions() & 0x7077, perms);
}

void TestIniFile::writeInReadOnlyFolder()
{
    // A folder that refuses new files still lets its existing file be rewritten.
    const QString path = copyLayout();
    // With owner read and execute only, the existing file can be opened but no new entry can be
    // created in the folder, so the rewrite must work without one.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    // The folder is made writable again on every exit, even one through a failed check, so
    // QTemporaryDir can remove it.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(m_dir->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    IniFile ini(path);
    ini.writeString("Set", "Port", "COM7");
    QCOMPARE(ini.readString("Set", "Port", ""), QByteArray("COM7"));
    // Other keys must survive the rewrite.
    QCOMPARE(ini.readInteger("Set", "MaxCache", 110), 64);
}

void TestIniFile::writeThroughSymlink()
{
    const QString target = copyLayout();
    const QString link = tmp(QStringLiteral("link.ini"));
    QVERIFY(QFile::link(target, link));
    IniFile(link).writeString("Set", "Port", "COM8");
    // A write that replaced the link with a regular file would fail here, even if the value were
    // right.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(IniFile(target).readString("Set", "Port", ""), QByteArray("COM8"));
}

void TestIniFile::writeUnderRegularFileFails()
{
    const QString plain = tmp(QStringLiteral("plain.txt"));
    putFile(plain, "not a folder\n");
    const QString path = plain + QStringLiteral("/Agent.ini");
    IniFile ini(path);
    QCOMPARE(errorOf([&] { ini.writeString("Set", "Port", "COM1"); }),
             QStringLiteral("Unable to write to ") + path);
    // A path under a regular file cannot be opened, and the failed write must neither touch
    // plain.txt nor leave any other entry in the folder.
    QCOMPARE(fileBytes(plain), QByteArray("not a folder\n"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("plain.txt")});
}

void TestIniFile::writeInMissingDirectoryFails()
{
    const QString path = tmp(QStringLiteral("missing/Agent.ini"));
    IniFile ini(path);
    QCOMPARE(errorOf([&] { ini.writeBool("Log", "Com_In", true); }),
             QStringLiteral("Unable to write to ") + path);
    // The write must not create the missing folder.
    QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("missing"))));
}

void TestIniFile::writeReadOnlyFileFails()
{
    const QString path = copyLayout();
    const QByteArray before = fileBytes(path);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    IniFile ini(path);
    // The bits bind the superuser too while this lives.
    const sarvik::test::PermissionBitsBind bind;
    QVERIFY(bind.active());
    QCOMPARE(errorOf([&] { ini.writeString("Set", "Port", "COM9"); }),
             QStringLiteral("Unable to write to ") + path);
    // The refused write leaves the file's bytes as they were.
    QCOMPARE(fileBytes(path), before);
}

void TestIniFile::failingWriteStopsSequence()
{
#ifndef Q_OS_UNIX
    QSKIP("uses the file size limit of the process");
#else
    // A file size limit lets a write fail for root too: rewriting a key in place keeps
    // the file's size, a new key would grow it past the limit.
    const QString path = copyLayout();
    const QByteArray before = fileBytes(path);
    IniFile ini(path);

    struct rlimit saved
    {
    };
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // The limit equals the file's current size: rewriting 0 as 1 or 1 as 0 stays within it, while
    // adding Extent=1 would grow the file past it.
    limit.rlim_cur = rlim_t(before.size());
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    QStringList done;
    // The first failing call throws out of the lambda, so done records only the writes that
    // completed.
    const QString error = errorOf([&] {
        ini.writeBool("Log", "Com_In", true);
        done << "Com_In";
        ini.writeBool("Log", "Com_Out", false);
        done << "Com_Out";
        ini.writeBool("Log", "Extent", true); // missing key: the file would grow
        done << "Extent";
        ini.writeBool("Log", "Com_PureIn", false);
        done << "Com_PureIn";
    });

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // The limit and the handler were restored before these checks, because a failed QCOMPARE
    // returns from the test at once.
    QCOMPARE(error, QStringLiteral("Unable to write to ") + path);
    QCOMPARE(done, (QStringList{"Com_In", "Com_Out"}));
    QByteArray expected = before;
    expected.replace("Com_In=0\r\n", "Com_In=1\r\n").replace("Com_Out=1\r\n", "Com_Out=0\r\n");
    QCOMPARE(fileBytes(path), expected); // the failed write left the file as it was
    // The write after the failure never ran, so Com_PureIn reads as nothing.
    QVERIFY(!ini.readString("Log", "Com_PureIn", "").size());
    // No temporary file is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Agent.ini")});
#endif
}

// The program's last extension, if any, is replaced by an ini extension. An existing file whose
// name matches in any case is taken, and a folder or any other name does not count. With no match,
// the result uses the .INI spelling.
void TestIniFile::pathBesideProgram_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no extension, lower-case file")
        << QStringList{"sarvik-agent", "sarvik-agent.ini"} << "sarvik-agent"
        << "sarvik-agent.ini";
    QTest::newRow("extension replaced") << QStringList{"Agent.exe", "agent.INI"} << "Agent.exe"
                                        << "agent.INI";
    QTest::newRow("mixed case") << QStringList{"Agent.exe", "AGENT.Ini"} << "Agent.exe"
                                << "AGENT.Ini";
    // With two matching files, the one spelled with .INI after the program's own base name wins.
    QTest::newRow("exact spelling preferred")
        << QStringList{"Agent.exe", "agent.ini", "Agent.INI"} << "Agent.exe"
        << "Agent.INI";
    QTest::newRow("none: .INI spelling") << QStringList{"sarvik-agent"} << "sarvik-agent"
                                         << "sarvik-agent.INI";
    // Only the last extension, ".exe", is replaced; "a.b" stays the base name.
    QTest::newRow("last extension only") << QStringList{"a.b.exe"} << "a.b.exe"
                                         << "a.b.INI";
    QTest::newRow("folder not a match") << QStringList{"x", "x.ini/"} << "x"
                                        << "x.INI";
    QTest::newRow("other names ignored") << QStringList{"x", "xx.ini", "x.ini.bak"} << "x"
                                         << "x.INI";
}

void TestIniFile::pathBesideProgram()
{
    QFETCH(QStringList, files);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    QDir dir(m_dir->path());
    for (const QString& name : files) {
        // A name ending in '/' becomes a folder, any other name an empty file.
        if (name.endsWith(u'/'))
            QVERIFY(dir.mkdir(name.chopped(1)));
        else
            putFile(dir.filePath(name), "");
    }
    QCOMPARE(IniFile::pathBesideProgram(dir.filePath(program)), dir.filePath(expected));
}

// The moc output is included because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"

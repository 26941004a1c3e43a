/*
 * Table-driven checks of IniText, which reads and edits INI text held as bytes. Read rows give a
 * file, a section and a key, and the value or absence that value() must return. Write rows give
 * the bytes before and after withValue(), then read the written key back. writeKeepsOtherKeys
 * checks that setValue leaves each listed key reading as before, and that encoding() agrees with
 * detecting the written bytes afresh. Together the rows pin the rules: ASCII-only case folding,
 * blank and quote trimming, the 2047 cut, first section and first key winning, three line endings,
 * and how Windows-1250 and UTF-8 files convert and keep their encoding.
 */
#include "core/initext.h"

#include <QTest>

// The Windows private-profile rules, driven with bytes only.
class TestIniText : public QObject
{
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void writeReportsChange();
    void writeKeepsOtherKeys_data();
    void writeKeepsOtherKeys();
    void namesEqualFoldsAsciiOnly();
    void detectEncoding_data();
    void detectEncoding();
};

void TestIniText::read_data()
{
    // Columns: the whole file as bytes, the section and key asked for, whether value() should find
    // the key, and the bytes expected when it does.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("value");

    // Shared file for the rows that vary only the names asked for; names compare with ASCII case
    // folded, so SET and pORT still match.
    const QByteArray set = "[Set]\nPort=COM1\n";
    QTest::newRow("plain") << set << QByteArray("Set") << QByteArray("Port") << true
                           << QByteArray("COM1");
    QTest::newRow("section case") << set << QByteArray("SET") << QByteArray("Port") << true
                                  << QByteArray("COM1");
    QTest::newRow("key case") << set << QByteArray("Set") << QByteArray("pORT") << true
                              << QByteArray("COM1");
    QTest::newRow("file lower case") << QByteArray("[set]\nport=x\n") << QByteArray("Set")
                                     << QByteArray("Port") << true << QByteArray("x");
    // Folding stops at ASCII: these names differ in a non-ASCII byte as well as in letter case,
    // and non-ASCII bytes must match exactly, so the lookup fails in this file that is not UTF-8.
    QTest::newRow("non-ASCII letters not folded")
        << QByteArray("[ZPR\xC1VY]\nA=1\n") << QByteArray("Zpr\xE1vy") << QByteArray("A") << false
        << QByteArray();
    // The same non-ASCII byte on both sides matches, while the ASCII letters around it still fold.
    QTest::newRow("non-ASCII exact") << QByteArray("[Zpr\xE1vy]\nA=1\n") << QByteArray("ZPR\xE1VY")
                                     << QByteArray("a") << true << QByteArray("1");
    QTest::newRow("missing key") << set << QByteArray("Set") << QByteArray("MaxCache") << false
                                 << QByteArray();
    QTest::newRow("missing section")
        << set << QByteArray("Log") << QByteArray("Port") << false << QByteArray();
    QTest::newRow("empty file") << QByteArray() << QByteArray("Set") << QByteArray("Port") << false
                                << QByteArray();
    // Spaces and tabs are trimmed around the header, the key and the value, and inside the
    // brackets, as the next rows show too.
    QTest::newRow("blanks around")
        << QByteArray("  [Set]  \n  Port  =  COM1  \n") << QByteArray("Set") << QByteArray("Port")
        << true << QByteArray("COM1");
    QTest::newRow("tabs around") << QByteArray("\t[Set]\t\n\tPort\t=\tCOM1\t\n")
                                 << QByteArray("Set") << QByteArray("Port") << true
                                 << QByteArray("COM1");
    QTest::newRow("blanks in brackets") << QByteArray("[  Log  ]\nExtent=1\n") << QByteArray("Log")
                                        << QByteArray("Extent") << true << QByteArray("1");
    // Anything after the closing bracket is ignored, so a header can carry a trailing comment.
    QTest::newRow("text after bracket")
        << QByteArray("[Set] ; port and cache\nPort=x\n") << QByteArray("Set") << QByteArray("Port")
        << true << QByteArray("x");
    // Only the ends are trimmed: blanks inside a key or value stay, so the key is found only by
    // its full spelling with the blank, as the next row confirms.
    QTest::newRow("blanks inside stay")
        << QByteArray("[Set]\nMax Cache = a  b \n") << QByteArray("Set") << QByteArray("Max Cache")
        << true << QByteArray("a  b");
    QTest::newRow("inner blank not ignored")
        << QByteArray("[Set]\nMax Cache=1\n") << QByteArray("Set") << QByteArray("MaxCache")
        << false << QByteArray();
    // After trimming, one matching pair of double or single quotes around the whole value is
    // removed, and the blanks inside the quotes survive.
    QTest::newRow("double quotes") << QByteArray("[S]\nK=\"a b\"\n") << QByteArray("S")
                                   << QByteArray("K") << true << QByteArray("a b");
    QTest::newRow("single quotes") << QByteArray("[S]\nK='a b'\n") << QByteArray("S")
                                   << QByteArray("K") << true << QByteArray("a b");
    QTest::newRow("quotes keep inner blanks")
        << QByteArray("[S]\nK=  \" a \"  \n") << QByteArray("S") << QByteArray("K") << true
        << QByteArray(" a ");
    // Only the outer pair goes; quotes inside are kept as they are.
    QTest::newRow("one outer pair only") << QByteArray("[S]\nK=\"a \"b\" c\"\n") << QByteArray("S")
                                         << QByteArray("K") << true << QByteArray("a \"b\" c");
    // A pair is stripped only when both ends hold the same quote character; a mismatched pair, a
    // value of one quote byte, or a quote at one end only all stay in the value.
    QTest::newRow("unmatched quotes stay") << QByteArray("[S]\nK=\"x'\n") << QByteArray("S")
                                           << QByteArray("K") << true << QByteArray("\"x'");
    QTest::newRow("lone quote stays") << QByteArray("[S]\nK=\"\n") << QByteArray("S")
                                      << QByteArray("K") << true << QByteArray("\"");
    QTest::newRow("empty quotes") << QByteArray("[S]\nK=\"\"\n") << QByteArray("S")
                                  << QByteArray("K") << true << QByteArray("");
    QTest::newRow("quote only at start") << QByteArray("[S]\nK=\"abc\n") << QByteArray("S")
                                         << QByteArray("K") << true << QByteArray("\"abc");
    // A key with nothing after the equals sign is found with an empty value, which differs from
    // not found.
    QTest::newRow("empty value") << QByteArray("[Set]\nPort=\n") << QByteArray("Set")
                                 << QByteArray("Port") << true << QByteArray("");
    QTest::newRow("empty value blanks") << QByteArray("[Set]\nPort =   \n") << QByteArray("Set")
                                        << QByteArray("Port") << true << QByteArray("");
    // A line without an equals sign is no key.
    QTest::newRow("no equals sign") << QByteArray("[Set]\nPort\nX=1\n") << QByteArray("Set")
                                    << QByteArray("Port") << false << QByteArray();
    // The key ends at the first equals sign; later ones belong to the value.
    QTest::newRow("equals in value") << QByteArray("[S]\na=b=c\n") << QByteArray("S")
                                     << QByteArray("a") << true << QByteArray("b=c");
    // A line starting with a semicolon is a comment, not a key.
    QTest::newRow("comment is no key") << QByteArray("[Set]\n;Port=COM9\n") << QByteArray("Set")
                                       << QByteArray("Port") << false << QByteArray();
    // Of two keys that differ only in case, the first one in the section is taken.
    QTest::newRow("first key wins") << QByteArray("[Set]\nPort=A\nport=B\n") << QByteArray("Set")
                                    << QByteArray("Port") << true << QByteArray("A");
    // Only the first section of a name is searched, with names case-folded: B in the second [set]
    // is not found, and A comes from the first [Set].
    QTest::newRow("first section only")
        << QByteArray("[Set]\nA=1\n[set]\nB=2\n") << QByteArray("Set") << QByteArray("B") << false
        << QByteArray();
    QTest::newRow("first section first")
        << QByteArray("[Set]\nA=1\n[Set]\nA=2\n") << QByteArray("Set") << QByteArray("A") << true
        << QByteArray("1");
    // Keys before any header, or under another section, never match.
    QTest::newRow("key before any section") << QByteArray("Port=x\n[Set]\n") << QByteArray("Set")
                                            << QByteArray("Port") << false << QByteArray();
    QTest::newRow("key of other section")
        << QByteArray("[Log]\nPort=x\n[Set]\nA=1\n") << QByteArray("Set") << QByteArray("Port")
        << false << QByteArray();
    QTest::newRow("slash in key") << QByteArray("[Log]\nTCP/IP_In=0\n") << QByteArray("Log")
                                  << QByteArray("tcp/ip_in") << true << QByteArray("0");
    QTest::newRow("backslash in key") << QByteArray("[S]\na\\b=1\n") << QByteArray("S")
                                      << QByteArray("A\\B") << true << QByteArray("1");
    // LF, CRLF and a lone CR each end a line, also mixed in one file, and blank lines of any
    // ending are skipped.
    QTest::newRow("LF") << QByteArray("[A]\nx=1\n[B]\ny=2\n") << QByteArray("B") << QByteArray("y")
                        << true << QByteArray("2");
    QTest::newRow("CRLF") << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=2\r\n") << QByteArray("B")
                          << QByteArray("y") << true << QByteArray("2");
    QTest::newRow("CR") << QByteArray("[A]\rx=1\r[B]\ry=2\r") << QByteArray("B") << QByteArray("y")
                        << true << QByteArray("2");
    QTest::newRow("mixed") << QByteArray("[A]\r\nx=1\r[B]\ny=2\r\n") << QByteArray("A")
                           << QByteArray("x") << true << QByteArray("1");
    QTest::newRow("mixed later") << QByteArray("[A]\r\nx=1\r[B]\ny=2\r\n") << QByteArray("B")
                                 << QByteArray("y") << true << QByteArray("2");
    QTest::newRow("blank CR lines") << QByteArray("[A]\r\r\n\n\rx=1") << QByteArray("A")
                                    << QByteArray("x") << true << QByteArray("1");
    // The last line needs no newline.
    QTest::newRow("no final newline") << QByteArray("[Set]\nPort=COM4") << QByteArray("Set")
                                      << QByteArray("Port") << true << QByteArray("COM4");
    // In a file that is not UTF-8, bytes above 7F pass through unchanged.
    QTest::newRow("high bytes") << QByteArray("[Trapy]\nSubject=\x8a"
                                              "\xe8\xf8\x9e\xff\x80\n")
                                << QByteArray("Trapy") << QByteArray("Subject") << true
                                << QByteArray("\x8a\xe8\xf8\x9e\xff\x80");
    // Byte A0 is not treated as a blank, so it survives trimming at both ends.
    QTest::newRow("high byte blank-like A0 kept")
        << QByteArray("[S]\nK=\xA0x\xA0\n") << QByteArray("S") << QByteArray("K") << true
        << QByteArray("\xA0x\xA0");

    // Values are cut to 2047 bytes: 3000 bytes give 2047, and exactly 2047 give all of them. The
    // cut comes after quote removal, since the quoted row below still yields 2047 v bytes and no
    // quote.
    const QByteArray longValue(3000, 'v');
    QTest::newRow("cut at 2047") << QByteArray("[S]\nK=" + longValue + "\n") << QByteArray("S")
                                 << QByteArray("K") << true << QByteArray(2047, 'v');
    QTest::newRow("exactly 2047") << QByteArray("[S]\nK=" + QByteArray(2047, 'w'))
                                  << QByteArray("S") << QByteArray("K") << true
                                  << QByteArray(2047, 'w');
    QTest::newRow("cut after quotes")
        << QByteArray("[S]\nK=\"" + longValue + "\"\n") << QByteArray("S") << QByteArray("K")
        << true << QByteArray(2047, 'v');
    // UTF-8 files hand out the same Windows-1250 bytes ("Ústředna" is DA 73 74 F8 65 64 6E 61).
    QTest::newRow("UTF-8 value") << QByteArray("[Trapy]\nSubject=\xC3\x9Ast\xC5\x99"
                                               "edna\n")
                                 << QByteArray("Trapy") << QByteArray("Subject") << true
                                 << QByteArray("\xDAst\xF8"
                                               "edna");
    // A leading UTF-8 byte-order mark is not part of the first line, so the header on that line is
    // still recognised.
    QTest::newRow("UTF-8 with byte-order mark, header on the first line")
        << QByteArray("\xEF\xBB\xBF[Set]\r\nPort=COM1\r\n") << QByteArray("Set")
        << QByteArray("Port") << true << QByteArray("COM1");
    // In a UTF-8 file, names are compared and values returned as Windows-1250 bytes, so the
    // section is found by its Windows-1250 spelling and the value comes back converted.
    QTest::newRow("UTF-8 section name found by its Windows-1250 name")
        << QByteArray("[Zpr\xC3\xA1vy]\nA=\xC5\xBE\n") << QByteArray("Zpr\xE1vy") << QByteArray("A")
        << true << QByteArray("\x9E");
    // A character with no Windows-1250 byte comes back as 1A.
    QTest::newRow("UTF-8 character Windows-1250 lacks")
        << QByteArray("\xEF\xBB\xBF[S]\nK=\xCE\xA9\n") << QByteArray("S") << QByteArray("K") << true
        << QByteArray("\x1A");
    // In a UTF-8 file the cut counts characters: 3000 two-byte characters give 2047 converted
    // bytes, not 2047 source bytes.
    QTest::newRow("UTF-8 cut at 2047 characters, not bytes")
        << QByteArray("\xEF\xBB\xBF[S]\nK=" + QByteArray("\xC5\xA1").repeated(3000) + "\n")
        << QByteArray("S") << QByteArray("K") << true << QByteArray(2047, '\x9A');
    // The part of an overlong line past the cut is dropped rather than read as a new line, so L on
    // the next line is still found.
    QTest::newRow("long line, next key read")
        << QByteArray("[S]\nK=" + longValue + "\nL=2\n") << QByteArray("S") << QByteArray("L")
        << true << QByteArray("2");
}

void TestIniText::read()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(bool, found);
    QFETCH(QByteArray, value);

    // value() gives an empty optional when the section or key is absent; an empty QByteArray means
    // a found empty value, so presence is compared apart from the bytes.
    const std::optional<QByteArray> got = IniText(file).value(section, key);
    QCOMPARE(got.has_value(), found);
    if (found)
        QCOMPARE(*got, value);
}

void TestIniText::write_data()
{
    // Columns: the file before, the section, key and value passed to withValue, and the exact
    // bytes expected afterwards.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    // An existing key is rewritten on its own line; every other line, and this line's ending,
    // stay.
    QTest::newRow("replace in place")
        << QByteArray("[Set]\r\nPort=COM1\r\nMaxCache=5\r\n") << QByteArray("Set")
        << QByteArray("Port") << QByteArray("COM3")
        << QByteArray("[Set]\r\nPort=COM3\r\nMaxCache=5\r\n");
    // The rewritten line keeps the file's spelling of the key, and of the section header, but is
    // written as key=value without the blanks around the equals sign.
    QTest::newRow("keep file's spelling")
        << QByteArray("[set]\nPORT = x\n[Log]\n") << QByteArray("Set") << QByteArray("port")
        << QByteArray("y") << QByteArray("[set]\nPORT=y\n[Log]\n");
    // Indentation, blanks and quotes of the old line are lost, while its CRLF ending is kept even
    // though the other lines use LF.
    QTest::newRow("replace loses indentation and quotes")
        << QByteArray("[S]\n\t k = \"old\" \r\nz=1\n") << QByteArray("S") << QByteArray("K")
        << QByteArray("new") << QByteArray("[S]\nk=new\r\nz=1\n");
    // When the new value equals what value() reads now, the file is left byte for byte, blanks and
    // quotes included.
    QTest::newRow("same value untouched")
        << QByteArray("[Set]\n  Port = \"COM1\"  \n") << QByteArray("Set") << QByteArray("Port")
        << QByteArray("COM1") << QByteArray("[Set]\n  Port = \"COM1\"  \n");
    // Leading blanks of the new value are dropped before that comparison, so padding alone counts
    // as no change.
    QTest::newRow("same value after leading blanks")
        << QByteArray("[Set]\nPort=COM1\n") << QByteArray("Set") << QByteArray("Port")
        << QByteArray("  COM1") << QByteArray("[Set]\nPort=COM1\n");
    // A last line without a newline is replaced without adding one.
    QTest::newRow("replace last line without newline")
        << QByteArray("[Set]\nPort=1") << QByteArray("Set") << QByteArray("Port") << QByteArray("2")
        << QByteArray("[Set]\nPort=2");
    // Writes go to the first matching key in the first matching section, the same one value()
    // reads.
    QTest::newRow("replace first duplicate")
        << QByteArray("[S]\nk=1\nk=2\n") << QByteArray("S") << QByteArray("K") << QByteArray("3")
        << QByteArray("[S]\nk=3\nk=2\n");
    QTest::newRow("replace in first section")
        << QByteArray("[S]\nk=1\n[S]\nk=2\n") << QByteArray("s") << QByteArray("k")
        << QByteArray("3") << QByteArray("[S]\nk=3\n[S]\nk=2\n");
    // An empty value writes the key and the equals sign with nothing after them.
    QTest::newRow("empty value") << QByteArray("[S]\nk=1\n") << QByteArray("S") << QByteArray("k")
                                 << QByteArray("") << QByteArray("[S]\nk=\n");
    // Leading blanks and tabs of the value are dropped and trailing ones are written; reading
    // trims them again, which is why write() compares the read-back with IniText::trimmed.
    QTest::newRow("leading blanks dropped, trailing kept")
        << QByteArray("[S]\nk=1\n") << QByteArray("S") << QByteArray("k") << QByteArray(" \t v  ")
        << QByteArray("[S]\nk=v  \n");
    // A new key goes after the section's last non-blank line, comments included, and before any
    // blank separator lines or the next header.
    QTest::newRow("new key before next header")
        << QByteArray("[A]\nx=1\n[B]\ny=2\n") << QByteArray("A") << QByteArray("z")
        << QByteArray("3") << QByteArray("[A]\nx=1\nz=3\n[B]\ny=2\n");
    QTest::newRow("new key after trailing comments")
        << QByteArray("[A]\nx=1\n; note\n[B]\n") << QByteArray("A") << QByteArray("z")
        << QByteArray("3") << QByteArray("[A]\nx=1\n; note\nz=3\n[B]\n");
    QTest::newRow("new key before blank separator")
        << QByteArray("[A]\r\nx=1\r\n\r\n[B]\r\n") << QByteArray("A") << QByteArray("z")
        << QByteArray("3") << QByteArray("[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\n");
    // An empty section takes the key right under its header; the name matches case-folded and the
    // header keeps its spelling.
    QTest::newRow("new key in empty section")
        << QByteArray("[A]\n[B]\n") << QByteArray("a") << QByteArray("z") << QByteArray("3")
        << QByteArray("[A]\nz=3\n[B]\n");
    // With two sections of the name, the first is extended even though the key exists in the
    // second.
    QTest::newRow("new key in first section of the name")
        << QByteArray("[A]\nx=1\n[A]\ny=2\n") << QByteArray("A") << QByteArray("y")
        << QByteArray("5") << QByteArray("[A]\nx=1\ny=5\n[A]\ny=2\n");
    // When the section's last line has no ending, one is added before the new key; the new line
    // uses the first line ending found in the file, LF here.
    QTest::newRow("new key at end without newline")
        << QByteArray("[A]\nx=1") << QByteArray("A") << QByteArray("z") << QByteArray("3")
        << QByteArray("[A]\nx=1\nz=3\n");
    // A file with no line ending at all gets CRLF.
    QTest::newRow("new key after header without newline")
        << QByteArray("[A]") << QByteArray("A") << QByteArray("z") << QByteArray("3")
        << QByteArray("[A]\r\nz=3\r\n");
    // In a CR-only file the new key line ends in CR.
    QTest::newRow("new key CR style")
        << QByteArray("[A]\rx=1\r[B]\r") << QByteArray("A") << QByteArray("z") << QByteArray("3")
        << QByteArray("[A]\rx=1\rz=3\r[B]\r");
    // The new line takes the file's first ending, CRLF here, even though the neighbouring lines
    // end in LF.
    QTest::newRow("new key mixed style follows first ending")
        << QByteArray("[A]\r\nx=1\n[B]\n") << QByteArray("A") << QByteArray("z") << QByteArray("3")
        << QByteArray("[A]\r\nx=1\nz=3\r\n[B]\n");
    // A new key is written in the caller's spelling, while the header is matched regardless of
    // case.
    QTest::newRow("new key spelled as given")
        << QByteArray("[log]\n") << QByteArray("Log") << QByteArray("TCP/IP_Out") << QByteArray("1")
        << QByteArray("[log]\nTCP/IP_Out=1\n");
    // A missing section is appended at the end, header then key, with the file's line ending. A
    // missing final newline is added first, and a blank last line stays before the new header.
    QTest::newRow("new section") << QByteArray("[A]\r\nx=1\r\n") << QByteArray("B")
                                 << QByteArray("y") << QByteArray("2")
                                 << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    QTest::newRow("new section adds final newline")
        << QByteArray("[A]\nx=1") << QByteArray("B") << QByteArray("y") << QByteArray("2")
        << QByteArray("[A]\nx=1\n[B]\ny=2\n");
    QTest::newRow("new section after blank last line")
        << QByteArray("[A]\nx=1\n\n") << QByteArray("B") << QByteArray("y") << QByteArray("2")
        << QByteArray("[A]\nx=1\n\n[B]\ny=2\n");
    QTest::newRow("new section CR")
        << QByteArray("[A]\rx=1\r") << QByteArray("B") << QByteArray("y") << QByteArray("2")
        << QByteArray("[A]\rx=1\r[B]\ry=2\r");
    // With no line ending in the file, CRLF is used, also to end the last existing line.
    QTest::newRow("new section, no line ending in file")
        << QByteArray("; only a comment") << QByteArray("B") << QByteArray("y") << QByteArray("2")
        << QByteArray("; only a comment\r\n[B]\r\ny=2\r\n");
    // An empty file becomes one section with CRLF endings.
    QTest::newRow("empty file") << QByteArray() << QByteArray("Set") << QByteArray("Port")
                                << QByteArray("COM1") << QByteArray("[Set]\r\nPort=COM1\r\n");
    // In a Windows-1250 file, lines other than the written one keep their high bytes untouched.
    QTest::newRow("high bytes untouched")
        << QByteArray("[Trapy]\nSubject=\x8a\xe8\n; \xff\x80\n[Set]\nPort=1\n") << QByteArray("Set")
        << QByteArray("Port") << QByteArray("\x9e")
        << QByteArray("[Trapy]\nSubject=\x8a\xe8\n; \xff\x80\n[Set]\nPort=\x9e\n");
    // A UTF-8 file stays UTF-8; every line that is not written stays byte for byte.
    QTest::newRow("UTF-8 replace in place")
        << QByteArray("[Trapy]\r\nSubject=\xC5\xA0"
                      "ance\r\nZpravaComOn=\xCE\xA9\r\n")
        << QByteArray("Trapy") << QByteArray("Subject") << QByteArray("\x8Akoda")
        << QByteArray("[Trapy]\r\nSubject=\xC5\xA0koda\r\nZpravaComOn=\xCE\xA9\r\n");
    // The value given equals what value() reads from the UTF-8 line, Windows-1250 bytes with 1A
    // for the character that has none, so the write changes nothing and the original character
    // survives.
    QTest::newRow("UTF-8 value read and written back stays")
        << QByteArray("[Trapy]\nSubject=\xCE\xA9 \xC5\xA0\n") << QByteArray("Trapy")
        << QByteArray("Subject") << QByteArray("\x1A \x8A")
        << QByteArray("[Trapy]\nSubject=\xCE\xA9 \xC5\xA0\n");
    // A file holding only a byte-order mark stays UTF-8: the new header goes after the mark, and
    // the Windows-1250 section, key and value are written converted to UTF-8.
    QTest::newRow("UTF-8 byte-order mark kept, new section after it")
        << QByteArray("\xEF\xBB\xBF") << QByteArray("Zpr\xE1vy") << QByteArray("\x8Akoda")
        << QByteArray("\xE8")
        << QByteArray("\xEF\xBB\xBF[Zpr\xC3\xA1vy]\r\n\xC5\xA0koda=\xC4\x8D\r\n");
    // In a UTF-8 file the section is found by the Windows-1250 form of its name, and the new value
    // is written as UTF-8.
    QTest::newRow("UTF-8 new key in section found by converted name")
        << QByteArray("\xEF\xBB\xBF[Zpr\xC3\xA1vy]\nA=1\n[B]\n") << QByteArray("Zpr\xE1vy")
        << QByteArray("B") << QByteArray("\x9E")
        << QByteArray("\xEF\xBB\xBF[Zpr\xC3\xA1vy]\nA=1\nB=\xC5\xBE\n[B]\n");
    // A file already holding bytes that are not valid UTF-8 stays Windows-1250, so the new line is
    // written unconverted.
    QTest::newRow("Windows-1250 file stays Windows-1250")
        << QByteArray("[Trapy]\nSubject=\xDAst\xF8"
                      "edna\n")
        << QByteArray("Trapy") << QByteArray("ZpravaComOn") << QByteArray("\x8Akoda")
        << QByteArray("[Trapy]\nSubject=\xDAst\xF8"
                      "edna\nZpravaComOn=\x8Akoda\n");
    // A pure ASCII file reads the same either way, and diacritics go in as Windows-1250 bytes.
    QTest::newRow("ASCII file takes Windows-1250")
        << QByteArray("[M602]\nUzivatel=a\n") << QByteArray("M602") << QByteArray("Uzivatel")
        << QByteArray("\xE8\xE1p") << QByteArray("[M602]\nUzivatel=\xE8\xE1p\n");
    // Č Š in Windows-1250 are C8 8A, a valid UTF-8 sequence: written so, the file would
    // read as UTF-8 and give another character back.
    QTest::newRow("ASCII file, bytes that would read as UTF-8, takes UTF-8")
        << QByteArray("[M602]\nHeslo=a\n") << QByteArray("M602") << QByteArray("Heslo")
        << QByteArray("\xC8\x8A") << QByteArray("[M602]\nHeslo=\xC4\x8C\xC5\xA0\n");
    // The rewritten line held the file's only byte that is not UTF-8 (FF): a comment line
    // that UTF-8 cannot read keeps the file Windows-1250, so that "k" still reads "Ă©".
    QTest::newRow("Windows-1250 file kept so by a comment line")
        << QByteArray("[a]\r\nk=\xC3\xA9\r\n  j=\xFF\r\n") << QByteArray("a") << QByteArray("j")
        << QByteArray("x")
        << QByteArray("[a]\r\nk=\xC3\xA9\r\n; K\xF3"
                      "dov\xE1n\xED souboru: Windows-1250\r\nj=x\r\n");
    // A header with blanks and a trailing comment is recognised and left as written; the new key
    // follows its last key.
    QTest::newRow("header with comment untouched")
        << QByteArray(" [ Set ] ; x \nPort=1\n") << QByteArray("Set") << QByteArray("MaxCache")
        << QByteArray("2") << QByteArray(" [ Set ] ; x \nPort=1\nMaxCache=2\n");
}

void TestIniText::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);

    // withValue takes the bytes and returns the edited bytes, so the exact comparison pins
    // placement, line endings and encoding at once.
    const QByteArray got = IniText::withValue(before, section, key, value);
    QCOMPARE(got, after);
    // What was written reads back (leading blanks dropped, trailing ones trimmed on read).
    QCOMPARE(IniText(got).value(section, key).value_or("<missing>"),
             IniText::trimmed(value).toByteArray());
}

void TestIniText::writeReportsChange()
{
    IniText text(QByteArray("[S]\nk=1\n"));
    // setValue returns true only when the bytes change: rewriting the current value gives false,
    // while a new value, a new key and a new section each give true.
    QVERIFY(!text.setValue("S", "k", "1"));
    QVERIFY(text.setValue("S", "k", "2"));
    QVERIFY(text.setValue("S", "n", "2"));
    QVERIFY(text.setValue("T", "n", "2"));
    // Each write builds on the one before: n lands after k, and [T] is appended with the file's LF
    // ending.
    QCOMPARE(text.bytes(), QByteArray("[S]\nk=2\nn=2\n[T]\nn=2\n"));
}

void TestIniText::writeKeepsOtherKeys_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // Whether the written file should be detected as UTF-8.
    QTest::addColumn<bool>("utf8After");
    // Section and key of every other key in the file, in pairs.
    QTest::addColumn<QByteArrayList>("others");

    // Windows-1250 "Ă©" is C3 A9, which is also UTF-8 "é", and "Ĺˇ" is UTF-8 "š"; FF is
    // never UTF-8, and it is the file's only such byte.
    const QByteArray cp1250 = "[a]\nk=\xC3\xA9\nj=\xFF\n[b]\nm=\xC5\xA1\n";
    const QByteArrayList cp1250Others = {"a", "k", "b", "m"};
    // Rewriting j removes the FF, after which the rest would all read as UTF-8; the file must
    // still read as Windows-1250, or k and m would change.
    QTest::newRow("Windows-1250, the only non-UTF-8 byte rewritten as ASCII")
        << cp1250 << QByteArray("a") << QByteArray("j") << QByteArray("x") << false << cp1250Others;
    // A new value whose bytes are valid UTF-8 is written unconverted into a Windows-1250 file.
    QTest::newRow("Windows-1250, new value's bytes valid UTF-8 with the rest")
        << cp1250 << QByteArray("A") << QByteArray("J") << QByteArray("\xC5\xA1") << false
        << cp1250Others;
    // In a Windows-1250 file, section lookup compares the raw bytes, and the empty value removes
    // j's FF.
    QTest::newRow("Windows-1250, section found by its Windows-1250 name")
        << QByteArray("[\xC8\x8A]\nk=\xC3\xA9\nj=\xFF\n") << QByteArray("\xC8\x8A")
        << QByteArray("j") << QByteArray("") << false << QByteArrayList{"\xC8\x8A", "k"};
    // New section and key names are also written as raw Windows-1250 bytes; others includes j,
    // which must stay readable.
    QTest::newRow("Windows-1250, new section and key with UTF-8-like names")
        << cp1250 << QByteArray("\xC3\xA9") << QByteArray("\xC5\xA1") << QByteArray("\xC4\x8D")
        << false << QByteArrayList{"a", "k", "a", "j", "b", "m"};

    // The mirror image: UTF-8 "é" and a value whose Windows-1250 bytes are not UTF-8
    // ("˙" FF, "č" E8) or have no character at all (81, 98).
    const QByteArray utf8 = "[a]\nk=\xC3\xA9\nj=x\n";
    // In a UTF-8 file a Windows-1250 value is converted, so its bytes never appear raw and the
    // file stays UTF-8.
    QTest::newRow("UTF-8, value not UTF-8 in Windows-1250")
        << utf8 << QByteArray("a") << QByteArray("j") << QByteArray("\xFF\xE8") << true
        << QByteArrayList{"a", "k"};
    // Bytes that Windows-1250 leaves without a character must still read back unchanged from a
    // UTF-8 file.
    QTest::newRow("UTF-8, value of bytes Windows-1250 leaves undefined")
        << utf8 << QByteArray("a") << QByteArray("j") << QByteArray("\x81\x98") << true
        << QByteArrayList{"a", "k"};
    // New section and key names are converted the same way as values.
    QTest::newRow("UTF-8, new section and key with Windows-1250 names")
        << utf8 << QByteArray("\xFF") << QByteArray("\xE8") << QByteArray("1") << true
        << QByteArrayList{"a", "k", "a", "j"};

    // A byte-order mark decides whatever follows, a stray Windows-1250 byte included.
    const QByteArray bom = "\xEF\xBB\xBF[a]\nk=\xCE\xA9\nj=1\nl=\xE8\n";
    // With a byte-order mark the file stays UTF-8 even while l holds a stray byte; the new value
    // is converted and l keeps reading as before.
    QTest::newRow("byte-order mark, character Windows-1250 lacks on another line")
        << bom << QByteArray("a") << QByteArray("j") << QByteArray("\xE8") << true
        << QByteArrayList{"a", "k", "a", "l"};
    // Removing the stray byte leaves the encoding as it was.
    QTest::newRow("byte-order mark, the stray byte rewritten")
        << bom << QByteArray("a") << QByteArray("l") << QByteArray("x") << true
        << QByteArrayList{"a", "k", "a", "j"};

    // ASCII reads the same either way: diacritics go in as Windows-1250, unless their
    // bytes would read as UTF-8.
    const QByteArray ascii = "[a]\nk=1\n[b]\nm=2\n";
    // Diacritics go into an ASCII file as Windows-1250, so the file is detected as Windows-1250
    // afterwards.
    QTest::newRow("ASCII, value with diacritics")
        << ascii << QByteArray("a") << QByteArray("j") << QByteArray("\xE8\xE1p") << false
        << QByteArrayList{"a", "k", "b", "m"};
    // These bytes form valid UTF-8, so the file becomes UTF-8 and the value is written converted.
    QTest::newRow("ASCII, diacritics whose bytes read as UTF-8")
        << ascii << QByteArray("a") << QByteArray("k") << QByteArray("\xC8\x8A") << true
        << QByteArrayList{"b", "m"};
}

// The property every write keeps: the written key reads back as written, and every
// other key of the file reads as it did before, whatever the file's encoding.
void TestIniText::writeKeepsOtherKeys()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(bool, utf8After);
    QFETCH(QByteArrayList, others);

    // old keeps the original bytes, so every other key can be read as it was before the write.
    const IniText old(before);
    IniText text(before);
    QVERIFY(text.setValue(section, key, value));
    // The written key reads back exactly as given; none of these values has blanks at its ends.
    QCOMPARE(text.value(section, key), std::optional<QByteArray>(value));
    QCOMPARE(text.encoding() == IniEncoding::Utf8, utf8After);
    // The encoding after the write must match what detection finds in the new bytes, so a later
    // load reads the file the same way.
    QCOMPARE(IniText(text.bytes()).encoding(), text.encoding());
    // others holds section and key pairs; the bound i + 1 < size skips an unpaired last entry.
    for (qsizetype i = 0; i + 1 < others.size(); i += 2) {
        const std::optional<QByteArray> was = old.value(others[i], others[i + 1]);
        // Each listed key must exist before the write, so the comparison below cannot pass on two
        // absent values.
        QVERIFY2(was, others[i] + "/" + others[i + 1]);
        QCOMPARE(text.value(others[i], others[i + 1]), was);
    }
    // The same again changes nothing.
    QVERIFY(!text.setValue(section, key, value));
}

void TestIniText::namesEqualFoldsAsciiOnly()
{
    QVERIFY(IniText::namesEqual("TCP/IP_In", "tcp/ip_in"));
    // Non-ASCII bytes are compared exactly.
    QVERIFY(!IniText::namesEqual("\xC1", "\xE1"));
    QVERIFY(!IniText::namesEqual("a", "ab"));
    // @ and ` differ only in the bit that separates ASCII upper and lower case letters, so folding
    // on that bit alone would wrongly match them.
    QVERIFY(!IniText::namesEqual("@", "`")); // not letters
}

void TestIniText::detectEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");

    // Empty and pure ASCII input is not UTF-8.
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("ASCII") << QByteArray("[Set]\r\nPort=COM2:9600,N,8,1\r\n") << false;
    // A byte-order mark makes the input UTF-8 whatever follows, invalid bytes included.
    QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF") << true;
    QTest::newRow("byte-order mark, ASCII") << QByteArray("\xEF\xBB\xBF[Set]\n") << true;
    QTest::newRow("byte-order mark, invalid rest") << QByteArray("\xEF\xBB\xBFK=\xE8\n") << true;
    // Without a mark, input is UTF-8 only when it holds non-ASCII sequences and every one is
    // strictly valid, four-byte ones included.
    QTest::newRow("UTF-8 Czech") << QByteArray("K=\xC3\x9Ast\xC5\x99"
                                               "edna\n")
                                 << true;
    QTest::newRow("UTF-8 four bytes") << QByteArray("K=\xF0\x9F\x98\x80") << true;
    QTest::newRow("Windows-1250 Czech") << QByteArray("K=\xDAst\xF8"
                                                      "edna\n")
                                        << false;
    // One invalid byte anywhere makes the whole input not UTF-8.
    QTest::newRow("one invalid among valid") << QByteArray("A=\xC5\xA1\nB=\x9A\n") << false;
    // Truncated sequences, overlong forms, surrogates, code points above U+10FFFF and a lead byte
    // without its continuation all count as invalid.
    QTest::newRow("sequence cut at the end") << QByteArray("K=\xC5") << false;
    QTest::newRow("overlong slash") << QByteArray("K=\xC0\xAF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("K=\xE0\x80\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("K=\xED\xA0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("K=\xF4\x90\x80\x80") << false;
    QTest::newRow("lead without continuation") << QByteArray("K=\xC5x") << false;
}

void TestIniText::detectEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    QCOMPARE(IniText::detectEncoding(bytes) == IniEncoding::Utf8, utf8);
    // The static detector and the encoding an IniText takes from its bytes must agree.
    QCOMPARE(IniText(bytes).encoding() == IniEncoding::Utf8, utf8);
}

// QTEST_APPLESS_MAIN runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestIniText)
#include "tst_initext.moc"

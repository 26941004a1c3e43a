// ExtensionTable: the extension numbers and their mailbox counters.

#include "common/bytes.h"
#include "data/extensiontable.h"
#include "data/requestbuilder.h"

#include <QTest>

namespace {
// A numbers reply: result code 0, object 14, index 0, then three codes per number.
QByteArray numbersReply(const QList<QByteArray>& groups)
{
    // Groups are appended as they are, so the first group starts at offset 3 and a caller must
    // pass three-byte groups to keep later rows aligned.
    QByteArray reply = bytes({0, 14, 0});
    for (const QByteArray& g : groups)
        reply += g;
    return reply;
}

// A reply of n numbers "1", "2", ... "9", "1", ... so that each row can be told apart.
QByteArray countingReply(int n)
{
    QList<QByteArray> groups;
    for (int i = 0; i < n; ++i)
        groups << bytes({i % 9 + 1, 0, 0});
    return numbersReply(groups);
}

// The row's number is read as a C string, so the text stops at its first zero byte.
QByteArray numberText(const ExtensionTable& table, int row)
{
    return QByteArray(table.Numbers[row].number.data());
}

// Loads a table of the given numbers.
void load(ExtensionTable& table, const QList<QByteArray>& groups)
{
    // The numbers are wrapped in a success header, so a test can set up rows without writing the
    // reply bytes by hand.
    table.FillNumbers(numbersReply(groups));
}
} // namespace

// Each _data slot adds rows, and the slot of the same name without the suffix runs once per row,
// reading the columns through QFETCH.
class TestExtensionTable : public QObject
{
    Q_OBJECT
private slots:
    void construction();
    void digitsToText_data();
    void digitsToText();
    void fillNumbers_data();
    void fillNumbers();
    void fillNumbersLeavesTable_data();
    void fillNumbersLeavesTable();
    void fillNumbersKeepsCounters();
    void findNumber_data();
    void findNumber();
    void mailboxCounts_data();
    void mailboxCounts();
    void clearMailboxCounts();
};

// A new table holds no numbers, so the messages write request is only its three-byte header, with
// no counter bytes after it.
void TestExtensionTable::construction()
{
    ExtensionTable table;
    QCOMPARE(table.NumberCount, 0);
    QCOMPARE(RequestBuilder::BuildMessagesWrite(table), bytes({1, 17, 0}));
}

void TestExtensionTable::digitsToText_data()
{
    QTest::addColumn<QByteArray>("codes");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("text");

    // Codes 1..9 are digits, code 10 gives "0", codes 0 and 20 end the text, and 11..19 give
    // "*#FPSABCD". Other codes give "?", and at most n codes are read, fewer if the array is
    // shorter.
    QTest::newRow("1 2 3") << bytes({1, 2, 3}) << 3 << QByteArray("123");
    QTest::newRow("2 10 0") << bytes({2, 10, 0}) << 3 << QByteArray("20");
    QTest::newRow("0 5 5") << bytes({0, 5, 5}) << 3 << QByteArray("");
    QTest::newRow("11 to 19") << bytes({11, 12, 13, 14, 15, 16, 17, 18, 19}) << 9
                              << QByteArray("*#FPSABCD");
    QTest::newRow("9 and 10") << bytes({9, 10}) << 2 << QByteArray("90");
    QTest::newRow("code 20 ends the text") << bytes({4, 20, 4}) << 3 << QByteArray("4");
    QTest::newRow("code 21 is ?") << bytes({21, 1}) << 2 << QByteArray("?1");
    QTest::newRow("code 255 is ?") << bytes({1, 255, 2}) << 3 << QByteArray("1?2");
    QTest::newRow("at most n codes") << bytes({1, 2, 3}) << 2 << QByteArray("12");
    QTest::newRow("n 0") << bytes({1, 2, 3}) << 0 << QByteArray("");
    QTest::newRow("n past the codes") << bytes({7}) << 3 << QByteArray("7");
}

void TestExtensionTable::digitsToText()
{
    QFETCH(QByteArray, codes);
    QFETCH(int, n);
    QFETCH(QByteArray, text);
    QCOMPARE(ExtensionTable::DigitsToText(codes, n), text);
}

void TestExtensionTable::fillNumbers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArrayList>("numbers"); // the first rows to check

    // The header is 3 bytes and the five groups add 15, so the reply has 18 bytes and yields five
    // rows in reply order.
    QTest::newRow("3 + 3 x 5 bytes")
        << numbersReply({bytes({1, 2, 3}), bytes({2, 10, 0}), bytes({0, 5, 5}), bytes({11, 12, 13}),
                         bytes({17, 18, 19})})
        << 5 << QByteArrayList{"123", "20", "", "*#F", "BCD"};
    QTest::newRow("codes 14 15 16")
        << numbersReply({bytes({14, 15, 16})}) << 1 << QByteArrayList{"PSA"};
    QTest::newRow("no numbers") << bytes({0, 14, 0}) << 0 << QByteArrayList{};
    // The reply is 3 + 6 + 2 = 11 bytes, and the trailing two bytes are too few for a group, so no
    // third row is made.
    QTest::newRow("a partial group is not a number")
        << (numbersReply({bytes({1, 0, 0}), bytes({2, 0, 0})}) + bytes({3, 3})) << 2
        << QByteArrayList{"1", "2"};
    // Only the result code in byte 0 is checked, and bytes 1 and 2 are skipped whatever they hold;
    // the group 5, 6, 0 reads "56".
    QTest::newRow("objects and index not examined")
        << bytes({0, 99, 7, 5, 6, 0}) << 1 << QByteArrayList{"56"};
    QTest::newRow("56 numbers") << countingReply(56) << 56 << QByteArrayList{"1", "2"};
    // Numbers past the 56th are dropped and the first 56 are kept in order.
    QTest::newRow("57 numbers keep 56") << countingReply(57) << 56 << QByteArrayList{"1"};
    // 257 numbers would wrap to 1 in 8 bits; the table is limited first.
    QTest::newRow("257 numbers keep 56") << countingReply(257) << 56 << QByteArrayList{"1"};
}

void TestExtensionTable::fillNumbers()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    QFETCH(QByteArrayList, numbers);

    ExtensionTable table;
    // An exact-size copy: reading past the reply shows under sanitizers.
    table.FillNumbers(QByteArray(reply.constData(), reply.size()));
    QCOMPARE(int(table.NumberCount), count);
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(numberText(table, i), numbers[i]);
    // In a full table the last row is row 55, and 55 % 9 + 1 = 2, so it must read "2". This proves
    // the rows were filled in order up to the limit.
    if (count == ExtensionTable::MaxNumbers)
        QCOMPARE(numberText(table, 55), QByteArray::number(55 % 9 + 1));
}

void TestExtensionTable::fillNumbersLeavesTable_data()
{
    QTest::addColumn<QByteArray>("reply");
    // A nonzero result code or an empty reply must leave the earlier rows and count as they were.
    QTest::newRow("result code 7") << bytes({7, 14, 0, 4, 4, 4});
    QTest::newRow("result code 255") << bytes({255});
    QTest::newRow("empty reply") << QByteArray();
}

void TestExtensionTable::fillNumbersLeavesTable()
{
    QFETCH(QByteArray, reply);
    ExtensionTable table;
    load(table, {bytes({1, 2, 3}), bytes({4, 5, 6})});
    table.FillNumbers(reply);
    QCOMPARE(table.NumberCount, 2);
    QCOMPARE(numberText(table, 0), QByteArray("123"));
    QCOMPARE(numberText(table, 1), QByteArray("456"));
}

void TestExtensionTable::fillNumbersKeepsCounters()
{
    ExtensionTable table;
    load(table, {bytes({1, 2, 3}), bytes({4, 5, 6})});
    // The counters are stored with b and c swapped: the arguments 1, 2, 3, 4 are held as 1, 3, 2,
    // 4.
    table.SetMailboxCounts("456", 1, 2, 3, 4);
    // A reload replaces the numbers but not the counters, which stay with the row position, so row
    // 1, now "8", keeps 1, 3, 2, 4.
    load(table, {bytes({7, 0, 0}), bytes({8, 0, 0})});
    QCOMPARE(numberText(table, 1), QByteArray("8"));
    QCOMPARE(table.Numbers[1].counts, (std::array<uint8_t, 4>{1, 3, 2, 4}));
}

void TestExtensionTable::findNumber_data()
{
    QTest::addColumn<QByteArrayList>("rows"); // each entry three codes
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("row");

    // Row 3 repeats row 0, and "123" finds row 0, so the first match wins.
    const QByteArrayList rows{bytes({1, 2, 3}), bytes({2, 10, 0}), bytes({2, 0, 0}),
                              bytes({1, 2, 3})};
    QTest::newRow("first row") << rows << QByteArray("123") << 0;
    QTest::newRow("two digits") << rows << QByteArray("20") << 1;
    QTest::newRow("one digit") << rows << QByteArray("2") << 2;
    // The text is compared only up to its first zero byte, so "20\0x" matches "20".
    QTest::newRow("zero byte ends the text") << rows << QByteArray("20\0x", 4) << 1;
    // The whole text must match, and 255 means no row matched.
    QTest::newRow("prefix is not equal") << rows << QByteArray("12") << 255;
    QTest::newRow("longer is not equal") << rows << QByteArray("1234") << 255;
    QTest::newRow("absent") << rows << QByteArray("999") << 255;
    QTest::newRow("empty text absent") << rows << QByteArray() << 255;
    // Empty text matches a row whose first code ends its text.
    QTest::newRow("empty text present") << QByteArrayList{bytes({0, 5, 5})} << QByteArray() << 0;
    // With no rows in use nothing is searched, and even empty text gives 255.
    QTest::newRow("NumberCount 0") << QByteArrayList{} << QByteArray("123") << 255;
    QTest::newRow("NumberCount 0 empty text") << QByteArrayList{} << QByteArray() << 255;
}

void TestExtensionTable::findNumber()
{
    QFETCH(QByteArrayList, rows);
    QFETCH(QByteArray, text);
    QFETCH(int, row);
    ExtensionTable table;
    load(table, rows);
    QCOMPARE(int(table.FindNumber(text)), row);
}

void TestExtensionTable::mailboxCounts_data()
{
    QTest::addColumn<bool>("add");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QList<int>>("args"); // a, b, c, d
    QTest::addColumn<QList<int>>("row1"); // counters of row 1 afterwards, positions 0..3

    // Row 1 ("45") starts with the counters 2, 2, 2, 2.
    QTest::newRow("set crosses b and c")
        << false << QByteArray("45") << QList<int>{4, 5, 6, 7} << QList<int>{4, 6, 5, 7};
    // Add works in the same crossed order: 2 + 1, 2 + 3, 2 + 2 and 2 + 4 give 3, 5, 4, 6.
    QTest::newRow("add crosses b and c")
        << true << QByteArray("45") << QList<int>{1, 2, 3, 4} << QList<int>{3, 5, 4, 6};
    // Sums wrap modulo 256: 2 + 255 = 257 gives 1, 2 + 0 gives 2, 2 + 255 gives 1, and 2 + 254 =
    // 256 gives 0.
    QTest::newRow("add 255 to 2 gives 1")
        << true << QByteArray("45") << QList<int>{255, 255, 0, 254} << QList<int>{1, 2, 1, 0};
    // An unknown number changes no row, whether the counts are set or added.
    QTest::newRow("set absent does nothing")
        << false << QByteArray("99") << QList<int>{9, 9, 9, 9} << QList<int>{2, 2, 2, 2};
    QTest::newRow("add absent does nothing")
        << true << QByteArray("99") << QList<int>{9, 9, 9, 9} << QList<int>{2, 2, 2, 2};
}

void TestExtensionTable::mailboxCounts()
{
    QFETCH(bool, add);
    QFETCH(QByteArray, number);
    QFETCH(QList<int>, args);
    QFETCH(QList<int>, row1);

    ExtensionTable table;
    load(table, {bytes({1, 2, 3}), bytes({4, 5, 0}), bytes({6, 0, 0})});
    // The loop covers every row of Numbers, including those past NumberCount.
    for (auto& row : table.Numbers)
        row.counts = {2, 2, 2, 2};
    const auto a = uint8_t(args[0]), b = uint8_t(args[1]), c = uint8_t(args[2]),
               d = uint8_t(args[3]);
    if (add)
        table.AddMailboxCounts(number, a, b, c, d);
    else
        table.SetMailboxCounts(number, a, b, c, d);
    for (int p = 0; p < 4; ++p)
        QCOMPARE(int(table.Numbers[1].counts[p]), row1[p]);
    // The other rows are untouched.
    QCOMPARE(table.Numbers[0].counts, (std::array<uint8_t, 4>{2, 2, 2, 2}));
    QCOMPARE(table.Numbers[2].counts, (std::array<uint8_t, 4>{2, 2, 2, 2}));
}

void TestExtensionTable::clearMailboxCounts()
{
    ExtensionTable table;
    load(table, {bytes({1, 0, 0}), bytes({2, 0, 0})});
    // Unused rows get counters too, so the check below can see that clearing leaves them alone.
    for (auto& row : table.Numbers)
        row.counts = {1, 2, 3, 4};
    table.ClearMailboxCounts();
    QCOMPARE(table.Numbers[0].counts, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    QCOMPARE(table.Numbers[1].counts, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    // Rows not in use are not touched.
    QCOMPARE(table.Numbers[2].counts, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // Two rows in use give 3 header bytes plus 4 zero bytes each, 11 in all; row 2's 1, 2, 3, 4 is
    // not written.
    QCOMPARE(RequestBuilder::BuildMessagesWrite(table), bytes({1, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

QTEST_GUILESS_MAIN(TestExtensionTable)
#include "tst_extensiontable.moc"

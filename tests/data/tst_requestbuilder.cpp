// RequestBuilder: the request packets the agent sends of its own accord.

#include "common/bytes.h"
#include "data/extensiontable.h"
#include "data/requestbuilder.h"

#include <QTest>

// These checks compare the built request packets byte for byte.
class TestRequestBuilder : public QObject
{
    Q_OBJECT
private slots:
    void fixedQueries_data();
    void fixedQueries();
    void trapQueryCycles();
    void trapClear_data();
    void trapClear();
    void messagesWrite();
};

void TestRequestBuilder::fixedQueries_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");
    // Both are reads, op 0, of index 0: the numbers use object 14 and the line status uses object
    // 22.
    QTest::newRow("numbers query") << RequestBuilder::BuildNumbersQuery() << bytes({0, 14, 0});
    QTest::newRow("line status query")
        << RequestBuilder::BuildLineStatusQuery() << bytes({0, 22, 0});
}

void TestRequestBuilder::fixedQueries()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built, expected);
}

void TestRequestBuilder::trapQueryCycles()
{
    // A new builder asks for record 0 first; each query moves on to the next of the four.
    RequestBuilder builder;
    // The index wraps from 3 back to 0, and the position is kept in each builder.
    const int expected[] = {0, 1, 2, 3, 0, 1};
    for (int index : expected)
        QCOMPARE(builder.BuildTrapQuery(), bytes({0, 1, index}));
}

void TestRequestBuilder::trapClear_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("index 2") << 2;
    QTest::newRow("index 0") << 0;
    QTest::newRow("index 3") << 3;
}

void TestRequestBuilder::trapClear()
{
    QFETCH(int, index);
    const QByteArray packet = RequestBuilder::BuildTrapClear(uint8_t(index));
    // Every index gives a write, op 1, of object 1, followed by 251 zero bytes, 254 bytes in all.
    QCOMPARE(packet.size(), 254);
    QCOMPARE(packet.first(3), bytes({1, 1, index}));
    QCOMPARE(packet.sliced(3), QByteArray(251, '\0'));
}

void TestRequestBuilder::messagesWrite()
{
    ExtensionTable table;
    // The three groups read "123", "4" and "5", and no counters are set for "4".
    table.FillNumbers(bytes({0, 14, 0, 1, 2, 3, 4, 0, 0, 5, 0, 0}));
    table.SetMailboxCounts("123", 4, 5, 6, 7);
    table.SetMailboxCounts("5", 8, 9, 10, 11);
    const QByteArray packet = RequestBuilder::BuildMessagesWrite(table);
    // The packet is 3 header bytes plus 4 counter bytes for each of the three rows.
    QCOMPARE(packet.size(), 3 + 4 * 3);
    QVERIFY(packet.startsWith(bytes({1, 17, 0, 4, 6, 5, 7})));
    // Counters are sent in their stored, crossed order: 4, 6, 5, 7, then zeros for "4", then 8,
    // 10, 9, 11.
    QCOMPARE(packet, bytes({1, 17, 0, 4, 6, 5, 7, 0, 0, 0, 0, 8, 10, 9, 11}));
}

QTEST_GUILESS_MAIN(TestRequestBuilder)
#include "tst_requestbuilder.moc"

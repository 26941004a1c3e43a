#include "app/query/querywords.h"
#include "data/objecttable.h"

#include <QTest>

// The query tool's names for objects and operations are the decoder's, typed as a
// technician types them: every name must lead back to its own code, whatever is left out.
class TstQueryWords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each name of the decoder's tables, as shown and in plain lower-case ASCII with
    // hyphens for blanks, gives its own code: no two names collide once folded.
    void everyNameFindsItsOwnCode()
    {
        const auto ascii = [](const char* name) {
            return QueryWords::comparable(QString::fromUtf8(name));
        };
        for (int code = 0; code < int(ObjectTable.size()); ++code) {
            const QString name = QString::fromUtf8(ObjectTable[size_t(code)].name);
            QCOMPARE(QueryWords::objectCode(name), std::optional<int>(code));
            QCOMPARE(QueryWords::objectCode(ascii(ObjectTable[size_t(code)].name)),
                     std::optional<int>(code));
            QCOMPARE(QueryWords::objectCode(name.toUpper().replace(u' ', u'-')),
                     std::optional<int>(code));
        }
        for (int op = 0; op < int(OperationNames.size()); ++op)
            QCOMPARE(QueryWords::operationCode(QString::fromUtf8(OperationNames[size_t(op)])),
                     std::optional<int>(op));
    }

    void comparableForm_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("form");
        QTest::newRow("diacritics")
            << QStringLiteral("Čísla služeb") << QStringLiteral("cislasluzeb");
        QTest::newRow("dot and blank")
            << QStringLiteral("Masky zkr.voleb") << QStringLiteral("maskyzkrvoleb");
        QTest::newRow("underscore, upper case")
            << QStringLiteral("PAMĚŤ_VOLEB") << QStringLiteral("pametvoleb");
    }
    void comparableForm()
    {
        QFETCH(QString, typed);
        QFETCH(QString, form);
        QCOMPARE(QueryWords::comparable(typed), form);
    }

    void request_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QByteArray>("bytes"); // empty: refused
        QTest::newRow("index defaults to 0")
            << QStringList{"read", "22"} << QByteArray("\x00\x16\x00", 3);
        QTest::newRow("data after the index") << QStringList{"write", "Zprávy", "0", "4", "0x06"}
                                              << QByteArray("\x01\x11\x00\x04\x06", 5);
        QTest::newRow("operation 2 to 5 takes data only")
            << QStringList{"repuct", "9"} << QByteArray("\x05\x09", 2);
        QTest::newRow("operation above 5 by number")
            << QStringList{"0x07", "30", "2"} << QByteArray("\x07\x1e\x02", 3);
        QTest::newRow("object above the table by number")
            << QStringList{"read", "200"} << QByteArray("\x00\xc8\x00", 3);
        QTest::newRow("missing object") << QStringList{"read"} << QByteArray();
        QTest::newRow("byte out of range") << QStringList{"read", "5", "-1"} << QByteArray();
        QTest::newRow("hex garbage") << QStringList{"read", "0xZZ"} << QByteArray();
        QTest::newRow("name that is no object")
            << QStringList{"read", "Oprávnění G"} << QByteArray();
    }
    void request()
    {
        QFETCH(QStringList, words);
        QFETCH(QByteArray, bytes);
        const QueryWords::Parsed p = QueryWords::parseRequest(words);
        if (bytes.isEmpty()) {
            QVERIFY(!p.request);
            QVERIFY(!p.error.isEmpty());
        } else {
            QCOMPARE(p.request.value_or(QByteArray()), bytes);
        }
    }

    // The agent reads at most this much of one request; a longer one is refused here.
    void tooLong()
    {
        QVERIFY(QueryWords::parseHex(QString(2 * QueryWords::MaxRequest, u'a')).request);
        QVERIFY(!QueryWords::parseHex(QString(2 * QueryWords::MaxRequest + 2, u'a')).request);
    }
};

QTEST_GUILESS_MAIN(TstQueryWords)
#include "tst_querywords.moc"

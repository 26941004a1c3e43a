// The network backend's pure parts: the message as SMTP carries it (header lines,
// RFC 2047 words, quoted-printable), addresses, the queue file, and the queue on disk.
#include "network/mailcomposer.h"
#include "network/outgoingqueue.h"
#include "network/queuefile.h"
#include "network/retrybackoff.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace agentvx;

namespace {

// Quoted-printable undone, written from RFC 2045 for the test.
QByteArray decodeQuotedPrintable(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() && text.mid(i + 1, 2) == "\r\n") {
            i += 2; // soft line break
        } else if (text[i] == '=') {
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes &&
           !QString::fromUtf8(bytes).contains(QChar(0xFFFD));
}

} // namespace

class TestMailComposer : public QObject
{
    Q_OBJECT

private slots:
    void headerLine_data();
    void headerLine();
    void longHeaderIsFoldedInWholeCharacters();
    void quotedPrintable_data();
    void quotedPrintable();
    void mailAddress_data();
    void mailAddress();
    void composedMessage();
    void queueFile_data();
    void queueFile();
    void queueOnDisk();
    void queueThatCannotBeWritten();
    void backoff();
};

void TestMailComposer::headerLine_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("ASCII") << QByteArray("Porucha") << QByteArray("Subject: Porucha\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray("Subject: \r\n");
    QTest::newRow("Czech") << QByteArray("Porucha ústředny")
                           << QByteArray("Subject: =?UTF-8?B?UG9ydWNoYSDDunN0xZllZG55?=\r\n");
    QTest::newRow("looks like an encoded word")
        << QByteArray("=?x?=") << QByteArray("Subject: =?UTF-8?B?PT94Pz0=?=\r\n");
    QTest::newRow("control character")
        << QByteArray("a\tb") << QByteArray("Subject: =?UTF-8?B?YQli?=\r\n");
}

void TestMailComposer::headerLine()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, line);
    QCOMPARE(QByteArray::fromStdString(agentvx::headerLine("Subject", value.toStdString())), line);
}

void TestMailComposer::longHeaderIsFoldedInWholeCharacters()
{
    // 99 characters, each two bytes in UTF-8: several words, several lines.
    const QByteArray value = QString(99, QChar(0x017E)).toUtf8() + " konec";
    const QByteArray text =
        QByteArray::fromStdString(agentvx::headerLine("Subject", value.toStdString()));
    QVERIFY(text.endsWith("\r\n"));
    const QList<QByteArray> lines = text.chopped(2).split('\n');
    QVERIFY(lines.size() > 1);
    QByteArray decoded;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        QVERIFY2(line.size() <= 78, line.constData());
        if (i > 0)
            QVERIFY(line.startsWith(' '));
        for (const QByteArray& word : line.split(' ')) {
            if (!word.startsWith("=?UTF-8?B?"))
                continue;
            QVERIFY(word.size() <= 75);
            const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12));
            QVERIFY2(isUtf8(bytes), word.constData()); // no character cut in two
            decoded += bytes;
        }
    }
    QCOMPARE(decoded, value);
}

void TestMailComposer::quotedPrintable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << QByteArray("Linka 21") << QByteArray("Linka 21\r\n");
    QTest::newRow("equals sign") << QByteArray("a=b") << QByteArray("a=3Db\r\n");
    QTest::newRow("Czech") << QByteArray("kůň") << QByteArray("k=C5=AF=C5=88\r\n");
    QTest::newRow("blank at a line end") << QByteArray("a \nb\t") << QByteArray("a=20\r\nb=09\r\n");
    QTest::newRow("every line end")
        << QByteArray("a\rb\nc\r\nd\n") << QByteArray("a\r\nb\r\nc\r\nd\r\n");
    QTest::newRow("empty lines kept") << QByteArray("a\n\nb") << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("line of 76") << QByteArray(76, 'x') << QByteArray(76, 'x') + "\r\n";
    QTest::newRow("line of 77") << QByteArray(77, 'x')
                                << QByteArray(75, 'x') + "=\r\n" + QByteArray(2, 'x') + "\r\n";
    QTest::newRow("dot at a line start") << QByteArray(".\n.x") << QByteArray(".\r\n.x\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestMailComposer::quotedPrintable()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(QByteArray::fromStdString(agentvx::quotedPrintable(text.toStdString())), encoded);
}

void TestMailComposer::mailAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::newRow("address") << "jan@example.cz"
                             << ""
                             << "jan@example.cz";
    QTest::newRow("name and address") << "Ústředna <ustredna@example.cz>"
                                      << "Ústředna"
                                      << "ustredna@example.cz";
    QTest::newRow("quoted name") << "\"Novák, Jan\" <jan@example.cz>"
                                 << "Novák, Jan"
                                 << "jan@example.cz";
    QTest::newRow("no domain") << "jan"
                               << ""
                               << "";
    QTest::newRow("two at signs") << "jan@x@example.cz"
                                  << ""
                                  << "";
    QTest::newRow("blank inside") << "jan novak@example.cz"
                                  << ""
                                  << "";
    QTest::newRow("line break") << "jan@example.cz\r\nBcc: x@y.cz"
                                << ""
                                << "";
    QTest::newRow("non-ASCII address") << "novák@example.cz"
                                       << ""
                                       << "";
    QTest::newRow("unclosed bracket") << "Jan <jan@example.cz"
                                      << ""
                                      << "";
}

void TestMailComposer::mailAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, address);
    const auto parsed = parseMailAddress(text.toStdString());
    QCOMPARE(parsed ? QString::fromStdString(parsed->address) : QString(), address);
    if (parsed)
        QCOMPARE(QString::fromStdString(parsed->name), name);
}

void TestMailComposer::composedMessage()
{
    MailParts parts;
    parts.from = {"Ústředna", "ustredna@example.cz"};
    parts.to = "777123456@sms.example.cz";
    parts.subject = "Porucha";
    parts.body = "Linka 21 mimo provoz\n";
    parts.date = 1797163192; // Sun, 13 Dec 2026 11:59:52 UTC
    parts.messageId = "001797163192.000001@example.cz";
    parts.trap = true;
    parts.addressType = 'Q';
    QCOMPARE(QByteArray::fromStdString(composeMail(parts)),
             QByteArray("From: =?UTF-8?B?w5pzdMWZZWRuYQ==?= <ustredna@example.cz>\r\n"
                        "To: 777123456@sms.example.cz\r\n"
                        "Subject: Porucha\r\n"
                        "Date: Sun, 13 Dec 2026 11:59:52 +0000\r\n"
                        "Message-ID: <001797163192.000001@example.cz>\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=UTF-8\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n"
                        "Auto-Submitted: auto-generated\r\n"
                        "X-Sarvik-Message: trap\r\n"
                        "X-Sarvik-Address-Type: Q\r\n"
                        "\r\n"
                        "Linka 21 mimo provoz\r\n"));
    // The body survives the encoding byte for byte.
    parts.body = std::string(200, '=') + " \xC5\xBE\n";
    const QByteArray text = QByteArray::fromStdString(composeMail(parts));
    const QByteArray body = text.mid(text.indexOf("\r\n\r\n") + 4);
    QCOMPARE(decodeQuotedPrintable(body), QByteArray(200, '=') + " \xC5\xBE\r\n");
    for (const QByteArray& line : body.split('\n'))
        QVERIFY(line.size() <= 77); // 76 and the CR

    // A long sender's name and subject: folded, no header line over 78 characters.
    parts.from.name = QString(60, QChar(0x0160)).toStdString() + " \"a\"";
    parts.subject = std::string(90, 'x');
    const QByteArray folded = QByteArray::fromStdString(composeMail(parts));
    const QByteArray header = folded.left(folded.indexOf("\r\n\r\n") + 2);
    for (const QByteArray& line : header.split('\n'))
        QVERIFY2(line.size() <= 79, line.constData()); // 78 and the CR
    QVERIFY(header.contains("\r\n <ustredna@example.cz>\r\n"));
}

void TestMailComposer::queueFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    const QByteArray good = "sarvik-mail 1\nfrom a@x.cz\nto b@y.cz\n\nSubject: s\r\n\r\nbody\r\n";
    QTest::newRow("whole") << good << true;
    QTest::newRow("cut short") << good.chopped(1) << false;
    QTest::newRow("another version") << QByteArray(good).replace("mail 1", "mail 2") << false;
    QTest::newRow("no recipient") << QByteArray(good).replace("to b@y.cz\n", "") << false;
    QTest::newRow("recipient no address") << QByteArray(good).replace("b@y.cz", "b") << false;
    QTest::newRow("no blank line") << QByteArray(good).replace("\n\nSubject", "\nSubject") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestMailComposer::queueFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    const auto decoded = decodeQueueFile(bytes.toStdString());
    QCOMPARE(decoded.has_value(), valid);
    if (decoded)
        QCOMPARE(QByteArray::fromStdString(encodeQueueFile(*decoded)), bytes);
}

void TestMailComposer::queueOnDisk()
{
    QTemporaryDir dir;
    const OutgoingQueue queue(dir.filePath(QStringLiteral("spool")).toStdString());
    QCOMPARE(queue.prepare(), Ok);
    std::vector<std::string> added;
    for (const char* to : {"a@x.cz", "b@x.cz", "c@x.cz"}) {
        std::string name;
        QCOMPARE(queue.add(QueuedMessage{"s@x.cz", to, "Subject: s\r\n\r\nbody\r\n"}, name), Ok);
        added.push_back(name);
    }
    // Oldest first; nothing else is in the folder (no temporary file, no probe).
    QCOMPARE(*queue.waiting(), added);
    QCOMPARE(QDir(QString::fromStdString(queue.waitingFolder().string()))
                 .entryList(QDir::Files | QDir::Hidden)
                 .size(),
             3);
    QCOMPARE(decodeQueueFile(*queue.read(added[1]))->to, std::string("b@x.cz"));

    QVERIFY(queue.moveToFailed(added[0], "550 5.1.1 no such user"));
    QVERIFY(queue.remove(added[1]));
    QCOMPARE(*queue.waiting(), std::vector<std::string>{added[2]});
    const QString failed = QString::fromStdString((queue.failedFolder() / added[0]).string());
    QVERIFY(QFile::exists(failed));
    QFile reason(failed + QStringLiteral(".reason"));
    QVERIFY(reason.open(QIODevice::ReadOnly));
    QCOMPARE(reason.readAll(), QByteArray("550 5.1.1 no such user\n"));
}

void TestMailComposer::queueThatCannotBeWritten()
{
    // A folder below a regular file cannot be made, by root either.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const OutgoingQueue queue(dir.filePath(QStringLiteral("file/spool")).toStdString());
    QCOMPARE(queue.prepare(), QueueUnwritable);
    std::string name;
    QCOMPARE(queue.add(QueuedMessage{"s@x.cz", "a@x.cz", "x\r\n"}, name), DeliveryFailed);
}

void TestMailComposer::backoff()
{
    RetryBackoff b(std::chrono::seconds(5), std::chrono::seconds(30));
    QCOMPARE(b.failed().count(), 5);
    QCOMPARE(b.failed().count(), 10);
    QCOMPARE(b.failed().count(), 20);
    QCOMPARE(b.failed().count(), 30);
    QCOMPARE(b.failed().count(), 30);
    b.succeeded();
    QCOMPARE(b.failed().count(), 5);
}

QTEST_APPLESS_MAIN(TestMailComposer)
#include "tst_mailcomposer.moc"

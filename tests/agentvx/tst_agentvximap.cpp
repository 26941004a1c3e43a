// The counters side of the mail library's network backend, called through the entry
// points of the loaded library as the agent calls them, against a real Dovecot: a read
// that is not confirmed is reported again, and an IMAP server that takes the connection
// and never answers holds up no entry point. (The agent itself confirms every read it can
// walk before it writes the counters, so these are seen here and not on the exchange.)
#include "common/dovecotserver.h"
#include "common/recordstext.h"
#include "mail/agentvxentrypoints.h"

#include <QLibrary>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Slow = 30000; // generous: the machines are shared

QByteArray message(const QByteArray& headers)
{
    return "From: caller@example.cz\r\nSubject: vzkaz\r\n" + headers + "\r\nText\r\n";
}

} // namespace

class TestAgentVxImap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unconfirmedReadIsReportedAgain();
    void serverThatNeverAnswers();

private:
    // Initialises the library for the IMAP server at url, extensions 21 and 22 in
    // their own accounts through the master login; extra lines go into [Imap].
    int32_t initialise(const QString& url, const QByteArray& extraImap = {});
    // The result of a read in mode, and its records as text.
    int32_t read(int32_t mode, QString* text = nullptr);

    QLibrary m_library;
    AgentvxEntryPoints m_api;
    std::unique_ptr<QTemporaryDir> m_dir;
    MailboxRecord* m_head = nullptr;
};

void TestAgentVxImap::initTestCase()
{
    m_library.setFileName(qEnvironmentVariable("SARVIK_BIN_DIR") +
                          QStringLiteral("/" AVX_LIBRARY_NAME));
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    const QString missing = resolveAgentvxEntryPoints(m_library, m_api);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void TestAgentVxImap::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_head = nullptr;
}

void TestAgentVxImap::cleanup()
{
    m_api.deinit();
    m_dir.reset();
}

int32_t TestAgentVxImap::initialise(const QString& url, const QByteArray& extraImap)
{
    const QString path = m_dir->filePath(QStringLiteral("mail.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write("[Smtp]\nFrom=ustredna@example.cz\n[Addresses]\nL={recipient}@example.cz\n"
               "[Imap]\nUrl=" +
               url.toUtf8() + "\nLogin={ext}*{user}\nExtensions=21,22\nInterval=1\n" + extraImap +
               // A send answers 0 once its mail is on disk however long the disk takes: a
               // loaded machine's disk is not what these tests are about.
               "\n[Queue]\nAnswerWithin=0\nDir=" +
               m_dir->filePath(QStringLiteral("queue")).toUtf8() + "\n");
    file.close();
    return m_api.init(QFile::encodeName(path).constData(), DovecotServer::MasterUser,
                      QFile::encodeName(m_dir->path()).constData(), DovecotServer::MasterPassword);
}

int32_t TestAgentVxImap::read(int32_t mode, QString* text)
{
    ReadParams params{};
    params.ReadMode = mode;
    m_head = nullptr;
    const int32_t r = m_api.read(&m_head, &params);
    if (text)
        *text = recordsText(m_head, mode == AVX_READ_FULL);
    return r;
}

void TestAgentVxImap::unconfirmedReadIsReportedAgain()
{
    DovecotServer dovecot;
    dovecot.addUser(QStringLiteral("21"));
    dovecot.addUser(QStringLiteral("22"));
    QVERIFY2(dovecot.start(), qPrintable(dovecot.error()));
    const quint32 voice = dovecot.append("21", "INBOX", message("X-Kind: H\r\n"));
    QVERIFY(voice != 0);
    QCOMPARE(initialise(dovecot.url(), "CaFile=" + dovecot.caFile().toUtf8()), 0);

    // Until the library's thread has looked, the read fails and the quick test says so.
    QString text;
    QTRY_COMPARE_WITH_TIMEOUT(read(AVX_READ_FULL, &text), 0, Slow);
    QCOMPARE(text, "21 H=1; 22");
    QCOMPARE(m_api.confirm(&m_head), 0);
    QCOMPARE(m_api.quickTest(), 0);

    dovecot.append("22", "INBOX", message("X-Kind: F\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_api.quickTest(), 1, Slow);
    QCOMPARE(read(AVX_READ_CHANGES, &text), 0);
    QCOMPARE(text, "22 F+1");
    // Not confirmed: the next read reports the fax again, with what changed since.
    dovecot.select("21", "INBOX", "UID STORE " + QByteArray::number(voice) + " +FLAGS (\\Seen)");
    QTRY_VERIFY_WITH_TIMEOUT(read(AVX_READ_CHANGES, &text) == 0 && text == "21 H-1; 22 F+1", Slow);
    QCOMPARE(read(AVX_READ_CHANGES, &text), 0);
    QCOMPARE(text, "21 H-1; 22 F+1");
    QCOMPARE(m_api.confirm(&m_head), 0);
    QCOMPARE(m_api.quickTest(), 0);
    QCOMPARE(read(AVX_READ_CHANGES, &text), 0);
    QCOMPARE(text, "");
}

void TestAgentVxImap::serverThatNeverAnswers()
{
    // Accepts connections and never says a word; the time-out is the longest there is.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QCOMPARE(
        initialise(QStringLiteral("imap://127.0.0.1:%1").arg(silent.serverPort()), "Timeout=600"),
        0);
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), Slow);
    // While the library's thread waits for the greeting, every entry point answers: the
    // read fails, so that the agent keeps its counters and reads in full next time.
    QCOMPARE(m_api.quickTest(), 1);
    QVERIFY(read(AVX_READ_FULL) != 0);
    QVERIFY(read(AVX_READ_CHANGES) != 0);
    QVERIFY(m_api.confirm(&m_head) != 0);
    QCOMPARE(m_api.send("jan", 'L', "Porucha", "Linka 21", AVX_FLAG_TRAP), 0);
    // The shutdown ends the wait instead of sitting out the time-out.
    QCOMPARE(m_api.deinit(), 0);
}

QTEST_GUILESS_MAIN(TestAgentVxImap)
#include "tst_agentvximap.moc"

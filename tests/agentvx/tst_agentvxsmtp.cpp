// The mail library's network backend against a real SMTP server on the loopback
// interface, called through the seven entry points of the loaded library as the agent
// calls them: what arrives (recipient per address type, subject and body from
// Windows-1250), TLS and authentication, a server that is down, refuses, or never
// answers, what is refused before anything is queued, and a disk that does not take a
// message before the call must answer.
#include "common/mailserver.h"
#include "common/testfiles.h"
#include "mail/agentvxentrypoints.h"

#include <QLibrary>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Slow = 30000; // generous: the machines are shared
constexpr int32_t NotYetQueued = 12;

// The library's lines on standard error, written by the caller's thread and the
// library's own: standard error goes to a file while a test runs.
class StderrCapture
{
public:
    explicit StderrCapture(const QString& file) : m_file(file)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(file).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    QString text() const
    {
        std::fflush(stderr);
        QFile f(m_file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QString m_file;
    int m_saved = -1;
};

QByteArray cp1250(const char* utf8)
{
    // The few Czech letters of the tests, as Windows-1250 bytes.
    static const QList<QPair<QString, char>> table{
        {QStringLiteral("á"), '\xE1'}, {QStringLiteral("č"), '\xE8'}, {QStringLiteral("ď"), '\xEF'},
        {QStringLiteral("é"), '\xE9'}, {QStringLiteral("ě"), '\xEC'}, {QStringLiteral("í"), '\xED'},
        {QStringLiteral("ň"), '\xF2'}, {QStringLiteral("ó"), '\xF3'}, {QStringLiteral("ř"), '\xF8'},
        {QStringLiteral("š"), '\x9A'}, {QStringLiteral("ť"), '\x9D'}, {QStringLiteral("ú"), '\xFA'},
        {QStringLiteral("ů"), '\xF9'}, {QStringLiteral("ý"), '\xFD'}, {QStringLiteral("ž"), '\x9E'},
        {QStringLiteral("Ú"), '\xDA'}, {QStringLiteral("Ž"), '\x8E'}};
    QByteArray out;
    for (const QChar c : QString::fromUtf8(utf8)) {
        if (c.unicode() < 0x80) {
            out += char(c.unicode());
            continue;
        }
        bool found = false;
        for (const auto& [letter, byte] : table)
            if (letter == QString(c)) {
                out += byte;
                found = true;
            }
        if (!found)
            qFatal("no Windows-1250 byte in the test's table for a letter");
    }
    return out;
}

// The server's settings: STARTTLS and the login agent/tajne unless said otherwise.
TestMailServer::Options server(bool tls = true, bool implicitTls = false, bool login = true,
                               const QStringList& refuse = {}, quint16 port = 0)
{
    TestMailServer::Options o;
    o.tls = tls;
    o.implicitTls = implicitTls;
    if (login) {
        o.user = QStringLiteral("agent");
        o.password = QStringLiteral("tajne");
    }
    o.refuse = refuse;
    o.port = port;
    return o;
}

} // namespace

class TestAgentVxSmtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deliversEachAddressType_data();
    void deliversEachAddressType();
    void tlsModes_data();
    void tlsModes();
    void serverDownThenUpAcrossRestart();
    void failuresKeepTheMessageUntilFixed_data();
    void failuresKeepTheMessageUntilFixed();
    void permanentRefusalMovesToFailed();
    void refusedBeforeQueueing_data();
    void refusedBeforeQueueing();
    void serverThatNeverAnswers();
    void lateHandOff_data();
    void lateHandOff();
    void lateTrapSettlesOneOffer();
    void lateWriteThatFailsIsQueuedAnew();

private:
    // The configuration file: [Smtp] for the server on port, the test's templates and
    // queue; extra lines go into [Smtp].
    QString writeConfig(const QString& url, const QByteArray& extraSmtp = {},
                        const QByteArray& extraQueue = {});
    QString url(quint16 port, const char* scheme = "smtp") const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port);
    }
    int32_t initialise(const QString& config, const char* password = "tajne");
    // Initialised against the running test server, trusting its certificate.
    int32_t initialiseTrustingServer()
    {
        return initialise(
            writeConfig(url(m_server->port()), "CaFile=" + m_server->certificate().toUtf8()));
    }
    int32_t send(const QByteArray& recipient, char type, const QByteArray& subject = "Porucha",
                 const QByteArray& text = "Linka 21 mimo provoz", uint8_t flag = AVX_FLAG_TRAP);
    QStringList queued(const char* folder = "mail-outgoing") const;
    // While the hold file exists, the library's queue writer does not write: a disk
    // that takes no message until the test says so.
    void hold(bool on);
    // A call that hands over a new message while the answer is bounded: 0, or 12 when
    // the shared machine's disk was slower than the bound. It is queued either way.
    static bool handedOver(int32_t result) { return result == 0 || result == NotYetQueued; }
    QStringList receivedSubjects() const;

    QLibrary m_library;
    AgentvxEntryPoints m_api;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestMailServer> m_server;
    std::unique_ptr<StderrCapture> m_stderr;
    // Whether the call waits for the disk at most the default bound; otherwise as long
    // as the write takes, so that a test not about the bound does not depend on how
    // fast the shared machine's disk is.
    bool m_boundedAnswer = false;
};

void TestAgentVxSmtp::initTestCase()
{
    m_library.setFileName(qEnvironmentVariable("SARVIK_BIN_DIR") +
                          QStringLiteral("/" AVX_LIBRARY_NAME));
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    const QString missing = resolveAgentvxEntryPoints(m_library, m_api);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void TestAgentVxSmtp::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<TestMailServer>(m_dir->filePath(QStringLiteral("server")));
    QVERIFY(m_server->makeCertificate());
    m_stderr = std::make_unique<StderrCapture>(m_dir->filePath(QStringLiteral("stderr.txt")));
    m_api.setDebugLevel(2);
    m_boundedAnswer = false;
    qputenv("AGENTVX_HOLD_QUEUE_WRITES",
            QFile::encodeName(m_dir->filePath(QStringLiteral("hold"))));
}

void TestAgentVxSmtp::cleanup()
{
    m_api.deinit();
    m_api.setDebugLevel(0);
    const QString errors = m_stderr->text();
    m_stderr.reset();
    if (QTest::currentTestFailed())
        qWarning().noquote() << "library's standard error:\n" << errors;
    m_server.reset();
    m_dir.reset();
}

QString TestAgentVxSmtp::writeConfig(const QString& serverUrl, const QByteArray& extraSmtp,
                                     const QByteArray& extraQueue)
{
    const QString path = m_dir->filePath(QStringLiteral("mail.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("; the site's mail server\n[Smtp]\nUrl=" + serverUrl.toUtf8() +
               "\nFrom=\xC3\x9Ast\xC5\x99"
               "edna <ustredna@example.cz>\nTimeout=3\n" +
               extraSmtp +
               "\n[Addresses]\nL={recipient}@example.cz\nQ={recipient}@sms.example.cz\n"
               "F=fax-{recipient}@fax.example.cz\n"
               "[Queue]\nDir=" +
               m_dir->filePath(QStringLiteral("queue")).toUtf8() + "\nRetry=1\nRetryMax=1\n" +
               (m_boundedAnswer ? "" : "AnswerWithin=0\n") + extraQueue);
    return path;
}

int32_t TestAgentVxSmtp::initialise(const QString& config, const char* password)
{
    return m_api.init(QFile::encodeName(config).constData(), "agent",
                      QFile::encodeName(m_dir->path()).constData(), password);
}

int32_t TestAgentVxSmtp::send(const QByteArray& recipient, char type, const QByteArray& subject,
                              const QByteArray& text, uint8_t flag)
{
    return m_api.send(recipient.constData(), uint8_t(type), subject.constData(), text.constData(),
                      flag);
}

QStringList TestAgentVxSmtp::queued(const char* folder) const
{
    return QDir(m_dir->filePath(QStringLiteral("queue/") + QLatin1String(folder)))
        .entryList({QStringLiteral("*.mail")}, QDir::Files, QDir::Name);
}

void TestAgentVxSmtp::hold(bool on)
{
    QFile file(m_dir->filePath(QStringLiteral("hold")));
    if (on)
        QVERIFY(file.open(QIODevice::WriteOnly));
    else
        QVERIFY(file.remove());
}

QStringList TestAgentVxSmtp::receivedSubjects() const
{
    QStringList subjects;
    for (const QJsonObject& m : m_server->received())
        subjects << m.value("subject").toString();
    return subjects;
}

void TestAgentVxSmtp::deliversEachAddressType_data()
{
    QTest::addColumn<char>("type");
    QTest::addColumn<QByteArray>("recipient");
    QTest::addColumn<QString>("envelope");
    QTest::addColumn<int>("flag");
    QTest::newRow("V as it stands")
        << 'V' << QByteArray("jan@example.cz") << "jan@example.cz" << AVX_FLAG_TRAP;
    QTest::newRow("I as it stands")
        << 'I' << QByteArray("dispecink@example.org") << "dispecink@example.org" << AVX_FLAG_TRAP;
    QTest::newRow("L by template") << 'L' << QByteArray("201") << "201@example.cz" << AVX_FLAG_TRAP;
    QTest::newRow("Q to the SMS gateway")
        << 'Q' << QByteArray("777123456") << "777123456@sms.example.cz" << AVX_FLAG_TRAP;
    QTest::newRow("F to the fax gateway")
        << 'F' << QByteArray("222333444") << "fax-222333444@fax.example.cz" << AVX_FLAG_TRAP;
    QTest::newRow("status message")
        << 'V' << QByteArray("jan@example.cz") << "jan@example.cz" << AVX_FLAG_STATUS;
}

void TestAgentVxSmtp::deliversEachAddressType()
{
    QFETCH(char, type);
    QFETCH(QByteArray, recipient);
    QFETCH(QString, envelope);
    QFETCH(int, flag);
    QVERIFY(m_server->start(server()));
    QCOMPARE(initialiseTrustingServer(), 0);

    const QByteArray subject = cp1250("Porucha ústředny č. 2");
    const QByteArray body = cp1250("Linka 21: Žluťoučký kůň úpěl ďábelské ódy\r\nDruhý řádek");
    QCOMPARE(send(recipient, type, subject, body, uint8_t(flag)), 0);

    QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, Slow);
    QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), Slow);
    const QJsonObject m = m_server->received().first();
    QCOMPARE(m.value("mail_from").toString(), QStringLiteral("ustredna@example.cz"));
    QCOMPARE(m.value("rcpt_tos").toArray(), QJsonArray({envelope}));
    QVERIFY(m.value("tls").toBool());
    QVERIFY(m.value("authenticated").toBool());
    QCOMPARE(m.value("from").toString(), QStringLiteral("Ústředna <ustredna@example.cz>"));
    QCOMPARE(m.value("to").toString(), envelope);
    QCOMPARE(m.value("subject").toString(), QStringLiteral("Porucha ústředny č. 2"));
    QCOMPARE(m.value("body").toString(),
             QStringLiteral("Linka 21: Žluťoučký kůň úpěl ďábelské ódy\r\nDruhý řádek\r\n"));
    QCOMPARE(TestMailServer::header(m, QStringLiteral("X-Sarvik-Message")),
             flag == AVX_FLAG_TRAP ? QStringLiteral("trap") : QStringLiteral("status"));
    QCOMPARE(TestMailServer::header(m, QStringLiteral("X-Sarvik-Address-Type")),
             QString(QLatin1Char(type)));
    QVERIFY(TestMailServer::header(m, QStringLiteral("Message-ID")).endsWith("@example.cz>"));
    QVERIFY(!TestMailServer::header(m, QStringLiteral("Date")).isEmpty());
    // Every line as SMTP wants it: CRLF, at most 78 characters.
    const QStringList lines = m.value("raw").toString().split(QStringLiteral("\r\n"));
    for (const QString& line : lines)
        QVERIFY2(line.size() <= 78 && !line.contains(QLatin1Char('\n')), qPrintable(line));
    // The server has the message a moment before the library writes its line.
    QTRY_VERIFY_WITH_TIMEOUT(m_stderr->text().contains(QStringLiteral(" sent")), Slow);
    QCOMPARE(m_server->received().size(), 1);
}

void TestAgentVxSmtp::tlsModes_data()
{
    QTest::addColumn<bool>("implicitTls");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QByteArray>("queue");
    QTest::newRow("TLS from the start") << true << true << "smtps" << QByteArray() << QByteArray();
    QTest::newRow("no TLS on the loopback")
        << false << false << "smtp" << QByteArray("Tls=off\n") << QByteArray();
    QTest::newRow("flushed by the sender")
        << false << true << "smtp" << QByteArray() << QByteArray("Flush=by-sender\n");
}

void TestAgentVxSmtp::tlsModes()
{
    QFETCH(bool, implicitTls);
    QFETCH(bool, tls);
    QFETCH(QString, scheme);
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, queue);
    QVERIFY(m_server->start(server(tls, implicitTls, false)));
    QCOMPARE(initialise(writeConfig(url(m_server->port(), qPrintable(scheme)),
                                    extra + "CaFile=" + m_server->certificate().toUtf8(), queue)),
             0);
    QCOMPARE(send("jan@example.cz", 'V'), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, Slow);
    QCOMPARE(m_server->received().first().value("tls").toBool(), tls);
    QCOMPARE(m_server->received().first().value("body").toString(),
             QStringLiteral("Linka 21 mimo provoz\r\n"));
}

void TestAgentVxSmtp::serverDownThenUpAcrossRestart()
{
    const quint16 port = TestMailServer::unusedPort();
    const QString config = writeConfig(url(port), "CaFile=" + m_server->certificate().toUtf8());
    QCOMPARE(initialise(config), 0);
    QCOMPARE(send("jan@example.cz", 'V', "Prvni"), 0);
    // Tried and kept while nobody listens; kept through the shutdown.
    QTRY_VERIFY_WITH_TIMEOUT(m_stderr->text().contains(QStringLiteral("not sent")), Slow);
    QCOMPARE(m_api.deinit(), 0);
    QCOMPARE(queued().size(), 1);

    QCOMPARE(initialise(config), 0);
    QCOMPARE(send("jan@example.cz", 'V', "Druha"), 0);
    QVERIFY(m_server->start(server(true, false, true, {}, port)));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 2, Slow);
    QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), Slow);
    const QList<QJsonObject> got = m_server->received();
    QCOMPARE(got[0].value("subject").toString(), QStringLiteral("Prvni"));
    QCOMPARE(got[1].value("subject").toString(), QStringLiteral("Druha"));
    QCOMPARE(m_server->received().size(), 2);
}

void TestAgentVxSmtp::failuresKeepTheMessageUntilFixed_data()
{
    QTest::addColumn<QByteArray>("badConfig");
    QTest::addColumn<QByteArray>("badPassword");
    QTest::addColumn<QString>("error");
    QTest::newRow("wrong password")
        << QByteArray("CaFile=@CERT@\n") << QByteArray("spatne") << "Login denied";
    QTest::newRow("certificate that does not verify")
        << QByteArray() << QByteArray("tajne")
        << "not sent: SSL certificate problem: self-signed certificate";
}

void TestAgentVxSmtp::failuresKeepTheMessageUntilFixed()
{
    QFETCH(QByteArray, badConfig);
    QFETCH(QByteArray, badPassword);
    QFETCH(QString, error);
    QVERIFY(m_server->start(server()));
    const QByteArray cert = m_server->certificate().toUtf8();
    QCOMPARE(initialise(writeConfig(url(m_server->port()), badConfig.replace("@CERT@", cert)),
                        badPassword.constData()),
             0);
    QCOMPARE(send("jan@example.cz", 'V'), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_stderr->text().contains(error), Slow);
    QVERIFY(m_stderr->text().contains(QStringLiteral("not sent")));
    QVERIFY(!m_stderr->text().contains(QStringLiteral("tajne")));
    QVERIFY(!m_stderr->text().contains(QStringLiteral("spatne")));
    QCOMPARE(queued().size(), 1);
    QCOMPARE(m_server->received().size(), 0);

    // Set right, the waiting message goes out, once.
    QCOMPARE(m_api.deinit(), 0);
    QCOMPARE(initialise(writeConfig(url(m_server->port()), "CaFile=" + cert)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, Slow);
    QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), Slow);
    QCOMPARE(m_server->received().size(), 1);
}

void TestAgentVxSmtp::permanentRefusalMovesToFailed()
{
    QVERIFY(m_server->start(server(true, false, true, {QStringLiteral("nikdo@")})));
    QCOMPARE(initialiseTrustingServer(), 0);
    QCOMPARE(send("nikdo@example.cz", 'V', "Nedoruceno"), 0);
    QCOMPARE(send("jan@example.cz", 'V', "Doruceno"), 0);

    // The refused one waits in the failed folder with the server's answer; the one
    // behind it is not held up.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, Slow);
    QCOMPARE(m_server->received().first().value("subject").toString(), QStringLiteral("Doruceno"));
    QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), Slow);
    const QStringList failed = queued("mail-failed");
    QCOMPARE(failed.size(), 1);
    const QByteArray reason = fileBytes(m_dir->filePath(
        QStringLiteral("queue/mail-failed/") + failed.first() + QStringLiteral(".reason")));
    QVERIFY2(reason.contains("550 5.1.1 <nikdo@example.cz>: Recipient address rejected"),
             reason.constData());
    QVERIFY(m_stderr->text().contains(QStringLiteral("refused by the server")));
}

void TestAgentVxSmtp::refusedBeforeQueueing_data()
{
    QTest::addColumn<QByteArray>("recipient");
    QTest::addColumn<char>("type");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QString>("error");
    QTest::newRow("line feed in the recipient")
        << QByteArray("jan@example.cz\nBcc: x@example.org") << 'V' << QByteArray("Porucha")
        << "the recipient holds a line break";
    QTest::newRow("carriage return in the recipient")
        << QByteArray("201\r") << 'L' << QByteArray("Porucha")
        << "the recipient holds a line break";
    QTest::newRow("line break in the subject")
        << QByteArray("jan@example.cz") << 'V' << QByteArray("Porucha\r\nBcc: x@example.org")
        << "the subject for jan@example.cz holds a line break";
    QTest::newRow("type without a template")
        << QByteArray("modem") << 'Z' << QByteArray("Porucha") << "no address for type Z";
    QTest::newRow("no address") << QByteArray("jan") << 'V' << QByteArray("Porucha")
                                << "\"jan\" (type V) is no mail address";
}

void TestAgentVxSmtp::refusedBeforeQueueing()
{
    QFETCH(QByteArray, recipient);
    QFETCH(char, type);
    QFETCH(QByteArray, subject);
    QFETCH(QString, error);
    QVERIFY(m_server->start(server(true, false, false)));
    QCOMPARE(initialiseTrustingServer(), 0);
    QVERIFY(send(recipient, type, subject) != 0);
    QVERIFY2(m_stderr->text().contains(error), qPrintable(m_stderr->text()));
    QCOMPARE(queued(), QStringList());
    // The library goes on: the next message is sent.
    QCOMPARE(send("jan@example.cz", 'V'), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, Slow);
}

void TestAgentVxSmtp::serverThatNeverAnswers()
{
    // Accepts connections and never says a word: not a mail server at all.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            held << s;
    });
    QCOMPARE(initialise(writeConfig(url(silent.serverPort()))), 0);
    QCOMPARE(send("jan@example.cz", 'V', "Prvni"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), Slow);
    // While the library's thread waits for a greeting, every entry point answers.
    QCOMPARE(send("jan@example.cz", 'V', "Druha"), 0);
    QCOMPARE(m_api.quickTest(), 0);
    ReadParams params{};
    params.ReadMode = AVX_READ_FULL;
    MailboxRecord* head = nullptr;
    QCOMPARE(m_api.read(&head, &params), 0);
    QCOMPARE(m_api.confirm(&head), 0);
    // The time-out ends the wait; the messages stay for the next try.
    QTRY_VERIFY_WITH_TIMEOUT(m_stderr->text().contains(QStringLiteral("not sent")), Slow);
    // A shutdown in the middle of a wait ends it and keeps both.
    QTRY_VERIFY_WITH_TIMEOUT(held.size() >= 2, Slow);
    QCOMPARE(m_api.deinit(), 0);
    QCOMPARE(queued().size(), 2);
    qDeleteAll(held);

    QVERIFY(m_server->start(server(true, false, false)));
    QCOMPARE(initialiseTrustingServer(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 2, Slow);
    QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), Slow);
}

void TestAgentVxSmtp::lateHandOff_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<QStringList>("arrived");
    // The agent's spool offers a TRAP again after a late answer: that offer is the same
    // message. A status message is never offered again, so the next one of the same
    // text is a message of its own.
    QTest::newRow("TRAP offered again") << AVX_FLAG_TRAP << QStringList{"Prvni", "Znacka"};
    QTest::newRow("status message sent again")
        << AVX_FLAG_STATUS << QStringList{"Prvni", "Prvni", "Znacka"};
}

// The disk does not take the message before the call must answer: the call says so, the
// message is written all the same and arrives once.
void TestAgentVxSmtp::lateHandOff()
{
    QFETCH(int, flag);
    QFETCH(QStringList, arrived);
    m_boundedAnswer = true;
    QVERIFY(m_server->start(server(true, false, false)));
    QCOMPARE(initialiseTrustingServer(), 0);
    hold(true);
    QCOMPARE(send("jan@example.cz", 'V', "Prvni", "Linka 21", uint8_t(flag)), NotYetQueued);
    QVERIFY(m_stderr->text().contains(QStringLiteral("not yet queued")));
    QCOMPARE(queued(), QStringList());
    hold(false);
    QTRY_COMPARE_WITH_TIMEOUT(receivedSubjects(), QStringList{"Prvni"}, Slow);

    QVERIFY(handedOver(send("jan@example.cz", 'V', "Prvni", "Linka 21", uint8_t(flag))));
    // A message queued after it arrives after it: by then every copy has arrived.
    QVERIFY(handedOver(send("jan@example.cz", 'V', "Znacka")));
    QTRY_VERIFY_WITH_TIMEOUT(receivedSubjects().endsWith(QStringLiteral("Znacka")), Slow);
    QCOMPARE(receivedSubjects(), arrived);
}

// Offered again while its write is still held, a late TRAP is waited for, not written
// twice; once written, it settles one offer, and the next one of the same text is a TRAP
// of its own.
void TestAgentVxSmtp::lateTrapSettlesOneOffer()
{
    m_boundedAnswer = true;
    QVERIFY(m_server->start(server(true, false, false)));
    QCOMPARE(initialiseTrustingServer(), 0);
    hold(true);
    QCOMPARE(send("jan@example.cz", 'V', "Prvni"), NotYetQueued);
    QCOMPARE(send("jan@example.cz", 'V', "Prvni"), NotYetQueued);
    // Another message waits behind the held one.
    QCOMPARE(send("jan@example.cz", 'V', "Druha"), NotYetQueued);
    hold(false);
    QTRY_COMPARE_WITH_TIMEOUT(receivedSubjects(), (QStringList{"Prvni", "Druha"}), Slow);

    QCOMPARE(send("jan@example.cz", 'V', "Prvni"), 0);
    QVERIFY(m_stderr->text().contains(QStringLiteral("not queued twice")));
    QCOMPARE(send("jan@example.cz", 'V', "Druha"), 0);
    QVERIFY(handedOver(send("jan@example.cz", 'V', "Prvni")));
    QVERIFY(handedOver(send("jan@example.cz", 'V', "Znacka")));
    QTRY_VERIFY_WITH_TIMEOUT(receivedSubjects().endsWith(QStringLiteral("Znacka")), Slow);
    QCOMPARE(receivedSubjects(), (QStringList{"Prvni", "Druha", "Prvni", "Znacka"}));
}

// A late write that fails leaves nothing to send; the same TRAP offered again is queued
// anew and arrives once.
void TestAgentVxSmtp::lateWriteThatFailsIsQueuedAnew()
{
    m_boundedAnswer = true;
    QVERIFY(m_server->start(server(true, false, false)));
    QCOMPARE(initialiseTrustingServer(), 0);
    hold(true);
    QCOMPARE(send("jan@example.cz", 'V', "Prvni"), NotYetQueued);
    // The queue's folder becomes a file: no write into it can work, also for root.
    const QString folder = m_dir->filePath(QStringLiteral("queue/mail-outgoing"));
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    hold(false);
    QTRY_VERIFY_WITH_TIMEOUT(m_stderr->text().contains(QStringLiteral("not queued: cannot create")),
                             Slow);

    QVERIFY(blocker.remove());
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(handedOver(send("jan@example.cz", 'V', "Prvni")));
    QVERIFY(handedOver(send("jan@example.cz", 'V', "Znacka")));
    QTRY_COMPARE_WITH_TIMEOUT(receivedSubjects().size(), 2, Slow);
    QCOMPARE(receivedSubjects(), (QStringList{"Prvni", "Znacka"}));
}

QTEST_GUILESS_MAIN(TestAgentVxSmtp)
#include "tst_agentvxsmtp.moc"

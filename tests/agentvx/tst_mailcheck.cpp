// sarvik-mailcheck against a real SMTP server: each step's line and the exit status,
// when everything works and when one step does not.
#include "common/agentprocess.h"
#include "common/dovecotserver.h"
#include "common/mailserver.h"

#include <QTemporaryDir>
#include <QTest>

namespace {
// Milliseconds to wait for the tool to finish and for the server to show received mail.
constexpr int Slow = 60000;
}

// init gives each test function a fresh temporary directory and a test mail server inside it, and
// cleanup removes both.
class TestMailCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void steps_data();
    void steps();
    void configurationWithErrors();
    void mailboxes();

private:
    void write(const QString& name, const QByteArray& content);
    int run(const QStringList& args, QStringList& lines);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestMailServer> m_server;
};

void TestMailCheck::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<TestMailServer>(m_dir->filePath(QStringLiteral("server")));
    // Each test needs a certificate to exist before the server can offer TLS.
    QVERIFY(m_server->makeCertificate());
}

void TestMailCheck::cleanup()
{
    // The server is reset first because its files live in the directory that is removed next.
    m_server.reset();
    m_dir.reset();
}

void TestMailCheck::write(const QString& name, const QByteArray& content)
{
    QFile file(m_dir->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // The files are readable and writable by the owner only, since one of them holds the password.
    // If QVERIFY fails, it returns from this helper only, and the calling test goes on.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// Runs the tool with args and returns its exit status, or -1 if it has not finished within Slow.
// lines receives the tool's output lines.
int TestMailCheck::run(const QStringList& args, QStringList& lines)
{
    ToolProcess check(QStringLiteral("sarvik-mailcheck"));
    check.start(args);
    if (!check.process.waitForFinished(Slow))
        return -1;
    // Events still queued after the process ends are handled before lines is read.
    QCoreApplication::processEvents();
    lines = check.lines;
    return check.process.exitCode();
}

void TestMailCheck::steps_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("withCaFile");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<int>("exitCode");
    // Each entry needs only to occur inside some output line, so entries that stop short, such as
    // at a port, work as prefixes.
    QTest::addColumn<QStringList>("expected");
    // Every step reports OK, and the exit status is 0.
    QTest::newRow("everything works")
        << QByteArray("tajne") << true << true << 0
        << QStringList{"[ OK ]  Konfigurace ",
                       "[ OK ]  Odesílatel: ustredna@example.cz",
                       "[ OK ]  Překlad jména 127.0.0.1: 127.0.0.1",
                       "[ OK ]  Spojení s 127.0.0.1 port ",
                       "[ OK ]  TLS a certifikát: CN = localhost",
                       "[ OK ]  Přihlášení jako agent (AUTH",
                       "[ OK ]  Zkušební zpráva pro jan@example.cz odeslána",
                       "[ OK ]  Fronta zpráv ",
                       "Ve frontě nečeká žádná zpráva",
                       "Vše funguje."};
    // The server accepts only the password set in steps(), so this login fails and the test
    // message is then not sent.
    QTest::newRow("wrong password")
        << QByteArray("spatne") << true << true << 1
        << QStringList{"[CHYBA] Přihlášení jako agent: server přihlášení odmítl (jméno nebo heslo)",
                       "[CHYBA] Zkušební zpráva: neposlána, server SMTP nelze použít",
                       "Něco nefunguje"};
    // Without CaFile in the configuration, the server's certificate cannot be verified.
    QTest::newRow("certificate that does not verify")
        << QByteArray("tajne") << false << true << 1
        << QStringList{"[CHYBA] TLS a certifikát: certifikát serveru nelze ověřit (CaFile?)"};
    // The server is started and then stopped, so its port is known but refuses connections. Name
    // resolution passes and the connection fails.
    QTest::newRow("server down") << QByteArray("tajne") << true << false << 1
                                 << QStringList{"[ OK ]  Překlad jména 127.0.0.1",
                                                "[CHYBA] Spojení s 127.0.0.1 port "};
}

void TestMailCheck::steps()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, withCaFile);
    QFETCH(bool, serverUp);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    TestMailServer::Options options;
    options.user = QStringLiteral("agent");
    // The server always expects this password; the row's password goes into the file the tool
    // reads.
    options.password = QStringLiteral("tajne");
    QVERIFY(m_server->start(options));
    // The port is read before the server may be stopped, so the configuration still points at it.
    const quint16 port = m_server->port();
    if (!serverUp)
        m_server->stop();

    write(QStringLiteral("heslo"), password + "\n");
    // CaFile is written only when the row asks for it.
    write(QStringLiteral("mail.ini"),
          "[Smtp]\nUrl=smtp://127.0.0.1:" + QByteArray::number(port) +
              "\nFrom=Ustredna <ustredna@example.cz>\nTimeout=5\nPasswordFile=" +
              m_dir->filePath(QStringLiteral("heslo")).toUtf8() + "\n" +
              (withCaFile ? "CaFile=" + m_server->certificate().toUtf8() + "\n" : QByteArray()) +
              "[Queue]\nDir=" + m_dir->filePath(QStringLiteral("queue")).toUtf8() + "\n");
    write(QStringLiteral("Agent.ini"), "[M602]\nUzivatel=agent\n");

    QStringList lines;
    const int code =
        run({m_dir->filePath(QStringLiteral("mail.ini")), QStringLiteral("--agent-config"),
             m_dir->filePath(QStringLiteral("Agent.ini")), QStringLiteral("--to"),
             QStringLiteral("jan@example.cz")},
            lines);
    // lines.filter matches substrings. A failure prints the missing text and the whole output.
    for (const QString& text : expected)
        QVERIFY2(!lines.filter(text).isEmpty(), qPrintable(text + "\n---\n" + lines.join('\n')));
    QCOMPARE(code, exitCode);
    // The password never shows.
    QVERIFY(lines.filter(QStringLiteral("tajne")).isEmpty());
    // The wrong password must not appear in the output either.
    QVERIFY(lines.filter(QStringLiteral("spatne")).isEmpty());
    // Only on success must the server end up with exactly one message, waited for up to Slow.
    if (exitCode == 0)
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, Slow);
}

void TestMailCheck::configurationWithErrors()
{
    write(QStringLiteral("mail.ini"), "[Smtp]\nUrl=smtp://mail.example.cz\nTls=off\n");
    QStringList lines;
    // The agent configuration named here is never written, and the run must still end with status
    // 1.
    QCOMPARE(run({m_dir->filePath(QStringLiteral("mail.ini")), QStringLiteral("--agent-config"),
                  m_dir->filePath(QStringLiteral("none.ini"))},
                 lines),
             1);
    QVERIFY2(!lines.filter(QStringLiteral("[CHYBA] Konfigurace ")).isEmpty(),
             qPrintable(lines.join('\n')));
    QVERIFY(!lines.filter(QStringLiteral("line 2: [Smtp] Url: Tls=off is allowed only")).isEmpty());
}

// With [Imap], the folder found for each extension and its unseen messages by kind.
void TestMailCheck::mailboxes()
{
    DovecotServer imap;
    imap.addUser(QStringLiteral("21"));
    // No user is added for extension 29, so the tool must report its folder as not found.
    imap.addUser(QStringLiteral("22"));
    QVERIFY2(imap.start(), qPrintable(imap.error()));
    // Extension 21 gets three messages, two of kind H and one of kind F.
    for (const char* kind : {"H", "H", "F"})
        imap.append(QStringLiteral("21"), QStringLiteral("INBOX"),
                    QByteArray("Subject: vzkaz\r\nX-Kind: ") + kind + "\r\n\r\nText\r\n");
    write(QStringLiteral("heslo"), QByteArray(DovecotServer::MasterPassword) + "\n");
    // Login={ext}*{user} builds one login per extension from the master user, and every login
    // shares the master password from the password file.
    write(QStringLiteral("mail.ini"),
          "[Smtp]\nFrom=ustredna@example.cz\n[Imap]\nUrl=" + imap.url().toUtf8() +
              "\nCaFile=" + imap.caFile().toUtf8() +
              "\nLogin={ext}*{user}\nExtensions=21, 22, 29\nPasswordFile=" +
              m_dir->filePath(QStringLiteral("heslo")).toUtf8() +
              "\n[Queue]\nDir=" + m_dir->filePath(QStringLiteral("queue")).toUtf8() + "\n");
    write(QStringLiteral("Agent.ini"),
          QByteArray("[M602]\nUzivatel=") + DovecotServer::MasterUser + "\n");
    QStringList lines;
    run({m_dir->filePath(QStringLiteral("mail.ini")), QStringLiteral("--agent-config"),
         m_dir->filePath(QStringLiteral("Agent.ini"))},
        lines);
    // The counts by kind are expected as F 1, H 2 out of 3 unseen.
    for (const char* text : {"[ OK ]  Přihlášení jako 21*agent",
                             "[ OK ]  Linka 21: složka \"INBOX\", nepřečtené zprávy: 3 (F 1, H 2)",
                             "[ OK ]  Linka 22: složka \"INBOX\", nepřečtené zprávy: žádné",
                             "        Linka 29: složka \"INBOX\" nenalezena"})
        QVERIFY2(!lines.filter(QString::fromUtf8(text)).isEmpty(),
                 qPrintable(QString::fromUtf8(text) + "\n---\n" + lines.join('\n')));
    // The master password must never appear in the output.
    QVERIFY(lines.filter(QString::fromLatin1(DovecotServer::MasterPassword)).isEmpty());
}

QTEST_GUILESS_MAIN(TestMailCheck)
#include "tst_mailcheck.moc"

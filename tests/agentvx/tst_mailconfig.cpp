// The network backend's configuration file: the keys of a complete file, the
// defaults, the problems that refuse a file, and which backend a file selects.
#include "network/mailconfig.h"

#include <QFile>
#include <QTest>

using namespace agentvx;

namespace {

MailConfig read(const QByteArray& text, std::vector<std::string>* errors = nullptr)
{
    std::vector<std::string> found;
    MailConfig config = readMailConfig(IniSections::parse(text.toStdString()), found);
    if (errors)
        *errors = found;
    return config;
}

QStringList toList(const std::vector<std::string>& texts)
{
    QStringList out;
    for (const std::string& t : texts)
        out << QString::fromStdString(t);
    return out;
}

} // namespace

class TestMailConfig : public QObject
{
    Q_OBJECT

private slots:
    void completeFile();
    void defaults();
    void shippedTemplate();
    void problems_data();
    void problems();
    void selectedBackend_data();
    void selectedBackend();
    void serverUrl_data();
    void serverUrl();
    void extensions_data();
    void extensions();
    void kindRules_data();
    void kindRules();
};

void TestMailConfig::completeFile()
{
    // Every key, in mixed case, with the INI file's rules: quotes, blanks,
    // comments, CR LF and a byte-order mark.
    const QByteArray text = "\xEF\xBB\xBF; mail of the site\r\n"
                            "[backend]\r\ntype = Network\r\n"
                            "[SMTP]\r\n"
                            "Url=smtp://mail.example.cz:587\r\n"
                            "tls=Required\r\n"
                            "CaFile=/etc/ssl/site-ca.pem\r\n"
                            "From=\"Ústředna <ustredna@example.cz>\"\r\n"
                            "Timeout=20\r\n"
                            "Login=agent\r\n"
                            "PasswordFile=/etc/sarvik/mail.password\r\n"
                            "[Imap]\r\n"
                            "Url=imaps://[::1]:993\r\n"
                            "Interval=30\r\nTimeout=15\r\n"
                            "Login={ext}*{user}\r\n"
                            "Folder=Hlasová pošta/{ext}\r\n"
                            "Extensions=21, 22, 30-32\r\n"
                            "# the kinds of the voice mail system\r\n"
                            "[Kinds]\r\nH=header X-Voice: yes; part audio/*\r\nF=\r\n"
                            "[Addresses]\r\nQ={recipient}@sms.example.cz\r\nV=\r\n"
                            "[Queue]\r\nDir=/var/spool/sarvik-agent/mail\r\nRetry=2\r\n"
                            "RetryMax=60\r\nFlush=By-Sender\r\nAnswerWithin=0\r\n";
    std::vector<std::string> errors;
    const MailConfig c = read(text, &errors);
    QCOMPARE(toList(errors), QStringList());
    QCOMPARE(c.backend, BackendType::Network);
    QCOMPARE(c.smtp.url, "smtp://mail.example.cz:587");
    QCOMPARE(c.smtp.tls, TlsMode::Required);
    QCOMPARE(c.smtp.caFile, "/etc/ssl/site-ca.pem");
    QCOMPARE(QString::fromStdString(c.smtp.from), QStringLiteral("Ústředna <ustredna@example.cz>"));
    QCOMPARE(c.smtp.timeout, std::chrono::seconds(20));
    QCOMPARE(c.smtp.login, "agent");
    QCOMPARE(c.smtp.passwordFile, "/etc/sarvik/mail.password");
    QCOMPARE(c.imap.url, "imaps://[::1]:993");
    QCOMPARE(c.imap.interval, std::chrono::seconds(30));
    QCOMPARE(c.imap.timeout, std::chrono::seconds(15));
    QCOMPARE(c.imap.login, "{ext}*{user}");
    QCOMPARE(QString::fromStdString(c.imap.folder), QStringLiteral("Hlasová pošta/{ext}"));
    QCOMPARE(c.imap.extensions, (std::vector<std::string>{"21", "22", "30", "31", "32"}));
    // A kind given replaces its default rules; an empty one removes them.
    using T = KindRule::Type;
    QCOMPARE(c.kinds, (std::vector<KindRules>{KindRules{
                          'H', {{T::Header, "X-Voice", "yes"}, {T::Part, "audio/*", ""}}}}));
    QCOMPARE(c.addresses, (std::map<char, std::string>{{'I', "{recipient}"},
                                                       {'Q', "{recipient}@sms.example.cz"}}));
    QCOMPARE(c.queue.dir, "/var/spool/sarvik-agent/mail");
    QCOMPARE(c.queue.retry, std::chrono::seconds(2));
    QCOMPARE(c.queue.retryMax, std::chrono::seconds(60));
    QVERIFY(!c.queue.flushBeforeAnswer);
    QCOMPARE(c.queue.answerWithin, std::chrono::milliseconds(0));
}

void TestMailConfig::defaults()
{
    std::vector<std::string> errors;
    const MailConfig c = read("[Smtp]\nUrl=smtps://mail.example.cz\n", &errors);
    QCOMPARE(toList(errors), QStringList());
    QCOMPARE(c.smtp.tls, TlsMode::Required);
    QCOMPARE(c.smtp.caFile, "");
    QCOMPARE(c.smtp.timeout, std::chrono::seconds(30));
    QCOMPARE(c.imap.url, "");
    QCOMPARE(c.imap.interval, std::chrono::seconds(10));
    QCOMPARE(c.imap.login, "{user}");
    QCOMPARE(c.imap.folder, "INBOX");
    QCOMPARE(c.addresses,
             (std::map<char, std::string>{{'I', "{recipient}"}, {'V', "{recipient}"}}));
    QCOMPARE(c.queue.dir, "");
    QCOMPARE(c.queue.retry, std::chrono::seconds(5));
    QCOMPARE(c.queue.retryMax, std::chrono::seconds(300));
    QVERIFY(c.queue.flushBeforeAnswer);
    QCOMPARE(c.queue.answerWithin, std::chrono::milliseconds(3));
    QCOMPARE(c.kinds, MailConfig::defaultKinds());
}

// The template the package installs reads without a problem, and its examples, once
// uncommented, too.
void TestMailConfig::shippedTemplate()
{
    QFile file(QStringLiteral(SARVIK_SOURCE_DIR "/packaging/mail.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    std::vector<std::string> errors;
    MailConfig c = read(text, &errors);
    QCOMPARE(toList(errors), QStringList());
    QCOMPARE(c.backend, BackendType::Network);
    QCOMPARE(c.smtp.url, "");
    QCOMPARE(c.queue.dir, "/var/spool/sarvik-agent");

    QByteArray examples;
    for (QByteArray line : text.split('\n')) {
        // The first of two examples of a key; the comments stay.
        if (line.startsWith(';') && line.contains('=') && !line.contains(' ')) {
            line.remove(0, 1);
            if (examples.contains("\n" + line.left(line.indexOf('=') + 1)))
                continue;
        }
        examples += line + '\n';
    }
    c = read(examples, &errors);
    QCOMPARE(toList(errors), QStringList());
    QCOMPARE(c.smtp.url, "smtp://mail.example.cz:587");
    QCOMPARE(c.addresses.at('Q'), "{recipient}@sms.example.cz");
}

void TestMailConfig::problems_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown key") << QByteArray("[Smtp]\nUrl=smtp://a\nTsl=off\n")
                                 << "line 3: [Smtp] Tsl: unknown key";
    QTest::newRow("unknown section")
        << QByteArray("[Smtp]\n[Pop3]\nUrl=x\n") << "line 2: unknown section [Pop3]";
    QTest::newRow("unknown backend") << QByteArray("[Backend]\nType=exchange\n")
                                     << "line 2: [Backend] Type: \"exchange\" is neither store "
                                        "nor network";
    QTest::newRow("TLS off on another host")
        << QByteArray("[Smtp]\nUrl=smtp://mail.example.cz\nTls=off\n")
        << "line 2: [Smtp] Url: Tls=off is allowed only for a server on this computer "
           "(localhost, 127.0.0.1, ::1), not mail.example.cz";
    QTest::newRow("TLS off with implicit TLS")
        << QByteArray("[Imap]\nTls=off\nUrl=imaps://127.0.0.1\n")
        << "line 3: [Imap] Url: Tls=off with imaps://, which starts with TLS";
    QTest::newRow("TLS neither") << QByteArray("[Smtp]\nTls=yes\n")
                                 << "line 2: [Smtp] Tls: \"yes\" is neither required nor off";
    QTest::newRow("URL of another protocol")
        << QByteArray("[Smtp]\nUrl=imap://mail.example.cz\n")
        << "line 2: [Smtp] Url: \"imap://mail.example.cz\" is no URL of smtp://, smtps://";
    QTest::newRow("credentials in the URL")
        << QByteArray("[Smtp]\nUrl=smtp://agent:heslo@mail.example.cz\n")
        << "line 2: [Smtp] Url: \"smtp://agent:heslo@mail.example.cz\" is no URL of smtp://, "
           "smtps://";
    QTest::newRow("flush of no kind") << QByteArray("[Queue]\nFlush=never\n")
                                      << "line 2: [Queue] Flush: \"never\" is neither "
                                         "before-answer nor by-sender";
    QTest::newRow("answer within a second at most")
        << QByteArray("[Queue]\nAnswerWithin=5000\n")
        << "line 2: [Queue] AnswerWithin: \"5000\" is no number of milliseconds from 0 to 1000";
    QTest::newRow("time-out zero") << QByteArray("[Smtp]\nTimeout=0\n")
                                   << "line 2: [Smtp] Timeout: \"0\" is no number of seconds "
                                      "from 1 to 600";
    QTest::newRow("interval not a number")
        << QByteArray("[Imap]\nInterval=10s\n")
        << "line 2: [Imap] Interval: \"10s\" is no number of seconds from 1 to 3600";
    QTest::newRow("unknown placeholder") << QByteArray("[Imap]\nFolder=shared/{extension}\n")
                                         << "line 2: [Imap] Folder: \"shared/{extension}\" names "
                                            "an unknown {placeholder}";
    QTest::newRow("address type of two letters")
        << QByteArray("[Addresses]\nQQ={recipient}@sms\n")
        << "line 2: [Addresses] QQ: an address type is one letter or digit";
    QTest::newRow("address template with another placeholder")
        << QByteArray("[Addresses]\nQ={ext}@sms\n")
        << "line 2: [Addresses] Q: \"{ext}@sms\" names an unknown {placeholder}";
    QTest::newRow("kind rule of no type") << QByteArray("[Kinds]\nH=body voice\n")
                                          << "line 2: [Kinds] H: \"body voice\" is no list of "
                                             "rules (header X-Kind: H; part audio/*)";
    QTest::newRow("range backwards") << QByteArray("[Imap]\nExtensions=30-21\n")
                                     << "line 2: [Imap] Extensions: \"30-21\" is no list of "
                                        "names and ranges (21, 22, 30-39)";
    QTest::newRow("not UTF-8") << QByteArray("[Smtp]\nFrom=\x9A"
                                             "afr\xE1"
                                             "n@x.cz\n")
                               << "line 2: not UTF-8";
    QTest::newRow("line without =")
        << QByteArray("[Smtp]\nUrl smtp://a\n") << "line 2: no \"=\" in \"Url smtp://a\"";
    QTest::newRow("key before a section")
        << QByteArray("Url=smtp://a\n[Smtp]\n") << "line 1: a key before the first section";
    QTest::newRow("key twice") << QByteArray("[Smtp]\nFrom=a@x\nfrom=b@x\n")
                               << "line 3: from given again; the first one holds";
}

void TestMailConfig::problems()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    std::vector<std::string> errors;
    read(text, &errors);
    QVERIFY2(toList(errors).contains(error), qPrintable(toList(errors).join('\n')));
}

void TestMailConfig::selectedBackend_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("backend"); // -1: none
    QTest::newRow("file of a mail store")
        << QByteArray("# mail store\n") << int(BackendType::Store);
    QTest::newRow("empty file") << QByteArray() << int(BackendType::Store);
    QTest::newRow("an SMTP server") << QByteArray("[smtp]\n") << int(BackendType::Network);
    QTest::newRow("an IMAP server")
        << QByteArray("[Imap]\nUrl=imaps://x\n") << int(BackendType::Network);
    QTest::newRow("store named, with servers")
        << QByteArray("[Backend]\nType=store\n[Smtp]\n") << int(BackendType::Store);
    QTest::newRow("network named")
        << QByteArray("[Backend]\nType = NETWORK\n") << int(BackendType::Network);
    QTest::newRow("unknown") << QByteArray("[Backend]\nType=pop3\n") << -1;
}

void TestMailConfig::selectedBackend()
{
    QFETCH(QByteArray, text);
    QFETCH(int, backend);
    const auto selected = agentvx::selectedBackend(IniSections::parse(text.toStdString()));
    QCOMPARE(selected ? int(*selected) : -1, backend);
}

void TestMailConfig::serverUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("parsed"); // "scheme host port", empty: refused
    QTest::newRow("STARTTLS port") << "smtp://mail.example.cz:587"
                                   << "smtp mail.example.cz 587";
    QTest::newRow("implicit TLS, default port") << "SMTPS://mail.example.cz/"
                                                << "smtps mail.example.cz 465";
    QTest::newRow("IPv6 literal") << "imaps://[::1]:10993"
                                  << "imaps ::1 10993";
    QTest::newRow("IMAP default port") << "imap://127.0.0.1"
                                       << "imap 127.0.0.1 143";
    QTest::newRow("empty port") << "smtp://mail.example.cz:"
                                << "";
    QTest::newRow("port out of range") << "smtp://mail.example.cz:65536"
                                       << "";
    QTest::newRow("a path") << "smtp://mail.example.cz/domain"
                            << "";
    QTest::newRow("no host") << "smtp://:25"
                             << "";
    QTest::newRow("no scheme") << "mail.example.cz:25"
                               << "";
    QTest::newRow("unclosed bracket") << "smtp://[::1:25"
                                      << "";
}

void TestMailConfig::serverUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, parsed);
    const auto u = parseServerUrl(url.toStdString(), {"smtp", "smtps", "imap", "imaps"});
    QCOMPARE(u ? QStringLiteral("%1 %2 %3")
                     .arg(QString::fromStdString(u->scheme), QString::fromStdString(u->host))
                     .arg(u->port)
               : QString(),
             parsed);
}

void TestMailConfig::extensions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("names"); // joined by blanks; "-": refused
    QTest::newRow("list and range") << "21,22; 30-32"
                                    << "21 22 30 31 32";
    QTest::newRow("names") << "dispecink, 21"
                           << "dispecink 21";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("thousand") << "1-1000"
                              << "(1000)";
    QTest::newRow("too many") << "1-1001"
                              << "-";
    QTest::newRow("too many in pieces") << "1-600, 601-1200"
                                        << "-";
    QTest::newRow("range of names") << "a-b"
                                    << "-";
    QTest::newRow("slash") << "21/INBOX"
                           << "-";
}

void TestMailConfig::extensions()
{
    QFETCH(QString, text);
    QFETCH(QString, names);
    const auto parsed = parseExtensions(text.toStdString());
    QString got = QStringLiteral("-");
    if (parsed)
        got = parsed->size() > 100 ? QStringLiteral("(%1)").arg(parsed->size())
                                   : toList(*parsed).join(' ');
    QCOMPARE(got, names);
}

void TestMailConfig::kindRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rules"); // "h:Name=value" and "p:type", "-": refused
    QTest::newRow("header and part") << "header X-Kind: H; PART Audio/*"
                                     << "h:X-Kind=H p:audio/*";
    QTest::newRow("header of any value") << "header X-Fax"
                                         << "h:X-Fax=";
    QTest::newRow("no rules") << " ; "
                              << "";
    QTest::newRow("part without subtype") << "part audio"
                                          << "-";
    QTest::newRow("part with two slashes") << "part audio/x/y"
                                           << "-";
    QTest::newRow("header without a name") << "header : H"
                                           << "-";
    QTest::newRow("nothing after the word") << "header"
                                            << "-";
}

void TestMailConfig::kindRules()
{
    QFETCH(QString, text);
    QFETCH(QString, rules);
    const auto parsed = parseKindRules(text.toStdString());
    QStringList got;
    if (parsed) {
        for (const KindRule& r : *parsed)
            got << (r.type == KindRule::Type::Header
                        ? QStringLiteral("h:%1=%2").arg(QString::fromStdString(r.name),
                                                        QString::fromStdString(r.value))
                        : QStringLiteral("p:") + QString::fromStdString(r.name));
    }
    QCOMPARE(parsed ? got.join(' ') : QStringLiteral("-"), rules);
}

QTEST_APPLESS_MAIN(TestMailConfig)
#include "tst_mailconfig.moc"

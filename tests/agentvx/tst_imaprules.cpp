// What the IMAP side makes of the rules of its configuration and of the server's
// names: the kind of a message, the folders a template finds, and the modified UTF-7
// of folder names.
#include "imap/imapkinds.h"
#include "imap/imapmailboxes.h"
#include "network/mailconfig.h"

#include <QTest>

using namespace agentvx;

// Data-driven tests of message kinds, modified UTF-7 and folder templates, one slot run per row of
// its _data slot.
class TestImapRules : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data();
    void kinds();
    void modifiedUtf7_data();
    void modifiedUtf7();
    void folderTemplates_data();
    void folderTemplates();
};

void TestImapRules::kinds_data()
{
    QTest::addColumn<QStringList>("rules"); // "K=text" replacing the defaults of kind K
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("parts"); // comma separated
    QTest::addColumn<QString>("kind");

    // An empty rule list means the row runs on MailConfig::defaultKinds() unchanged.
    const QStringList defaults;
    // Nothing matches, so the message gets the fallback kind M.
    QTest::newRow("plain text") << defaults << QByteArray("\r\n") << "text/plain"
                                << "M";
    QTest::newRow("voice header") << defaults << QByteArray("X-Kind: H\r\n\r\n") << "text/plain"
                                  << "H";
    // The header value matches without regard to case and with its blanks trimmed; no part types
    // are needed.
    QTest::newRow("header value without regard to case")
        << defaults << QByteArray("x-kind:  f \r\n") << ""
        << "F";
    // The value must match whole: HF is neither H nor F.
    QTest::newRow("other header value") << defaults << QByteArray("X-Kind: HF\r\n") << "text/plain"
                                        << "M";
    QTest::newRow("audio part") << defaults << QByteArray("") << "text/plain,audio/x-wav"
                                << "H";
    QTest::newRow("fax part") << defaults << QByteArray("") << "text/plain,image/tiff"
                              << "F";
    // Only the image type named in a rule counts; image/png falls through to M.
    QTest::newRow("other image") << defaults << QByteArray("") << "image/png"
                                 << "M";
    // When the header and a part point to different kinds, the header's kind is taken.
    QTest::newRow("header beats part") << defaults << QByteArray("X-Kind: F\r\n") << "audio/mpeg"
                                       << "F";
    // An H rule of the row replaces every default H rule, so neither X-Kind: H nor the audio part
    // gives H any more.
    QTest::newRow("own voice rule replaces the default")
        << QStringList{"H=header X-Voicemail: yes"} << QByteArray("X-Kind: H\r\n") << "audio/wav"
        << "M";
    // The header value matches even though the case differs.
    QTest::newRow("own voice rule matches")
        << QStringList{"H=header X-Voicemail: yes"} << QByteArray("X-Voicemail: YES\r\n") << ""
        << "H";
    // A rule that names only the header matches whatever its value.
    QTest::newRow("header of any value")
        << QStringList{"F=header X-Fax"} << QByteArray("X-Fax: page 1\r\n") << ""
        << "F";
    // H= parses to an empty list, so H is removed and not added back; no message can then be H.
    QTest::newRow("kind without rules")
        << QStringList{"H="} << QByteArray("X-Kind: H\r\n") << "audio/wav"
        << "M";
    // A kind letter outside the defaults can be added with a rule of its own.
    QTest::newRow("third kind") << QStringList{"E=part application/pdf"} << QByteArray("")
                                << "text/plain,application/pdf"
                                << "E";
}

void TestImapRules::kinds()
{
    QFETCH(QStringList, rules);
    QFETCH(QByteArray, headers);
    QFETCH(QString, parts);
    QFETCH(QString, kind);
    std::vector<KindRules> kinds = MailConfig::defaultKinds();
    for (const QString& rule : rules) {
        // mid(2) drops the letter and the =, and the rest must parse as rules.
        const auto parsed = parseKindRules(rule.mid(2).toStdString());
        QVERIFY(parsed);
        const char k = rule.at(0).toLatin1();
        // Every rule of that kind is removed first, so a row's rules replace the defaults instead
        // of adding to them.
        std::erase_if(kinds, [k](const KindRules& r) { return r.kind == k; });
        if (!parsed->empty())
            kinds.push_back(KindRules{k, *parsed});
    }
    std::vector<std::string> types;
    // SkipEmptyParts turns an empty column into no part types instead of one empty type.
    for (const QString& p : parts.split(u',', Qt::SkipEmptyParts))
        types.push_back(p.toStdString());
    QCOMPARE(QString(QChar(classifyMessage(kinds, headers.toStdString(), types))), kind);
}

void TestImapRules::modifiedUtf7_data()
{
    QTest::addColumn<QString>("utf8");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("ascii") << "INBOX" << QByteArray("INBOX");
    // A literal & is written as &-.
    QTest::newRow("ampersand") << "A&B" << QByteArray("A&-B");
    // Each run of non-ASCII letters becomes its own &...- section, and the ASCII between runs
    // stays as it is.
    QTest::newRow("czech") << QStringLiteral("Hlasová pošta/21")
                           << QByteArray("Hlasov&AOE- po&AWE-ta/21");
    // Neighbouring non-ASCII characters share one section. The / separators outside the sections
    // stay literal, and the , inside a section is part of its encoding.
    QTest::newRow("cjk") << QStringLiteral("~peter/mail/台北/日本語")
                         << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    // A character above U+FFFF is written as its UTF-16 surrogate pair within one section.
    QTest::newRow("beyond the basic plane")
        << QStringLiteral("a\U0001F600") << QByteArray("a&2D3eAA-");
}

void TestImapRules::modifiedUtf7()
{
    QFETCH(QString, utf8);
    QFETCH(QByteArray, encoded);
    // Encoding must give the exact bytes, and decoding must give back the original text.
    QCOMPARE(QByteArray::fromStdString(toModifiedUtf7(utf8.toStdString())), encoded);
    const auto back = fromModifiedUtf7(encoded.toStdString());
    QVERIFY(back);
    QCOMPARE(QString::fromStdString(*back), utf8);
    // Malformed names are refused rather than guessed.
    for (const char* bad : {"&AOE", "&AGE-", "&A-", "a\xc3\xa1", "&AOE*-"})
        QVERIFY2(!fromModifiedUtf7(bad), bad);
}

void TestImapRules::folderTemplates_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("extension"); // "-" when the listed folder is none

    // {ext} fills one level of the path. The LIST pattern puts % in its place, and the listed name
    // is compared still encoded.
    QTest::newRow("folder per extension")
        << QStringLiteral("Hlasová pošta/{ext}") << "Hlasov&AOE- po&AWE-ta/21"
        << "Hlasov&AOE- po&AWE-ta/%"
        << "21";
    QTest::newRow("shared") << "shared/{ext}/INBOX"
                            << "shared/310/INBOX"
                            << "shared/%/INBOX"
                            << "310";
    // {user} is replaced by the given user in the pattern itself, leaving only {ext} as %.
    QTest::newRow("user in the path") << "{user}/{ext}"
                                      << "agent/22"
                                      << "agent/%"
                                      << "22";
    // A path under another user does not fit the template, so no extension is found.
    QTest::newRow("another user's path") << "{user}/{ext}"
                                         << "other/22"
                                         << "agent/%"
                                         << "-";
    // % covers one level only, so a name with an extra level gives no extension.
    QTest::newRow("deeper level") << "shared/{ext}/INBOX"
                                  << "shared/3/1/INBOX"
                                  << "shared/%/INBOX"
                                  << "-";
    // An empty level does not count as an extension.
    QTest::newRow("empty extension") << "shared/{ext}/INBOX"
                                     << "shared//INBOX"
                                     << "shared/%/INBOX"
                                     << "-";
}

void TestImapRules::folderTemplates()
{
    QFETCH(QString, folder);
    QFETCH(QString, listed);
    QFETCH(QString, pattern);
    QFETCH(QString, extension);
    QCOMPARE(QString::fromStdString(listPatternOf(folder.toStdString(), "agent")), pattern);
    const auto found = extensionOfFolder(folder.toStdString(), "agent", listed.toStdString());
    QCOMPARE(found ? QString::fromStdString(*found) : QStringLiteral("-"), extension);
    // Expanding the template with the found extension and the user, then encoding it, must give
    // back the listed name exactly.
    if (found)
        QCOMPARE(QString::fromStdString(toModifiedUtf7(
                     *expandTemplate(folder.toStdString(), {{"ext", *found}, {"user", "agent"}}))),
                 listed);
}

QTEST_APPLESS_MAIN(TestImapRules)
#include "tst_imaprules.moc"

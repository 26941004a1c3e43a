// The reader of IMAP responses, over bytes as Dovecot sends them (taken from a
// session with the test server) and over broken ones.
#include "imap/imapresponse.h"

#include <QTest>

using namespace agentvx;

namespace {

// Wraps a C string so the pieces of an answer can be joined with +. The copy stops at the first
// NUL byte, so test texts must not contain one.
std::string bytes(const char* text)
{
    return std::string(text);
}

// Reads each part as UTF-8 and joins the parts with commas, so a whole parsed list can be checked
// in one QCOMPARE. An empty vector gives an empty string.
QString joined(const std::vector<std::string>& parts)
{
    QStringList out;
    for (const auto& p : parts)
        out << QString::fromStdString(p);
    return out.join(u',');
}

} // namespace

// Each slot ending in _data fills rows of named columns, and the slot of the same name without
// _data reads them back with QFETCH. That slot therefore runs once per row.
class TestImapResponse : public QObject
{
    Q_OBJECT

private slots:
    void status_data();
    void status();
    void search_data();
    void search();
    void fetchWithLiterals();
    void nestedMessageParts();
    void listAndCodes();
    void brokenInput_data();
    void brokenInput();
    void headerField_data();
    void headerField();
};

void TestImapResponse::status_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QString>("values"); // messages uidnext unseen uidvalidity modseq, "-" for none

    // The server sends the five items in its own order, but the expected text keeps the column's
    // fixed order, so the parser must place each value by its item name, not by its position.
    QTest::newRow("dovecot") << QByteArray("* STATUS INBOX (MESSAGES 2 UIDNEXT 3 UIDVALIDITY "
                                           "1797161962 UNSEEN 0 HIGHESTMODSEQ 3)\r\n")
                             << "INBOX"
                             << "2 3 0 1797161962 3";
    // The quoted name comes back still encoded, exactly as sent. Items that were not sent must
    // come back absent (shown as -), not as zero.
    QTest::newRow("quoted name, no modseq")
        << QByteArray("* STATUS \"Hlasov&AOE- po&AWE-ta/21\" (UNSEEN 4 UIDNEXT 9)\r\n")
        << "Hlasov&AOE- po&AWE-ta/21"
        << "- 9 4 - -";
    // The name is the 8 bytes that follow the {8} line break, taken by count. The line itself ends
    // with a bare LF, which must also end a response.
    QTest::newRow("literal name, LF only")
        << QByteArray("* STATUS {8}\r\nshared/2 (MESSAGES 1)\n") << "shared/2"
        << "1 - - - -";
    // Lower-case keywords must still match. HIGHESTMODSEQ 2^33 must survive whole, while
    // UIDVALIDITY 2^32 does not fit 32 bits and must come back absent rather than wrapped to 0.
    QTest::newRow("modseq beyond 32 bits")
        << QByteArray("* status inbox (highestmodseq 8589934592 uidvalidity 4294967296)\r\n")
        << "inbox"
        << "- - - - 8589934592";
}

void TestImapResponse::status()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, mailbox);
    QFETCH(QString, values);
    // The reader must yield exactly one response and skip no line before statusOf is asked.
    const ImapParse parse = parseImapResponses(line.toStdString());
    QCOMPARE(parse.responses.size(), size_t(1));
    QCOMPARE(parse.malformed, 0);
    const auto s = statusOf(parse.responses.front());
    QVERIFY(s);
    QCOMPARE(QString::fromStdString(s->mailbox), mailbox);
    // Turns each optional into its number or -, so all five fields compare as one string in the
    // order messages, uidNext, unseen, uidValidity, highestModSeq.
    auto text = [](const auto& v) { return v ? QString::number(*v) : QStringLiteral("-"); };
    QCOMPARE(QStringList({text(s->messages), text(s->uidNext), text(s->unseen),
                          text(s->uidValidity), text(s->highestModSeq)})
                 .join(u' '),
             values);
}

void TestImapResponse::search_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("numbers"); // "none" when it is no search response

    // A SEARCH with no numbers is still a search response: the result is present but empty, which
    // gives the empty string rather than none.
    QTest::newRow("empty") << QByteArray("* SEARCH\r\n") << "";
    // 4294967295 is the largest 32-bit value and must be accepted.
    QTest::newRow("three") << QByteArray("* SEARCH 4 7 4294967295\r\n") << "4,7,4294967295";
    // The trailing (MODSEQ n) group is not taken as one more number.
    QTest::newRow("with modseq") << QByteArray("* SEARCH 2 5 (MODSEQ 917162500)\r\n") << "2,5";
    // One past 2^32-1 makes searchOf refuse the whole response instead of wrapping or dropping
    // that number.
    QTest::newRow("number too large") << QByteArray("* SEARCH 4294967296\r\n") << "none";
    QTest::newRow("not a search") << QByteArray("* 3 EXISTS\r\n") << "none";
}

void TestImapResponse::search()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, numbers);
    const ImapParse parse = parseImapResponses(line.toStdString());
    // Even the refused rows parse as one response; the refusal comes from searchOf, not from the
    // reader.
    QCOMPARE(parse.responses.size(), size_t(1));
    const auto found = searchOf(parse.responses.front());
    if (numbers == "none") {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QStringList got;
    for (auto n : *found)
        got << QString::number(n);
    QCOMPARE(got.join(u','), numbers);
}

// A whole answer to UID FETCH as Dovecot sent it: a header literal, and a
// part name with a non-ASCII letter sent as a literal inside BODYSTRUCTURE.
void TestImapResponse::fetchWithLiterals()
{
    // {13} covers exactly the 13 bytes of the header block, and {9} covers the 9 bytes of the part
    // name. These bytes must be taken by count, because they contain CRLF or non-ASCII bytes that
    // would otherwise end or break the line.
    const std::string answer =
        bytes("* 1 FETCH (UID 1 FLAGS () BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" "
              "\"us-ascii\") NIL NIL \"7bit\" 7 1 NIL NIL NIL NIL) BODY[HEADER.FIELDS (X-KIND)] "
              "{13}\r\nX-Kind: H\r\n\r\n)\r\n") +
        bytes("* 2 FETCH (UID 2 FLAGS (\\Seen \\Recent) BODYSTRUCTURE ((\"text\" \"plain\" "
              "(\"charset\" \"us-ascii\") NIL NIL \"7bit\" 3 0 NIL NIL NIL NIL)(\"image\" "
              "\"tiff\" (\"name\" {9}\r\np\xc3\xa1ge.tif) NIL NIL \"base64\" 4 NIL NIL NIL NIL) "
              "\"mixed\" (\"boundary\" \"XX\") NIL NIL NIL) BODY[HEADER.FIELDS (X-KIND)] "
              "{2}\r\n\r\n)\r\n") +
        bytes("A006 OK Fetch completed (0.001 + 0.000 secs).\r\n");
    const ImapParse parse = parseImapResponses(answer);
    QCOMPARE(parse.malformed, 0);
    QVERIFY(!parse.truncated);
    // Two FETCH responses and the tagged completion make three, which shows that no CRLF inside a
    // literal split a response.
    QCOMPARE(parse.responses.size(), size_t(3));

    const auto first = fetchOf(parse.responses[0]);
    QVERIFY(first);
    QCOMPARE(first->sequence, 1u);
    QCOMPARE(*first->uid, 1u);
    // FLAGS () must give a present but empty list, unlike an item that was not sent at all.
    QVERIFY(first->flags && first->flags->empty());
    QCOMPARE(joined(*first->partTypes), "text/plain");
    // The header literal comes back byte for byte, including the closing blank line.
    QCOMPARE(*first->headers, "X-Kind: H\r\n\r\n");

    const auto second = fetchOf(parse.responses[1]);
    QVERIFY(second);
    QCOMPARE(*second->uid, 2u);
    QCOMPARE(joined(*second->flags), "\\Seen,\\Recent");
    // Only the leaf parts of the multipart are listed, in order; the container's own subtype is
    // not. The literal inside the image's parameters must not disturb the walk.
    QCOMPARE(joined(*second->partTypes), "text/plain,image/tiff");
    // A literal holding only the blank line still makes headers present.
    QCOMPARE(*second->headers, "\r\n");

    const ImapResponse& done = parse.responses[2];
    QCOMPARE(done.tag, "A006");
    QCOMPARE(done.status, "OK");
    // A tagged status response is not a FETCH, so fetchOf returns nothing for it.
    QVERIFY(!fetchOf(done));
}

void TestImapResponse::nestedMessageParts()
{
    // A forwarded message (message/rfc822) whose own body holds the audio part.
    const std::string answer =
        bytes("* 5 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 2 1)(\"message\" "
              "\"rfc822\" NIL NIL NIL \"7BIT\" 100 (NIL \"subj\" NIL NIL NIL NIL NIL NIL NIL NIL) "
              "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"Audio\" \"X-WAV\" NIL NIL NIL "
              "\"base64\" 10) \"mixed\") 12) \"mixed\") UID 9)\r\n");
    const ImapParse parse = parseImapResponses(answer);
    QCOMPARE(parse.responses.size(), size_t(1));
    const auto fetch = fetchOf(parse.responses.front());
    QVERIFY(fetch);
    // UID follows the whole nested structure, so the reader must step over all of it to reach UID.
    QCOMPARE(*fetch->uid, 9u);
    // The message/rfc822 part is listed itself, then the leaves of the message it carries, depth
    // first. Types come out in lower case whatever case the server used.
    QCOMPARE(joined(*fetch->partTypes), "text/plain,message/rfc822,text/plain,audio/x-wav");
    // No BODY[...] section was sent, so headers is absent, not an empty string.
    QVERIFY(!fetch->headers);
}

void TestImapResponse::listAndCodes()
{
    const std::string answer =
        bytes("* OK [UIDVALIDITY 1797161962] UIDs valid\r\n"
              "* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Flags permitted.\r\n"
              "* CAPABILITY IMAP4rev1 SASL-IR condstore IDLE\r\n"
              "* LIST (\\HasNoChildren) \"/\" \"Hlasova posta/21\"\r\n"
              "* LIST (\\Noselect \\HasChildren) \"/\" \"Hlasova posta\"\r\n"
              "* LIST () NIL INBOX\r\n"
              "A1 NO [NONEXISTENT] Mailbox doesn't exist: 99\r\n");
    const ImapParse parse = parseImapResponses(answer);
    QCOMPARE(parse.responses.size(), size_t(7));
    // The value comes from the [UIDVALIDITY n] code of an untagged OK.
    QCOMPARE(*uidValidityOf(parse.responses[0]), 1797161962u);
    // A response with another bracketed code yields no UIDVALIDITY.
    QVERIFY(!uidValidityOf(parse.responses[1]));
    // Capabilities match without regard to case: the server sent condstore.
    QVERIFY(hasCapability(parse.responses[2], "CONDSTORE"));
    QVERIFY(!hasCapability(parse.responses[2], "NOTIFY"));
    // The quoted name is returned without its quotes.
    QCOMPARE(*listedMailboxOf(parse.responses[3]), "Hlasova posta/21");
    // A \Noselect folder is not reported as a listed mailbox.
    QVERIFY(!listedMailboxOf(parse.responses[4]));
    // A NIL delimiter and an unquoted name are both accepted.
    QCOMPARE(*listedMailboxOf(parse.responses[5]), "INBOX");
    const ImapResponse& no = parse.responses[6];
    QCOMPARE(no.status, "NO");
    // The bracketed code is split off, and text holds only what follows it.
    QCOMPARE(no.code, "NONEXISTENT");
    QCOMPARE(no.text, "Mailbox doesn't exist: 99");
}

void TestImapResponse::brokenInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("complete");  // responses read
    QTest::addColumn<int>("malformed"); // lines skipped
    QTest::addColumn<bool>("truncated");

    // {20} asks for 20 bytes but only 11 follow. This counts as truncated, not as a malformed
    // line.
    QTest::newRow("literal cut short")
        << QByteArray("* 1 FETCH (BODY[HEADER] {20}\r\nX-Kind: H\r\n") << 0 << 0 << true;
    // A size of 2^64-1 can never be met by the input; the result is truncation with no response,
    // not a wrapped size.
    QTest::newRow("literal larger than everything")
        << QByteArray("* 1 FETCH (BODY[] {18446744073709551615}\r\nab)\r\n") << 0 << 0 << true;
    // With neither CRLF nor LF, the last line is incomplete and nothing is read from it.
    QTest::newRow("line without its end") << QByteArray("* SEARCH 1 2") << 0 << 0 << true;
    // A list still open at the line end spoils only that line, and reading resumes with the SEARCH
    // on the next line.
    QTest::newRow("list left open, then a good line")
        << QByteArray("* 1 FETCH (UID 4\r\n* SEARCH 3\r\n") << 1 << 1 << false;
    QTest::newRow("closing parenthesis alone")
        << QByteArray("* SEARCH )\r\n* SEARCH\r\n") << 1 << 1 << false;
    // A quoted string cannot span a line break. Both halves of the split line are skipped, two in
    // all, before the SEARCH is read.
    QTest::newRow("quote across the line end")
        << QByteArray("* LIST () \"/\" \"a\r\nb\"\r\n* SEARCH\r\n") << 1 << 2 << false;
    // A literal size that is not a number is malformed, not truncated.
    QTest::newRow("bad literal size")
        << QByteArray("* STATUS {x} ()\r\n* SEARCH\r\n") << 1 << 1 << false;
    // The empty line and the tag with nothing after it are each skipped as malformed.
    QTest::newRow("empty line and bare tag")
        << QByteArray("\r\nA1\r\n* SEARCH\r\n") << 1 << 2 << false;
    // 200 levels go past kMaxNesting, so the line is skipped instead of being parsed.
    QTest::newRow("nesting deeper than the bound")
        << QByteArray(QByteArray("* X ") + QByteArray(200, '(') + QByteArray(200, ')') +
                      "\r\n* SEARCH\r\n")
        << 1 << 1 << false;
    // Exactly kMaxNesting levels still parse, so the bound is inclusive.
    QTest::newRow("nesting at the bound")
        << QByteArray(QByteArray("* X ") + QByteArray(kMaxNesting, '(') +
                      QByteArray(kMaxNesting, ')') + "\r\n")
        << 1 << 0 << false;
    // An unclosed section bracket spoils the line just as an open parenthesis does.
    QTest::newRow("section bracket left open")
        << QByteArray("* 1 FETCH (BODY[HEADER (X)\r\n* SEARCH\r\n") << 1 << 1 << false;
}

void TestImapResponse::brokenInput()
{
    QFETCH(QByteArray, input);
    QFETCH(int, complete);
    QFETCH(int, malformed);
    QFETCH(bool, truncated);
    const ImapParse parse = parseImapResponses(input.toStdString());
    QCOMPARE(int(parse.responses.size()), complete);
    QCOMPARE(parse.malformed, malformed);
    QCOMPARE(parse.truncated, truncated);
}

void TestImapResponse::headerField_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("value"); // "none" when absent

    QTest::newRow("plain") << QByteArray("X-Kind: H\r\n\r\n") << "H";
    // The field name matches without regard to case, and blanks and tabs around the value are
    // dropped.
    QTest::newRow("case and blanks") << QByteArray("x-kind:\t F  \r\n") << "F";
    // A line starting with a space continues the field; the line break is dropped and the pieces
    // join with one space.
    QTest::newRow("folded") << QByteArray("X-Kind: voice\r\n mail\r\nSubject: x\r\n")
                            << "voice mail";
    // X-Kinds does not match X-Kind, and LF alone ends a line.
    QTest::newRow("other name first") << QByteArray("X-Kinds: F\nX-Kind: H\n") << "H";
    // The first blank line ends the header block, so the field after it is not found.
    QTest::newRow("after the blank line")
        << QByteArray("Subject: a\r\n\r\nX-Kind: H\r\n") << "none";
    // Nothing after the colon gives a present but empty value, unlike none.
    QTest::newRow("empty value") << QByteArray("X-Kind:\r\n") << "";
    // An indented line belongs to the field above it and is not read as a field of its own.
    QTest::newRow("continuation is no field")
        << QByteArray("Subject: a\r\n X-Kind: H\r\n") << "none";
}

void TestImapResponse::headerField()
{
    QFETCH(QByteArray, headers);
    QFETCH(QString, value);
    const auto found = headerFieldValue(headers.toStdString(), "X-Kind");
    QCOMPARE(found ? QString::fromStdString(*found) : QStringLiteral("none"), value);
}

QTEST_APPLESS_MAIN(TestImapResponse)
#include "tst_imapresponse.moc"

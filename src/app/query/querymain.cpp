// sarvik-query: asks the exchange one thing, through the agent (TCP) or straight on the
// serial line, and prints the request and the reply as the agent's log shows them, with
// their bytes in hex. See the manual page sarvik-query(1) for the exit codes.

#include "app/query/querytransport.h"
#include "app/query/querywords.h"
#include "core/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>
#include <QTime>
#include <cstdio>

namespace {
// Writes the text as UTF-8 bytes with fwrite, so the decoder's Czech texts are not changed by the
// locale, and flushes each line, so that with --watch it reaches a pipe at once.
void printLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Like printLine, but on standard error and with the program's name in front.
void printError(const QString& text)
{
    const QByteArray bytes = "sarvik-query: " + text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// A positive number of seconds (fractions allowed) in milliseconds; 0 when invalid.
int milliseconds(const QString& text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Accepts 0 < seconds <= 86400 and truncates to whole milliseconds: "1.5" gives 1500, while
    // "0.0004" gives 0 and so counts as invalid like "abc" or "-2".
    return ok && seconds > 0 && seconds <= 86400 ? int(seconds * 1000) : 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarvik-query"));
    QCoreApplication::setApplicationVersion(QLatin1String(agentVersion()));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends one request to the exchange through the agent (or straight on the serial line\n"
        "with --device) and prints the request and the reply as the agent's log shows them,\n"
        "with their bytes in hex.\n\n"
        "Request: OPERATION OBJECT [INDEX [DATA...]], e.g. \"read 5 0\" or \"read 'Stav linek'\";\n"
        "operations read, write, info, saveeprom, getuct, repuct or a number; objects by number\n"
        "or by the decoder's name (case and diacritics optional).\n\n"
        "Exit codes: 0 reply, 1 the exchange's error reply, 2 wrong command line, 3 busy reply,\n"
        "4 no reply in time, 5 cannot connect (or open the device), 6 connection closed\n"
        "without a reply."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("The agent's address (default 127.0.0.1)."),
                                  QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The agent's TCP port (default 1234)."),
                                  QStringLiteral("N"), QStringLiteral("1234"));
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Ask the exchange on this serial port instead of an agent, e.g.\n"
                       "/dev/ttyUSB0 or /dev/ttyUSB0:9600,N,8,1 (the agent must not run)."),
        QStringLiteral("PORT"));
    const QCommandLineOption raw(
        QStringLiteral("raw"),
        QStringLiteral("Send these bytes as the request, e.g. \"00 05 00\"."),
        QStringLiteral("HEX"));
    const QCommandLineOption watch(QStringLiteral("watch"),
                                   QStringLiteral("Ask again every SECONDS until stopped."),
                                   QStringLiteral("SECONDS"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("With --watch: stop after N requests."),
                                   QStringLiteral("N"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Wait at most SECONDS for the reply (default 5)."),
        QStringLiteral("SECONDS"), QStringLiteral("5"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object per request."));
    parser.addOptions({host, port, device, raw, watch, count, timeout, json});
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("request"),
                                 QStringLiteral("OPERATION OBJECT [INDEX [DATA...]]"));

    // parse() rather than process(), so that a bad command line ends with this tool's usage code
    // 2; help and version are then handled by hand below.
    if (!parser.parse(QCoreApplication::arguments())) {
        printError(parser.errorText());
        return QueryOutcome::ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("sarvik-query %s\n", agentVersion());
        return 0;
    }

    // Prints the reason and gives exit code 2; each later check of the command line returns
    // through it.
    const auto usage = [](const QString& text) {
        printError(text);
        return int(QueryOutcome::ExitUsage);
    };
    QueryWords::Parsed parsed;
    // --raw and request words exclude each other: the hex text is then the whole request.
    if (parser.isSet(raw)) {
        if (!parser.positionalArguments().isEmpty())
            return usage(QStringLiteral("--raw takes the whole request; no words after it"));
        parsed = QueryWords::parseHex(parser.value(raw));
    } else {
        parsed = QueryWords::parseRequest(parser.positionalArguments());
    }
    // Both parsers leave request empty and fill error when the input is no request, so one check
    // covers either path.
    if (!parsed.request)
        return usage(parsed.error);

    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    // Port 0 and values above 65535 are refused before the cast to uint16_t below, which would
    // wrap 65536 to 0.
    if (!portOk || portNumber == 0 || portNumber > 65535)
        return usage(QStringLiteral("not a port number: %1").arg(parser.value(port)));
    const int timeoutMs = milliseconds(parser.value(timeout));
    if (timeoutMs == 0)
        return usage(QStringLiteral("not a number of seconds: %1").arg(parser.value(timeout)));
    // watchMs stays 0 without --watch; it is both the pause between rounds and the switch for the
    // time-stamp lines.
    const int watchMs = parser.isSet(watch) ? milliseconds(parser.value(watch)) : 0;
    if (parser.isSet(watch) && watchMs == 0)
        return usage(QStringLiteral("not a number of seconds: %1").arg(parser.value(watch)));
    // -1 means no end (only --watch without --count); --count without --watch gives that many
    // rounds with no pause, since watchMs is 0.
    qint64 rounds = parser.isSet(watch) ? -1 : 1;
    if (parser.isSet(count)) {
        bool ok = false;
        rounds = parser.value(count).toLongLong(&ok);
        if (!ok || rounds <= 0)
            return usage(QStringLiteral("not a count: %1").arg(parser.value(count)));
    }

    int exitCode = 0;
    // Each round opens its own connection or device and waits for one reply; the pause comes
    // before every round but the first.
    for (qint64 round = 0; rounds < 0 || round < rounds; ++round) {
        if (round > 0)
            QThread::msleep(ulong(watchMs));
        const QueryOutcome outcome =
            parser.isSet(device)
                ? QueryTransport::askDevice(parser.value(device), *parsed.request, timeoutMs)
                : QueryTransport::askAgent(parser.value(host), uint16_t(portNumber),
                                           *parsed.request, timeoutMs);
        // With --json only one compact object per round goes to standard output, so a script can
        // read it line by line.
        if (parser.isSet(json)) {
            printLine(QString::fromUtf8(outcome.json()));
        } else {
            if (watchMs > 0)
                printLine(QStringLiteral("-- ") + QTime::currentTime().toString(u"HH:mm:ss"));
            for (const QString& line : outcome.lines())
                printLine(line);
        }
        if (!outcome.problem().isEmpty())
            printError(outcome.problem());
        // Only the last round's outcome decides the exit code; an endless watch ends only when the
        // process is stopped from outside.
        exitCode = outcome.exitCode();
    }
    return exitCode;
}

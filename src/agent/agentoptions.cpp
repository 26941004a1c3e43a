/*
 * Turns the program's arguments into an AgentOptions value, or into one that carries an error
 * text. A Parser holds every option definition and registers them according to whether the window
 * program or the service is asking. parse() and helpText() each build their own Parser, so the
 * help lists the same options the parser accepts.
 */
#include "agent/agentoptions.h"

#include <QCommandLineParser>

namespace {
struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption headless{
        QStringLiteral("headless"),
        QStringLiteral("Run without a window; log lines go to standard output.")};
    QCommandLineOption config{
        QStringLiteral("config"),
        QStringLiteral("Use FILE instead of the INI file beside the program."),
        QStringLiteral("FILE")};
    QCommandLineOption userConfig{
        QStringLiteral("user-config"),
        QStringLiteral("Without --config, use the user's own INI file ($XDG_CONFIG_HOME/sarvik/"
                       "Agent.ini), made from the shipped example when it does not exist.")};
    QCommandLineOption listenPort{
        QStringLiteral("listen-port"),
        QStringLiteral("Listen for TCP clients on port N instead of 1234."), QStringLiteral("N")};
    QCommandLineOption mailLibrary{QStringLiteral("mail-library"),
                                   QStringLiteral("Load FILE as the mail gateway library."),
                                   QStringLiteral("FILE")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and exit.")};

    // --user-config is registered only for the window program, so the service's parser rejects it
    // as an unknown option.
    explicit Parser(bool windowProgram)
    {
        // The service program is headless anyway: it takes --headless without saying so.
        if (!windowProgram)
            headless.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.setApplicationDescription(
            QStringLiteral("Sarvik Agent: gateway between TCP clients and a telephone exchange "
                           "on a serial line."));
        // A desktop user's file is the window program's business; the service reads the
        // file it is given or the one beside it.
        parser.addOptions({headless, config});
        if (windowProgram)
            parser.addOption(userConfig);
        parser.addOptions({listenPort, mailLibrary, help, version});
    }
};
} // namespace

AgentOptions AgentOptions::parse(const QStringList& arguments, bool windowProgram)
{
    Parser p(windowProgram);
    AgentOptions o;
    // On a parse failure only error is set; every other field keeps its default.
    if (!p.parser.parse(arguments)) {
        o.error = p.parser.errorText();
        return o;
    }
    // Any positional argument is refused, and the first one is named in the error.
    if (!p.parser.positionalArguments().isEmpty()) {
        o.error = QStringLiteral("Unexpected argument: ") + p.parser.positionalArguments().first();
        return o;
    }
    o.headless = p.parser.isSet(p.headless);
    o.configPath = p.parser.value(p.config);
    // The window check keeps the parser from being asked about an option it never registered.
    o.userConfig = windowProgram && p.parser.isSet(p.userConfig);
    o.mailLibrary = p.parser.value(p.mailLibrary);
    o.showHelp = p.parser.isSet(p.help);
    o.showVersion = p.parser.isSet(p.version);
    // toUInt fails on text such as "-1" or "abc". The range check refuses "70000", while "8080" is
    // stored as 8080. The fields above are already filled when this error is set.
    if (p.parser.isSet(p.listenPort)) {
        bool ok = false;
        const uint port = p.parser.value(p.listenPort).toUInt(&ok);
        if (!ok || port > 65535)
            o.error = QStringLiteral("Invalid port number: ") + p.parser.value(p.listenPort);
        else
            o.listenPort = uint16_t(port);
    }
    return o;
}

// Built with the same flag as parse(), so the service's help hides --headless and omits
// --user-config.
QString AgentOptions::helpText(bool windowProgram)
{
    Parser p(windowProgram);
    return p.parser.helpText();
}

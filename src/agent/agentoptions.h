#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The command line: sarvik-agent [--headless] [--config FILE] [--user-config]
// [--listen-port N] [--mail-library FILE] [--help] [--version]; the service program
// sarvik-agentd takes the same command line but --user-config (--headless changes nothing
// there).
struct AgentOptions
{
    bool headless = false; // no window: given, or set by the program that runs headless
    QString configPath;    // empty: the INI file beside the program
    // --user-config: the window program uses the user's own configuration file (made from
    // the shipped example on first start) unless --config names one.
    bool userConfig = false;
    // When the configuration file does not exist, it is made first as a copy of this
    // file (empty: never made).
    QString configTemplate;
    uint16_t listenPort = 1234;
    QString mailLibrary; // empty: search for the mail library by its bare name
    bool showHelp = false;
    bool showVersion = false;
    QString error; // a command line that could not be parsed

    // The window program's command line, or the service program's (without --user-config).
    static AgentOptions parse(const QStringList& arguments, bool windowProgram = true);
    // The help of the window program, or without --headless and --user-config that of the
    // service program.
    static QString helpText(bool windowProgram = true);
};

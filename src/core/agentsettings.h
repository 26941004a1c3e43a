#pragma once

#include "core/logswitches.h"
#include "core/mailsettings.h"

#include <QString>

class IniFile;

// The [Set] keys of the listening socket: read before the socket opens, ahead of the
// rest of the file.
struct ListenSettings
{
    QString ListenAddress; // one literal address; empty: every interface
    QString AllowFrom;     // addresses and networks (a.b.c.d/n, x::/n); empty: anyone
    int MaxClients = 0;    // connected clients at most; 0 or less: no limit

    bool operator==(const ListenSettings&) const = default;
};

// Every section of the configuration file as start-up reads it. The member initialisers
// (here and in the mail and TRAP settings) are the one place that holds the defaults.
struct AgentSettings
{
    // The largest reply cache taken from the file: a look-up scans every slot in use, and
    // the slots take about 530 bytes each, so 10000 slots cost at most 5 MB and a scan of
    // microseconds. A larger value is taken as this one.
    static constexpr int MaxCacheLimit = 10000;

    QString PortText = QStringLiteral("COM2:9600,N,8,1");
    LogSwitches log;
    int Interval = 100;
    int MSGInterval = 11000;
    int TrapInterval = 5000;
    int ANInterval = 250;
    int MaxTick = 9;
    int MaxError = 6;
    int MaxErrorTick = 600;
    int MaxCache = 110;
    bool Stackable = false;
    ListenSettings listen;
    // Seconds between tries to open a port that failed to open or was lost (the wait
    // grows to ten times this while the device stays away); 0 or less: no tries, the
    // port stays closed until another port text is applied.
    int ReopenInterval = 0;
    // Where the status and metrics endpoint listens: a literal address, a colon and a
    // port ("127.0.0.1:9412", "[::1]:9412"). Empty: no endpoint.
    QString StatusAddress;
    MailSettings mail;  // [M602]
    TrapSettings traps; // [Trapy]
    // [Trapy] SpoolDir: the folder in which TRAP mails the mail library did not take
    // wait to be sent again; relative to the configuration file's folder. Empty: none
    // are kept (the record is cleared on the exchange all the same).
    QString SpoolDir;
};

// Reads every key in the order start-up reads them: Set/Port, the seven Log
// switches, the seven Timer keys, Set/MaxCache, Set/Stackable, the listening socket's
// keys, Set/ReopenInterval, Set/StatusAddress, then [M602] and [Trapy] with Trapy/SpoolDir last.
AgentSettings readAgentSettings(const IniFile& ini);

// Set/ListenAddress, Set/AllowFrom, Set/MaxClients.
ListenSettings readListenSettings(const IniFile& ini);

// Writes the six Log switches that the log settings dialog changes (not Extent).
void writeLogSwitches(IniFile& ini, const LogSwitches& log);

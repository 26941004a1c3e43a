/*
 * Builds the agent's settings from the configuration file one key at a time. Each read starts from
 * the struct's member default, so a missing key or one that does not convert keeps that default.
 * The listening keys, the mail section and the TRAP section have their own readers, and text
 * values go through the Windows-1250 conversion. writeLogSwitches works the other way and stores
 * six of the log switches back.
 */
#include "core/agentsettings.h"

#include "core/inifile.h"
#include "core/windows1250.h"

#include <algorithm>

AgentSettings readAgentSettings(const IniFile& ini)
{
    AgentSettings s;
    // The default goes through the file's code page like any other text.
    s.PortText = fromWindows1250(ini.readString("Set", "Port", s.PortText.toLatin1()));

    LogSwitches& log = s.log;
    log.Com_In = ini.readBool("Log", "Com_In", log.Com_In);
    log.Com_PureIn = ini.readBool("Log", "Com_PureIn", log.Com_PureIn);
    log.Com_Out = ini.readBool("Log", "Com_Out", log.Com_Out);
    log.Com_LocOut = ini.readBool("Log", "Com_LocOut", log.Com_LocOut);
    log.TcpIp_In = ini.readBool("Log", "TCP/IP_In", log.TcpIp_In);
    log.TcpIp_Out = ini.readBool("Log", "TCP/IP_Out", log.TcpIp_Out);
    log.Extent = ini.readBool("Log", "Extent", log.Extent);

    // The timer values are taken as read; no range is applied here, unlike MaxCache below.
    s.Interval = ini.readInteger("Timer", "Interval", s.Interval);
    s.MSGInterval = ini.readInteger("Timer", "MSGInterval", s.MSGInterval);
    s.TrapInterval = ini.readInteger("Timer", "TrapInterval", s.TrapInterval);
    s.ANInterval = ini.readInteger("Timer", "ANInterval", s.ANInterval);
    s.MaxTick = ini.readInteger("Timer", "MaxTick", s.MaxTick);
    s.MaxError = ini.readInteger("Timer", "MaxError", s.MaxError);
    s.MaxErrorTick = ini.readInteger("Timer", "MaxErrorTick", s.MaxErrorTick);

    // Only an upper bound is applied: a file value of 50000 becomes 10000, while 80 stays 80.
    s.MaxCache =
        std::min(ini.readInteger("Set", "MaxCache", s.MaxCache), AgentSettings::MaxCacheLimit);
    s.Stackable = ini.readBool("Set", "Stackable", s.Stackable);
    s.listen = readListenSettings(ini);
    s.ReopenInterval = ini.readInteger("Set", "ReopenInterval", s.ReopenInterval);
    // The default is empty text, so a missing key leaves StatusAddress empty and no endpoint is
    // opened.
    s.StatusAddress = fromWindows1250(ini.readString("Set", "StatusAddress", {}));
    s.mail = readMailSettings(ini);
    s.traps = readTrapSettings(ini);
    // The current folder is turned into the file's bytes first, so a missing key hands it back
    // unchanged after the round trip.
    s.SpoolDir = fromWindows1250(ini.readString("Trapy", "SpoolDir", toWindows1250(s.SpoolDir)));
    return s;
}

ListenSettings readListenSettings(const IniFile& ini)
{
    ListenSettings s;
    s.ListenAddress = fromWindows1250(ini.readString("Set", "ListenAddress", {}));
    s.AllowFrom = fromWindows1250(ini.readString("Set", "AllowFrom", {}));
    // A missing key keeps the member default of 0, which means no limit.
    s.MaxClients = ini.readInteger("Set", "MaxClients", s.MaxClients);
    return s;
}

void writeLogSwitches(IniFile& ini, const LogSwitches& log)
{
    // Each write is its own; the first that fails throws and the rest are not written.
    ini.writeBool("Log", "Com_In", log.Com_In);
    ini.writeBool("Log", "Com_PureIn", log.Com_PureIn);
    ini.writeBool("Log", "Com_Out", log.Com_Out);
    ini.writeBool("Log", "Com_LocOut", log.Com_LocOut);
    ini.writeBool("Log", "TCP/IP_In", log.TcpIp_In);
    ini.writeBool("Log", "TCP/IP_Out", log.TcpIp_Out);
}

#include "core/agentsettings.h"

#include "core/inifile.h"
#include "core/windows1250.h"

#include <algorithm>

AgentSettings readAgentSettings(const IniFile& ini)
{
    AgentSettings s;
    // The default goes through the file's code page like any other text.
    s.PortText = fromWindows1250(ini.ReadString("Set", "Port", s.PortText.toLatin1()));

    LogSwitches& log = s.log;
    log.Com_In = ini.ReadBool("Log", "Com_In", log.Com_In);
    log.Com_PureIn = ini.ReadBool("Log", "Com_PureIn", log.Com_PureIn);
    log.Com_Out = ini.ReadBool("Log", "Com_Out", log.Com_Out);
    log.Com_LocOut = ini.ReadBool("Log", "Com_LocOut", log.Com_LocOut);
    log.TcpIp_In = ini.ReadBool("Log", "TCP/IP_In", log.TcpIp_In);
    log.TcpIp_Out = ini.ReadBool("Log", "TCP/IP_Out", log.TcpIp_Out);
    log.Extent = ini.ReadBool("Log", "Extent", log.Extent);

    s.Interval = ini.ReadInteger("Timer", "Interval", s.Interval);
    s.MSGInterval = ini.ReadInteger("Timer", "MSGInterval", s.MSGInterval);
    s.TrapInterval = ini.ReadInteger("Timer", "TrapInterval", s.TrapInterval);
    s.ANInterval = ini.ReadInteger("Timer", "ANInterval", s.ANInterval);
    s.MaxTick = ini.ReadInteger("Timer", "MaxTick", s.MaxTick);
    s.MaxError = ini.ReadInteger("Timer", "MaxError", s.MaxError);
    s.MaxErrorTick = ini.ReadInteger("Timer", "MaxErrorTick", s.MaxErrorTick);

    s.MaxCache =
        std::min(ini.ReadInteger("Set", "MaxCache", s.MaxCache), AgentSettings::MaxCacheLimit);
    s.Stackable = ini.ReadBool("Set", "Stackable", s.Stackable);
    s.listen = readListenSettings(ini);
    s.ReopenInterval = ini.ReadInteger("Set", "ReopenInterval", s.ReopenInterval);
    s.mail = readMailSettings(ini);
    s.traps = readTrapSettings(ini);
    s.SpoolDir = fromWindows1250(ini.ReadString("Trapy", "SpoolDir", toWindows1250(s.SpoolDir)));
    return s;
}

ListenSettings readListenSettings(const IniFile& ini)
{
    ListenSettings s;
    s.ListenAddress = fromWindows1250(ini.ReadString("Set", "ListenAddress", {}));
    s.AllowFrom = fromWindows1250(ini.ReadString("Set", "AllowFrom", {}));
    s.MaxClients = ini.ReadInteger("Set", "MaxClients", s.MaxClients);
    return s;
}

void writeLogSwitches(IniFile& ini, const LogSwitches& log)
{
    // Each write is its own; the first that fails throws and the rest are not written.
    ini.WriteBool("Log", "Com_In", log.Com_In);
    ini.WriteBool("Log", "Com_PureIn", log.Com_PureIn);
    ini.WriteBool("Log", "Com_Out", log.Com_Out);
    ini.WriteBool("Log", "Com_LocOut", log.Com_LocOut);
    ini.WriteBool("Log", "TCP/IP_In", log.TcpIp_In);
    ini.WriteBool("Log", "TCP/IP_Out", log.TcpIp_Out);
}

#pragma once

#include "agent/agentoptions.h"
#include "agent/portreopener.h"
#include "core/agentsettings.h"
#include "core/eventlog.h"
#include "core/linkstate.h"
#include "gateway/serversocket.h"
#include "link/tcommpack.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class ClientRequestHandler;
class ExtensionNumbers;
class MainTick;
class PacketDispatcher;
class PacketSender;
class ResponseCache;
class TData;
class TMail602;
class TrapForwarder;
class TrapSpool;
class IniFile;

// Whether an apply command also writes its keys to the configuration file. A dialog saves
// what the user confirmed; a reload applies what the file already holds and must not
// rewrite it.
enum class Save { Yes, No };

// What the engine shows the service manager: plain values, read only.
struct ServiceState
{
    bool portOpen = false;
    LinkState link = LinkState::Idle;
    int clients = 0;
    QDateTime lastReply; // the last good frame from the exchange; invalid before the first
};

// The engine: owns every service of the run, brings them up in a fixed order and
// takes them down in a fixed order. It runs with or without a window; the window
// only shows its log and status and forwards commands.
class Agent : public QObject
{
    Q_OBJECT
public:
    explicit Agent(AgentOptions options, QObject* parent = nullptr);
    ~Agent() override;

    // Shows a warning to the user and returns when the user has seen it.
    void setWarningSink(std::function<void(const QString& title, const QString& text)> sink)
    {
        m_warn = std::move(sink);
    }

    void FormCreate();  // start-up
    void FormDestroy(); // shutdown; runs once

    // The command set of the front ends (window, dialogs, the service's reload): plain
    // values in and out. Each apply that writes the configuration file writes its keys
    // in their fixed order; a write that fails goes to the error reporter, and the
    // values in memory keep the new settings.

    // The serial port text ("COM2:9600,N,8,1"), as in force.
    QString portText() const { return m_settings.PortText; }
    // Takes a new port text and reopens the link on it: stops the mailbox and TRAP
    // polling, closes the port, stores the text (also in the file), opens the port,
    // clears the status line and restarts the link with the numbers. When the port does
    // not open, the status line shows "Nevhodný COM", the port stays closed and the
    // link keeps its state (with ReopenInterval set, the tries to open it begin). Answers
    // whether the port opened.
    bool applyPortText(const QString& text, Save save = Save::Yes);
    // The log switches in force; the new ones apply to the very next line. Extent is
    // kept as it is: it is read at start-up only.
    LogSwitches logSwitches() const { return m_log.switches(); }
    void applyLogSwitches(const LogSwitches& switches, Save save = Save::Yes);
    // [M602]: stored for the next start; the running library keeps its values.
    MailSettings mailSettings() const { return m_settings.mail; }
    void applyMailSettings(const MailSettings& settings, Save save = Save::Yes);
    // [Trapy]: in force for the next status message.
    TrapSettings trapSettings() const { return m_settings.traps; }
    void applyTrapSettings(const TrapSettings& settings, Save save = Save::Yes);
    // The hidden "Zastavit" command: stops the main tick for the rest of the run.
    void stopMainTick();

    // Reads the configuration file again and applies, through the commands above and
    // without writing the file, what the settings dialogs apply at run time: the log
    // switches, the TRAP settings, the mail settings (stored for the next start) and the
    // port text (the port reopened only when the text changed). Everything else stays as
    // start-up read it. A file that cannot be read changes nothing and is reported with
    // an "!Err" line that says why. Answers whether the settings were applied.
    bool reloadSettings();

    // The configuration file in use.
    QString iniPath() const { return m_iniPath; }

    ServiceState serviceState() const;

    EventLog& log() { return m_log; }
    LinkControl& link() { return m_link; }
    TCommPack& commPack() { return CommPack1; }
    ServerSocket& serverSocket() { return ServerSocket1; }
    const PortReopener& reopener() const { return m_reopener; }
    PacketSender* sender() { return m_sender.get(); }
    QTimer& timer(int n);

private:
    void readSettings(const IniFile& ini);
    void createMailWrapper();
    void createTrapSpool();
    void openSerialPort();
    // The one open path: the port text applied to the component, then Open. Throws
    // ECommError when the port does not open.
    void openPort();
    // The port was opened anew: the mailbox and TRAP polling wait for the numbers again,
    // the status line is cleared and the link starts over with the numbers.
    void restartLink();
    // One try of the reopener: the port back, the request that was waiting when it went
    // dropped, the link restarted as after a port change.
    bool tryReopenPort();
    // The start-up's "-OK-" or "!Err" line for the port as it is now.
    void logPortOutcome();
    void applyTimerPeriods();
    void enablePolling();
    // Reads everything queued, not just the count the event reported, and dispatches
    // every good frame.
    void CommPack1RxChar();
    void onDeviceLost(const QString& reason);
    // Runs one write of the configuration file; a failure goes to the error reporter.
    template <typename Write> void writeIni(Write&& write);

    AgentOptions m_options;
    AgentSettings m_settings;
    QString m_iniPath;
    EventLog m_log;
    LinkControl m_link;
    std::function<void(const QString&, const QString&)> m_warn;

    QTimer Timer1; // posts ReadMailboxes
    QTimer Timer2; // posts QueryTrap
    QTimer Timer3; // the main tick
    QTimer Timer4; // posts QueryLineStatus
    TCommPack CommPack1;
    ServerSocket ServerSocket1;
    PortReopener m_reopener;

    std::unique_ptr<PacketSender> m_sender;
    std::unique_ptr<TData> m_data;
    std::unique_ptr<ExtensionNumbers> m_numbers;
    std::unique_ptr<ResponseCache> m_cache;
    std::unique_ptr<ClientRequestHandler> m_clients;
    std::unique_ptr<PacketDispatcher> m_dispatcher;
    std::unique_ptr<TMail602> m_mail;
    std::unique_ptr<TrapSpool> m_spool;
    std::unique_ptr<TrapForwarder> m_traps;
    std::unique_ptr<MainTick> m_tick;
    // Milliseconds since the epoch of the last good frame, 0 before the first: taken for
    // every reply, so kept as a number; serviceState() makes the date and time of it.
    qint64 m_lastReplyMs = 0;
    bool m_created = false;
    bool m_destroyed = false;
};

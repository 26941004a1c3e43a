#pragma once

#include "agent/agentoptions.h"
#include "agent/configfromtemplate.h"
#include "agent/pollschedule.h"
#include "agent/portsession.h"
#include "core/agentsettings.h"
#include "core/eventlog.h"
#include "core/linkcontrol.h"
#include "data/extensiontable.h"
#include "gateway/clientrequesthandler.h"
#include "gateway/responsecache.h"
#include "gateway/serversocket.h"
#include "link/packetdispatcher.h"
#include "link/packetsender.h"
#include "mail/mailbridge.h"

#include <QDateTime>
#include <QObject>
#include <functional>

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

// The engine: the parts of a run, each built from the configuration file when the engine
// is built, held in the order they depend on each other (and so destroyed in the reverse
// order). start() brings them up in a fixed order and shutdown() takes them down in a
// fixed order. It runs with or without a window; the window only shows its log and status
// and forwards commands.
class Agent : public QObject
{
    Q_OBJECT
public:
    // Reads the configuration file (the one named in options, or the one beside the
    // program) and builds every part from it; nothing is opened yet.
    explicit Agent(AgentOptions options, QObject* parent = nullptr);
    ~Agent() override;

    // Shows a warning to the user: a window shows it once it is up, headless it goes to
    // standard error. The only warning is the missing configuration file's.
    void setWarningSink(std::function<void(const QString& title, const QString& text)> sink)
    {
        m_warn = std::move(sink);
    }

    // The run begins: the start line (and the line that says the configuration file was
    // made from its template, when it was), the listening socket, the missing-file warning,
    // the serial port, the mail library, the main tick, in that order, each logged. Runs
    // once.
    void start();
    // The run ends: the mailbox indications on the exchange reset, the timers stopped, the
    // port and every client connection closed, the mail library shut down, and the end
    // line ("---- Konec Sarvik Agent ----") logged last. Runs once, and only after start().
    void shutdown();

    // The command set of the front ends (window, dialogs, the service's reload): plain
    // values in and out. Each apply that writes the configuration file writes its keys
    // in their fixed order; a write that fails goes to the error reporter, and the
    // values in memory keep the new settings.

    // The serial port text ("COM2:9600,N,8,1"), as in force.
    QString portText() const { return m_port.text(); }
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
    void stopMainTick() { m_schedule.stopMainTick(); }

    // Reads the configuration file again and applies, through the commands above and
    // without writing the file, what the settings dialogs apply at run time: the log
    // switches, the TRAP settings, the mail settings (stored for the next start) and the
    // port text (the port reopened only when the text changed). Everything else stays as
    // start-up read it. A file that cannot be read changes nothing and is reported with
    // an "!Err" line that says why. Answers whether the settings were applied.
    bool reloadSettings();

    // The configuration file in use, in full and as the user's system writes paths, for the
    // texts that name it. Fixed when the engine is built, so any thread may ask.
    QString shownIniPath() const;

    ServiceState serviceState() const;

    // The parts, for the front ends and for tests that look at one of them.
    EventLog& log() { return m_log; }
    const LinkControl& link() const { return m_link; }
    const PortSession& port() const { return m_port; }
    const ServerSocket& serverSocket() const { return ServerSocket1; }
    const PacketSender& sender() const { return m_sender; }
    const PollSchedule& schedule() const { return m_schedule; }
    const ClientRequestHandler& clientHandler() const { return m_clients; }
    const MailBridge& mail() const { return m_mail; }
    // The settings start-up read (with what the commands applied since).
    const AgentSettings& settings() const { return m_settings; }

private:
    // The port was opened (again): after start-up the link starts over with the numbers.
    void portOpened(PortOpenReason reason);
    // Closes the port and opens it on text; a front end's text is saved first when asked.
    bool reopenPort(const QString& text, Save save, PortOpenReason reason);
    // Reads everything queued, not just the count the event reported, and dispatches
    // every good frame.
    void receiveFrames();
    // The start-up lines about a configuration file made from its template.
    void logConfigMade();
    // "Neexistuje soubor <path>" and what to do, for the window or for a headless run.
    QString missingFileWarning() const;
    // Runs one write of the configuration file; a failure goes to the error reporter.
    template <typename Write> void writeIni(Write&& write);

    enum class RunState { Built, Running, Ended };

    AgentOptions m_options;
    const QString m_iniPath;
    ConfigFromTemplate m_configMade; // made before the file is read, logged at start-up
    bool m_iniExists = false;
    AgentSettings m_settings;
    EventLog m_log;
    std::function<void(const QString&, const QString&)> m_warn;

    LinkControl m_link;
    PortSession m_port;
    ServerSocket ServerSocket1;
    PacketSender m_sender;
    PacketDispatcher m_dispatcher;
    ExtensionTable m_extensions;
    ResponseCache m_cache;
    ClientRequestHandler m_clients;
    MailBridge m_mail;
    PollSchedule m_schedule;

    // Milliseconds since the epoch of the last good frame, 0 before the first: taken for
    // every reply, so kept as a number; serviceState() makes the date and time of it.
    qint64 m_lastReplyMs = 0;
    RunState m_run = RunState::Built;
};

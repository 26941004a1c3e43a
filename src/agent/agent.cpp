#include "agent/agent.h"

#include "core/errorreporter.h"
#include "core/inifile.h"
#include "core/logtags.h"
#include "core/windows1250.h"
#include "data/requestbuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {

QString iniPathOf(const AgentOptions& options)
{
    return options.configPath.isEmpty()
               ? IniFile::pathBesideProgram(QCoreApplication::applicationFilePath())
               : options.configPath;
}

// A relative spool folder lies beside the configuration file.
QString spoolFolderOf(const AgentSettings& settings, const QString& iniPath)
{
    if (settings.SpoolDir.isEmpty())
        return {};
    return QFileInfo(iniPath).absoluteDir().filePath(settings.SpoolDir);
}

} // namespace

Agent::Agent(AgentOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_iniPath(iniPathOf(m_options)),
      m_settings([this] {
          m_configMade = ConfigFromTemplate::make(m_iniPath, m_options.configTemplate);
          const IniFile ini(m_iniPath);
          m_iniExists = ini.exists();
          return readAgentSettings(ini);
      }()),
      m_port(
          m_log, [this](PortOpenReason reason) { portOpened(reason); }, this),
      ServerSocket1(m_log, this), m_sender(m_log, m_port.pack(), m_link),
      m_dispatcher(m_log, m_link, m_sender),
      // A cache that cannot be allocated leaves MaxCache at 0: nothing is cached.
      m_cache(m_settings.MaxCache),
      m_clients(m_log, m_link, m_sender, m_cache, ServerSocket1.clients()),
      m_mail(m_log, m_options.mailLibrary, spoolFolderOf(m_settings, m_iniPath), m_sender,
             m_settings.traps),
      m_schedule(
          m_log, m_link, m_sender, m_extensions, [this] { return m_port.isOpen(); },
          MailHooks{
              [this](ExtensionTable& extensions) { return m_mail.readMailboxChanges(extensions); },
              [this] { m_mail.announceOutage(); }},
          [this] { m_mail.retrySpooled(); })
{
    ServerSocket1.setObjectName(QStringLiteral("ServerSocket1"));
    m_clients.setStackable(m_settings.Stackable);
    m_clients.setOwnActionDue([this] { return m_schedule.actionDue(); });
    m_schedule.setHeldRequestSender([this] { m_clients.sendHeldRequest(); });
    m_clients.registerRoutes(m_dispatcher);
    m_mail.registerRoutes(m_dispatcher);
    m_schedule.registerRoutes(m_dispatcher);
    connect(&m_port.pack(), &TComm::RxChar, this, [this] { receiveFrames(); });
}

Agent::~Agent()
{
    shutdown();
}

void Agent::start()
{
    if (m_run != RunState::Built)
        return;
    m_run = RunState::Running;

    m_log.WriteLog(LogTag::Start, QStringLiteral("Start Sarvik Agent ----"));
    logConfigMade();

    const ListenSettings& listen = m_settings.listen;
    ServerSocket1.setAccess(AccessList::parse(listen.AllowFrom), listen.MaxClients);
    // Logs its own "-OK-" or "!Err" line; the agent runs on without TCP on failure. The
    // system's reason goes to standard error.
    if (!ServerSocket1.open(m_options.listenPort, listen.ListenAddress))
        ErrorReporter::explain(QStringLiteral("Socket TCP/IP na portu %1 nelze otevřít: %2")
                                   .arg(m_options.listenPort)
                                   .arg(ServerSocket1.errorString()));

    if (!m_iniExists && m_warn)
        m_warn(QStringLiteral("Upozornění"), missingFileWarning());
    m_log.switches() = m_settings.log;
    m_schedule.setPeriods(m_settings);
    m_link.setLimits(m_settings.MaxTick, m_settings.MaxError, m_settings.MaxErrorTick);
    m_port.setReopenInterval(m_settings.ReopenInterval);

    m_port.open(m_settings.PortText, PortOpenReason::StartUp);
    m_mail.start(m_settings.mail);
    m_schedule.start(m_mail.ready());
}

QString Agent::shownIniPath() const
{
    return QDir::toNativeSeparators(QFileInfo(m_iniPath).absoluteFilePath());
}

void Agent::logConfigMade()
{
    const QString made =
        QStringLiteral("soubor nastavení %1 podle vzoru %2")
            .arg(shownIniPath(), QDir::toNativeSeparators(m_options.configTemplate));
    switch (m_configMade.outcome) {
    case ConfigFromTemplate::Outcome::Untouched:
        break;
    case ConfigFromTemplate::Outcome::Made:
        m_log.WriteLog(LogTag::Ok, QStringLiteral("Vytvořen ") + made);
        break;
    case ConfigFromTemplate::Outcome::Failed:
        m_log.WriteLog(LogTag::Error, QStringLiteral("Nelze vytvořit ") + made);
        m_log.writeReason(m_configMade.reason);
        break;
    }
}

QString Agent::missingFileWarning() const
{
    // The file named is the one in use (given with --config, the user's own, or the one
    // beside the program); without a window there are no menus to point to.
    return QStringLiteral("Neexistuje soubor ") + shownIniPath() + QLatin1Char('\n') +
           (m_options.headless ? QStringLiteral("agent běží s výchozím nastavením")
                               : QStringLiteral("Projděte položky v menu Nastavení"));
}

void Agent::portOpened(PortOpenReason reason)
{
    // At start-up the link is new: it begins with the numbers anyway.
    if (reason == PortOpenReason::StartUp)
        return;
    // The request that was outstanding when the device went can never be answered;
    // without this the link would wait for it for good and refuse every client.
    if (reason == PortOpenReason::Reconnect)
        m_sender.table().clear();
    m_log.showPlainStatus(QString());
    m_schedule.restartAfterPortChange();
}

void Agent::receiveFrames()
{
    // Each frame is dispatched on its own, so an error in one route never costs the
    // frames after it.
    ErrorReporter::runGuarded([&] {
        m_port.pack().readPackets([&, first = true](Frame& frame) mutable {
            if (std::exchange(first, false))
                m_lastReplyMs = QDateTime::currentMSecsSinceEpoch();
            ErrorReporter::runGuarded(
                [&] { m_dispatcher.DispatchPacket(frame.seq, std::move(frame.payload)); });
            // A reply frees the link: the agent's own due action goes first, then a
            // held client request, without waiting for the tick or another client.
            ErrorReporter::runGuarded([&] { m_schedule.serveIdleLink(); });
        });
    });
}

template <typename Write> void Agent::writeIni(Write&& write)
{
    ErrorReporter::runGuarded([&] {
        IniFile ini(m_iniPath);
        write(ini);
    });
}

bool Agent::reopenPort(const QString& text, Save save, PortOpenReason reason)
{
    m_schedule.portClosing();
    m_port.close();
    // A failed save is reported, and the link is still reopened on the new text: the
    // port is not left closed for the sake of the file.
    if (save == Save::Yes)
        writeIni([&](IniFile& ini) { ini.writeString("Set", "Port", toWindows1250(text)); });
    return m_port.open(text, reason);
}

bool Agent::applyPortText(const QString& text, Save save)
{
    return reopenPort(text, save, PortOpenReason::Command);
}

void Agent::applyLogSwitches(const LogSwitches& switches, Save save)
{
    LogSwitches& live = m_log.switches();
    const bool extent = live.Extent;
    live = switches;
    live.Extent = extent;
    if (save == Save::Yes)
        writeIni([&](IniFile& ini) { writeLogSwitches(ini, live); });
}

void Agent::applyMailSettings(const MailSettings& settings, Save save)
{
    m_settings.mail = settings.normalised();
    if (save == Save::Yes)
        writeIni([&](IniFile& ini) { writeMailSettings(ini, m_settings.mail); });
}

void Agent::applyTrapSettings(const TrapSettings& settings, Save save)
{
    m_settings.traps = settings.normalised();
    if (save == Save::Yes)
        writeIni([&](IniFile& ini) { writeTrapSettings(ini, m_settings.traps); });
}

bool Agent::reloadSettings()
{
    // Before start-up there is nothing to apply to; after shutdown nothing to reopen.
    if (m_run != RunState::Running)
        return false;
    const IniFile ini(m_iniPath);
    const QString problem = ini.readProblem();
    if (!problem.isEmpty()) {
        m_log.WriteLog(LogTag::Error, QStringLiteral("Nastavení nenačteno: ") + problem +
                                          QStringLiteral(" (") + m_iniPath + QLatin1Char(')'));
        return false;
    }
    const AgentSettings read = readAgentSettings(ini);
    applyLogSwitches(read.log, Save::No);
    applyTrapSettings(read.traps, Save::No);
    applyMailSettings(read.mail, Save::No);
    m_log.WriteLog(LogTag::Ok, QStringLiteral("Nastavení znovu načteno"));
    if (read.PortText != m_port.text())
        reopenPort(read.PortText, Save::No, PortOpenReason::Reload);
    return true;
}

ServiceState Agent::serviceState() const
{
    ServiceState state;
    state.portOpen = m_port.isOpen();
    state.link = m_link.state();
    state.clients = ServerSocket1.clients().clientCount();
    if (m_lastReplyMs != 0)
        state.lastReply = QDateTime::fromMSecsSinceEpoch(m_lastReplyMs);
    return state;
}

void Agent::shutdown()
{
    if (m_run != RunState::Running)
        return;
    m_run = RunState::Ended;

    // Reset the mailbox indications on the exchange; no reply is awaited.
    ErrorReporter::runGuarded([this] {
        m_extensions.ClearMailboxCounts();
        m_sender.SendPacket(LogTag::ToExchange, QStringLiteral("Nulování obsahu schránek"),
                            RequestBuilder::BuildMessagesWrite(m_extensions));
    });
    // Tray icon: removed by the window.
    m_schedule.stop();
    m_sender.table().clear();
    m_port.close();
    // Log list: emptied by the window.
    ServerSocket1.close(); // closes every client connection
    m_mail.shutdown();
    // The log's last line, as the start line is its first: whoever reads the log (the
    // journal, a file the console went to) sees that the run ended in order.
    m_log.WriteLog(LogTag::Start, QStringLiteral("Konec Sarvik Agent ----"));
}

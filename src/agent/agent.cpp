#include "agent/agent.h"

#include "agent/extensionnumbers.h"
#include "agent/maintick.h"
#include "core/errorreporter.h"
#include "core/inifile.h"
#include "core/windows1250.h"
#include "data/tdata.h"
#include "gateway/clientrequesthandler.h"
#include "gateway/responsecache.h"
#include "link/packetdispatcher.h"
#include "link/packetsender.h"
#include "mail/mail602.h"
#include "mail/mailboxwritereply.h"
#include "mail/trapforwarding.h"
#include "mail/trapspool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {
// Interval 0 (or less) means the timer never runs; QTimer would fire continuously.
void enableTimer(QTimer& timer)
{
    if (timer.interval() > 0 && !timer.isActive())
        timer.start();
}
} // namespace

Agent::Agent(AgentOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), CommPack1(this), ServerSocket1(m_log, this),
      m_reopener([this] { return tryReopenPort(); },
                 [this] {
                     m_log.WriteLog(QStringLiteral("!Err"),
                                    QStringLiteral("Sériový port ") + m_settings.PortText +
                                        QStringLiteral(" stále nedostupný, otevření se opakuje"));
                 })
{
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer3.setObjectName(QStringLiteral("Timer3"));
    Timer4.setObjectName(QStringLiteral("Timer4"));
    CommPack1.setObjectName(QStringLiteral("CommPack1"));
    ServerSocket1.setObjectName(QStringLiteral("ServerSocket1"));
    CommPack1.setDeviceName(QStringLiteral("Com2"));

    // The first tick with the port open asks for the extension numbers.
    m_link.actions.PostAction(LoadNumbers);

    connect(&Timer1, &QTimer::timeout, this, [this] { m_link.actions.PostAction(ReadMailboxes); });
    connect(&Timer2, &QTimer::timeout, this, [this] {
        m_link.actions.PostAction(QueryTrap);
        // Every TRAP poll also offers the spooled TRAP mails to the library again.
        if (m_traps)
            ErrorReporter::runGuarded([this] { m_traps->retrySpooled(); });
    });
    connect(&Timer4, &QTimer::timeout, this,
            [this] { m_link.actions.PostAction(QueryLineStatus); });
    connect(&Timer3, &QTimer::timeout, this, [this] {
        ErrorReporter::runGuarded([this] {
            if (m_tick)
                m_tick->Timer3Timer();
        });
    });
    connect(&CommPack1, &TComm::RxChar, this, [this] { CommPack1RxChar(); });
    connect(&CommPack1, &TComm::deviceLost, this, &Agent::onDeviceLost);
}

Agent::~Agent()
{
    FormDestroy();
}

QTimer& Agent::timer(int n)
{
    switch (n) {
    case 1:
        return Timer1;
    case 2:
        return Timer2;
    case 4:
        return Timer4;
    default:
        return Timer3;
    }
}

void Agent::FormCreate()
{
    if (m_created)
        return;
    m_created = true;

    m_log.WriteLog(QStringLiteral("----"), QStringLiteral("Start Sarvik Agent ----"));

    m_iniPath = m_options.configPath.isEmpty()
                    ? IniFile::pathBesideProgram(QCoreApplication::applicationFilePath())
                    : m_options.configPath;
    const IniFile ini(m_iniPath);

    // The socket's own keys are read before it opens; the rest of the file after it,
    // with the warning about a missing file, as before.
    const ListenSettings listen = readListenSettings(ini);
    ServerSocket1.setAccess(AccessList::parse(listen.AllowFrom), listen.MaxClients);
    // Logs its own "-OK-" or "!Err" line; the agent runs on without TCP on failure. The
    // system's reason goes to standard error.
    if (!ServerSocket1.open(m_options.listenPort, listen.ListenAddress))
        ErrorReporter::explain(QStringLiteral("Socket TCP/IP na portu %1 nelze otevřít: %2")
                                   .arg(m_options.listenPort)
                                   .arg(ServerSocket1.errorString()));

    readSettings(ini);
    openSerialPort();

    m_sender = std::make_unique<PacketSender>(m_log, CommPack1);
    m_data = std::make_unique<TData>();
    m_numbers = std::make_unique<ExtensionNumbers>(m_log, m_link, *m_sender, *m_data,
                                                   [this] { enablePolling(); });
    // A cache that cannot be allocated leaves MaxCache at 0: nothing is cached.
    m_cache = std::make_unique<ResponseCache>(m_settings.MaxCache);
    m_clients =
        std::make_unique<ClientRequestHandler>(m_log, m_link, *m_sender, *m_cache, ServerSocket1);
    m_clients->setStackable(m_settings.Stackable);

    m_dispatcher = std::make_unique<PacketDispatcher>(m_log, m_link, *m_sender);
    m_dispatcher->setCacheOffer([this](const PendingRequest& record, const QByteArray& reply) {
        if (m_cache->MaxCache() != 0)
            m_cache->Store(record, reply);
    });
    m_dispatcher->setRoute(
        pkClient, [this](const PendingRequest& record, QByteArray& reply, const LogText& text) {
            m_clients->deliverClientReply(record, reply, text);
        });
    m_dispatcher->setRoute(pkNumbersQuery,
                           [this](const PendingRequest&, QByteArray& payload, const LogText&) {
                               m_numbers->OnNumbersReply(payload);
                           });

    createMailWrapper();

    MailHooks mail;
    mail.readMailboxChanges = [this](TData& data) { return m_mail->ReadMailboxChanges(data); };
    mail.announceOutage = [this] { m_mail->SendStatusMessage(smComOff, m_settings.traps); };
    m_tick = std::make_unique<MainTick>(
        m_log, m_link, *m_sender, *m_data, *m_numbers, [this] { return CommPack1.IsOpen(); },
        std::move(mail));

    if (m_mail->LibraryReady())
        m_log.WriteLog(QStringLiteral("-OK-"), QStringLiteral("Inicializace Mail602"));
    else
        m_log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Chyba při inicializaci Mail602"));

    enableTimer(Timer3);
}

void Agent::readSettings(const IniFile& ini)
{
    if (!ini.exists() && m_warn)
        m_warn(QStringLiteral("Upozornění"),
               QStringLiteral("Neexistuje soubor Agent.ini\nProjděte položky v menu Nastavení"));
    m_settings = readAgentSettings(ini);
    m_log.switches() = m_settings.log;
    applyTimerPeriods();
    m_link.MaxTick = m_settings.MaxTick;
    m_link.MaxError = m_settings.MaxError;
    m_link.MaxErrorTick = m_settings.MaxErrorTick;
    m_reopener.setInterval(m_settings.ReopenInterval);
}

void Agent::createMailWrapper()
{
    m_mail = std::make_unique<TMail602>(m_log, m_options.mailLibrary);
    m_mail->Initialize(m_settings.mail);
    createTrapSpool();
    m_traps = std::make_unique<TrapForwarder>(m_log, *m_mail, *m_data, *m_sender, m_spool.get());
    m_dispatcher->setRoute(pkTrapQuery, [this](const PendingRequest&, QByteArray& payload,
                                               const LogText&) { m_traps->OnTrapReply(payload); });
    m_dispatcher->setRoute(pkMailboxWrite,
                           [this](const PendingRequest&, QByteArray& payload, const LogText&) {
                               OnMailboxWriteReply(m_log, payload);
                           });
    m_dispatcher->setRestorationNotice(
        [this] { m_mail->SendStatusMessage(smComOn, m_settings.traps); });
}

void Agent::createTrapSpool()
{
    QString folder = m_settings.SpoolDir;
    if (!folder.isEmpty())
        folder = QFileInfo(m_iniPath).absoluteDir().filePath(folder);
    m_spool = std::make_unique<TrapSpool>(folder);
    for (const QString& file : m_spool->unreadableFiles())
        m_log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Vadný záznam TRAP: ") + file);
    if (!m_spool->isEmpty())
        m_log.WriteLog(QStringLiteral("-OK-"),
                       QStringLiteral("TRAP čekající na odeslání: %1").arg(m_spool->size()));
}

void Agent::applyTimerPeriods()
{
    Timer3.setInterval(std::max(0, m_settings.Interval));
    Timer1.setInterval(std::max(0, m_settings.MSGInterval));
    Timer2.setInterval(std::max(0, m_settings.TrapInterval));
    Timer4.setInterval(std::max(0, m_settings.ANInterval));
}

void Agent::openPort()
{
    CommPack1.Set(m_settings.PortText);
    CommPack1.Open();
}

void Agent::openSerialPort()
{
    try {
        openPort();
    } catch (const ECommError& e) {
        ErrorReporter::explain(TComm::describeFailure(CommPack1.DeviceName(), e));
    }
    logPortOutcome();
    if (!CommPack1.IsOpen())
        m_reopener.portAway();
}

void Agent::logPortOutcome()
{
    if (CommPack1.IsOpen())
        m_log.WriteLog(QStringLiteral("-OK-"),
                       QStringLiteral("Otevření sériového portu ") + m_settings.PortText);
    else
        m_log.WriteLog(QStringLiteral("!Err"),
                       QStringLiteral("Chyba otevření sériového portu ") + m_settings.PortText);
}

void Agent::restartLink()
{
    Timer1.stop();
    Timer2.stop();
    m_log.showPlainStatus(QString());
    m_link.restartAfterPortChange();
}

bool Agent::tryReopenPort()
{
    try {
        openPort();
    } catch (const ECommError&) {
        return false;
    }
    // The request that was outstanding when the device went can never be answered;
    // without this the link would wait for it for good and refuse every client.
    if (m_sender)
        m_sender->table().clear();
    restartLink();
    m_log.WriteLog(QStringLiteral("-OK-"),
                   QStringLiteral("Otevření sériového portu ") + m_settings.PortText);
    return true;
}

void Agent::enablePolling()
{
    if (m_mail && m_mail->LibraryReady())
        enableTimer(Timer1);
    enableTimer(Timer2);
    enableTimer(Timer4);
}

void Agent::CommPack1RxChar()
{
    if (!m_dispatcher)
        return;
    // Each frame is dispatched on its own, so an error in one route never costs the
    // frames after it.
    ErrorReporter::runGuarded([&] {
        CommPack1.ReadPackets([&, first = true](Frame& frame) mutable {
            if (std::exchange(first, false))
                m_lastReplyMs = QDateTime::currentMSecsSinceEpoch();
            ErrorReporter::runGuarded(
                [&] { m_dispatcher->DispatchPacket(frame.seq, std::move(frame.payload)); });
        });
    });
}

void Agent::onDeviceLost(const QString& reason)
{
    m_log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Ztráta sériového portu ") +
                                               m_settings.PortText + QStringLiteral(": ") + reason);
    m_reopener.portAway();
}

template <typename Write> void Agent::writeIni(Write&& write)
{
    ErrorReporter::runGuarded([&] {
        IniFile ini(m_iniPath);
        write(ini);
    });
}

bool Agent::applyPortText(const QString& text, Save save)
{
    // The new text replaces whatever the tries were after.
    m_reopener.stop();
    Timer1.stop();
    Timer2.stop();
    CommPack1.Close();
    m_settings.PortText = text;
    // A failed save is reported, and the link is still reopened on the new text: the
    // port is not left closed for the sake of the file.
    if (save == Save::Yes)
        writeIni([&](IniFile& ini) { ini.WriteString("Set", "Port", toWindows1250(text)); });
    try {
        openPort();
    } catch (const ECommError& e) {
        ErrorReporter::explain(TComm::describeFailure(CommPack1.DeviceName(), e));
        m_log.showPlainStatus(QStringLiteral("Nevhodný COM"));
        m_reopener.portAway();
        return false;
    } catch (...) {
        m_log.showPlainStatus(QStringLiteral("Nevhodný COM"));
        m_reopener.portAway();
        return false;
    }
    restartLink();
    return true;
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
    if (!m_created || m_destroyed)
        return false;
    const IniFile ini(m_iniPath);
    const QString problem = ini.readProblem();
    if (!problem.isEmpty()) {
        m_log.WriteLog(QStringLiteral("!Err"), QStringLiteral("Nastavení nenačteno: ") + problem +
                                                   QStringLiteral(" (") + m_iniPath +
                                                   QLatin1Char(')'));
        return false;
    }
    const AgentSettings read = readAgentSettings(ini);
    applyLogSwitches(read.log, Save::No);
    applyTrapSettings(read.traps, Save::No);
    applyMailSettings(read.mail, Save::No);
    m_log.WriteLog(QStringLiteral("-OK-"), QStringLiteral("Nastavení znovu načteno"));
    // Headless nobody sees the status line, so the outcome of a reopen is logged as at
    // start-up.
    if (read.PortText != m_settings.PortText) {
        applyPortText(read.PortText, Save::No);
        logPortOutcome();
    }
    return true;
}

ServiceState Agent::serviceState() const
{
    ServiceState state;
    state.portOpen = CommPack1.IsOpen();
    state.link = m_link.state;
    state.clients = ServerSocket1.clientCount();
    if (m_lastReplyMs != 0)
        state.lastReply = QDateTime::fromMSecsSinceEpoch(m_lastReplyMs);
    return state;
}

void Agent::stopMainTick()
{
    Timer3.stop();
}

void Agent::FormDestroy()
{
    if (!m_created || m_destroyed)
        return;
    m_destroyed = true;

    // Reset the mailbox indications on the exchange; no reply is awaited.
    ErrorReporter::runGuarded([this] {
        if (m_data && m_sender) {
            m_data->ClearMailboxCounts();
            m_sender->SendPacket(QStringLiteral(">COM"), QStringLiteral("Nulování obsahu schránek"),
                                 m_data->BuildMessagesWrite());
        }
    });
    // Tray icon: removed by the window.
    m_reopener.stop();
    Timer1.stop();
    Timer2.stop();
    Timer3.stop();
    Timer4.stop();
    m_tick.reset();
    m_dispatcher.reset();
    m_numbers.reset();
    if (m_sender)
        m_sender->table().clear();
    CommPack1.Close();
    // Log list: emptied by the window.
    m_clients.reset();
    ServerSocket1.close(); // closes every client connection
    m_traps.reset();
    // What the spool holds stays in its folder for the next start; mails it could not
    // write there get one more try, and those still in memory only are reported.
    if (m_spool) {
        m_spool->writeUnwritten();
        if (const qsizetype lost = m_spool->unwrittenCount())
            m_log.WriteLog(QStringLiteral("!Err"),
                           QStringLiteral("TRAP neuložené do složky a ztracené: %1").arg(lost));
    }
    m_spool.reset();
    if (m_mail)
        m_mail->Shutdown();
    m_mail.reset(); // unloads the library
    m_sender.reset();
    m_data.reset();
    m_cache.reset();
}

#include "agent/portsession.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"
#include "core/logtags.h"

PortSession::PortSession(EventLog& log, std::function<void(PortOpenReason)> opened, QObject* parent)
    : m_log(log), m_opened(std::move(opened)), m_pack(parent),
      m_reopener([this] { return open(m_text, PortOpenReason::Reconnect); },
                 [this] {
                     m_log.WriteLog(LogTag::Error,
                                    QStringLiteral("Sériový port ") + m_text +
                                        QStringLiteral(" stále nedostupný, otevření se opakuje"));
                     m_log.writeReason(m_failure);
                 })
{
    m_pack.setObjectName(QStringLiteral("CommPack1"));
    m_pack.setDeviceName(QStringLiteral("Com2"));
    QObject::connect(&m_pack, &TComm::deviceLost, &m_pack,
                     [this](const QString& reason) { lost(reason); });
}

bool PortSession::open(const QString& text, PortOpenReason reason)
{
    const bool fromFrontEnd = reason == PortOpenReason::Command || reason == PortOpenReason::Reload;
    m_text = text;
    try {
        m_pack.Set(text);
        m_pack.Open();
    } catch (const ECommError& e) {
        m_failure = TComm::failureReason(m_pack.DeviceName(), e);
        // The reopener's tries fail quietly while the device stays away.
        if (reason != PortOpenReason::Reconnect)
            ErrorReporter::explain(TComm::describeFailure(m_pack.DeviceName(), e));
    } catch (...) {
        // A front end's text is refused as unfit whatever went wrong; elsewhere the
        // error goes on to the caller's error reporter.
        if (!fromFrontEnd)
            throw;
        m_failure = QStringLiteral("nevhodný text portu");
    }

    if (isOpen()) {
        // Every change of port says in the log which port is open now. The port command
        // writes it before the restart, which clears the status line as the dialog's OK
        // is expected to.
        if (reason == PortOpenReason::Command)
            logOpened();
        m_opened(reason);
        if (reason != PortOpenReason::Command)
            logOpened();
        return true;
    }
    if (reason == PortOpenReason::Reconnect)
        return false; // the reopener counts the failure and tries again
    m_reopener.portAway();
    m_log.WriteLog(LogTag::Error, QStringLiteral("Chyba otevření sériového portu ") + m_text);
    m_log.writeReason(m_failure);
    // The dialog's answer stays on the status line.
    if (fromFrontEnd)
        m_log.showPlainStatus(QStringLiteral("Nevhodný COM"));
    return false;
}

void PortSession::logOpened()
{
    m_log.WriteLog(LogTag::Ok, QStringLiteral("Otevření sériového portu ") + m_text);
}

void PortSession::close()
{
    // Whatever the tries were after is replaced by the next open, or by the end of the run.
    m_reopener.stop();
    m_pack.Close();
}

void PortSession::lost(const QString& reason)
{
    m_log.WriteLog(LogTag::Error, QStringLiteral("Ztráta sériového portu ") + m_text +
                                      QStringLiteral(": ") + reason);
    m_reopener.portAway();
}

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
        // The reopener's tries fail quietly while the device stays away.
        if (reason != PortOpenReason::Reconnect)
            ErrorReporter::explain(TComm::describeFailure(m_pack.DeviceName(), e));
    } catch (...) {
        // A front end's text is refused as unfit whatever went wrong; elsewhere the
        // error goes on to the caller's error reporter.
        if (!fromFrontEnd)
            throw;
    }

    if (isOpen()) {
        m_opened(reason);
        // The dialog's status line has been cleared by the restart: the port command
        // says nothing more.
        if (reason != PortOpenReason::Command)
            m_log.WriteLog(LogTag::Ok, QStringLiteral("Otevření sériového portu ") + m_text);
        return true;
    }
    if (reason == PortOpenReason::Reconnect)
        return false; // the reopener counts the failure and tries again
    if (fromFrontEnd)
        m_log.showPlainStatus(QStringLiteral("Nevhodný COM"));
    m_reopener.portAway();
    // Headless nobody sees the status line, so a reload logs the outcome as start-up does.
    if (reason != PortOpenReason::Command)
        m_log.WriteLog(LogTag::Error, QStringLiteral("Chyba otevření sériového portu ") + m_text);
    return false;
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

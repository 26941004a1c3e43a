#include "mail/tmail602.h"

#include "core/eventlog.h"
#include "core/logtags.h"
#include "core/windows1250.h"
#include "data/extensiontable.h"
#include "mail/mailboxwalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMail, "sarvik.mail")

TMail602::TMail602(EventLog& log, const QString& libraryFile, const QString& programDir)
    : m_log(log)
{
    if (!load(libraryFile, programDir)) {
        qCWarning(lcMail) << "mail library not loaded:" << m_loadError;
        return;
    }
    if (!resolveEntryPoints()) {
        m_state = LibraryState::Incomplete;
        qCWarning(lcMail) << "mail library incomplete:" << m_loadError;
        return;
    }
    m_fullReadPending = true;
    m_register.clear();
    m_state = LibraryState::Ready;
}

TMail602::~TMail602()
{
    m_register.clear();
    if (m_library.isLoaded())
        m_library.unload();
}

bool TMail602::load(const QString& libraryFile, const QString& programDir)
{
    if (!libraryFile.isEmpty()) {
        m_library.setFileName(libraryFile);
        if (m_library.load())
            return true;
        m_loadError = m_library.errorString();
        return false;
    }
    // As the Windows loader does for a bare name: the program's own folder first. An
    // installed program keeps our library in a folder of its own beside the system's
    // libraries, named relative to the program's folder so that the whole tree can move.
    QString dir = programDir;
    if (dir.isEmpty() && QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty()) {
        QStringList folders{dir};
#ifdef SARVIK_PRIVATE_LIBDIR
        folders << QDir(dir).filePath(QStringLiteral(SARVIK_PRIVATE_LIBDIR));
#endif
        for (const QString& folder : folders) {
            m_library.setFileName(QDir(folder).filePath(QStringLiteral(AVX_LIBRARY_NAME)));
            if (m_library.load())
                return true;
        }
    }
    m_library.setFileName(QStringLiteral(AVX_LIBRARY_NAME));
    if (m_library.load())
        return true;
    m_loadError = m_library.errorString();
    return false;
}

bool TMail602::resolveEntryPoints()
{
    const QString missing = resolveAgentvxEntryPoints(m_library, m_api);
    m_missingEntryPoint = missing;
    if (!missing.isEmpty())
        m_loadError = QStringLiteral("entry point %1 missing").arg(missing);
    return missing.isEmpty();
}

void TMail602::Initialize(const MailSettings& settings)
{
    if (!LibraryReady())
        return;
    // Copies, so that each text is zero-terminated and no longer than its field.
    const MailSettings s = settings.normalised();
    m_api.setDebugLevel(s.Debug);
    const int32_t r = m_api.init(s.CestaKeKonfiguraciMail602.constData(), s.Uzivatel.constData(),
                                 s.CestaKPracovnimuAdresari.constData(), s.Heslo.constData());
    if (r != 0) {
        m_initResult = r;
        m_state = LibraryState::Refused;
        qCWarning(lcMail) << "mail library refused initialisation:" << r;
    }
}

QString TMail602::notReadyReason() const
{
    switch (m_state) {
    case LibraryState::NotLoaded: {
        const QString file = m_library.fileName();
        if (file == QLatin1String(AVX_LIBRARY_NAME))
            return QStringLiteral("knihovna %1 nenalezena").arg(file);
        if (!QFileInfo::exists(file))
            return QStringLiteral("soubor knihovny %1 neexistuje").arg(file);
        // The loader's own text names the system's reason (a wrong architecture, a
        // library it needs in turn).
        return QStringLiteral("knihovnu nelze načíst (") + m_loadError + QLatin1Char(')');
    }
    case LibraryState::Incomplete:
        return QStringLiteral("knihovně %1 chybí funkce %2")
            .arg(m_library.fileName(), m_missingEntryPoint);
    case LibraryState::Refused:
        return QStringLiteral("knihovna odmítla inicializaci (kód %1)").arg(m_initResult);
    case LibraryState::ShutDown:
        return QStringLiteral("knihovna je již ukončena");
    case LibraryState::Ready:
        break;
    }
    return {};
}

void TMail602::Shutdown()
{
    if (!LibraryReady())
        return;
    m_api.deinit();
    m_state = LibraryState::ShutDown;
}

std::optional<int32_t> TMail602::SendMail(QByteArrayView recipient, uint8_t addressType,
                                          QByteArrayView subject, QByteArrayView text, uint8_t flag)
{
    if (!LibraryReady())
        return std::nullopt;
    // Copies: the library gets zero-terminated texts.
    const QByteArray to = recipient.toByteArray();
    const QByteArray about = subject.toByteArray();
    const QByteArray body = text.toByteArray();
    return m_api.send(to.constData(), addressType, about.constData(), body.constData(), flag);
}

void TMail602::SendStatusMessage(int kind, const TrapSettings& settings)
{
    if (!LibraryReady())
        return;
    const TrapSettings s = settings.normalised();
    QByteArray text;
    if (kind == smComOff)
        text = s.ZpravaComOff;
    else if (kind == smComOn)
        text = s.ZpravaComOn;
    else
        return;
    if (text.isEmpty())
        return;
    const int32_t r = m_api.send(s.AdresaPrijemce.constData(), s.TypAdresyPrijemce,
                                 s.Subject.constData(), text.constData(), AVX_FLAG_STATUS);
    if (r == 0)
        m_log.WriteLog(LogTag::Mail, fromWindows1250(s.AdresaPrijemce) + QStringLiteral(" > ") +
                                         fromWindows1250(text));
}

bool TMail602::ReadMailboxChanges(ExtensionTable& extensions)
{
    if (!LibraryReady())
        return false;
    MailboxReadMode mode = MailboxReadMode::Full;
    if (!m_fullReadPending) {
        if (m_api.quickTest() == 0)
            return false;
        mode = MailboxReadMode::Changes;
    }
    ReadParams params{};
    params.ReadMode = int32_t(mode);
    MailboxRecord* head = nullptr;
    if (m_api.read(&head, &params) != 0) {
        // Nothing confirmed; the write carries the counters as they are, and the next
        // read starts over from a full one.
        m_fullReadPending = true;
        return true;
    }
    // A list the walk cannot finish changes nothing: the counters and the register are
    // put back as they were.
    const auto rowsBefore = extensions.Numbers;
    const MessageRegister registerBefore = m_register;
    if (mode == MailboxReadMode::Full) {
        extensions.ClearMailboxCounts();
        // A full read registers every message afresh; lines left from before would
        // count a message twice.
        m_register.clear();
    }
    if (!walkMailboxRecords(head, mode, m_register, extensions)) {
        extensions.Numbers = rowsBefore;
        m_register = registerBefore;
        // Not confirmed, so the library keeps the changes; the next read is a full one,
        // as after a failed read. One line for the whole run of faulty lists.
        m_fullReadPending = true;
        if (!m_walkFaultLogged)
            m_log.WriteLog(LogTag::Error,
                           QStringLiteral("Chybný seznam schránek od Mail602 (zacyklený nebo "
                                          "příliš dlouhý): přenos nepotvrzen"));
        m_walkFaultLogged = true;
        return true;
    }
    m_walkFaultLogged = false;
    MailboxRecord* delivered = head;
    m_api.confirm(&delivered);
    m_fullReadPending = false;
    return true;
}

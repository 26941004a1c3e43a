/*
 * Keeps TRAP mails on disk, one file per mail named by a zero-padded sequence number, and reads
 * them back at construction. TrapMail::encoded and decoded define the file form. The constructor
 * scans the folder, write stores one entry through QSaveFile, and keep appends and writes a new
 * entry. retry hands entries from the front to a caller's send function until it refuses one. An
 * entry with an empty file name exists in memory only, and writeUnwritten tries to give it a file
 * later.
 */
#include "mail/trapspool.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <algorithm>

Q_LOGGING_CATEGORY(lcSpool, "sarvik.mail.spool")

namespace {

// Every spool file starts with these bytes; decoded rejects anything else.
constexpr QByteArrayView Magic("sarvik-trap 1\n");
// Sequence numbers are written with this many digits, so that names sort as numbers.
constexpr int SequenceDigits = 12;

// The sequence number of a spool file's name, or none for any other name (a temporary
// file the system left behind after a crash, say).
std::optional<quint64> sequenceOf(const QString& name)
{
    // Example: "000000000007.trap" gives 7; "7.trap" fails the twelve-digit test and
    // "000000000000.trap" the sequence > 0 test.
    if (!name.endsWith(QLatin1String(TrapSpool::Suffix)))
        return std::nullopt;
    const QString digits = name.chopped(qsizetype(qstrlen(TrapSpool::Suffix)));
    if (digits.size() != SequenceDigits)
        return std::nullopt;
    bool ok = false;
    const quint64 sequence = digits.toULongLong(&ok);
    return ok && sequence > 0 ? std::optional<quint64>(sequence) : std::nullopt;
}

} // namespace

QByteArray TrapMail::encoded() const
{
    QByteArray bytes = Magic.toByteArray();
    bytes += char(addressType);
    bytes += '\n';
    bytes += recipient + '\n' + subject + '\n' + body;
    return bytes;
}

std::optional<TrapMail> TrapMail::decoded(QByteArrayView bytes)
{
    if (!bytes.startsWith(Magic))
        return std::nullopt;
    bytes = bytes.sliced(Magic.size());
    // The type byte must be non-zero and followed by a line feed.
    if (bytes.size() < 2 || bytes[1] != '\n' || bytes[0] == '\0')
        return std::nullopt;
    TrapMail mail;
    mail.addressType = uint8_t(bytes[0]);
    bytes = bytes.sliced(2);
    // Example: after the header, "L\nab\nsubj\nhi" leaves "ab\nsubj\nhi"; first = 2, second
    // (counted from 3) = 4, so the subject is the 4 bytes from 3 and the body starts at 2 + 1 + 4
    // + 1 = 8. The body may hold line feeds, since only the first two are looked for.
    const qsizetype first = bytes.indexOf('\n');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = bytes.sliced(first + 1).indexOf('\n');
    if (second < 0)
        return std::nullopt;
    mail.recipient = bytes.first(first).toByteArray();
    mail.subject = bytes.sliced(first + 1, second).toByteArray();
    mail.body = bytes.sliced(first + 1 + second + 1).toByteArray();
    return mail;
}

TrapSpool::TrapSpool(const QString& folder) : m_folder(folder)
{
    if (!enabled())
        return;
    const QDir dir(m_folder);
    QList<quint64> sequences;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        const std::optional<quint64> sequence = sequenceOf(name);
        if (!sequence)
            continue;
        QFile file(dir.filePath(name));
        std::optional<TrapMail> mail;
        if (file.open(QIODevice::ReadOnly))
            mail = TrapMail::decoded(file.readAll());
        // An unreadable file still raises the next sequence number, so a new mail never takes its
        // name and overwrites it.
        if (!mail) {
            m_unreadable << file.fileName();
            m_nextSequence = std::max(m_nextSequence, *sequence + 1);
            continue;
        }
        m_entries.append(Entry{*sequence, *mail, file.fileName()});
        m_nextSequence = std::max(m_nextSequence, *sequence + 1);
    }
    // Sorting by number puts m_entries oldest first, the order keep and retry rely on.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
}

QList<TrapMail> TrapSpool::pending() const
{
    QList<TrapMail> mails;
    for (const Entry& e : m_entries)
        mails.append(e.mail);
    return mails;
}

QString TrapSpool::fileName(quint64 sequence) const
{
    return QDir(m_folder).filePath(
        QStringLiteral("%1").arg(sequence, SequenceDigits, 10, QLatin1Char('0')) +
        QLatin1String(Suffix));
}

bool TrapSpool::write(Entry& entry)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder)) {
        qCWarning(lcSpool) << "cannot create the spool folder" << m_folder;
        return false;
    }
    // Written under a temporary name and renamed into place only when complete and
    // synced, so that a crash or a full disk never leaves half a record behind.
    QSaveFile file(fileName(entry.sequence));
    const QByteArray bytes = entry.mail.encoded();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcSpool) << "cannot write" << file.fileName() << file.errorString();
        return false;
    }
    // Set only on success; an entry whose write fails keeps an empty file name and so counts as
    // unwritten.
    entry.file = file.fileName();
    return true;
}

bool TrapSpool::keep(const TrapMail& mail)
{
    if (!enabled())
        return false;
    // The sequence number is used up even when the write fails, so the entry keeps its place and
    // its later file name still follows the order of arrival.
    m_entries.append(Entry{m_nextSequence++, mail, {}});
    return write(m_entries.last());
}

TrapSpool::RetryResult TrapSpool::retry(const std::function<bool(const TrapMail&)>& send)
{
    RetryResult result;
    while (!m_entries.isEmpty() && send(m_entries.first().mail)) {
        const Entry entry = m_entries.takeFirst();
        result.sent.append(entry.mail);
        // The entry leaves memory even when its file cannot be removed; such files are only
        // reported.
        if (!entry.file.isEmpty() && !QFile::remove(entry.file))
            result.undeletedFiles << entry.file;
    }
    // Runs after every retry, whether or not any mail was taken.
    writeUnwritten();
    return result;
}

qsizetype TrapSpool::unwrittenCount() const
{
    return std::count_if(m_entries.begin(), m_entries.end(),
                         [](const Entry& e) { return e.file.isEmpty(); });
}

void TrapSpool::writeUnwritten()
{
    // Stops at the first failure, leaving the later unwritten entries for the next call.
    for (Entry& entry : m_entries)
        if (entry.file.isEmpty() && !write(entry))
            return; // the folder still cannot be written: the next retry tries again
}

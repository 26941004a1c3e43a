#include "agent/headlessconsole.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>

#include <cerrno>
#include <cstdio>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {
constexpr int StandardOutput = 1;
constexpr int StandardError = 2;

// Standard error's lines: with the given priority prefix when the journal takes them.
void writeError(const char* priority, const QString& line)
{
    const QByteArray bytes =
        (HeadlessConsole::isJournalStream(StandardError) ? QLatin1String(priority) + line : line)
            .toUtf8() +
        '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

HeadlessConsole::HeadlessConsole(EventLog& log, QObject* parent)
    : QObject(parent), m_log(log),
      // Decided once: the streams of a running process do not change.
      m_journal(isJournalStream(StandardOutput))
{
    connect(&log, &EventLog::entryWritten, this, &HeadlessConsole::writeEntry);
    // Lines go out when the loop is about to wait: all lines of one pass in one write, and
    // none waits longer than the pass that wrote it. Without a loop, every line goes out
    // at once.
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) {
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &HeadlessConsole::flush);
        m_flushBeforeWait = true;
    }
    // An error that ended a handler: a "!Err" line in the log, and the message on
    // standard error for whoever watches the service (after the log lines before it).
    ErrorReporter::setSink([this, &log](const QString& message) {
        log.WriteLog(QStringLiteral("!Err"), message);
        flush();
        writeError("<3>", message);
    });
    ErrorReporter::setReasonSink([this](const QString& reason) {
        flush();
        writeError("<3>", reason);
    });
}

HeadlessConsole::~HeadlessConsole()
{
    flush();
    // The sinks name the log, which may not outlive this console.
    ErrorReporter::setSink({});
    ErrorReporter::setReasonSink({});
}

void HeadlessConsole::warn(const QString& title, const QString& text)
{
    writeError("<4>", title + QStringLiteral(": ") + QString(text).replace(u'\n', u' '));
}

const char* HeadlessConsole::journalPriority(const QString& tag)
{
    return tag == QLatin1String("!Err") ? "<3>" : "<6>";
}

bool HeadlessConsole::isJournalStream(int fd)
{
#ifdef Q_OS_WIN
    Q_UNUSED(fd);
    return false;
#else
    // "DEVICE:INODE" in decimal, as the service manager sets it for a stream it has
    // connected to the journal. A process that inherited the variable but whose stream
    // now goes elsewhere (a pipe, a file) does not match.
    const QByteArray value = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = value.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = value.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = value.mid(colon + 1).toULongLong(&inodeOk);
    struct stat st; // filled by a successful fstat()
    if (!deviceOk || !inodeOk || ::fstat(fd, &st) != 0)
        return false;
    return qulonglong(st.st_dev) == device && qulonglong(st.st_ino) == inode;
#endif
}

void HeadlessConsole::appendUtf8(QStringView text)
{
    const qsizetype at = m_line.size();
    m_line.resize(at + m_utf8.requiredSpace(text.size()));
    char* const end = m_utf8.appendToBuffer(m_line.data() + at, text);
    m_line.resize(end - m_line.constData());
}

void HeadlessConsole::writeEntry(const QString& tag, const QString& text)
{
    if (m_outputClosed)
        return;
    // resize(0) keeps the buffer's capacity for the next line.
    m_line.resize(0);
    if (m_journal) {
        m_line.append(journalPriority(tag));
    } else {
        // "HH:mm:ss" and two spaces; a time of day that cannot be told leaves the time out.
        const QTime time = m_log.timeOfDay();
        if (time.isValid()) {
            const int parts[3] = {time.hour(), time.minute(), time.second()};
            char stamp[10] = {'0', '0', ':', '0', '0', ':', '0', '0', ' ', ' '};
            for (int i = 0; i < 3; ++i) {
                stamp[3 * i] = char('0' + parts[i] / 10);
                stamp[3 * i + 1] = char('0' + parts[i] % 10);
            }
            m_line.append(stamp, sizeof stamp);
        } else {
            m_line.append("  ");
        }
    }
    appendUtf8(tag);
    m_line.append(' ');
    appendUtf8(text);
    m_line.append('\n');

    errno = 0;
    const size_t size = size_t(m_line.size());
    if (std::fwrite(m_line.constData(), 1, size, stdout) != size) {
        outputFailed(errno);
        return;
    }
    m_unflushed = true;
    if (!m_flushBeforeWait)
        flush();
}

void HeadlessConsole::flush()
{
    if (!m_unflushed || m_outputClosed)
        return;
    m_unflushed = false;
    errno = 0;
    if (std::fflush(stdout) != 0)
        outputFailed(errno);
}

void HeadlessConsole::outputFailed(int error)
{
    std::clearerr(stdout);
    if (error != EPIPE)
        return; // a full disk, say: the next line tries again
    // Nobody reads standard output any more, and nobody ever will again.
    m_outputClosed = true;
    writeError("<4>",
               QStringLiteral("Standardní výstup je uzavřen: řádky logu se do něj už nezapisují"));
}

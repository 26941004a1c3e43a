#include "app/headlessconsole.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"
#include "core/localclock.h"
#include "core/logtags.h"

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
// The journal's priority prefix of a log line with this tag: it stands before the tag and
// the text, without a time.
const char* journalPriority(const QString& tag)
{
    return tag == LogTag::Error ? "<3>" : "<6>";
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
        log.WriteLog(LogTag::Error, message);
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
    // One line, so that the journal keeps it as one entry.
    writeError("<4>",
               title + QStringLiteral(": ") + QString(text).replace(u'\n', QStringLiteral("; ")));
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

char* HeadlessConsole::appendUtf8(char* out, QStringView text)
{
    // Tags and most texts are ASCII: copied a byte per character until the first other
    // character, whose rest the encoder takes.
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end && *p < 0x80)
        *out++ = char(*p++);
    if (p == end)
        return out;
    return m_utf8.appendToBuffer(out, QStringView(p, end));
}

void HeadlessConsole::writeEntry(const QString& tag, const QString& text)
{
    if (m_outputClosed)
        return;
    // Room for the longest line: the time or the prefix, the separators, and the most
    // bytes the two texts can take in UTF-8. The buffer keeps its capacity between lines.
    m_line.resize(16 + m_utf8.requiredSpace(tag.size()) + m_utf8.requiredSpace(text.size()));
    char* const begin = m_line.data();
    char* out = begin;
    if (m_journal) {
        for (const char* prefix = journalPriority(tag); *prefix; ++prefix)
            *out++ = *prefix;
    } else {
        // "HH:mm:ss" and two spaces; a time of day that cannot be told leaves the time out.
        const QTime time = m_log.timeOfDay();
        if (time.isValid())
            out = writeTimeOfDay(out, time);
        *out++ = ' ';
        *out++ = ' ';
    }
    out = appendUtf8(out, tag);
    *out++ = ' ';
    out = appendUtf8(out, text);
    *out++ = '\n';
    m_line.resize(out - begin);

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

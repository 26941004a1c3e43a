#include "agent/headlessconsole.h"

#include "core/errorreporter.h"
#include "core/eventlog.h"

#include <cerrno>
#include <cstdio>

HeadlessConsole::HeadlessConsole(EventLog& log, QObject* parent) : QObject(parent)
{
    connect(&log, &EventLog::lineWritten, this, &HeadlessConsole::writeLine);
    // An error that ended a handler: a "!Err" line in the log, and the message on
    // standard error for whoever watches the service.
    ErrorReporter::setSink([&log](const QString& message) {
        log.WriteLog(QStringLiteral("!Err"), message);
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
        std::fflush(stderr);
    });
}

void HeadlessConsole::warn(const QString& title, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(),
                 QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8().constData());
    std::fflush(stderr);
}

void HeadlessConsole::writeLine(const QString& line)
{
    if (m_outputClosed)
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    errno = 0;
    const bool written =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) &&
        std::fflush(stdout) == 0;
    if (written)
        return;
    const int error = errno;
    std::clearerr(stdout);
    if (error != EPIPE)
        return; // a full disk, say: the next line tries again
    // Nobody reads standard output any more, and nobody ever will again.
    m_outputClosed = true;
    std::fputs("Standardní výstup je uzavřen: řádky logu se do něj už nezapisují\n", stderr);
    std::fflush(stderr);
}

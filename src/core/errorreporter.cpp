/*
 * Keeps two process-wide sinks in function-local statics, so each exists from its first use. Each
 * report or reason goes to its sink, and falls back to a standard error line when no sink is set
 * or the sink throws.
 */
#include "core/errorreporter.h"

#include <cstdio>

namespace {
ErrorReporter::Sink& sink()
{
    static ErrorReporter::Sink s;
    return s;
}

ErrorReporter::Sink& reasonSink()
{
    static ErrorReporter::Sink s;
    return s;
}

void toStandardError(const QString& line)
{
    // Flushed at once, so the line is out even if the process ends right after.
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

void ErrorReporter::setSink(Sink s)
{
    sink() = std::move(s);
}

void ErrorReporter::report(const QString& message)
{
    if (sink()) {
        // A sink that fails must not take the handler's caller down with it.
        try {
            sink()(message);
            return;
        } catch (...) {
        }
    }
    toStandardError(message);
}

void ErrorReporter::setReasonSink(Sink s)
{
    reasonSink() = std::move(s);
}

void ErrorReporter::explain(const QString& reason)
{
    if (reasonSink()) {
        try {
            reasonSink()(reason);
            return;
        } catch (...) {
        }
    }
    toStandardError(reason);
}

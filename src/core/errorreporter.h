#pragma once

#include <QString>
#include <exception>
#include <functional>

// The one place that shows an error which ended a handler. The front end decides how
// (a message box in the window; a "!Err" log line and standard error when headless).
// Handlers never let an exception escape into the event loop: they run their body
// through runGuarded, so the handler ends and the agent runs on.
class ErrorReporter
{
public:
    using Sink = std::function<void(const QString& message)>;

    static void setSink(Sink sink);
    static void report(const QString& message);

    // The operating system's reason behind a failure that the log reports with a fixed
    // text (the serial port's error, the listening socket's error, a missing group
    // membership): one line on standard error, or to the sink a front end or a test sets.
    static void setReasonSink(Sink sink);
    static void explain(const QString& reason);

    template <typename F> static void runGuarded(F&& body)
    {
        try {
            body();
        } catch (const std::exception& e) {
            report(QString::fromUtf8(e.what()));
        } catch (...) {
            report(QStringLiteral("Neznámá chyba"));
        }
    }
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How one request ended, and how it is shown: lines for a person (the agent's own decoder
// texts, as its log shows them, with the bytes in hex), one JSON object for a script, and
// the exit code. Pure: no I/O.
struct QueryOutcome
{
    enum Status {
        Reply,         // the exchange's reply came
        Busy,          // the agent refused the request: its link is taken (255, object)
        Timeout,       // no reply in time
        CannotConnect, // no connection to the agent, or the serial device did not open
        Closed,        // the agent closed the connection without a reply
    };

    // Exit codes, one per way a request can end (documented in the manual page).
    enum ExitCode {
        ExitReply = 0,      // a reply with result code 0
        ExitErrorReply = 1, // a reply with another result code: the exchange's error
        ExitUsage = 2,      // the command line is no request
        ExitBusy = 3,
        ExitTimeout = 4,
        ExitCannotConnect = 5,
        ExitClosed = 6,
    };

    Status status = Reply;
    QByteArray request;
    QByteArray reply;  // the reply's bytes, or the busy reply's two
    QString where;     // "127.0.0.1:1234" or the device
    QString message;   // the system's reason for CannotConnect
    int timeoutMs = 0; // for the time-out's message

    // The two bytes of a busy reply: 255 and the request's object code.
    static bool isBusyReply(const QByteArray& reply);

    int exitCode() const;
    // "> Čtení Oprávnění B[0]  [00 05 00]" and "< Oprávnění B[0]  [00 05 00 2a]" (texts
    // without trailing blanks), or "< busy  [ff 05]"; nothing for the reply otherwise.
    QStringList lines() const;
    // What went wrong, for standard error; empty when a reply came.
    QString problem() const;
    // One line of JSON: status, request and reply (hex, text, result code), message.
    QByteArray json() const;
};

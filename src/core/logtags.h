#pragma once

#include <QString>

// The tags that open log and status lines: what a line is about and which way it went.
// "<" is something that came in or was read, ">" something that went out.
namespace LogTag {
inline const QString Start = QStringLiteral("----");          // the run begins
inline const QString Ok = QStringLiteral("-OK-");             // a step succeeded
inline const QString Error = QStringLiteral("!Err");          // a step failed
inline const QString FromExchange = QStringLiteral("<COM");   // a reply of the exchange
inline const QString ToExchange = QStringLiteral(">COM");     // a packet to the exchange
inline const QString FromCache = QStringLiteral("<CCH");      // a reply from the cache
inline const QString Numbers = QStringLiteral("<LOC");        // the extension numbers load
inline const QString FromMail = QStringLiteral("<602");       // read from the mail library
inline const QString ToMail = QStringLiteral(">602");         // handed to the mail library
inline const QString Mail = QStringLiteral("Mail");           // a status message mailed
inline const QString MailboxPoll = QStringLiteral("<Ti1");    // the mailboxes read
inline const QString TrapPoll = QStringLiteral("<Ti2");       // the TRAP query
inline const QString LineStatusPoll = QStringLiteral("<Ti4"); // the line status query
// Followed by the client's address, ":" and its handle.
inline const QString FromClient = QStringLiteral("<IP:");        // a client's request
inline const QString ToClient = QStringLiteral(">IP:");          // a reply to a client
inline const QString RefusedClient = QStringLiteral("<IP Err:"); // a request refused
} // namespace LogTag

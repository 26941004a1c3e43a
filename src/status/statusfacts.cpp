/*
 * Describes each plain number of StatusFacts once, in a table that both the metrics text and the
 * JSON walk, and fills StatusFacts from the agent at one moment. A row ties a metric name, its
 * optional label, type and help to a JSON group and key, and to the member through a pointer to
 * member, so an output reads f.*row.value without naming members. gatherStatusFacts only reads: it
 * copies counts and states from the port, sender, schedule, client handler, server socket and mail
 * parts into a fresh struct.
 */
#include "status/statusfacts.h"

#include "agent/agent.h"

// Rows of one metric must stand next to each other. The metrics text writes HELP and TYPE only
// when the name differs from the row before, so the second frames_dropped_total row's empty help
// is never printed.
const StatusFactRow StatusFactRows[] = {
    {"serial_port_open", "", "gauge",
     "Whether the serial port to the exchange is open (1) or not (0).", "link", "portOpen",
     &StatusFacts::portOpen},
    {"serial_port_reopen_attempts_total", "", "counter",
     "Tries to open a serial port that failed to open or was lost.", "link", "reopenAttempts",
     &StatusFacts::reopenTries},
    {"frames_sent_total", "", "counter", "Frames written to the exchange.", "frames", "sent",
     &StatusFacts::framesSent},
    {"frames_received_total", "", "counter", "Good frames received from the exchange.", "frames",
     "received", &StatusFacts::framesReceived},
    {"frames_dropped_total", "reason=\"length\"", "counter",
     "Frames from the exchange dropped for a length above the limit or a wrong CRC.", "frames",
     "droppedLength", &StatusFacts::framesTooLong},
    {"frames_dropped_total", "reason=\"crc\"", "counter", "", "frames", "droppedCrc",
     &StatusFacts::framesBadCrc},
    {"timeouts_total", "", "counter", "Requests whose reply did not come within MaxTick ticks.",
     "link", "timeouts", &StatusFacts::timeouts},
    {"unreachable_periods_total", "", "counter",
     "Outages: MaxError time-outs in a row, after which the exchange was announced unreachable.",
     "link", "unreachablePeriods", &StatusFacts::unreachablePeriods},
    {"requests_forwarded_total", "", "counter", "Client requests written to the exchange.",
     "requests", "forwarded", &StatusFacts::forwarded},
    {"requests_held_total", "", "counter", "Client requests held while the link was busy.",
     "requests", "held", &StatusFacts::held},
    {"requests_refused_busy_total", "", "counter", "Client requests refused with the busy reply.",
     "requests", "refusedBusy", &StatusFacts::refusedBusy},
    {"cache_hits_total", "", "counter", "Client requests answered from the reply cache.",
     "requests", "cacheHits", &StatusFacts::cacheHits},
    {"cache_misses_total", "", "counter",
     "Client requests the reply cache held no fresh reply for.", "requests", "cacheMisses",
     &StatusFacts::cacheMisses},
    {"clients_connected", "", "gauge", "Client connections open now.", "clients", "connected",
     &StatusFacts::clientsConnected},
    {"client_connections_total", "", "counter", "Client connections accepted.", "clients",
     "accepted", &StatusFacts::clientsAccepted},
    {"client_connections_refused_total", "", "counter",
     "Client connections refused by AllowFrom or MaxClients.", "clients", "refused",
     &StatusFacts::clientsRefused},
    {"client_errors_total", "", "counter",
     "Client connections ended by an error: a reset, a failed send, a client that stopped "
     "reading.",
     "clients", "errors", &StatusFacts::clientErrors},
    {"client_received_bytes_total", "", "counter", "Bytes read from client connections.", "clients",
     "receivedBytes", &StatusFacts::clientBytesIn},
    {"client_sent_bytes_total", "", "counter", "Bytes of replies handed to client connections.",
     "clients", "sentBytes", &StatusFacts::clientBytesOut},
    {"traps_received_total", "", "counter", "TRAP records received from the exchange.", "traps",
     "received", &StatusFacts::trapsReceived},
    {"traps_forwarded_total", "", "counter",
     "TRAP records the mail library took, at once or from the spool.", "traps", "forwarded",
     &StatusFacts::trapsForwarded},
    {"traps_spooled_total", "", "counter",
     "TRAP records kept in the spool because the mail library did not take them.", "traps",
     "spooled", &StatusFacts::trapsSpooled},
    {"traps_spool_waiting", "", "gauge", "TRAP mails waiting in the spool now.", "traps", "waiting",
     &StatusFacts::trapsWaiting},
    {"mailbox_writes_total", "", "counter", "Mailbox counter writes sent to the exchange.", "mail",
     "mailboxWrites", &StatusFacts::mailboxWrites},
    {"mail_library_ready", "", "gauge", "Whether the mail library is ready (1) or not (0).", "mail",
     "libraryReady", &StatusFacts::mailReady},
};
// Derived from the array's size, so adding a row needs no other change.
const int StatusFactRowCount = int(sizeof StatusFactRows / sizeof StatusFactRows[0]);

// The line after the switch answers "idle" only for a value outside the three enumerators, such as
// one cast from an integer.
const char* linkStateName(LinkState state)
{
    switch (state) {
    case LinkState::Idle:
        return "idle";
    case LinkState::Waiting:
        return "waiting";
    case LinkState::Unreachable:
        return "unreachable";
    }
    return "idle";
}

StatusFacts gatherStatusFacts(const Agent& agent, qint64 nowMs)
{
    StatusFacts f;
    const ServiceState state = agent.serviceState();
    f.link = state.link;
    f.portOpen = state.portOpen;
    // lastFrameAge stays empty until a reply has been seen. A reply time ahead of nowMs is clamped
    // to 0. Example: nowMs 12500 and a reply at 10000 give 2.5 seconds.
    if (state.lastReply.isValid())
        f.lastFrameAge = std::max<qint64>(0, nowMs - state.lastReply.toMSecsSinceEpoch()) / 1000.0;
    f.reopenTries = agent.port().reopener().tries();
    const FrameReceiver::Counts& frames = agent.port().pack().frameCounts();
    f.framesSent = agent.sender().framesSent();
    f.framesReceived = frames.frames;
    f.framesTooLong = frames.tooLong;
    f.framesBadCrc = frames.badCrc;
    const MainTick::Counts& tick = agent.schedule().tickCounts();
    f.timeouts = tick.timeouts;
    f.unreachablePeriods = tick.unreachable;
    f.mailboxWrites = tick.mailboxWrites;
    const ClientRequestHandler::Counts& requests = agent.clientHandler().counts();
    f.forwarded = requests.forwarded;
    f.held = requests.held;
    f.refusedBusy = requests.refusedBusy;
    f.cacheHits = requests.cacheHits;
    f.cacheMisses = requests.cacheMisses;
    // The histogram is assigned into the struct's own member, so both outputs read buckets of the
    // same moment.
    f.roundTrip = agent.clientHandler().roundTrip();
    const ClientRegistry& clients = agent.serverSocket().clients();
    // This is the registry's count at this moment, converted to the unsigned type that every table
    // value shares.
    f.clientsConnected = quint64(clients.clientCount());
    f.clientsAccepted = clients.counts().accepted;
    f.clientsRefused = agent.serverSocket().refusedCount();
    // Client errors join two sources: connection errors counted by the registry and resets counted
    // by the request handler.
    f.clientErrors = clients.counts().errors + requests.resets;
    f.clientBytesIn = requests.bytesIn;
    f.clientBytesOut = clients.counts().bytesOut;
    f.trapsReceived = agent.mail().trapCounts().received;
    f.trapsForwarded = agent.mail().trapCounts().forwarded;
    f.trapsSpooled = agent.mail().trapCounts().spooled;
    // trapsWaiting is what the spool holds now, a gauge, unlike the three trap counters before it.
    f.trapsWaiting = quint64(agent.mail().spooledTraps());
    f.mailReady = agent.mail().ready();
    return f;
}

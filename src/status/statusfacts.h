#pragma once

#include "core/latencyhistogram.h"
#include "core/linkcontrol.h"

#include <QtGlobal>
#include <optional>

class Agent;

// What the status endpoint tells about a run, as plain values read from the engine at one
// moment. The counters count from the start of the run.
struct StatusFacts
{
    LinkState link = LinkState::Idle;
    quint64 portOpen = 0;
    quint64 reopenTries = 0;
    quint64 framesSent = 0;
    quint64 framesReceived = 0;
    quint64 framesTooLong = 0;
    quint64 framesBadCrc = 0;
    quint64 timeouts = 0;
    quint64 unreachablePeriods = 0;
    quint64 forwarded = 0;
    quint64 held = 0;
    quint64 refusedBusy = 0;
    quint64 cacheHits = 0;
    quint64 cacheMisses = 0;
    quint64 clientsConnected = 0;
    quint64 clientsAccepted = 0;
    quint64 clientsRefused = 0;
    quint64 clientErrors = 0;
    quint64 clientBytesIn = 0;
    quint64 clientBytesOut = 0;
    quint64 trapsReceived = 0;
    quint64 trapsForwarded = 0;
    quint64 trapsSpooled = 0;
    quint64 trapsWaiting = 0;
    quint64 mailboxWrites = 0;
    quint64 mailReady = 0;
    // Seconds since the last good frame from the exchange; none before the first.
    std::optional<double> lastFrameAge;
    LatencyHistogram roundTrip;
};

// Reads the engine; changes nothing. nowMs: milliseconds since the epoch.
StatusFacts gatherStatusFacts(const Agent& agent, qint64 nowMs);

// One number of StatusFacts as both outputs name it: the metric (without the common
// prefix, with a label where several numbers share a metric) and the JSON group and key.
struct StatusFactRow
{
    const char* metric;
    const char* label; // "" or one label, as name="value"
    const char* type;  // "counter" or "gauge"
    const char* help;
    const char* group; // the JSON object that holds the key; "" for the top level
    const char* key;
    quint64 StatusFacts::*value;
};

// Every plain number of StatusFacts, in the order the outputs list them. The link state,
// the age of the last frame and the round trip have forms of their own.
extern const StatusFactRow StatusFactRows[];
extern const int StatusFactRowCount;

// The link state as both outputs name it.
const char* linkStateName(LinkState state);

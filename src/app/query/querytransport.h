#pragma once

#include "app/query/queryoutcome.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// One request and its reply, the way a client of the agent asks: over TCP, or with the
// agent's framing straight on the serial line when no agent runs. Both wait at most
// timeoutMs for the reply (a command-line tool may wait; the agent never does).
namespace QueryTransport {

// The agent sends its reply in one write and no length with it: the bytes that arrive
// within this long of the first belong to the reply.
constexpr int SettleMs = 50;

QueryOutcome askAgent(const QString& host, uint16_t port, const QByteArray& request, int timeoutMs);

// portText: "DEVICE" or "DEVICE:9600,N,8,1" as in the agent's [Set] Port (a bare device
// runs at 9600,N,8,1).
QueryOutcome askDevice(const QString& portText, const QByteArray& request, int timeoutMs);

} // namespace QueryTransport

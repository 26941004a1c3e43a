/*
 * Carries out one request per call, either to the agent over TCP or with the agent's framing on a
 * serial port, and packs the result into a QueryOutcome with status, reply and where it asked.
 * askAgent blocks on the socket's wait calls under one deadline; askDevice runs a local event loop
 * until a frame with its sequence number, a lost device or the time-out ends it. Each call opens
 * its own connection or port.
 */
#include "app/query/querytransport.h"

#include "link/tcommpack.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace QueryTransport {

QueryOutcome askAgent(const QString& host, uint16_t port, const QByteArray& request, int timeoutMs)
{
    QueryOutcome outcome;
    outcome.request = request;
    outcome.timeoutMs = timeoutMs;
    outcome.where =
        (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
    // One deadline covers both connecting and waiting for the first reply bytes, so together they
    // stay within timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);

    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        // A host that drops the connection request: no refusal, only silence.
        outcome.status = QueryOutcome::CannotConnect;
        outcome.message = socket.error() == QAbstractSocket::SocketTimeoutError
                              ? QStringLiteral("no connection within %1 s").arg(timeoutMs / 1000.0)
                              : socket.errorString();
        return outcome;
    }
    socket.write(request);
    // The first bytes of the reply, then whatever follows them closely.
    while (socket.bytesAvailable() == 0) {
        if (deadline.hasExpired()) {
            outcome.status = QueryOutcome::Timeout;
            return outcome;
        }
        // A failed wait on a still-connected socket loops back to the deadline check; only a
        // socket no longer connected with nothing buffered counts as Closed.
        if (!socket.waitForReadyRead(int(deadline.remainingTime())) &&
            socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            outcome.status = QueryOutcome::Closed;
            return outcome;
        }
    }
    outcome.reply = socket.readAll();
    // Each wait of SettleMs that brings bytes extends the reply; the last readAll takes what was
    // buffered when the final wait gave up.
    while (socket.waitForReadyRead(SettleMs))
        outcome.reply += socket.readAll();
    outcome.reply += socket.readAll();
    outcome.status =
        QueryOutcome::isBusyReply(outcome.reply) ? QueryOutcome::Busy : QueryOutcome::Reply;
    return outcome;
}

QueryOutcome askDevice(const QString& portText, const QByteArray& request, int timeoutMs)
{
    QueryOutcome outcome;
    outcome.request = request;
    outcome.timeoutMs = timeoutMs;
    const QString text =
        portText.contains(u':') ? portText : portText + QStringLiteral(":9600,N,8,1");
    // Only the part before the first colon is shown: "/dev/ttyUSB0:19200,N,8,1" appears as
    // "/dev/ttyUSB0".
    outcome.where = text.section(u':', 0, 0);

    TCommPack port;
    try {
        port.Set(text);
        port.Open();
    } catch (const ECommError& e) {
        outcome.status = QueryOutcome::CannotConnect;
        outcome.message = TComm::describeFailure(port.DeviceName(), e);
        return outcome;
    }

    // The agent's first sequence number: any reply with another one is not ours.
    constexpr uint8_t Sequence = 1;
    QEventLoop loop;
    bool answered = false;
    QObject::connect(&port, &TComm::RxChar, &loop, [&] {
        port.readPackets([&](Frame& frame) {
            // Frames with another sequence number, and any after the first match, are ignored, so
            // a later frame cannot overwrite the reply.
            if (frame.seq == Sequence && !answered) {
                answered = true;
                outcome.reply = frame.payload;
                loop.quit();
            }
        });
    });
    QObject::connect(&port, &TComm::deviceLost, &loop, [&](const QString& reason) {
        outcome.status = QueryOutcome::CannotConnect;
        outcome.message = reason;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    try {
        port.WritePacket(Sequence, request);
    } catch (const ECommError& e) {
        outcome.status = QueryOutcome::CannotConnect;
        outcome.message = TComm::describeFailure(port.DeviceName(), e);
        return outcome;
    }
    loop.exec();
    port.Close();
    // A device lost during the wait takes precedence over whether a reply came.
    if (outcome.status == QueryOutcome::CannotConnect)
        return outcome;
    outcome.status = answered ? QueryOutcome::Reply : QueryOutcome::Timeout;
    return outcome;
}

} // namespace QueryTransport

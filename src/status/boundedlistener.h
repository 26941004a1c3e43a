#pragma once

#include <QTcpServer>

// The listening socket of the endpoint, with the bounds that the HTTP server lacks: at most
// MaxConnections at once (more are closed at once), at most MaxRequestBytes received
// between two answers, and no more than RequestTimeoutMs without an answer (a slow
// request, or a kept-alive connection left idle). A connection past a bound is aborted.
class BoundedListener : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int MaxConnections = 16;
    static constexpr qint64 MaxRequestBytes = 8 * 1024;
    static constexpr int RequestTimeoutMs = 10 * 1000;

    explicit BoundedListener(QObject* parent = nullptr) : QTcpServer(parent) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int m_open = 0;
};

#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <vector>

// The benchmark's clients: plain blocking or epoll-driven sockets on 127.0.0.1, every wait
// bounded.

int64_t nowNs();

// A connected client socket (TCP_NODELAY), or -1 within timeoutMs.
int connectLocal(uint16_t port, int timeoutMs = 5000);

// One request and the exact reply it must get.
struct Exchange
{
    QByteArray request;
    QByteArray reply;
};

struct RoundTripStats
{
    int ok = 0;
    int busy = 0;     // the two-byte busy reply instead of the answer
    int wrong = 0;    // a reply with other bytes
    int timedOut = 0; // nothing within the time allowed

    RoundTripStats& operator+=(const RoundTripStats& o)
    {
        ok += o.ok;
        busy += o.busy;
        wrong += o.wrong;
        timedOut += o.timedOut;
        return *this;
    }
};

// Sends count requests one after the other on fd, each after the previous reply, and
// appends each round trip's time in nanoseconds to latencies. exchangeFor(i) gives the
// i-th request with its expected reply. Stops at the first time-out.
RoundTripStats roundTrips(int fd, int count, const std::function<Exchange(int)>& exchangeFor,
                          std::vector<int64_t>* latencies, int timeoutMs = 2000);

// clients connections each send the request again as soon as the reply has come, until
// total replies have come or timeLimitMs has passed. Returns replies per second (0 on
// failure); *wrong counts replies with other bytes.
double closedLoopRate(uint16_t port, int clients, const Exchange& exchange, int total,
                      int timeLimitMs, int* wrong);

// count idle connections; their descriptors are returned (fewer when the time ran out).
std::vector<int> openIdle(uint16_t port, int count, int timeLimitMs);
void closeAll(std::vector<int>& fds);

int64_t percentile(std::vector<int64_t> values, double p);

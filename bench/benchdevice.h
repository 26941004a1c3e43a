#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The far end of the serial line for the benchmark: an exchange that answers every frame
// at once. Each line is a fresh pseudo-terminal pair; one thread serves all of them with
// epoll, so the agent and the floor forwarder meet the same device.
class BenchDevice
{
public:
    BenchDevice() = default;
    ~BenchDevice();
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    // A new line; returns the path of its slave end (what the server opens), empty on failure.
    QString addLine();
    bool start();
    void stop();

    // The reply payload to a request payload: result 0, object, index, and for a read of
    // anything but the extension numbers eight data bytes. The numbers query gets two
    // extension numbers, so that the agent finishes its start-up; a TRAP query (object 1)
    // a TRAP record for an external address.
    static QByteArray replyTo(const QByteArray& request);

    // The extension numbers the device answers the numbers query with instead (before
    // start()): three digit codes per number, as the exchange sends them.
    void setNumbers(const QByteArray& codes) { m_numbers = codes; }
    // The digit codes of numbers written in decimal: "201" is 2, 10, 1.
    static QByteArray numberCodes(const QStringList& numbers);

    // The writes of the message counters (object 17) a line received: how many, how many
    // differed from the one before, and the counters of the last one (four bytes per
    // extension).
    struct CounterWrites
    {
        int count = 0;
        int changed = 0;
        QByteArray last;
    };
    CounterWrites counterWrites(const QString& line) const;

private:
    void run();
    QByteArray reply(const QByteArray& request) const;

    struct Line
    {
        int master = -1;
        int slave = -1; // kept open, so the line never hangs up between users
        QString path;
    };
    std::vector<Line> m_lines;
    QByteArray m_numbers;
    mutable std::mutex m_writesLock;
    std::map<int, CounterWrites> m_writes; // by master descriptor
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

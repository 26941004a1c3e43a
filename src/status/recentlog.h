#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class EventLog;

// The latest log lines for the status endpoint. It keeps each line's time, tag and text
// (shared strings, nothing copied) in a ring, and makes the lines only when asked: the
// time as the system's seconds, turned into the time of day then, since a line costs the
// relay what is done for it here.
class RecentLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int Capacity = 50;

    // clock: the system's time in seconds since the epoch; the system's own by default
    // (tests give a fixed one).
    explicit RecentLog(EventLog& log, std::function<qint64()> clock = {},
                       QObject* parent = nullptr);

    // The kept lines, oldest first, as the log shows them: time, two spaces, tag, a space,
    // text.
    QStringList lines() const;

private:
    struct Entry
    {
        qint64 time; // seconds since the epoch
        QString tag;
        QString text;
    };
    std::function<qint64()> m_clock;
    std::array<Entry, Capacity> m_ring{};
    int m_next = 0;  // the slot the next line takes
    int m_count = 0; // lines kept, at most Capacity
};

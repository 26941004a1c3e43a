#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <array>

class EventLog;

// The latest log lines for the status endpoint. It keeps each line's time, tag and text
// (shared strings, nothing copied) in a ring, and makes the lines only when asked.
class RecentLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int Capacity = 50;

    explicit RecentLog(EventLog& log, QObject* parent = nullptr);

    // The kept lines, oldest first, as the log shows them: time, two spaces, tag, a space,
    // text.
    QStringList lines() const;

private:
    struct Entry
    {
        QTime time;
        QString tag;
        QString text;
    };
    EventLog& m_log;
    std::array<Entry, Capacity> m_ring;
    int m_next = 0;  // the slot the next line takes
    int m_count = 0; // lines kept, at most Capacity
};

#pragma once

#include "core/eventlog.h"

#include <QString>
#include <QStringList>
#include <array>

// The latest log lines for the status endpoint, taken from the log as they are written.
// A line costs the relay what is done for it here, so each is copied into a slot of a
// fixed ring (no allocation, no reference counts, the log's own string freed where it was
// made) with the system's seconds; the lines with their time of day are made only when
// asked.
class RecentLog : public LogTap
{
public:
    static constexpr int Capacity = 50;
    // Characters kept of a tag and of a text; a longer text is cut and ends in "…".
    static constexpr int TagCapacity = 48;
    static constexpr int TextCapacity = 480;

    // The system's time in seconds since the epoch.
    using Clock = qint64 (*)();

    // clock: the system's own by default (tests give a fixed one).
    explicit RecentLog(EventLog& log, Clock clock = nullptr);
    ~RecentLog() override;
    RecentLog(const RecentLog&) = delete;
    RecentLog& operator=(const RecentLog&) = delete;

    void take(const QString& tag, const QString& text) override;

    // The kept lines, oldest first, as the log shows them: time, two spaces, tag, a space,
    // text.
    QStringList lines() const;

private:
    struct Entry
    {
        qint64 time = 0; // seconds since the epoch
        quint16 tagLength = 0;
        quint16 textLength = 0;
        bool cut = false; // the text was longer than TextCapacity
        std::array<char16_t, TagCapacity> tag;
        std::array<char16_t, TextCapacity> text;
    };
    EventLog& m_log;
    Clock m_clock;
    std::array<Entry, Capacity> m_ring{};
    int m_next = 0;  // the slot the next line takes
    int m_count = 0; // lines kept, at most Capacity
};

#pragma once

#include <QTime>

// The local time of day to the second, for log lines. The system's local time (time zone,
// summer time) is looked up once per second of the wall clock; the lines written within
// that second get the same answer without asking again, since QTime::currentTime() reads
// the time-zone settings for every call.
QTime localTimeOfDay();

// Writes a valid time of day as "HH:mm:ss", eight characters, at out and returns the end:
// the window's log line (QChar) and the console's bytes (char) are made alike.
template <typename Char> Char* writeTimeOfDay(Char* out, const QTime& time)
{
    const int parts[3] = {time.hour(), time.minute(), time.second()};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            *out++ = Char(char16_t(u':'));
        *out++ = Char(char16_t(u'0' + parts[i] / 10));
        *out++ = Char(char16_t(u'0' + parts[i] % 10));
    }
    return out;
}

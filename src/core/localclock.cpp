#include "core/localclock.h"

#include <algorithm>
#ifndef Q_OS_WIN
#include <ctime>
#endif

QTime localTimeOfDay()
{
#ifdef Q_OS_WIN
    // The system keeps the local time itself there; asking it costs little.
    const QTime now = QTime::currentTime();
    return QTime(now.hour(), now.minute(), now.second());
#else
    // One cache per thread: the log is written on the event-loop thread, but nothing here
    // relies on that.
    thread_local time_t cachedSecond = -1;
    thread_local QTime cachedTime;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != cachedSecond) {
        tm local{};
        if (!::localtime_r(&ts.tv_sec, &local))
            return QTime::currentTime();
        cachedSecond = ts.tv_sec;
        cachedTime = QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
    }
    return cachedTime;
#endif
}

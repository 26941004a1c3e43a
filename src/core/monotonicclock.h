#pragma once

#include <QtGlobal>
#include <chrono>

// Nanoseconds on a clock that never runs backwards, for measuring how long something took:
// setting the system's date and time does not move it.
inline qint64 monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

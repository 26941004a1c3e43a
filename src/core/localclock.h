#pragma once

#include <QTime>

// The local time of day to the second, for log lines. The system's local time (time zone,
// summer time) is looked up once per second of the wall clock; the lines written within
// that second get the same answer without asking again, since QTime::currentTime() reads
// the time-zone settings for every call.
QTime localTimeOfDay();

#pragma once

#include <QLoggingCategory>

// Diagnostics of single connections (a reset, a failed send, a refused address): debug
// messages, off unless the logging rules turn them on, since the event log shows those
// events already.
Q_DECLARE_LOGGING_CATEGORY(lcServer)

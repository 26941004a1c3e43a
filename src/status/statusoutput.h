#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct StatusFacts;

// The two forms of the status endpoint, made from the same facts: pure, so that tests
// feed them values.

// The text format monitoring systems scrape: for each metric a HELP and a TYPE line,
// then its samples. Names begin with sarvik_; counters end in _total; times in seconds.
QByteArray metricsText(const StatusFacts& facts);

// The same facts as one JSON object, with the latest log lines (oldest first) and the
// status line's text; UTF-8.
QByteArray statusJson(const StatusFacts& facts, const QStringList& logLines,
                      const QString& statusLine);

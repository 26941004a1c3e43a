#pragma once

#include <QString>

// What the soak watches of the agent's process from outside: its open descriptors and
// its resident memory, read from /proc.
struct ProcessProbe
{
    int descriptors = -1; // -1: not readable
    long rssKb = -1;

    static ProcessProbe of(qint64 pid);
    QString text() const;
};

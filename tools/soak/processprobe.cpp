/*
 * Samples a process through Linux /proc. It counts open descriptors as the entries of /proc/PID/fd
 * and reads resident memory from the VmRSS line of its status. A field that cannot be read keeps
 * its default value.
 */
#include "processprobe.h"

#include <QDir>
#include <QFile>

ProcessProbe ProcessProbe::of(qint64 pid)
{
    ProcessProbe probe;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    const QDir fds(proc + QStringLiteral("/fd"));
    if (fds.exists())
        probe.descriptors =
            int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    QFile status(proc + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                probe.rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return probe;
}

QString ProcessProbe::text() const
{
    return QStringLiteral("%1 descriptors, RSS %2 kB").arg(descriptors).arg(rssKb);
}

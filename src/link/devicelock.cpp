/*
 * Makes and removes UUCP-style lock files with QLockFile. pathFor picks the folder and the file
 * name, and take() tries the lock once without waiting, keeping the QLockFile only when that
 * succeeds. release() drops it, and destroying a locked QLockFile removes its file.
 */
#include "link/devicelock.h"

#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringList>

DeviceLock::DeviceLock() = default;

DeviceLock::~DeviceLock() = default;

QString DeviceLock::pathFor(const QString& path)
{
    // The folders and their order are QSerialPort's: a lock is only worth something
    // where the other programs look for it.
    static const QStringList folders = {
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    // Example: /dev/ttyUSB0 becomes ttyUSB0, and /dev/serial/by-id/x becomes serial_by-id_x,
    // giving LCK..ttyUSB0 in the first usable folder.
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(u'/', u'_');
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        // The last folder is empty when Qt reports no temporary location, and it is skipped.
        if (!folder.isEmpty() && info.isDir() && info.isReadable() && info.isWritable())
            return folder + QStringLiteral("/LCK..") + name;
    }
    return QString();
}

DeviceLock::Result DeviceLock::take(const QString& path)
{
    // Releasing first means a failed take() leaves no lock held at all, not the earlier one.
    release();
    const QString lockPath = pathFor(path);
    if (lockPath.isEmpty())
        return Result::NoFolder;
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Stale only when its owner is gone, never by age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return Result::Taken;
    }
    return lock->error() == QLockFile::LockFailedError ? Result::Busy : Result::NotMade;
}

void DeviceLock::release()
{
    m_lock.reset();
}

#pragma once

#include <QString>
#include <memory>

class QLockFile;

// The UUCP lock file of a serial device: LCK..<name> in the folder QSerialPort uses, so
// that programs that honour those locks (this one's Qt backend included) see the device
// as taken. A lock is stale only when the process that made it is gone, never by its age:
// the agent holds a port for months.
//
// take() answers, for the device at path:
//   Taken      the lock is ours until release() or the object's end: open the device.
//   Busy       a living process holds the lock: leave the device alone.
//   NoFolder   no lock folder can be read and written: open the device without a lock.
//   NotMade    the lock file cannot be made there: open the device without a lock.
class DeviceLock
{
public:
    enum class Result { Taken, Busy, NoFolder, NotMade };

    DeviceLock();
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Releases a lock held before, then tries the one of path, without waiting.
    Result take(const QString& path);
    // Removes the lock file when it is ours; nothing otherwise.
    void release();

    // The lock file for the device at path: LCK..<name> (the path without "/dev/", each
    // "/" as "_") in the first of QSerialPort's lock folders that can be read and
    // written; empty when there is none.
    static QString pathFor(const QString& path);

private:
    std::unique_ptr<QLockFile> m_lock;
};

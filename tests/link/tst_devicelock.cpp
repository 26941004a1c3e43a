#include "link/devicelock.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

// The lock file of a serial device: its name where other programs look for it, and the
// three answers of take() that can be brought about here.
class TestDeviceLock : public QObject
{
    Q_OBJECT
private:
    // A device path of this test run alone: no device is opened, only its lock is taken.
    static QString device(const char* name)
    {
        return QStringLiteral("/dev/sarvik-test-%1-%2")
            .arg(QCoreApplication::applicationPid())
            .arg(QLatin1String(name));
    }

private Q_SLOTS:
    void pathFor_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        QTest::newRow("serial port") << "/dev/ttyS0"
                                     << "LCK..ttyS0";
        QTest::newRow("pseudo-terminal") << "/dev/pts/7"
                                         << "LCK..pts_7";
        QTest::newRow("outside /dev") << "/tmp/link/x"
                                      << "LCK.._tmp_link_x";
    }
    // The name QSerialPort gives the lock, in a folder that can be written.
    void pathFor()
    {
        QFETCH(QString, device);
        QFETCH(QString, name);
        const QString path = DeviceLock::pathFor(device);
        QVERIFY(path.endsWith(QLatin1Char('/') + name));
        const QFileInfo folder(QFileInfo(path).absolutePath());
        QVERIFY(folder.isDir() && folder.isWritable());
    }

    // Taken once; a second taker finds it busy until the first lets go, and the lock file
    // goes with the release.
    void takenBusyReleased()
    {
        const QString path = device("busy");
        DeviceLock first;
        DeviceLock second;
        QCOMPARE(first.take(path), DeviceLock::Result::Taken);
        QVERIFY(QFile::exists(DeviceLock::pathFor(path)));
        QCOMPARE(second.take(path), DeviceLock::Result::Busy);
        first.release();
        QVERIFY(!QFile::exists(DeviceLock::pathFor(path)));
        QCOMPARE(second.take(path), DeviceLock::Result::Taken);
    }

    // A lock whose process has ended without removing it (a crash) does not keep the
    // device from the next program.
    void lockOfAnEndedProcessIsTaken()
    {
        const QString path = device("stale");
        const QString lockPath = DeviceLock::pathFor(path);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            QLockFile lock(lockPath);
            lock.setStaleLockTime(0);
            ::_exit(lock.tryLock(0) ? 0 : 1); // no destructor: the file stays
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFile::exists(lockPath));

        DeviceLock lock;
        QCOMPARE(lock.take(path), DeviceLock::Result::Taken);
        lock.release();
        QVERIFY(!QFile::exists(lockPath));
    }
};

QTEST_GUILESS_MAIN(TestDeviceLock)
#include "tst_devicelock.moc"

// A watch on a descriptor calls its function from the event loop while the descriptor is
// ready. Built twice: on Qt's own dispatcher (a socket notifier in between) and on the
// headless agent's epoll dispatcher (called straight from the loop); both must behave alike.

#include "common/loopmain.h"
#include "common/socketpair.h"
#include "core/descriptorwatch.h"
#include "core/errorreporter.h"

#include <QCoreApplication>
#include <QTest>
#include <memory>

namespace {
constexpr int WaitMs = 10000;

void passes(int n)
{
    for (int i = 0; i < n; ++i)
        QCoreApplication::processEvents();
}
} // namespace

class TstDescriptorWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Called again while data stays unread, quiet while disabled, called again once
    // enabled; a write watch is called while the descriptor can take bytes.
    void levelTriggeredAndEnabling()
    {
        SocketPair pair;
        int reads = 0;
        DescriptorWatch reader(pair.fd[0], DescriptorWatch::Kind::Read, [&] { ++reads; });
        passes(2);
        QCOMPARE(reads, 0);
        pair.send();
        QTRY_VERIFY_WITH_TIMEOUT(reads >= 2, WaitMs);

        reader.setEnabled(false);
        QVERIFY(!reader.isEnabled());
        const int whileDisabled = reads;
        passes(3);
        QCOMPARE(reads, whileDisabled);
        reader.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(reads > whileDisabled, WaitMs);
        pair.drain();

        bool writable = false;
        DescriptorWatch writer(pair.fd[0], DescriptorWatch::Kind::Write, [&] { writable = true; });
        QTRY_VERIFY_WITH_TIMEOUT(writable, WaitMs);
        // A read and a write watch on one descriptor are independent.
        writer.setEnabled(false);
        const int before = reads;
        pair.send();
        QTRY_VERIFY_WITH_TIMEOUT(reads > before, WaitMs);
    }

    // A function that destroys another ready watch of the same pass: that one is not
    // called any more, and nothing touches it.
    void watchDestroyedByAnotherInTheSamePass()
    {
        SocketPair a, b;
        int firsts = 0, seconds = 0;
        std::unique_ptr<DescriptorWatch> first, second;
        first = std::make_unique<DescriptorWatch>(a.fd[0], DescriptorWatch::Kind::Read, [&] {
            ++firsts;
            second.reset();
            a.drain();
        });
        second = std::make_unique<DescriptorWatch>(b.fd[0], DescriptorWatch::Kind::Read, [&] {
            ++seconds;
            first.reset();
            b.drain();
        });
        a.send();
        b.send();
        QTRY_VERIFY_WITH_TIMEOUT(firsts + seconds >= 1, WaitMs);
        passes(3);
        QCOMPARE(firsts + seconds, 1);
    }

    // An exception from the function is reported; the watch and the loop go on.
    void exceptionIsReported()
    {
        QStringList reported;
        ErrorReporter::setSink([&](const QString& m) { reported << m; });
        SocketPair pair;
        int calls = 0;
        DescriptorWatch watch(pair.fd[0], DescriptorWatch::Kind::Read, [&] {
            if (++calls == 1)
                throw std::runtime_error("read failed");
            pair.drain();
        });
        pair.send();
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, WaitMs);
        ErrorReporter::setSink({});
        QCOMPARE(reported, QStringList{u"read failed"_qs});
    }
};

SARVIK_TEST_MAIN_ON_LOOP(TstDescriptorWatch)

#include "tst_descriptorwatch.moc"

// The hand-off of a composed message from the caller's thread to the outgoing
// queue on disk, with a bound on the caller's wait.
//
// A thread of its own writes the messages handed over, one after the other in
// the order given (OutgoingQueue::add: a temporary file, flushed, renamed, the
// folder flushed). The caller waits for its own message at most answerWithin:
// a disk that takes longer (a busy disk can take tens of milliseconds for the
// two flushes) must not hold up the agent's thread. The answer is then
// NotYetQueued, and the write goes on: the message is not lost, and is sent
// once it is in the queue.
//
// A caller told NotYetQueued may offer the same message again (the agent's
// spool does so for a TRAP at its next poll). So that it is not sent twice,
// a late hand-off is remembered under its key (the message's contents, as
// the caller handed them over) and settles the next offer of that key:
// - its write is done: the offer answers Ok and queues nothing;
// - its write is still going on: the offer waits for it, again at most
//   answerWithin, and answers NotYetQueued when it is still not done;
// - its write failed: it is forgotten, and the offer is queued anew.
// Each late hand-off settles one offer at most, so that two messages of the
// same contents (the same alarm raised twice) still make two messages as long
// as the caller offers each until it is taken. The memory is bounded: a late
// hand-off is forgotten after keepLate, and the oldest when more than mostLate
// are kept; an offer after that is queued anew (sent twice, never not at all).
#pragma once

#include "outgoingqueue.h"
#include "queuefile.h"
#include "resultcode.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace agentvx {

class QueueHandOff
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        std::chrono::milliseconds answerWithin{3}; // zero: wait as long as the write takes
        bool flush = true;                         // OutgoingQueue::add's flush
        std::chrono::seconds keepLate{60};
        std::size_t mostLate = 256;
        // The time by which late hand-offs age; the waits use the steady clock.
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    // written: called on the writer's thread each time a message is whole in the
    // queue. held: asked before each write; while it answers true (and the
    // hand-off is not stopping) the write waits. For the tests: a disk that does
    // not answer, on demand.
    QueueHandOff(const OutgoingQueue& queue, Settings settings, std::function<void()> written,
                 std::function<bool()> held = {});
    ~QueueHandOff();
    QueueHandOff(const QueueHandOff&) = delete;
    QueueHandOff& operator=(const QueueHandOff&) = delete;

    // False when the thread cannot be started.
    bool start();
    // Writes what was handed over (a hold ends), then ends the thread. Safe to
    // call more than once and without start().
    void stop();

    struct Outcome
    {
        ResultCode result = DeliveryFailed;
        std::string name; // the queue file's name, once written
        // Ok for an earlier late hand-off of the same key: nothing new was queued.
        bool earlier = false;
    };

    // Hands message over under key and waits as the class comment says.
    // remember: whether a late hand-off settles a later offer of key (a caller
    // that never offers a message again must say false, or the next message of
    // the same contents would be taken for it). DeliveryFailed: the write failed
    // (the queue wrote the line on standard error), or the thread is not
    // running (not started, or stopped): nothing is handed over then.
    Outcome offer(const std::string& key, bool remember, QueuedMessage message);

private:
    struct Write
    {
        enum class State { Waiting, Written, Failed };
        explicit Write(QueuedMessage m) : message(std::move(m)) {}
        QueuedMessage message; // moved to the writer's thread when it writes
        State state = State::Waiting;
        std::string name;
        bool late = false; // the caller was answered before the write ended
    };
    struct Late
    {
        std::string key;
        std::shared_ptr<Write> write;
        Clock::time_point since;
    };

    void run();

    const OutgoingQueue& m_queue;
    const Settings m_settings;
    const std::function<void()> m_written;
    const std::function<bool()> m_held;

    std::mutex m_lock;
    std::condition_variable m_wake;              // the writer: a write handed over, or the stop
    std::condition_variable m_done;              // the callers: a write ended
    std::deque<std::shared_ptr<Write>> m_writes; // handed over, the one being written first
    std::deque<Late> m_late;                     // oldest first
    bool m_running = false;                      // the thread takes writes
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace agentvx

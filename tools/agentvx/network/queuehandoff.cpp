/*
 * Runs one writer thread that takes handed-over messages from a shared deque in order and adds
 * each to the outgoing queue, while offer() waits on a condition variable for that write, up to
 * answerWithin. One mutex guards the pending writes, the late list and each Write's state and
 * name; the writer releases it during the disk write. offer() takes nothing until start() has run,
 * and stop() joins the thread only after the deque is drained.
 */
#include "queuehandoff.h"

#include "debuglog.h"

#include <exception>
#include <system_error>

namespace agentvx {

namespace {
// How often a held write looks whether the hold has ended.
constexpr auto kHoldPoll = std::chrono::milliseconds(5);
} // namespace

QueueHandOff::QueueHandOff(const OutgoingQueue& queue, Settings settings,
                           std::function<void()> written, std::function<bool()> held)
    : m_queue(queue), m_settings(std::move(settings)), m_written(std::move(written)),
      m_held(std::move(held))
{
}

QueueHandOff::~QueueHandOff()
{
    stop();
}

bool QueueHandOff::start()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_running)
        return true;
    m_stopping = false;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        debugLog(Errors, "cannot start the mail queue's writer: %s", e.what());
        return false;
    }
    m_running = true;
    return true;
}

void QueueHandOff::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_running = false;
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

QueueHandOff::Outcome QueueHandOff::offer(const std::string& key, bool remember,
                                          QueuedMessage message)
{
    // The deadline is fixed once. Waiting for an earlier hand-off and then for a new write of this
    // offer share one answerWithin budget.
    const bool bounded = m_settings.answerWithin.count() > 0;
    const auto deadline = Clock::now() + m_settings.answerWithin;
    // Late entries age by settings.now, not by the steady clock of the deadline. E.g. with
    // keepLate 60 s, an entry remembered at t is dropped by an offer at t+60.
    const auto now = m_settings.now();
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_running)
        return {};
    // m_late is oldest first, so pruning stops at the first entry still young enough.
    while (!m_late.empty() && now - m_late.front().since >= m_settings.keepLate)
        m_late.pop_front();

    std::shared_ptr<Write> mine;
    for (;;) {
        std::shared_ptr<Write> earlier;
        // A Written entry is erased as it answers, so it settles this one offer only. A Failed one
        // is erased and the search goes on. When an awaited earlier write ends, the loop comes
        // back here and either finds it Written or queues anew.
        if (!mine) {
            for (auto it = m_late.begin(); it != m_late.end();) {
                if (it->key != key) {
                    ++it;
                } else if (it->write->state == Write::State::Written) {
                    Outcome outcome{Ok, it->write->name, true};
                    m_late.erase(it);
                    return outcome;
                } else if (it->write->state == Write::State::Failed) {
                    it = m_late.erase(it);
                } else {
                    if (!earlier)
                        earlier = it->write;
                    ++it;
                }
            }
            if (!earlier) {
                // The message is moved only here. While an earlier write is awaited it stays
                // intact for a later pass of the loop.
                mine = std::make_shared<Write>(std::move(message));
                m_writes.push_back(mine);
                m_wake.notify_one();
            }
        }
        const Write& awaited = mine ? *mine : *earlier;
        const auto ended = [&awaited] { return awaited.state != Write::State::Waiting; };
        if (!bounded) {
            m_done.wait(lock, ended);
        } else if (!m_done.wait_until(lock, deadline, ended)) {
            // Only this offer's own write is remembered. An awaited earlier write keeps its
            // existing entry in m_late.
            if (mine) {
                mine->late = true;
                if (remember) {
                    m_late.push_back({key, mine, now});
                    // Past mostLate the oldest entry is dropped. An offer of its key is then
                    // queued anew.
                    if (m_late.size() > m_settings.mostLate)
                        m_late.pop_front();
                }
            }
            return {NotYetQueued, {}, false};
        }
        if (mine)
            return {mine->state == Write::State::Written ? Ok : DeliveryFailed, mine->name, false};
        // The earlier hand-off ended: taken as written, or forgotten as failed.
    }
}

void QueueHandOff::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // The thread returns only when stopping and the deque is empty, so stop() writes
        // everything handed over before the join.
        m_wake.wait(lock, [this] { return m_stopping || !m_writes.empty(); });
        if (m_writes.empty())
            return; // stopping, and everything handed over is written
        const std::shared_ptr<Write> write = m_writes.front();
        // Only the message is moved out, under the lock. The Write stays at the front of the
        // deque, where offers still wait on its state.
        const QueuedMessage message = std::move(write->message);
        lock.unlock();

        // Polls the hold without the lock, and stops holding once stop() sets m_stopping.
        while (m_held && !m_stopping && m_held())
            std::this_thread::sleep_for(kHoldPoll);
        std::string name;
        ResultCode result = DeliveryFailed;
        try {
            result = m_queue.add(message, name, m_settings.flush);
        } catch (const std::exception& e) {
            // The thread must go on: its callers wait for the writes behind this one.
            debugLog(Errors, "message for %s not queued: %s", message.to.c_str(), e.what());
        }

        lock.lock();
        // Popped only after the write has ended, so the front of m_writes is always the write in
        // progress.
        m_writes.pop_front();
        write->state = result == Ok ? Write::State::Written : Write::State::Failed;
        write->name = name;
        const bool late = write->late;
        lock.unlock();
        // notify_all, because the offer that owns this write and offers awaiting it as an earlier
        // hand-off may all be waiting on m_done.
        m_done.notify_all();
        if (result == Ok) {
            if (late)
                debugLog(Operations, "mail %s for %s queued after the answer", name.c_str(),
                         message.to.c_str());
            // Called without the lock, after the waiting callers have been released.
            if (m_written)
                m_written();
        }
        lock.lock();
    }
}

} // namespace agentvx

// A piece of network work that the mail worker's one thread runs when it is
// due: the SMTP sender of the outgoing queue, the IMAP reader of the mailbox
// counters. A job runs only on that thread and does its transfers through
// MailWorker::perform, so that a shutdown interrupts them at once.
#pragma once

#include <chrono>

namespace agentvx {

class MailWorker;

class WorkerJob
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~WorkerJob() = default;

    // When the job wants to run next; Clock::time_point::max() while it has
    // nothing to do until another thread wakes the worker for it. Called on
    // the worker thread.
    virtual Clock::time_point due() const = 0;

    // Does the work that is due. It may take as long as its transfers take
    // (they are bounded by their own time-outs), and must return soon after
    // worker.stopping() turns true.
    virtual void run(MailWorker& worker) = 0;
};

} // namespace agentvx

// The network backend's one thread. It owns the libcurl multi handle, and
// with it the connections that transfers leave open for the next one; it runs
// each job when the job says it is due, and waits in between without
// spinning. Other threads only wake it (a new message queued) or stop it.
//
// Transfers run through perform(): the easy handle is driven by the multi
// handle, whose wait can be interrupted from another thread, so that stop()
// ends a transfer in progress at once instead of after its time-out.
#pragma once

#include "workerjob.h"

#include <atomic>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace agentvx {

class MailWorker
{
public:
    MailWorker();
    ~MailWorker();
    MailWorker(const MailWorker&) = delete;
    MailWorker& operator=(const MailWorker&) = delete;

    // Jobs are added before start(); the worker owns them.
    void addJob(std::unique_ptr<WorkerJob> job);
    // Connections kept open between transfers, at least (before start()); libcurl
    // keeps four per transfer running by default, and the mailbox reader holds
    // one per login.
    void keepConnections(long count) { m_keepConnections = count; }

    // False when the multi handle or the thread could not be made.
    bool start();
    // Asks the thread to end, interrupts its transfer or wait and joins it.
    // Safe to call more than once and without start().
    void stop();
    // Makes the thread look at its jobs' due times again. Any thread.
    void wake();

    // For jobs: sets what every easy handle of the worker needs (no signals,
    // the stop that aborts it, the sockets the stop shuts down). Once per
    // handle, before its first transfer.
    void prepare(CURL* easy);

    // For jobs, on the worker thread: runs one transfer to its end. While
    // stopping, the transfer is abandoned and CURLE_ABORTED_BY_CALLBACK
    // returned.
    CURLcode perform(CURL* easy);
    bool stopping() const { return m_stop.load(); }

private:
    void run();
    static curl_socket_t openSocket(void* worker, curlsocktype purpose, curl_sockaddr* address);
    static int closeSocket(void* worker, curl_socket_t socket);
    static int progress(void* worker, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURLM* m_multi = nullptr;
    long m_keepConnections = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<WorkerJob>> m_jobs;
    // The sockets libcurl holds open. stop() shuts them down, so that a wait
    // of libcurl that no wake-up reaches (the answer to the end of a message,
    // the QUIT of a kept connection) ends at once.
    std::mutex m_socketLock;
    std::set<curl_socket_t> m_sockets;
};

// curl_global_init, once per process, before the first handle is made.
bool initialiseCurl();

} // namespace agentvx

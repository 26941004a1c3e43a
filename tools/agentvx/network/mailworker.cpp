#include "mailworker.h"

#include "debuglog.h"

#include <algorithm>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace agentvx {

namespace {

// The longest single wait of the thread: a bound, so that a job whose due time
// moved earlier without a wake-up is still seen.
constexpr auto kLongestWait = std::chrono::seconds(5);
// The wait between two looks at a transfer in progress when no socket wakes
// the thread earlier; libcurl's own timers are shorter when they matter.
constexpr int kTransferPollMs = 1000;

} // namespace

bool initialiseCurl()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

MailWorker::MailWorker() = default;

MailWorker::~MailWorker()
{
    stop();
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

void MailWorker::addJob(std::unique_ptr<WorkerJob> job)
{
    m_jobs.push_back(std::move(job));
}

bool MailWorker::start()
{
    if (!initialiseCurl())
        return false;
    if (!m_multi)
        m_multi = curl_multi_init();
    if (!m_multi)
        return false;
    if (m_keepConnections > 0)
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, m_keepConnections);
    m_stop = false;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        debugLog(Errors, "cannot start the mail thread: %s", e.what());
        return false;
    }
    return true;
}

void MailWorker::stop()
{
    m_stop = true;
    {
        const std::lock_guard<std::mutex> lock(m_socketLock);
        for (const curl_socket_t socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void MailWorker::wake()
{
    if (m_multi)
        curl_multi_wakeup(m_multi);
}

void MailWorker::prepare(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
#if CURL_AT_LEAST_VERSION(7, 87, 0)
    // A name lookup still running when the worker stops is left to finish on
    // its own instead of being waited for.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &MailWorker::progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &MailWorker::openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &MailWorker::closeSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t MailWorker::openSocket(void* worker, curlsocktype, curl_sockaddr* address)
{
    auto* self = static_cast<MailWorker*>(worker);
    const std::lock_guard<std::mutex> lock(self->m_socketLock);
    if (self->m_stop)
        return CURL_SOCKET_BAD;
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD)
        self->m_sockets.insert(socket);
    return socket;
}

int MailWorker::closeSocket(void* worker, curl_socket_t socket)
{
    auto* self = static_cast<MailWorker*>(worker);
    // Closed under the lock, so that stop() never shuts down a number that
    // another part of the process has been given again.
    const std::lock_guard<std::mutex> lock(self->m_socketLock);
    self->m_sockets.erase(socket);
    return ::close(socket);
}

int MailWorker::progress(void* worker, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Non-zero aborts the transfer, also inside libcurl's own blocking waits.
    return static_cast<MailWorker*>(worker)->m_stop ? 1 : 0;
}

void MailWorker::run()
{
    while (!m_stop) {
        auto next = WorkerJob::Clock::time_point::max();
        for (const auto& job : m_jobs) {
            if (m_stop)
                break;
            if (job->due() <= WorkerJob::Clock::now()) {
                try {
                    job->run(*this);
                } catch (const std::exception& e) {
                    // A job's fault must not end the thread: the queue still waits to be sent.
                    debugLog(Errors, "mail thread: %s", e.what());
                }
            }
            next = std::min(next, job->due());
        }
        if (m_stop)
            break;
        const auto now = WorkerJob::Clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait);
        if (next != WorkerJob::Clock::time_point::max())
            wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(next - now),
                              std::chrono::milliseconds(0), wait);
        if (wait.count() > 0)
            curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
}

CURLcode MailWorker::perform(CURL* easy)
{
    if (m_stop)
        return CURLE_ABORTED_BY_CALLBACK;
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    bool done = false;
    while (!done && !m_stop) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (!done && !m_stop)
            curl_multi_poll(m_multi, nullptr, 0, kTransferPollMs, nullptr);
    }
    curl_multi_remove_handle(m_multi, easy);
    return result;
}

} // namespace agentvx

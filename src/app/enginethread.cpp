#include "app/enginethread.h"

#include "app/agentprocess.h"
#include "app/agentsession.h"

#include <QAbstractEventDispatcher>
#include <memory>

#if defined(Q_OS_LINUX)
#include <sched.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

EngineThread::EngineThread(const AgentOptions& options) : m_options(options)
{
    setObjectName(QStringLiteral("engine"));
    if (std::unique_ptr<QAbstractEventDispatcher> dispatcher = AgentProcess::engineDispatcher())
        setEventDispatcher(dispatcher.release());
    start();
    // Waits for the configuration file to be read and the parts built: moments, and
    // before the window exists. A failure to build is the caller's, as in the headless
    // program, where the session is built on the caller's own thread.
    m_built.acquire();
    if (m_buildFailure) {
        wait();
        std::rethrow_exception(m_buildFailure);
    }
}

EngineThread::~EngineThread()
{
    stop();
    quit();
    m_mayDestroy.release();
    wait();
}

Agent& EngineThread::agent()
{
    return m_session->agent();
}

void EngineThread::yieldCallerToEngine()
{
#if defined(Q_OS_LINUX)
    // Linux's nice values are weights, not an order: a woken engine may still wait for the
    // window's thread to use up its slice (in the benchmark, forwarded requests' 99th
    // percentile up to 2.8x the headless program's at nice 10). The idle policy is the
    // order: any thread of the ordinary policy that wakes runs first. The window then draws
    // on the time the rest of the machine leaves. Asking for it needs no privilege; a
    // failure leaves the thread as it was, which costs only speed.
    const sched_param none{};
    ::sched_setscheduler(0, SCHED_IDLE, &none); // 0: the calling thread
#elif defined(Q_OS_WIN)
    // Windows runs the higher priority first: below normal is that order already.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

void EngineThread::begin()
{
    m_begun = true;
    m_session->begin();
}

void EngineThread::stop()
{
    if (!std::exchange(m_begun, false))
        return;
    // The window's event loop has ended: this thread blocks, the engine's never does.
    QMetaObject::invokeMethod(
        &m_session->agent(), [this] { m_session->end(); }, Qt::BlockingQueuedConnection);
    // Nothing more is handled there (a reload signal, say, would write to the log while
    // the window goes); the session stays until the destructor.
    quit();
}

void EngineThread::run()
{
    std::unique_ptr<AgentSession> session;
    try {
        session = std::make_unique<AgentSession>(m_options);
    } catch (...) {
        m_buildFailure = std::current_exception();
        m_built.release();
        return;
    }
    m_session = session.get();
    m_built.release();
    exec();
    m_mayDestroy.acquire();
    session.reset();
    m_session = nullptr;
}

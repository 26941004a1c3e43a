#include "app/enginethread.h"

#include "app/agentprocess.h"
#include "app/agentsession.h"

#include <QAbstractEventDispatcher>
#include <memory>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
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
    // A thread's nice value on Linux is its own, set through its thread id. Raising it needs
    // no privilege; a failure leaves the thread as it was, which costs only speed.
    constexpr int WindowNice = 10;
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), WindowNice);
#elif defined(Q_OS_WIN)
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

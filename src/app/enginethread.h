#pragma once

#include "agent/agentoptions.h"

#include <QSemaphore>
#include <QThread>
#include <exception>

class Agent;
class AgentSession;

// The window program's engine on a thread of its own, on the event dispatcher the headless
// program uses: the relay answers its clients while the window lays out, draws or waits for
// the X server. The session is built, run and destroyed on that thread, so every timer,
// socket and serial notification of the engine belongs to it; the window reaches the engine
// only by calls queued to it (and it to the window likewise).
//
// The order of a run: the constructor returns once the session is built (nothing is open
// yet); begin() starts it; stop() runs its shutdown, waits for it and ends the thread's
// event loop; the destructor destroys the session on its thread and joins the thread. The
// window is made after the constructor and destroyed after stop(), before the destructor:
// it holds the engine by reference and takes its log lines on the engine's thread.
class EngineThread : public QThread
{
public:
    explicit EngineThread(const AgentOptions& options);
    ~EngineThread() override;

    Agent& agent();
    // Puts the calling thread (the window's) below the engine's in the system's scheduling,
    // so that on a busy processor the relay runs first and the window draws when it waits.
    // Called after the constructor, or the engine's thread would inherit it.
    static void yieldCallerToEngine();
    // The engine's start-up, posted to its thread: whatever the window asks of the engine
    // afterwards finds it started.
    void begin();
    // After begin(), the engine's shutdown on its thread; returns when it is done. The
    // thread's event loop then ends: nothing of the engine runs any more, and the window
    // may go.
    void stop();

protected:
    void run() override;

private:
    AgentOptions m_options;
    AgentSession* m_session = nullptr; // lives in run(), on this thread
    QSemaphore m_built;
    QSemaphore m_mayDestroy;           // released by the destructor, once the window has gone
    std::exception_ptr m_buildFailure; // set on this thread before m_built is released
    bool m_begun = false;
};

#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

class QSocketNotifier;
class QAbstractEventDispatcher;

// Calls a function from the event loop while a descriptor (a socket, a serial device) is
// ready for reading or for writing, level-triggered: as long as the condition holds and the
// watch is enabled, the function is called again on every pass of the loop.
//
// The connections and the serial line read and write their descriptors themselves; this is
// the one place where they learn that a descriptor is ready. On the headless agent's epoll
// dispatcher the loop calls the function straight; on any other dispatcher (the window's)
// a socket notifier stands in between. The function runs guarded (an exception is reported
// and the loop goes on). It must not destroy its own watch: it disables it and lets the
// owner be destroyed later (deleteLater).
class DescriptorWatch
{
public:
    enum class Kind { Read, Write };

    // Starts enabled.
    DescriptorWatch(qintptr descriptor, Kind kind, std::function<void()> onReady);
    ~DescriptorWatch();
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    qintptr descriptor() const { return m_descriptor; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);

private:
    class Direct;

    // The loop's call: the descriptor is ready.
    void ready();

    qintptr m_descriptor;
    Kind m_kind;
    bool m_enabled = true;
    std::function<void()> m_onReady;
    std::unique_ptr<QSocketNotifier> m_notifier; // on Qt's own dispatchers
    std::unique_ptr<Direct> m_direct;            // on the epoll dispatcher
};

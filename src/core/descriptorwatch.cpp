/*
 * Delivers a descriptor's readiness to the watch's function by one of two routes, chosen once in
 * the constructor. When the running dispatcher is the epoll one, a Direct handler registers itself
 * with it; otherwise a socket notifier is created. Both routes end in ready(), which runs the
 * function through ErrorReporter::runGuarded. setEnabled maps onto registering and unregistering
 * the handler, or onto enabling and disabling the notifier.
 */
#include "core/descriptorwatch.h"

#include "core/errorreporter.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QSocketNotifier>

#ifdef SARVIK_HAVE_EPOLL
#include "core/linux/epolleventdispatcher.h"

// The watch as the epoll dispatcher's handler, registered while enabled.
class DescriptorWatch::Direct final : public EpollEventDispatcher::Handler
{
public:
    Direct(DescriptorWatch& watch, EpollEventDispatcher& dispatcher)
        : m_watch(watch), m_dispatcher(&dispatcher)
    {
    }
    ~Direct() { setRegistered(false); }

    // Comparing with m_registered makes repeated calls harmless, so the destructor does not
    // unregister a handler that setEnabled(false) already removed.
    void setRegistered(bool on)
    {
        // A dispatcher already gone (the application is closing) has no list to leave.
        if (on == m_registered || !m_dispatcher)
            return;
        m_registered = on;
        const int fd = int(m_watch.descriptor());
        const auto kind = m_watch.m_kind == Kind::Read ? EpollEventDispatcher::HandlerKind::Read
                                                       : EpollEventDispatcher::HandlerKind::Write;
        if (on)
            m_dispatcher->registerHandler(fd, kind, this);
        else
            m_dispatcher->unregisterHandler(fd, kind, this);
    }
    void descriptorReady() override { m_watch.ready(); }

private:
    DescriptorWatch& m_watch;
    // The QPointer turns null once the dispatcher is destroyed, which is what the check in
    // setRegistered relies on.
    QPointer<EpollEventDispatcher> m_dispatcher;
    bool m_registered = false;
};
#else
class DescriptorWatch::Direct
{
};
#endif

DescriptorWatch::DescriptorWatch(qintptr descriptor, Kind kind, std::function<void()> onReady)
    : m_descriptor(descriptor), m_kind(kind), m_onReady(std::move(onReady))
{
#ifdef SARVIK_HAVE_EPOLL
    // qobject_cast gives null on any other dispatcher, and the code falls through to the notifier.
    if (auto* epoll = qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance())) {
        m_direct = std::make_unique<Direct>(*this, *epoll);
        m_direct->setRegistered(true);
        return;
    }
#endif
    m_notifier = std::make_unique<QSocketNotifier>(
        descriptor, kind == Kind::Read ? QSocketNotifier::Read : QSocketNotifier::Write);
    // The notifier is the connection's context, so the connection ends when the notifier is
    // destroyed with the watch.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { ready(); });
}

DescriptorWatch::~DescriptorWatch() = default;

void DescriptorWatch::ready()
{
    ErrorReporter::runGuarded(m_onReady);
}

void DescriptorWatch::setEnabled(bool on)
{
    // m_enabled starts true, matching a handler registered at construction and a notifier that
    // starts enabled.
    if (on == m_enabled)
        return;
    m_enabled = on;
#ifdef SARVIK_HAVE_EPOLL
    if (m_direct) {
        m_direct->setRegistered(on);
        return;
    }
#endif
    m_notifier->setEnabled(on);
}

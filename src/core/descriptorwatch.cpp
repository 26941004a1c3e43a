#include "core/descriptorwatch.h"

#include "core/errorreporter.h"

#include <QSocketNotifier>

DescriptorWatch::DescriptorWatch(qintptr descriptor, Kind kind, std::function<void()> onReady)
    : m_descriptor(descriptor), m_onReady(std::move(onReady)),
      m_notifier(std::make_unique<QSocketNotifier>(
          descriptor, kind == Kind::Read ? QSocketNotifier::Read : QSocketNotifier::Write))
{
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { ErrorReporter::runGuarded(m_onReady); });
}

DescriptorWatch::~DescriptorWatch() = default;

void DescriptorWatch::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    m_notifier->setEnabled(on);
}

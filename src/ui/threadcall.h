#pragma once

#include "core/errorreporter.h"

#include <QMetaObject>
#include <QObject>
#include <utility>

// The window program runs the engine and the window on threads of their own (tests run
// both on one): each reaches the other only through this call, which runs the function on
// the thread of context, at once when that is the caller's own and otherwise queued to
// it; a call queued to an object deleted before it runs is dropped. No exception leaves
// it.
template <typename F> void runOn(QObject* context, F&& function)
{
    QMetaObject::invokeMethod(
        context, [f = std::forward<F>(function)]() mutable { ErrorReporter::runGuarded(f); });
}

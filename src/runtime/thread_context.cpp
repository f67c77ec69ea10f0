#include "runtime/thread_context.h"

#include <QMetaObject>
#include <QObject>

#include <memory>

namespace quorvel::runtime {

QObject *currentThreadContext()
{
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

void postTo(QObject *context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

} // namespace quorvel::runtime

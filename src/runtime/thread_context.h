#pragma once

#include <functional>

class QObject;

namespace quorvel::runtime {

// A QObject living on the calling thread, used as the target of queued calls so that work
// posted from another thread runs on this one's event loop.
QObject *currentThreadContext();

// Runs `work` on the event loop of the thread that owns `context`, never synchronously.
void postTo(QObject *context, std::function<void()> work);

} // namespace quorvel::runtime

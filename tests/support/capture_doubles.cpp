/*
 * Lets a test hold a capture stream's start or stop open, polling the flag every millisecond on
 * the event loop, and then make it fail.
 */
#include "support/capture_doubles.h"

#include "support/event_loop.h"

#include <QCoroTimer>
#include <QTimer>

namespace quorvel::testing {

QCoro::Task<> ScriptedStream::startCapture()
{
    while (holdStart) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
    }
    if (startFailure)
        throw described(*startFailure);
    started = true;
}

QCoro::Task<> ScriptedStream::stopCapture()
{
    ++stopCalls;
    while (holdStop) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
    }
    // Set before the throw, so a failed stop counts as stopped too.
    stopped = true;
    if (stopFailure)
        throw described(*stopFailure);
    co_return;
}

} // namespace quorvel::testing

#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace quorvel::testing {

namespace {
// How often a condition that no event announces (another process, the X server, another
// thread's state) is looked at again while the loop sleeps.
constexpr std::chrono::milliseconds recheckInterval{10};
} // namespace

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer recheck;
    recheck.start(recheckInterval);
    while (!done()) {
        if (elapsed.elapsed() > timeout.count())
            return false;
        QCoreApplication::sendPostedEvents();
        // Sleeps until an event arrives or the recheck timer fires, instead of spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void drainEvents(int passes)
{
    for (int i = 0; i < passes; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

bool runTask(QCoro::Task<> task, std::chrono::milliseconds timeout)
{
    auto finished = std::make_shared<bool>(false);
    [](QCoro::Task<> task, std::shared_ptr<bool> finished) -> QCoro::Task<> {
        co_await std::move(task);
        *finished = true;
    }(std::move(task), finished);
    return runUntil([&] { return *finished; }, timeout);
}

} // namespace quorvel::testing

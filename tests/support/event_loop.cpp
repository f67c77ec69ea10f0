#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <memory>

namespace quorvel::testing {

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        if (!done())
            QThread::usleep(200);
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

/*
 * Runs posted work one piece at a time on a thread that lives as long as the queue. post appends
 * under the mutex and wakes run, which takes the front piece and runs it unlocked, so posting goes
 * on meanwhile.
 */
#include "platform/linux/gnome/input_work_queue.h"

#include "platform/input_sink.h"
#include "platform/linux/gnome/input_logging.h"

#include <utility>

namespace quorvel::platform::gnome {

// thread_ is declared last, so the mutex, conditions and flags exist before run touches them.
InputWorkQueue::InputWorkQueue() : thread_([this] { run(); }) {}

InputWorkQueue::~InputWorkQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void InputWorkQueue::post(std::function<void()> work, bool always)
{
    {
        std::lock_guard lock(mutex_);
        // Work that must always run counts towards the limit but may exceed it.
        if (!always && queue_.size() >= InputSink::maximumQueuedInput) {
            if (!droppingInput_)
                qCWarning(inputLog, "Dropping input: %zu inputs already wait for the compositor", queue_.size());
            droppingInput_ = true;
            return;
        }
        queue_.push_back({std::move(work), always});
    }
    wake_.notify_all();
}

void InputWorkQueue::run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            std::erase_if(queue_, [](const Queued &queued) { return !queued.always; });
        if (queue_.empty())
            return; // stopping, with nothing left that must run
        auto work = std::move(queue_.front().work);
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        work();
        lock.lock();
        busy_ = false;
        if (queue_.empty()) {
            droppingInput_ = false;
            idle_.notify_all();
        }
    }
}

// An empty queue is not enough, as the last piece may still be running. Never call this from
// posted work: busy_ would stay true and the wait would not end.
void InputWorkQueue::drain()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

} // namespace quorvel::platform::gnome

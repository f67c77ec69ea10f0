#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel::platform::gnome {

// Input work run in order on a thread of its own, so that the caller never waits for the
// compositor. At most InputSink::maximumQueuedInput pieces wait; past that, work is dropped (with
// one warning until the queue has drained) unless it must always run: releases, so that no key
// or button stays held. Going, it lets the piece that runs finish, and of what waits runs only
// what must always run.
class InputWorkQueue {
public:
    InputWorkQueue();
    ~InputWorkQueue();
    InputWorkQueue(const InputWorkQueue &) = delete;
    InputWorkQueue &operator=(const InputWorkQueue &) = delete;

    void post(std::function<void()> work, bool always = false);
    // Returns once everything posted so far has run or been dropped.
    void drain();

private:
    struct Queued {
        std::function<void()> work;
        bool always;
    };

    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Queued> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    bool droppingInput_ = false;
    std::thread thread_;
};

} // namespace quorvel::platform::gnome

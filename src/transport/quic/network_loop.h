#pragma once

#include "runtime/thread_context.h"

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

struct epoll_event;

namespace quorvel::transport::quic {

// The network thread of one endpoint: an epoll loop woken by one eventfd (for posted work)
// and one timerfd (for the earliest deadline its owner asks for). Everything registered here
// runs on that thread.
class NetworkLoop {
public:
    NetworkLoop();
    ~NetworkLoop(); // stops the thread
    NetworkLoop(const NetworkLoop &) = delete;
    NetworkLoop &operator=(const NetworkLoop &) = delete;

    // Stops and joins the thread; work still queued is dropped, and work posted later is
    // refused. Never from the network thread.
    void stop();

    // Runs `work` on the network thread, after work posted before it; false (and `work`
    // dropped) once the loop has stopped. Any thread.
    bool post(std::function<void()> work);
    // Runs `work` on the network thread and waits for it; does nothing once the loop has
    // stopped. Never from the network thread.
    void runAndWait(std::function<void()> work);
    bool isLoopThread() const;

    // Network thread only. `onReady(events)` runs while `fd` reports any of `events`.
    void watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> onReady);
    void modify(int fd, std::uint32_t events);
    void unwatch(int fd);

    // Network thread only. After each pass the loop asks `deadline()` for the next wake-up
    // (monotonic nanoseconds, UINT64_MAX for none) and calls `onDeadline()` once it passes,
    // after serving what became ready before it.
    void setTimer(std::function<std::uint64_t()> deadline, std::function<void()> onDeadline);

private:
    void run();
    void armTimer();
    bool deadlinePassed() const;
    // Handles one batch of ready descriptors; false once the loop is stopping.
    bool serve(const epoll_event *events, int count);

    int epoll_ = -1;
    int wake_ = -1;
    int timer_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::map<int, std::function<void(std::uint32_t)>> watchers_;
    std::function<std::uint64_t()> deadline_;
    std::function<void()> onDeadline_;
    std::uint64_t armedFor_ = 0;
};

// Awaits work that runs on the network thread and completes later: `begin(done)` runs there
// and must call `done()` exactly once, on that thread; the awaiting coroutine then resumes on
// its own thread. Results travel through variables the caller captures by reference.
class LoopOperation {
public:
    LoopOperation(NetworkLoop &loop, std::function<void(std::function<void()> done)> begin)
        : loop_(loop)
        , begin_(std::move(begin))
    {}
    bool await_ready() const { return false; }
    // A loop that has stopped runs nothing: the caller resumes at once.
    bool await_suspend(std::coroutine_handle<> handle)
    {
        QObject *home = runtime::currentThreadContext();
        return loop_.post([begin = std::move(begin_), handle, home] {
            begin([handle, home] { runtime::postTo(home, [handle] { handle.resume(); }); });
        });
    }
    void await_resume() const {}

private:
    NetworkLoop &loop_;
    std::function<void(std::function<void()> done)> begin_;
};

} // namespace quorvel::transport::quic

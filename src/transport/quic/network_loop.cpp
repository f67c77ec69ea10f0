/*
 * Runs one thread that waits in epoll for posted work, a timer and the watched descriptors. Other
 * threads hand in work through post, which queues it under mutex_ and wakes the thread through an
 * eventfd. The watchers and the deadline have no lock, so once the loop is running they should be
 * changed on its own thread. The deadline is a function asked anew on each pass, so its owner need
 * not report changes.
 */
#include "transport/quic/network_loop.h"

#include "runtime/monotonic_clock.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvel::transport::quic {

NetworkLoop::NetworkLoop()
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0 || timer_ < 0)
        throw std::runtime_error(std::string("network thread: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    ev.data.fd = timer_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev);
    // Started last, because run() uses all three descriptors at once.
    thread_ = std::thread([this] { run(); });
    // Named, so that top and a profiler tell the endpoints' threads apart from the rest.
    pthread_setname_np(thread_.native_handle(), "quic network");
}

NetworkLoop::~NetworkLoop()
{
    // The thread must be joined before the descriptors close, or it could still be waiting on
    // them.
    stop();
    ::close(timer_);
    ::close(wake_);
    ::close(epoll_);
}

// May be called repeatedly, since only a joinable thread is joined, but not from the loop thread,
// which would be joining itself. Work still queued when the thread sees the flag is not run.
void NetworkLoop::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
}

bool NetworkLoop::post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        queue_.push_back(std::move(work));
    }
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    return true;
}

// Returns without running the work if the loop is already stopping. Must not be called on the loop
// thread, which would wait for work only it can do.
void NetworkLoop::runAndWait(std::function<void()> work)
{
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    const bool posted = post([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        // Notified with the lock held, so the waiting caller cannot return and destroy the
        // condition variable on its stack before this call is done with it.
        doneSignal.notify_one();
    });
    if (!posted)
        return;
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

bool NetworkLoop::isLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void NetworkLoop::watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> onReady)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    watchers_[fd] = std::move(onReady);
}

void NetworkLoop::modify(int fd, std::uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

void NetworkLoop::unwatch(int fd)
{
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    watchers_.erase(fd);
}

void NetworkLoop::setTimer(std::function<std::uint64_t()> deadline, std::function<void()> onDeadline)
{
    deadline_ = std::move(deadline);
    onDeadline_ = std::move(onDeadline);
    armedFor_ = 0;
}

void NetworkLoop::armTimer()
{
    // Without a deadline, UINT64_MAX leaves the timer specification zero, which disarms the timer.
    const std::uint64_t due = deadline_ ? deadline_() : UINT64_MAX;
    if (due == armedFor_)
        return;
    armedFor_ = due;
    itimerspec spec{};
    if (due != UINT64_MAX) {
        // An absolute time in the past fires at once; zero would disarm, so use 1 ns.
        const std::uint64_t at = due == 0 ? 1 : due;
        // A deadline of 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
        spec.it_value.tv_sec = time_t(at / 1'000'000'000ULL);
        spec.it_value.tv_nsec = long(at % 1'000'000'000ULL);
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

bool NetworkLoop::deadlinePassed() const
{
    return onDeadline_ && deadline_ && deadline_() <= runtime::monotonicNanoseconds();
}

bool NetworkLoop::serve(const epoll_event *events, int count)
{
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
            // Reading resets the counter, so several posts cost one wake. It comes before the
            // swap: work posted after the swap makes the descriptor readable again and is not
            // missed.
            std::uint64_t wakes;
            (void)::read(wake_, &wakes, sizeof wakes);
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return false;
                // Taken out in one go so that the items run without the lock and can post more,
                // which waits for the next pass.
                work.swap(queue_);
            }
            for (auto &item : work)
                item();
        } else if (fd == timer_) {
            // The deadline itself is served after the pass, once the rest is in.
            std::uint64_t expiries;
            (void)::read(timer_, &expiries, sizeof expiries);
            // The timer fires once. Forgetting what it was armed for lets an unchanged deadline be
            // armed again.
            armedFor_ = 0;
        } else if (auto it = watchers_.find(fd); it != watchers_.end()) {
            auto callback = it->second; // may unwatch itself
            callback(events[i].events);
        }
    }
    return true;
}

void NetworkLoop::run()
{
    epoll_event events[32];
    while (true) {
        armTimer();
        const int n = epoll_wait(epoll_, events, 32, -1);
        // An interrupted wait counts as a pass with no events; any other error ends the thread.
        if (n < 0 && errno != EINTR)
            break;
        if (!serve(events, std::max(n, 0)))
            return;
        if (!deadlinePassed())
            continue;
        // The deadline passed while this thread was busy or away. What became ready meanwhile
        // is served first: a peer's answer already waiting in the socket counts before the peer
        // is judged silent.
        const int ready = epoll_wait(epoll_, events, 32, 0);
        if (!serve(events, std::max(ready, 0)))
            return;
        // Asked again because what was just served may have moved the deadline.
        if (deadlinePassed())
            onDeadline_();
    }
}

} // namespace quorvel::transport::quic

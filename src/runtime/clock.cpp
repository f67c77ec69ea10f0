#include "runtime/clock.h"

#include "runtime/thread_context.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <map>
#include <mutex>

namespace quorvel::runtime {
namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    TimerId schedule(Duration after, std::function<void()> fire) override
    {
        auto *timer = new QTimer(currentThreadContext());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        const TimerId id = nextId_++;
        timers_[id] = timer;
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fire = std::move(fire)] {
            timers_.erase(id);
            timer->deleteLater();
            fire();
        });
        // A deadline already passed fires on the next pass; Qt never fires a negative interval.
        timer->start(std::chrono::ceil<std::chrono::milliseconds>(std::max(after, Duration::zero())));
        return id;
    }

    void unschedule(TimerId id) override
    {
        if (auto it = timers_.find(id); it != timers_.end()) {
            it->second->stop();
            it->second->deleteLater();
            timers_.erase(it);
        }
    }

private:
    TimerId nextId_ = 1;
    std::map<TimerId, QTimer *> timers_;
};

// Resumes the sleeping coroutine exactly once, from whichever of timer and cancellation
// comes first.
struct SleepState {
    std::mutex mutex;
    std::coroutine_handle<> waiter;
    bool done = false;

    // Returns the handle to resume, or null when the other path already resumed it.
    std::coroutine_handle<> take()
    {
        std::lock_guard lock(mutex);
        if (done)
            return {};
        done = true;
        return waiter;
    }
};

struct SleepAwaiter {
    Clock &clock;
    Clock::Duration duration;
    CancellationToken token;
    std::shared_ptr<SleepState> state = std::make_shared<SleepState>();
    Clock::TimerId timer = 0;
    CancellationToken::Registration registration = 0;

    bool await_ready() const { return duration <= Clock::Duration::zero() || token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        state->waiter = handle;
        timer = clock.schedule(duration, [state = state] {
            if (auto h = state->take())
                h.resume();
        });
        // Cancellation may come from any thread; the sleeper always resumes on its own.
        QObject *home = currentThreadContext();
        registration = token.onCancel([state = state, home] {
            postTo(home, [state] {
                if (auto h = state->take())
                    h.resume();
            });
        });
    }

    void await_resume()
    {
        if (timer)
            clock.unschedule(timer);
        if (registration)
            token.removeOnCancel(registration);
    }
};

} // namespace

Clock &Clock::system()
{
    thread_local SystemClock clock;
    return clock;
}

QCoro::Task<> sleep(Clock &clock, Clock::Duration duration, CancellationToken token)
{
    SleepAwaiter awaiter{clock, duration, std::move(token)};
    co_await awaiter;
}

} // namespace quorvel::runtime

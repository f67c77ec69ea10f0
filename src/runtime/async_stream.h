#pragma once

#include "runtime/cancellation.h"
#include "runtime/thread_context.h"

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel::runtime {

template <typename T>
class AsyncStream;

namespace detail {

template <typename T>
struct StreamState {
    std::mutex mutex;
    std::deque<T> buffer;
    bool finished = false;   // no more values will come; the reader drains the buffer
    bool terminated = false; // the reader is gone or the stream finished: termination ran
    std::coroutine_handle<> waiter;
    QObject *waiterHome = nullptr;
    std::function<void()> onTermination;

    // Called with the mutex held; returns the callback to run after unlocking.
    std::function<void()> terminateLocked()
    {
        if (terminated)
            return {};
        terminated = true;
        return std::exchange(onTermination, {});
    }

    // Called with the mutex held; the waiter, if any, resumes later on its own thread.
    void wakeLocked()
    {
        if (!waiter)
            return;
        postTo(waiterHome, [h = std::exchange(waiter, {})] { h.resume(); });
    }
};

} // namespace detail

// The writing side of an AsyncStream. Copyable; usable from any thread.
template <typename T>
class StreamContinuation {
public:
    // Buffers a value for the reader. False once the stream has finished or its reader is gone;
    // the value is then dropped.
    bool yield(T value) const
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->terminated)
            return false;
        state_->buffer.push_back(std::move(value));
        state_->wakeLocked();
        return true;
    }

    // Ends the stream: the reader gets the buffered values, then the end.
    void finish() const
    {
        std::function<void()> termination;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished)
                return;
            state_->finished = true;
            termination = state_->terminateLocked();
            state_->wakeLocked();
        }
        if (termination)
            termination();
    }

    // Runs once, on whichever thread ends the stream, when it finishes or its reader goes away.
    void setOnTermination(std::function<void()> callback) const
    {
        bool runNow = false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->terminated)
                runNow = true;
            else
                state_->onTermination = std::move(callback);
        }
        if (runNow && callback)
            callback();
    }

    bool isTerminated() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->terminated;
    }

private:
    friend class AsyncStream<T>;
    explicit StreamContinuation(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StreamState<T>> state_;
};

// An unbounded stream of values with one reader, which awaits next() on a thread with a Qt
// event loop. Destroying the reader's stream terminates it.
template <typename T>
class AsyncStream {
public:
    using Continuation = StreamContinuation<T>;

    static std::pair<AsyncStream, Continuation> make()
    {
        auto state = std::make_shared<detail::StreamState<T>>();
        return {AsyncStream(state), Continuation(state)};
    }

    AsyncStream(AsyncStream &&other) noexcept = default;
    AsyncStream &operator=(AsyncStream &&other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream &) = delete;
    AsyncStream &operator=(const AsyncStream &) = delete;
    ~AsyncStream() { release(); }

    // The next buffered value, without waiting; none when nothing is buffered.
    std::optional<T> takeBuffered()
    {
        std::lock_guard lock(state_->mutex);
        if (state_->buffer.empty())
            return std::nullopt;
        T value = std::move(state_->buffer.front());
        state_->buffer.pop_front();
        return value;
    }

    // The next value, or none once the stream has finished and is drained, or when `token` is
    // cancelled while waiting.
    QCoro::Task<std::optional<T>> next(CancellationToken token = CancellationToken::none())
    {
        auto state = state_;
        while (true) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->buffer.empty()) {
                    T value = std::move(state->buffer.front());
                    state->buffer.pop_front();
                    co_return std::optional<T>(std::move(value));
                }
                if (state->finished)
                    co_return std::nullopt;
            }
            if (token.isCancelled())
                co_return std::nullopt;
            // A named awaiter: g++ 12 mishandles temporaries in co_await inside loops.
            WaitAwaiter waiter{state, token};
            co_await waiter;
            if (token.isCancelled()) {
                std::lock_guard lock(state->mutex);
                if (state->buffer.empty())
                    co_return std::nullopt;
            }
        }
    }

private:
    struct WaitAwaiter {
        std::shared_ptr<detail::StreamState<T>> state;
        CancellationToken token;
        CancellationToken::Registration registration = 0;

        bool await_ready()
        {
            std::lock_guard lock(state->mutex);
            return !state->buffer.empty() || state->finished;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            {
                std::lock_guard lock(state->mutex);
                if (!state->buffer.empty() || state->finished)
                    return false;
                state->waiter = handle;
                state->waiterHome = currentThreadContext();
            }
            registration = token.onCancel([state = state] {
                std::lock_guard lock(state->mutex);
                state->wakeLocked();
            });
            return true;
        }
        void await_resume()
        {
            if (registration)
                token.removeOnCancel(registration);
        }
    };

    explicit AsyncStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}

    void release()
    {
        if (!state_)
            return;
        std::function<void()> termination;
        {
            std::lock_guard lock(state_->mutex);
            state_->buffer.clear();
            termination = state_->terminateLocked();
            // A read still suspended on this stream ends with no value.
            state_->finished = true;
            state_->wakeLocked();
        }
        state_.reset();
        if (termination)
            termination();
    }

    std::shared_ptr<detail::StreamState<T>> state_;
};

} // namespace quorvel::runtime

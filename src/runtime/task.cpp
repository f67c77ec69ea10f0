/*
 * Starts detached coroutines on the calling thread's event loop and lets handles cancel, query or
 * await them through one shared state. A wrapper coroutine runs the body, marks the state finished
 * and then posts each waiting joiner to the loop. The finished flag and the joiner list have no
 * lock, so handles must be queried and joined on the launching thread.
 */
#include "runtime/task.h"

#include "runtime/thread_context.h"

#include <QLoggingCategory>

#include <exception>

namespace quorvel::runtime {
namespace {

Q_LOGGING_CATEGORY(lcRuntime, "com.nimbel.tessaro.Runtime")

struct JoinAwaiter {
    std::shared_ptr<void> keep;
    std::vector<std::coroutine_handle<>> *joiners;
    bool finished;
    bool await_ready() const { return finished; }
    void await_suspend(std::coroutine_handle<> handle) { joiners->push_back(handle); }
    void await_resume() const {}
};

} // namespace

void TaskHandle::cancel() const
{
    if (state_)
        state_->token.cancel();
}

bool TaskHandle::isCancelled() const
{
    return state_ && state_->token.isCancelled();
}

bool TaskHandle::isFinished() const
{
    return !state_ || state_->finished;
}

const CancellationToken &TaskHandle::token() const
{
    static const CancellationToken never;
    return state_ ? state_->token : never;
}

QCoro::Task<> TaskHandle::join() const
{
    if (!state_)
        co_return;
    // The local copy keeps the joiner list alive if the handle is destroyed while this coroutine
    // is suspended.
    auto state = state_;
    JoinAwaiter awaiter{state, &state->joiners, state->finished};
    co_await awaiter;
}

TaskHandle TaskLauncher::launch(Body body)
{
    auto state = std::make_shared<TaskHandle::State>();
    postTo(currentThreadContext(), [state, body = std::move(body)]() mutable {
        // The frame of this coroutine owns `body`, so captures outlive every suspension.
        [](std::shared_ptr<TaskHandle::State> state, Body body) -> QCoro::Task<> {
            try {
                // The call to the body is inside the try as well, so a throw before its first
                // suspension is also logged.
                co_await body(state->token);
            } catch (const std::exception &error) {
                qCCritical(lcRuntime) << "task ended by an exception:" << error.what();
            } catch (...) {
                qCCritical(lcRuntime) << "task ended by an unknown exception";
            }
            // Set before the joiners are taken, so that a later join() does not suspend and wait
            // for a wake-up that has already gone out.
            state->finished = true;
            auto joiners = std::move(state->joiners);
            QObject *home = currentThreadContext();
            for (auto handle : joiners)
                postTo(home, [handle] { handle.resume(); });
        }(std::move(state), std::move(body));
    });
    return TaskHandle(state);
}

} // namespace quorvel::runtime

#pragma once

#include "runtime/cancellation.h"

#include <QCoroTask>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel::runtime {

// The handle of a detached task: cooperative cancel, a finished flag and an awaitable join.
// Dropping the handle neither cancels nor stops the task.
class TaskHandle {
public:
    TaskHandle() = default;

    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;
    bool isValid() const { return bool(state_); }

    // Resumes once the task has finished (at once if it has, or if the handle is empty).
    QCoro::Task<> join() const;

    const CancellationToken &token() const;

private:
    friend class TaskLauncher;
    struct State {
        CancellationToken token;
        bool finished = false;
        std::vector<std::coroutine_handle<>> joiners;
    };
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class TaskLauncher {
public:
    using Body = std::function<QCoro::Task<>(CancellationToken)>;
    static TaskHandle launch(Body body);
};

// Starts `body(token)` as a detached task on the calling thread's event loop. Like a task made
// from the main thread, it begins at the next event-loop pass, after the caller's synchronous
// code. The callable is kept alive until the task ends; an exception escaping it is logged
// and ends the task.
template <typename F>
TaskHandle spawn(F &&body)
{
    return TaskLauncher::launch(TaskLauncher::Body(std::forward<F>(body)));
}

// Like spawn, for a task that holds `owner` weakly: the body gets a QPointer and must end
// quietly once it is null after any co_await. A task whose owner is gone before it starts
// does not run at all.
template <typename Owner, typename F>
TaskHandle spawnWeak(Owner *owner, F &&body)
{
    return TaskLauncher::launch(
        [weak = QPointer<Owner>(owner), body = std::forward<F>(body)](CancellationToken token) -> QCoro::Task<> {
            if (!weak)
                co_return;
            co_await body(weak, token);
        });
}

} // namespace quorvel::runtime

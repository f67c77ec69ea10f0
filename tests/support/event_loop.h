#pragma once

#include "support/wait.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel::testing {

// Processes Qt events until `done` holds or `timeout` passes; returns whether it held.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = generousWait);

// Processes the events that are pending now, and those they post, a few passes deep.
void drainEvents(int passes = 5);

// Runs a coroutine to completion on the current thread's event loop.
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    // Heap state: a task that outlives a timed-out wait must not write into a dead frame.
    struct Outcome {
        std::optional<T> value;
        bool finished = false;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<T> task, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
        outcome->value.emplace(co_await std::move(task));
        outcome->finished = true;
    }(std::move(task), outcome);
    runUntil([&] { return outcome->finished; }, timeout);
    return outcome->value;
}

bool runTask(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace quorvel::testing

#pragma once

#include "accounts/errors.h"
#include "support/event_loop.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <variant>

namespace quorvel::accounts::testing {

// The value or the exception a task ended with.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    bool succeeded() const { return !error; }

    // The error's text, for failure messages.
    std::string describe() const
    {
        if (!error)
            return "no error";
        try {
            std::rethrow_exception(error);
        } catch (const AccountFailure &failure) {
            return failure.description().toStdString();
        } catch (...) {
            return "an error that is no account failure";
        }
    }

    // The thrown error as E, or nothing if it ended otherwise.
    template <typename E>
    std::optional<E> failure() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &thrown) {
            return thrown;
        } catch (...) {
            return std::nullopt;
        }
    }
};

template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<Outcome<std::monostate>> capture(QCoro::Task<> task)
{
    Outcome<std::monostate> outcome;
    try {
        co_await std::move(task);
        outcome.value.emplace();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs the task on the event loop to its end.
template <typename Task>
auto await(Task task)
{
    auto outcome = quorvel::testing::runTask(capture(std::move(task)), std::chrono::seconds(60));
    if (!outcome)
        ADD_FAILURE() << "the task did not end";
    using Result = typename decltype(outcome)::value_type;
    return outcome.value_or(Result{});
}

} // namespace quorvel::accounts::testing

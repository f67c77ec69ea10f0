#pragma once

// Where the httplib releases the service builds against (0.11 to 0.41) differ in what it uses
// of them. Each difference is chosen by what the release itself declares, not by its number.

#include "connection_guard.h"

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::accountservice {

namespace seam {

template <typename Taken, typename Queue = httplib::TaskQueue>
class TaskQueueOver;

// Up to 0.11, enqueue returns nothing.
template <typename Queue>
class TaskQueueOver<void, Queue> final : public Queue {
public:
    explicit TaskQueueOver(std::size_t threads) : threads_(threads) {}
    void enqueue(std::function<void()> work) override { threads_.enqueue(std::move(work)); }
    void shutdown() override { threads_.shutdown(); }

private:
    ConnectionThreads threads_;
};

// Later, whether the queue took the work.
template <typename Queue>
class TaskQueueOver<bool, Queue> final : public Queue {
public:
    explicit TaskQueueOver(std::size_t threads) : threads_(threads) {}
    bool enqueue(std::function<void()> work) override { return threads_.enqueue(std::move(work)); }
    void shutdown() override { threads_.shutdown(); }

private:
    ConnectionThreads threads_;
};

} // namespace seam

// httplib's queue of private connections: each on a thread of its own up to a bound, so that a
// request whose body comes slowly, or whose handler waits, holds up none behind it, as it would
// in a fixed pool.
using ServerTaskQueue =
    seam::TaskQueueOver<decltype(std::declval<httplib::TaskQueue &>().enqueue(std::function<void()>()))>;

// The content of a multipart request's file part `name`, if it has one. 0.41 keeps the parts
// in the request's form; the releases before, in the request itself.
template <typename Request = httplib::Request>
std::optional<std::string> uploadedFile(const Request &request, const std::string &name)
{
    if constexpr (requires { request.form.has_file(name); }) {
        if (request.form.has_file(name))
            return request.form.get_file(name).content;
    } else {
        if (request.has_file(name))
            return request.get_file_value(name).content;
    }
    return std::nullopt;
}

} // namespace quorvel::accountservice

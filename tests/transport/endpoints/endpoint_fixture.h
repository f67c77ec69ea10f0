#pragma once

#include "test_identity.h"

#include "support/event_loop.h"
#include "transport/client.h"
#include "transport/server.h"

#include "runtime/task.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorvel::testing {

// A small control message of our own, so the endpoints are tested apart from the real model.
struct TestMessage {
    std::string text;
    std::int64_t number = 0;
    bool operator==(const TestMessage &) const = default;
};

} // namespace quorvel::testing

template <>
struct quorvel::transport::MessageCoding<quorvel::testing::TestMessage> {
    static nlohmann::json encode(const quorvel::testing::TestMessage &m) { return {{"text", m.text}, {"number", m.number}}; }
    static quorvel::testing::TestMessage decode(const nlohmann::json &j)
    {
        return {j.at("text").get<std::string>(), j.at("number").get<std::int64_t>()};
    }
};

namespace quorvel::testing {

using namespace std::chrono_literals;
using TestServer = transport::Server<TestMessage>;
using TestClient = transport::Client<TestMessage>;

// The next item of a stream, or none when nothing comes within the timeout.
template <typename T>
std::optional<T> nextWithin(runtime::AsyncStream<T> &stream, std::chrono::milliseconds timeout)
{
    runtime::CancellationToken token;
    QTimer::singleShot(timeout, [token] { token.cancel(); });
    auto result = runTask(stream.next(token), timeout + 5s);
    return result ? *result : std::nullopt;
}

// The next message of an endpoint, without its channel, or none when nothing comes in time.
template <typename Message>
std::optional<Message> nextWithin(runtime::AsyncStream<transport::ReceivedMessage<Message>> &stream,
                                  std::chrono::milliseconds timeout)
{
    runtime::CancellationToken token;
    QTimer::singleShot(timeout, [token] { token.cancel(); });
    auto result = runTask(stream.next(token), timeout + 5s);
    if (!result || !*result)
        return std::nullopt;
    return (*result)->message;
}

std::string describe(const transport::ConnectionEvent &event);

// Reads an endpoint's events and remembers every one it has seen.
class EventRecorder {
public:
    explicit EventRecorder(runtime::AsyncStream<transport::ConnectionEvent> &stream) : stream_(stream) {}

    template <typename E>
    std::optional<E> waitFor(std::chrono::milliseconds timeout = generousWait)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return std::nullopt;
            auto event = nextWithin(stream_, left);
            if (!event)
                return std::nullopt;
            seen_.push_back(*event);
            if (auto *wanted = std::get_if<E>(&*event))
                return *wanted;
        }
    }

    // Everything that arrives until the stream stays quiet for `quiet`.
    std::vector<transport::ConnectionEvent> drain(std::chrono::milliseconds quiet = 500ms)
    {
        std::vector<transport::ConnectionEvent> events;
        while (auto event = nextWithin(stream_, quiet)) {
            seen_.push_back(*event);
            events.push_back(*event);
        }
        return events;
    }

    std::string history() const
    {
        std::string text;
        for (const auto &event : seen_)
            text += describe(event) + " ";
        return text;
    }
    const std::vector<transport::ConnectionEvent> &seen() const { return seen_; }

private:
    runtime::AsyncStream<transport::ConnectionEvent> &stream_;
    std::vector<transport::ConnectionEvent> seen_;
};

// A pairing code no other test running beside this one uses.
std::string uniqueCode();

// The identities of one test's two ends, and its pairing code.
struct PairingSetup {
    TestIdentity serverIdentity = makeTestIdentity("Tessaro Mac");
    TestIdentity clientIdentity = makeTestIdentity("Test Headset");
    std::string code = uniqueCode();
};

} // namespace quorvel::testing

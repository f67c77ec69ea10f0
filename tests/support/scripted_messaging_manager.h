#pragma once

#include "runtime/async_stream.h"
#include "runtime/clock.h"
#include "runtime/thread_context.h"
#include "network/network_error.h"
#include "transport/peer_messaging_manager.h"

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// A scripted endpoint for controller tests. It records every call, lets the test feed its three
// streams, and can hold media sends open, throttle them, fail its start, or keep its start
// running until the next invalidate() (which then makes that start throw, as a listener that
// was torn down does). It numbers channels as an endpoint does: a Connected without a channel
// opens the next one, an end without one ends the current one, and a message without one comes
// on the current one. Used on one thread.
template <transport::TransportMessage Message>
class ScriptedMessagingManager final : public transport::PeerMessagingManager<Message> {
public:
    enum class StartBehaviour { returns, fails, runsUntilInvalidated };

    // --- Script ---
    void emitEvent(transport::ConnectionEvent event)
    {
        if (auto *connected = std::get_if<transport::connection_event::Connected>(&event); connected && !connected->channel)
            connected->channel = currentChannel_ = ++lastChannel_;
        if (auto *stopped = std::get_if<transport::connection_event::ConnectionStopped>(&event); stopped && !stopped->channel)
            stopped->channel = currentChannel_;
        events_.feed.yield(std::move(event));
    }
    void deliverMessage(Message message, transport::ChannelId channel = 0)
    {
        messages_.feed.yield({channel ? channel : currentChannel_, std::move(message)});
    }
    transport::ChannelId currentChannel() const { return currentChannel_; }
    void deliverMedia(transport::Bytes packet) { media_.feed.yield(std::move(packet)); }

    void startBehaves(StartBehaviour behaviour, transport::NetworkError failure = {})
    {
        startBehaviour_ = behaviour;
        startFailure_ = std::move(failure);
    }

    // While held, every sendMedia stays in flight until releaseOneMediaSend().
    void holdMediaSends(bool hold) { holdMedia_ = hold; }
    void releaseOneMediaSend() { wakeFirst(heldMediaSends_); }
    std::size_t mediaSendsInFlight() const { return heldMediaSends_.size() + throttledSends_; }
    // Every sendMedia takes this long on the clock.
    void throttleMediaSends(runtime::Clock &clock, runtime::Clock::Duration perSend)
    {
        throttleClock_ = &clock;
        throttle_ = perSend;
    }

    // Called as each media send completes, with its packet.
    void onMediaSent(std::function<void(const transport::Bytes &)> sent) { mediaSent_ = std::move(sent); }

    // --- Record ---
    // "invalidate", "start <code>", "send", "sendMedia", "releaseConnection", "releaseChannel <n>",
    // in call order.
    const std::vector<std::string> &calls() const { return calls_; }
    const std::vector<Message> &sentMessages() const { return sentMessages_; }
    // Media packets as they were handed over, at the start of each send.
    const std::vector<transport::Bytes> &sentMedia() const { return sentMedia_; }
    std::size_t runningStarts() const { return runningStarts_.size(); }
    // The cancellation token each start was given, in call order.
    const std::vector<runtime::CancellationToken> &startTokens() const { return startTokens_; }

    // --- PeerMessagingManager ---
    runtime::AsyncStream<transport::ReceivedMessage<Message>> &receivedMessages() override { return messages_.stream; }
    runtime::AsyncStream<transport::Bytes> &receivedMedia() override { return media_.stream; }
    runtime::AsyncStream<transport::ConnectionEvent> &events() override { return events_.stream; }

    QCoro::Task<> start(std::string pairingCode, runtime::CancellationToken token = {}) override
    {
        calls_.push_back("start " + pairingCode);
        startTokens_.push_back(token);
        switch (startBehaviour_) {
        case StartBehaviour::returns:
            co_return;
        case StartBehaviour::fails:
            throw transport::NetworkFailure(startFailure_);
        case StartBehaviour::runsUntilInvalidated: {
            Wait wait{runningStarts_};
            co_await wait;
            throw transport::NetworkFailure({transport::NetworkError::Domain::posix, 125, "Operation canceled"});
        }
        }
    }

    QCoro::Task<> send(Message message) override
    {
        calls_.push_back("send");
        sentMessages_.push_back(std::move(message));
        co_return;
    }

    QCoro::Task<> sendMedia(transport::Bytes packet) override
    {
        calls_.push_back("sendMedia");
        sentMedia_.push_back(packet);
        if (holdMedia_) {
            Wait wait{heldMediaSends_};
            co_await wait;
        } else if (throttleClock_) {
            ++throttledSends_;
            co_await runtime::sleep(*throttleClock_, throttle_);
            --throttledSends_;
        }
        if (mediaSent_)
            mediaSent_(packet);
    }

    QCoro::Task<> releaseConnection() override
    {
        calls_.push_back("releaseConnection");
        co_return;
    }

    QCoro::Task<> releaseChannel(transport::ChannelId channel) override
    {
        calls_.push_back("releaseChannel " + std::to_string(channel));
        co_return;
    }

    QCoro::Task<> invalidate() override
    {
        calls_.push_back("invalidate");
        while (!runningStarts_.empty())
            wakeFirst(runningStarts_);
        co_return;
    }

private:
    template <typename T>
    struct Channel {
        Channel() : Channel(runtime::AsyncStream<T>::make()) {}
        explicit Channel(std::pair<runtime::AsyncStream<T>, typename runtime::AsyncStream<T>::Continuation> made)
            : stream(std::move(made.first)), feed(made.second)
        {
        }
        runtime::AsyncStream<T> stream;
        typename runtime::AsyncStream<T>::Continuation feed;
    };

    struct Wait {
        std::deque<std::coroutine_handle<>> &waiters;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waiters.push_back(handle); }
        void await_resume() const {}
    };

    // Resumes on a later event-loop pass, as an endpoint's reply would.
    static void wakeFirst(std::deque<std::coroutine_handle<>> &waiters)
    {
        if (waiters.empty())
            return;
        auto handle = waiters.front();
        waiters.pop_front();
        runtime::postTo(runtime::currentThreadContext(), [handle] { handle.resume(); });
    }

    Channel<transport::ReceivedMessage<Message>> messages_;
    Channel<transport::Bytes> media_;
    Channel<transport::ConnectionEvent> events_;

    StartBehaviour startBehaviour_ = StartBehaviour::returns;
    transport::NetworkError startFailure_;
    bool holdMedia_ = false;
    runtime::Clock *throttleClock_ = nullptr;
    runtime::Clock::Duration throttle_{};
    std::size_t throttledSends_ = 0;
    std::deque<std::coroutine_handle<>> heldMediaSends_;
    std::deque<std::coroutine_handle<>> runningStarts_;

    std::function<void(const transport::Bytes &)> mediaSent_;

    transport::ChannelId lastChannel_ = 0;
    transport::ChannelId currentChannel_ = 0;

    std::vector<std::string> calls_;
    std::vector<runtime::CancellationToken> startTokens_;
    std::vector<Message> sentMessages_;
    std::vector<transport::Bytes> sentMedia_;
};

} // namespace quorvel::testing

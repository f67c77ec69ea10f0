#pragma once

#include "network/bytes.h"
#include "network/local_identity.h"
#include "network/network_error.h"
#include "platform/service_discovery.h"
#include "runtime/async_stream.h"
#include "transport/connection_event.h"
#include "transport/json_coding.h"
#include "transport/peer_messaging_manager.h"
#include "transport/peer_pin_state.h"
#include "transport/quic/quic_endpoint.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorvel::transport {

// What an endpoint is built with besides its identity and pin check.
struct EndpointOptions {
    // Where services are published and browsed; the system's when empty.
    std::shared_ptr<platform::ServiceDiscovery> discovery;
    // Test builds: a poorer link (quic/link_emulation.h), and a shorter idle timeout than the
    // protocol's 300 s, or a shorter silence timeout (the keep-alive then comes five times in it).
    quic::ReceiveShaperFactory receiveShaper;
    std::optional<std::uint64_t> idleTimeoutMilliseconds;
    std::optional<std::uint64_t> silenceTimeoutMilliseconds;
    // Test builds: a shorter wait for an accepted hello than the protocol's 10 s (listening side).
    std::optional<std::uint64_t> helloTimeoutMilliseconds;
    // Listening side: where the pin of a peer's certificate (DER) stands. A peer is served only
    // once its pin is stored; while it is being written the connection is held, its stream read
    // but not delivered. Empty: every certificate the pin check let through counts as stored.
    std::function<PeerPinState(const Bytes &certificateDer)> peerPinState;
};

// Decodes one control message's JSON, which came on the channel, and hands it on; returns why it
// could not, if it could not.
using ControlMessageSink =
    std::function<std::optional<std::string>(ChannelId channel, std::span<const std::uint8_t> json)>;

// The feeding ends of an endpoint's streams, as the message-type-free core sees them.
struct EndpointOutputs {
    runtime::StreamContinuation<ConnectionEvent> events;
    runtime::StreamContinuation<Bytes> media;
    ControlMessageSink deliverMessage;
};

namespace quic {
class NetworkLoop;
}

namespace endpoint_detail {

// The application error code of a CONNECTION_CLOSE for a peer that broke the protocol, on either side.
inline constexpr std::uint64_t protocolViolation = 1;

// The message's JSON bytes; none when it cannot be encoded.
template <typename Message>
std::optional<Bytes> encodeMessage(const Message &message)
{
    try {
        return encodeControlMessage(message);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

template <typename Message>
ControlMessageSink messageSink(runtime::StreamContinuation<ReceivedMessage<Message>> continuation)
{
    return [continuation](ChannelId channel, std::span<const std::uint8_t> json) -> std::optional<std::string> {
        try {
            continuation.yield({channel, decodeControlMessage<Message>(json)});
            return std::nullopt;
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
    };
}

// The three streams of an endpoint, made with it, and their feeding ends for its core.
template <typename Message>
struct EndpointStreams {
    EndpointStreams()
        : EndpointStreams(runtime::AsyncStream<ReceivedMessage<Message>>::make(), runtime::AsyncStream<Bytes>::make(),
                          runtime::AsyncStream<ConnectionEvent>::make())
    {}

    runtime::AsyncStream<ReceivedMessage<Message>> messages;
    runtime::AsyncStream<Bytes> media;
    runtime::AsyncStream<ConnectionEvent> events;
    EndpointOutputs outputs;

private:
    template <typename M, typename B, typename E>
    EndpointStreams(M m, B b, E e)
        : messages(std::move(m.first))
        , media(std::move(b.first))
        , events(std::move(e.first))
        , outputs{e.second, b.second, messageSink<Message>(m.second)}
    {}
};

struct EndpointState;

// What both endpoint cores are made of: a network thread and the state that lives on it. The
// operations that only carry a call onto that thread are here, once.
class EndpointCore {
public:
    ~EndpointCore(); // closes
    EndpointCore(const EndpointCore &) = delete;
    EndpointCore &operator=(const EndpointCore &) = delete;

    // Ends the state's work on the network thread (connections, listener, discovery; a
    // waiting start returns), then stops the thread. Operations after it complete at once,
    // doing nothing. Never from the network thread.
    void close();

    QCoro::Task<> start(std::string pairingCode, runtime::CancellationToken token);
    QCoro::Task<> send(std::optional<Bytes> json);
    QCoro::Task<> releaseConnection();
    QCoro::Task<> releaseChannel(ChannelId channel);

protected:
    EndpointCore();

    quic::NetworkLoop &loop() { return *loop_; }
    // Runs `begin(done)` on the network thread and resumes the caller once it calls done().
    QCoro::Task<> onNetworkThread(std::function<void(std::function<void()> done)> begin);

    // Takes the state, made on this core's loop; once, from the derived constructor.
    template <typename State>
    State *adopt(std::unique_ptr<State> state)
    {
        State *raw = state.get();
        state_ = std::move(state);
        return raw;
    }

private:
    std::unique_ptr<EndpointState> state_;
    std::unique_ptr<quic::NetworkLoop> loop_; // after the state: the thread stops before the state goes
};

// The operations Server and Client share, on their core.
template <TransportMessage Message, typename Core>
class MessagingEndpoint : public PeerMessagingManager<Message> {
public:
    runtime::AsyncStream<ReceivedMessage<Message>> &receivedMessages() override { return streams_.messages; }
    runtime::AsyncStream<Bytes> &receivedMedia() override { return streams_.media; }
    runtime::AsyncStream<ConnectionEvent> &events() override { return streams_.events; }

    QCoro::Task<> start(std::string pairingCode, runtime::CancellationToken token = {}) override
    {
        return core_->start(std::move(pairingCode), std::move(token));
    }
    QCoro::Task<> send(Message message) override { return core_->send(encodeMessage(message)); }
    QCoro::Task<> releaseConnection() override { return core_->releaseConnection(); }
    QCoro::Task<> releaseChannel(ChannelId channel) override { return core_->releaseChannel(channel); }

    // For the endpoint's owner, once it is done with it: tasks that still hold the endpoint
    // finish only on later passes of their event loop, which may never come (the program is
    // ending), and the network thread must not outlive the owner.
    void close() { core_->close(); }

    MessagingEndpoint(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options = {})
        : core_(std::make_unique<Core>(std::move(identity), std::move(verifier), std::move(options), streams_.outputs))
    {}

protected:
    Core &core() { return *core_; }
    const Core &core() const { return *core_; }

private:
    EndpointStreams<Message> streams_;
    std::unique_ptr<Core> core_;
};

} // namespace endpoint_detail
} // namespace quorvel::transport

#pragma once

#include "platform/service_discovery.h"
#include "runtime/async_stream.h"
#include "transport/bytes.h"
#include "transport/connection_event.h"
#include "transport/frame_reader.h"
#include "transport/json_coding.h"
#include "transport/network_error.h"
#include "transport/peer_messaging_manager.h"
#include "transport/quic/quic_endpoint.h"

#include <QCoroTask>
#include <QLoggingCategory>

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
    // protocol's 300 s.
    quic::ReceiveShaperFactory receiveShaper;
    std::optional<std::uint64_t> idleTimeoutMilliseconds;
};

// Decodes one control message's JSON and hands it on; returns why it could not, if it could not.
using ControlMessageSink = std::function<std::optional<std::string>(std::span<const std::uint8_t> json)>;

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
ControlMessageSink messageSink(runtime::StreamContinuation<Message> continuation)
{
    return [continuation](std::span<const std::uint8_t> json) -> std::optional<std::string> {
        try {
            continuation.yield(decodeControlMessage<Message>(json));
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
        : EndpointStreams(runtime::AsyncStream<Message>::make(), runtime::AsyncStream<Bytes>::make(),
                          runtime::AsyncStream<ConnectionEvent>::make())
    {
    }

    runtime::AsyncStream<Message> messages;
    runtime::AsyncStream<Bytes> media;
    runtime::AsyncStream<ConnectionEvent> events;
    EndpointOutputs outputs;

private:
    template <typename M, typename B, typename E>
    EndpointStreams(M m, B b, E e)
        : messages(std::move(m.first)), media(std::move(b.first)), events(std::move(e.first)),
          outputs{e.second, b.second, messageSink<Message>(m.second)}
    {
    }
};

// Runs `begin(done)` on the network thread and resumes the caller once it calls done().
QCoro::Task<> onNetworkThread(quic::NetworkLoop &loop, std::function<void(std::function<void()> done)> begin);

// Runs an endpoint's start on the network thread until it calls done(), rethrowing the failure it
// stores. While it runs, cancelling `token` runs `cancel` on the network thread; posted work runs
// in order, so the cancel reaches this start and never a later one.
QCoro::Task<> runCancellableStart(quic::NetworkLoop &loop, runtime::CancellationToken token, std::function<void()> cancel,
                                  std::function<void(std::function<void()> done, std::exception_ptr &failure)> begin);

NetworkError discoveryToNetworkError(const platform::DiscoveryError &error);
NetworkError protocolError(std::string description);

// The endpoint settings common to both ends: this identity, the pin check, and `refused`
// run (on the network thread) when the pin check refuses the peer.
quic::EndpointSettings makeSettings(const LocalIdentity &identity, const PeerCertificateVerifier &verifier,
                                    const EndpointOptions &options, std::function<void()> refused);

// Reads one control stream: frames to the sink; at its end or on bad input says how it ended.
class ControlStreamReader {
public:
    enum class Outcome { reading, endedCleanly, failed };
    struct Result {
        Outcome outcome = Outcome::reading;
        std::optional<NetworkError> error;
    };

    Result consume(std::span<const std::uint8_t> data, bool fin, const ControlMessageSink &sink);

private:
    FrameReader reader_ = makeReader();
    static FrameReader makeReader();
};

// The peer connection being served and the control stream that carries its messages.
struct ControlChannel {
    std::shared_ptr<quic::Connection> connection;
    quic::StreamId stream = -1;
    ControlStreamReader reader;
};

// Sends one message (its JSON bytes, none if it could not be encoded) on the channel; a
// failure is logged under `log` and reported as connectionStopped. `done` runs when sent.
void sendControlMessage(ControlChannel &channel, const std::optional<Bytes> &json, const EndpointOutputs &out,
                        const QLoggingCategory &log, std::function<void()> done);

} // namespace endpoint_detail
} // namespace quorvel::transport

#pragma once

#include "platform/service_discovery.h"
#include "runtime/async_stream.h"
#include "transport/bytes.h"
#include "transport/connection_event.h"
#include "transport/frame_reader.h"
#include "transport/network_error.h"
#include "transport/quic/quic_endpoint.h"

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
    // Test builds: a poorer link, and a shorter idle timeout than the protocol's 300 s.
    quic::LinkEmulation link;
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

namespace endpoint_detail {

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

} // namespace endpoint_detail
} // namespace quorvel::transport

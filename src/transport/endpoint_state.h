#pragma once

#include "transport/endpoint_core.h"
#include "transport/frame_reader.h"
#include "transport/quic/network_loop.h"
#include "transport/quic/quic_endpoint.h"

#include <QLoggingCategory>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

// The network-thread side of both endpoint cores. Only their implementations include this.
namespace quorvel::transport::endpoint_detail {

NetworkError discoveryToNetworkError(const platform::DiscoveryError &error);
NetworkError protocolError(std::string description);

// Reads one control stream: frames to the sink, as messages of the channel; at its end or on bad
// input says how it ended.
class ControlStreamReader {
public:
    enum class Outcome { reading, endedCleanly, failed };
    struct Result {
        Outcome outcome = Outcome::reading;
        std::optional<NetworkError> error;
    };

    Result consume(ChannelId channel, std::span<const std::uint8_t> data, bool fin, const ControlMessageSink &sink);

private:
    FrameReader reader_ = makeReader();
    static FrameReader makeReader();
};

// The control messages handed to QUIC on a channel that its stack has not yet taken all of.
struct ControlBacklog {
    std::uint64_t bytes = 0;
    std::size_t messages = 0;
    // The endpoint let the channel go: its sends still waiting fail without a word, since the
    // endpoint has reported the channel's end once already.
    bool letGo = false;
};

// The peer connection being served and the control stream that carries its messages.
struct ControlChannel {
    std::shared_ptr<quic::Connection> connection;
    quic::StreamId stream = -1;
    ChannelId id = 0;
    ControlStreamReader reader;
    // Shared with the sends in flight, which may complete after the channel has gone.
    std::shared_ptr<ControlBacklog> backlog = std::make_shared<ControlBacklog>();
};

// What an endpoint's state is made from on either end.
struct EndpointSetup {
    LocalIdentityProvider identity;
    PeerCertificateVerifier verifier;
    EndpointOptions options;
    EndpointOutputs outputs;
};

// An endpoint's state on its network thread, the part both ends build the same way. Made on the
// caller's thread, used on the network thread only from then on.
struct EndpointState : quic::ConnectionObserver {
    EndpointState(quic::NetworkLoop &loop, EndpointSetup setup, const QLoggingCategory &log);

    quic::NetworkLoop &loop;
    LocalIdentityProvider identityProvider;
    PeerCertificateVerifier verifier;
    EndpointOptions options;
    EndpointOutputs out;
    std::shared_ptr<platform::ServiceDiscovery> discovery; // the options', else the system's
    const QLoggingCategory &log;
    std::optional<ControlChannel> peer;
    ChannelId lastChannel = 0; // the id of the last channel opened

    // Makes the channel on the stream the peer's, under a new id.
    ControlChannel &openChannel(std::shared_ptr<quic::Connection> connection, quic::StreamId stream)
    {
        return peer.emplace(ControlChannel{std::move(connection), stream, ++lastChannel});
    }

    void yield(ConnectionEvent e) { out.events.yield(std::move(e)); }

    // What discovery callbacks (on threads of their own) hand to the network thread: it runs
    // there only while `stillCurrent()` holds, so a browse or advertisement that was replaced
    // or stopped reports nothing more.
    template <typename StillCurrent>
    auto whileCurrent(StillCurrent stillCurrent)
    {
        return [this, stillCurrent](auto work) {
            loop.post([stillCurrent, work = std::move(work)] {
                if (stillCurrent())
                    work();
            });
        };
    }

    // The QUIC endpoint settings for this identity, the pin check, and the options; a peer the
    // pin check refuses is reported as tlsFailed.
    quic::EndpointSettings endpointSettings(const LocalIdentity &identity);

    // What one peer's control stream may hold that QUIC has not yet sent. A peer that does not
    // read (its flow-control credit runs out, or its ACKs stop) would otherwise grow the queue,
    // and the senders waiting on it, without end. Several of the largest messages fit.
    static constexpr std::uint64_t maximumUnsentControlBytes = 4u << 20;
    static constexpr std::size_t maximumUnsentControlMessages = 1024;

    // Sends one message (its JSON bytes, none if it could not be encoded) to the peer; a failure
    // is logged and reported as connectionStopped. `done` runs when sent, at once without a peer.
    // A peer whose unsent messages have reached the bound is rejected as a slow reader.
    void send(const std::optional<Bytes> &json, std::function<void()> done);
    // Lets the peer's channel go; sends still waiting on it end quietly.
    void forgetPeer();

    // Starts for the pairing code; calls `done` once the start is over, with `failure` set when
    // it could not be made.
    virtual void start(std::string pairingCode, std::function<void()> done, std::exception_ptr &failure) = 0;
    // The task running the start was cancelled.
    virtual void cancelStart() = 0;
    virtual void releaseConnection() = 0;
    // The owner let the peer go: a listening side may serve a connection that waited.
    virtual void peerLetGo() {}
    // Bad behaviour of the peer: its connection stops with this error, and is closed.
    virtual void rejectPeer(const NetworkError &error) = 0;
    // The endpoint goes: everything its start made ends, and a waiting start returns.
    virtual void shutDown() = 0;
};

} // namespace quorvel::transport::endpoint_detail

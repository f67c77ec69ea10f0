#pragma once

#include "test_identity.h"

#include "transport/quic/network_loop.h"
#include "transport/quic/quic_endpoint.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace quorvel::testing {

// A QUIC peer driven byte by byte, to feed an endpoint what a well-behaved one never sends.
class RawPeer final : transport::quic::ConnectionObserver {
public:
    using StreamId = transport::quic::StreamId;

    // `localAddress`: the loopback address to dial from (127.0.0.2, ...), so that peers come
    // from hosts of their own; the system's choice when empty.
    RawPeer(const TestIdentity &identity, const std::string &trustedFingerprint, std::uint16_t port,
            const std::string &address = "127.0.0.1", const std::string &localAddress = {});
    ~RawPeer() override;

    bool waitEstablished(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How the connection ended, once it has: the error, or none for a clean close.
    std::optional<std::optional<transport::NetworkError>> waitClosed(std::chrono::milliseconds timeout);

    StreamId openControlStream();
    void write(StreamId stream, transport::Bytes bytes, bool fin = false);
    void resetStream(StreamId stream, std::uint64_t code);
    void close(std::uint64_t code);
    // Goes away without a word, like a peer whose process was killed.
    void vanish();

    // The bytes received so far on each one-way stream the other side opened.
    std::map<StreamId, transport::Bytes> receivedStreams();
    // Waits until the one-way streams together hold at least `bytes` bytes.
    bool waitReceived(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void connectionEstablished(const std::shared_ptr<transport::quic::Connection> &connection) override;
    void streamData(transport::quic::Connection &, StreamId stream, std::span<const std::uint8_t> data,
                    bool fin) override;
    void streamReset(transport::quic::Connection &, StreamId, std::uint64_t) override {}
    void connectionClosed(transport::quic::Connection &, std::optional<transport::NetworkError> error) override;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool established_ = false;
    std::optional<std::optional<transport::NetworkError>> closed_;
    std::map<StreamId, transport::Bytes> streams_;
    std::unique_ptr<transport::quic::Endpoint> endpoint_;
    transport::quic::NetworkLoop loop_;
};

} // namespace quorvel::testing

/*
 * Runs one QUIC connection for a test, with two threads of control meeting in it. Calls that touch
 * the endpoint are handed to the network loop and waited for, while the observer callbacks record
 * what happened under the mutex and wake the waiting test. The test then reads that record through
 * the wait methods and receivedStreams().
 */
#include "raw_peer.h"

namespace quorvel::testing {

RawPeer::RawPeer(const TestIdentity &identity, const std::string &trustedFingerprint, std::uint16_t port,
                 const std::string &address, const std::string &localAddress)
{
    transport::quic::EndpointSettings settings;
    settings.identity = identity.identity;
    settings.verifyPeer = acceptFingerprints({trustedFingerprint});
    loop_.runAndWait([&] { endpoint_ = transport::quic::Endpoint::dial(loop_, settings, *this, address, port, localAddress); });
}

RawPeer::~RawPeer()
{
    // The endpoint is let go on the loop, while the loop and the state its callbacks write to
    // still exist. After vanish() it is already null and this does nothing.
    loop_.runAndWait([this] { endpoint_.reset(); });
}

bool RawPeer::waitEstablished(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return established_; });
}

std::optional<std::optional<transport::NetworkError>> RawPeer::waitClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The result of the wait can be ignored: on a timeout `closed_` is still empty, and that is
    // what the caller gets.
    changed_.wait_for(lock, timeout, [this] { return closed_.has_value(); });
    return closed_;
}

RawPeer::StreamId RawPeer::openControlStream()
{
    StreamId stream = -1;
    // A stream that cannot be opened comes back as -1. The endpoint must still exist, so this
    // cannot follow vanish().
    loop_.runAndWait([&] { stream = endpoint_->connection()->openBidirectionalStream().value_or(-1); });
    return stream;
}

void RawPeer::write(StreamId stream, transport::Bytes bytes, bool fin)
{
    loop_.runAndWait([&] { endpoint_->connection()->write(stream, std::move(bytes), fin); });
}

void RawPeer::resetStream(StreamId stream, std::uint64_t code)
{
    loop_.runAndWait([&] { endpoint_->connection()->resetStream(stream, code); });
}

void RawPeer::close(std::uint64_t code)
{
    loop_.runAndWait([&] { endpoint_->connection()->close(code); });
}

void RawPeer::vanish()
{
    loop_.runAndWait([this] { endpoint_.reset(); });
}

std::map<RawPeer::StreamId, transport::Bytes> RawPeer::receivedStreams()
{
    std::lock_guard lock(mutex_);
    return streams_;
}

bool RawPeer::waitReceived(std::size_t bytes, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // Every stream with data counts, including replies on a control stream this peer opened
        // itself.
        std::size_t total = 0;
        for (const auto &[id, data] : streams_)
            total += data.size();
        return total >= bytes;
    });
}

void RawPeer::connectionEstablished(const std::shared_ptr<transport::quic::Connection> &)
{
    std::lock_guard lock(mutex_);
    established_ = true;
    changed_.notify_all();
}

void RawPeer::streamData(transport::quic::Connection &, StreamId stream, std::span<const std::uint8_t> data, bool)
{
    std::lock_guard lock(mutex_);
    auto &bytes = streams_[stream];
    bytes.insert(bytes.end(), data.begin(), data.end());
    changed_.notify_all();
}

void RawPeer::connectionClosed(transport::quic::Connection &, std::optional<transport::NetworkError> error)
{
    std::lock_guard lock(mutex_);
    // Even an empty error fills the outer optional, so a clean close also ends waitClosed().
    closed_ = std::move(error);
    changed_.notify_all();
}

} // namespace quorvel::testing

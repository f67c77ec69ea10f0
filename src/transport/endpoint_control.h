/*
 * Puts a plain virtual interface in front of a messaging manager whose type depends on its
 * message, by way of a template adapter that forwards each call to the manager it shares. Sending
 * and receiving typed messages is not part of the interface, so code that needs them must hold the
 * manager itself.
 */
#pragma once

#include "transport/peer_messaging_manager.h"

#include <memory>
#include <string>
#include <utility>

namespace quorvel::transport {

// The operations of an endpoint that do not depend on its message type, so that the
// controller's status, timeline and media logic is written once for every message type.
class EndpointControl {
public:
    virtual ~EndpointControl() = default;

    // Both streams are handed out by reference, so a caller must not use them after the endpoint
    // is gone.
    virtual runtime::AsyncStream<ConnectionEvent> &events() = 0;
    virtual runtime::AsyncStream<Bytes> &receivedMedia() = 0;
    virtual QCoro::Task<> start(std::string pairingCode, runtime::CancellationToken token) = 0;
    virtual QCoro::Task<> sendMedia(Bytes packet) = 0;
    virtual QCoro::Task<> acceptPeer(ChannelId channel) = 0;
    virtual QCoro::Task<> releaseChannel(ChannelId channel) = 0;
    virtual QCoro::Task<> invalidate() = 0;
};

template <TransportMessage Message>
class ManagerEndpointControl final : public EndpointControl {
public:
    explicit ManagerEndpointControl(std::shared_ptr<PeerMessagingManager<Message>> manager)
        : manager_(std::move(manager))
    {
    }

    runtime::AsyncStream<ConnectionEvent> &events() override { return manager_->events(); }
    runtime::AsyncStream<Bytes> &receivedMedia() override { return manager_->receivedMedia(); }
    QCoro::Task<> start(std::string pairingCode, runtime::CancellationToken token) override
    {
        // Returns the manager's task directly instead of awaiting it, so the adapter adds no
        // coroutine frame of its own.
        return manager_->start(std::move(pairingCode), std::move(token));
    }
    QCoro::Task<> sendMedia(Bytes packet) override { return manager_->sendMedia(std::move(packet)); }
    QCoro::Task<> acceptPeer(ChannelId channel) override { return manager_->acceptPeer(channel); }
    QCoro::Task<> releaseChannel(ChannelId channel) override { return manager_->releaseChannel(channel); }
    QCoro::Task<> invalidate() override { return manager_->invalidate(); }

private:
    // Shared, so the manager lives at least as long as this adapter, whoever else lets go of it.
    std::shared_ptr<PeerMessagingManager<Message>> manager_;
};

} // namespace quorvel::transport

#pragma once

#include "network/bytes.h"
#include "runtime/async_stream.h"
#include "transport/connection_event.h"
#include "transport/message_coding.h"

#include <QCoroTask>

#include <concepts>
#include <string>

namespace quorvel::transport {

// What a control-message type must offer: value equality, and a JSON coding supplied by a
// specialisation of MessageCoding<Message> (transport/message_coding.h).
template <typename Message>
concept TransportMessage = std::equality_comparable<Message> && std::copyable<Message>;

// A control message and the channel it came on.
template <TransportMessage Message>
struct ReceivedMessage {
    ChannelId channel = 0;
    Message message;
    bool operator==(const ReceivedMessage &) const = default;
};

// The interface of a transport endpoint (the listening Server or the dialing Client). An
// endpoint runs its work on a network thread of its own; every operation is awaited from the
// caller's thread and runs there one at a time. Each stream is created with the endpoint,
// buffers without bound, and has one reader: the controller.
template <TransportMessage Message>
class PeerMessagingManager {
public:
    using MessageType = Message;

    virtual ~PeerMessagingManager() = default;

    // Control messages decoded from the peer, in arrival order, each with its channel.
    virtual runtime::AsyncStream<ReceivedMessage<Message>> &receivedMessages() = 0;
    // Media messages received from the peer.
    virtual runtime::AsyncStream<Bytes> &receivedMedia() = 0;
    // The endpoint's events, in the order they happen.
    virtual runtime::AsyncStream<ConnectionEvent> &events() = 0;

    // Starts the endpoint for the pairing code and serves until `token` is cancelled or the
    // listener (browse) ends; cancelling ends the listener (browse), which reports
    // serviceStopped without an error. Throws NetworkFailure only where the endpoint cannot make
    // its listener or browse at all.
    virtual QCoro::Task<> start(std::string pairingCode, runtime::CancellationToken token = {}) = 0;
    // Sends one message to the current peer; failures become events.
    virtual QCoro::Task<> send(Message message) = 0;
    // Sends one media packet to the current peer; failures are not reported.
    virtual QCoro::Task<> sendMedia(Bytes packet) = 0;
    // The hello that came on `channel` was accepted: a listening endpoint keeps that channel's
    // connection past the hello deadline (TessaroNetworkService::helloTimeoutMilliseconds), if
    // it is still the current one. Dialing ends have none.
    virtual QCoro::Task<> acceptPeer(ChannelId channel) { (void)channel; co_return; }
    // Forgets the current peer connection and its streams.
    virtual QCoro::Task<> releaseConnection() = 0;
    // Forgets the current peer connection only while `channel` is the current one.
    virtual QCoro::Task<> releaseChannel(ChannelId channel) = 0;
    // Stops local activity and releases the connection.
    virtual QCoro::Task<> invalidate() = 0;
};

} // namespace quorvel::transport

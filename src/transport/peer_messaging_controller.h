#pragma once

#include "network/bytes.h"
#include "network/network_error.h"
#include "runtime/async_stream.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "transport/connection_event.h"
#include "transport/diagnostics.h"
#include "transport/endpoint_control.h"
#include "transport/media_delivery.h"
#include "transport/media_send_queue.h"
#include "transport/peer_messaging_manager.h"
#include "transport/stream_reader.h"
#include "transport/subscriber_table.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::transport {

// Deletes every pinned peer certificate; true when none is left afterwards.
using TrustedPeerReset = std::function<bool()>;

// The main-thread side of the peer transport, without its message type: status derived from
// the endpoint's events, the diagnostic timeline, media fan-out and the outgoing media queue.
// Every property notifies only when its value really changes; diagnosticEvents on every change.
// Nothing here waits or throws: work on the endpoint runs in tasks of its own.
class PeerMessagingControllerBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(quorvel::transport::ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(std::optional<std::string> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isLocalServiceReady READ isLocalServiceReady NOTIFY isLocalServiceReadyChanged)
    Q_PROPERTY(std::int64_t discoveredServiceCount READ discoveredServiceCount NOTIFY discoveredServiceCountChanged)
    Q_PROPERTY(std::int64_t matchingServiceCount READ matchingServiceCount NOTIFY matchingServiceCountChanged)
    Q_PROPERTY(std::string localNetworkStatus READ localNetworkStatus NOTIFY localNetworkStatusChanged)
    Q_PROPERTY(std::string lastTransportStatus READ lastTransportStatus NOTIFY lastTransportStatusChanged)
    Q_PROPERTY(std::vector<quorvel::transport::TransportDiagnosticEvent> diagnosticEvents READ diagnosticEvents
                   NOTIFY diagnosticEventsChanged)

public:
    static constexpr std::size_t diagnosticTimelineLimit = 80;

    ~PeerMessagingControllerBase() override;

    const ConnectionState &connectionState() const { return connectionState_; }
    const std::optional<std::string> &errorMessage() const { return errorMessage_; }
    bool isLocalServiceReady() const { return isLocalServiceReady_; }
    std::int64_t discoveredServiceCount() const { return discoveredServiceCount_; }
    std::int64_t matchingServiceCount() const { return matchingServiceCount_; }
    const std::string &localNetworkStatus() const { return localNetworkStatus_; }
    const std::string &lastTransportStatus() const { return lastTransportStatus_; }
    // Oldest first, at most diagnosticTimelineLimit entries.
    const std::vector<TransportDiagnosticEvent> &diagnosticEvents() const { return diagnosticEvents_; }

    // A new reader of the media messages the endpoint receives, from now on.
    runtime::AsyncStream<Bytes> media() { return mediaSubscribers_.subscribe(); }
    // A new reader of the timeline entries recorded from now on.
    runtime::AsyncStream<TransportDiagnosticEvent> diagnostics() { return diagnosticSubscribers_.subscribe(); }

    // Resets the status and the timeline and runs the endpoint under the code, after stopping
    // whatever an earlier start left running.
    void start(const std::string &pairingCode);
    // Stops the endpoint; a connected peer's state is left as it is.
    void stop();
    // Queues one encoded video packet; `priority` marks the parameter sets.
    void sendMedia(Bytes packet, bool priority);
    // Forgets the packets still waiting to be sent: their connection ended, and the next one
    // must not begin with them.
    void dropWaitingMedia();
    void recordDiagnostic(std::string message, TransportDiagnosticLevel level);
    // Tells the endpoint the hello that came on the channel was accepted, so that the channel's
    // connection is kept while it is the current one.
    void acceptPeerSession(ChannelId channel);
    // Lets the endpoint forget the peer of the channel, if it is still the current one; the
    // status is left as it is.
    void releasePeerSession(ChannelId channel);
    bool resetTrustedPeerCertificates();

    // The refused local-network permission, as the discovery layer reports it.
    static bool isLocalNetworkPolicyDenied(const NetworkError &error);

signals:
    void connectionStateChanged();
    void errorMessageChanged();
    void isLocalServiceReadyChanged();
    void discoveredServiceCountChanged();
    void matchingServiceCountChanged();
    void localNetworkStatusChanged();
    void lastTransportStatusChanged();
    void diagnosticEventsChanged();
    // A peer's control channel opened, or ended; a new channel may follow without an end. An
    // end may come with channel 0: a connection that closed without ever opening one. An end
    // with a reason is a connection that failed or was lost, the reason as the timeline says it.
    void peerConnected(quorvel::transport::ChannelId channel);
    void peerConnectionEnded(quorvel::transport::ChannelId channel, std::optional<std::string> reason);
    // A frame of the display with this source byte was dropped; its frames are dropped until
    // its encoder makes a key frame.
    void keyFrameNeeded(std::uint8_t source);
    // What the link delivered to the display with this source byte over the last stretch of
    // sending; one sample per stretch of at least MediaDeliveryMeter::sampleSpan.
    void mediaDelivered(std::uint8_t source, quorvel::transport::MediaDeliverySample sample);
    // The display's packets began to leave (true), or every packet of it queued so far has been
    // sent or dropped (false). A display whose packets are still leaving has nothing to gain
    // from a newer frame but its wait: that frame would only be sent after them.
    void mediaSending(std::uint8_t source, bool sending);

protected:
    PeerMessagingControllerBase(std::shared_ptr<EndpointControl> endpoint, runtime::Clock &clock,
                                TrustedPeerReset resetTrustedPeers, QObject *parent);

private:
    void apply(const ConnectionEvent &event);
    void handle(const connection_event::LocalNetworkWaiting &event);
    void handle(const connection_event::DiscoveryUpdated &event);
    void handle(const connection_event::ServiceStopped &event);
    void handle(const connection_event::ConnectionStopped &event);
    void handle(const connection_event::LocalIdentityFailed &event);
    void handle(const connection_event::LocalNetworkReady &event);
    void handle(const connection_event::BrowserRunning &event);
    void handle(const connection_event::ListenerRunning &event);
    void handle(const connection_event::Connecting &event);
    void handle(const connection_event::TlsFailed &event);
    void handle(const connection_event::Connected &event);
    void handle(const connection_event::MessageNotSent &event);
    void serviceRunning(const char *status);
    // How a stop event reads: the entry's level with an error, else its ending text and level.
    struct StopWording {
        TransportDiagnosticLevel errorLevel;
        const char *cleanEnding;
        TransportDiagnosticLevel cleanLevel;
    };
    void reportStop(const char *status, const std::optional<NetworkError> &error, const StopWording &wording);
    void startFailed(const std::string &description);
    void cancelLocalWork();
    // Sends a source's queue to its end; each send's time goes to the source's meter while the
    // controller lives.
    static QCoro::Task<> drainMediaQueue(std::shared_ptr<MediaSendQueue> queue, std::shared_ptr<EndpointControl> endpoint,
                                         MediaSendQueue::Source source, QPointer<PeerMessagingControllerBase> self);
    void recordMediaSend(MediaSendQueue::Source source, std::uint64_t bytes, runtime::Clock::TimePoint started);

    // Assigns and notifies, only when the value really changes.
    template <typename T>
    void change(T &field, T value, void (PeerMessagingControllerBase::*changed)());
    void setConnectionState(ConnectionState value);
    void setErrorMessage(std::optional<std::string> value);
    void setLocalServiceReady(bool value);
    void setDiscoveredServiceCount(std::int64_t value);
    void setMatchingServiceCount(std::int64_t value);
    void setLocalNetworkStatus(std::string value);
    void setLastTransportStatus(std::string value);

    ConnectionState connectionState_ = connection_state::Idle{};
    std::optional<std::string> errorMessage_;
    bool isLocalServiceReady_ = false;
    std::int64_t discoveredServiceCount_ = 0;
    std::int64_t matchingServiceCount_ = 0;
    std::string localNetworkStatus_;
    std::string lastTransportStatus_;
    std::vector<TransportDiagnosticEvent> diagnosticEvents_;

    std::shared_ptr<EndpointControl> endpoint_;
    runtime::Clock &clock_;
    TrustedPeerReset resetTrustedPeers_;
    runtime::TaskHandle monitorTask_;
    runtime::TaskHandle mediaForwardTask_;
    runtime::TaskHandle startTask_;
    // Shared with the senders, which finish their source's queue even after the controller
    // is gone.
    std::shared_ptr<MediaSendQueue> mediaQueue_ = std::make_shared<MediaSendQueue>();
    std::map<MediaSendQueue::Source, MediaDeliveryMeter> deliveryMeters_;
    SubscriberTable<Bytes> mediaSubscribers_;
    SubscriberTable<TransportDiagnosticEvent> diagnosticSubscribers_;
};

// The controller for one message type. Lives on the main thread, like everything it starts.
template <TransportMessage Message>
class PeerMessagingController final : public PeerMessagingControllerBase {
public:
    using Manager = PeerMessagingManager<Message>;

    PeerMessagingController(std::shared_ptr<Manager> manager, runtime::Clock &clock,
                            TrustedPeerReset resetTrustedPeers, QObject *parent = nullptr)
        : PeerMessagingControllerBase(std::make_shared<ManagerEndpointControl<Message>>(manager), clock,
                                      std::move(resetTrustedPeers), parent)
        , manager_(std::move(manager))
    {
        receiveTask_ = spawnStreamReader(
            this, manager_, [](Manager &manager) -> auto & { return manager.receivedMessages(); },
            [](PeerMessagingController &self, ReceivedMessage<Message> message) {
                self.messageSubscribers_.broadcast(message);
            });
    }

    ~PeerMessagingController() override { receiveTask_.cancel(); }

    // A new reader of the control messages received from now on, each with its channel.
    runtime::AsyncStream<ReceivedMessage<Message>> messages() { return messageSubscribers_.subscribe(); }

    // Hands the message to the endpoint in a task of its own; successive calls reach the
    // endpoint in call order, since the tasks start in the order they were made.
    void send(Message message)
    {
        runtime::spawn([manager = manager_, message = std::move(message)](runtime::CancellationToken) -> QCoro::Task<> {
            co_await manager->send(message);
        });
    }

private:
    std::shared_ptr<Manager> manager_;
    runtime::TaskHandle receiveTask_;
    SubscriberTable<ReceivedMessage<Message>> messageSubscribers_;
};

} // namespace quorvel::transport

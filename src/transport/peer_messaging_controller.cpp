/*
 * Keeps the user-visible transport status in step with the endpoint and feeds outgoing video to
 * it. Two readers started in the constructor carry endpoint events to apply, which picks a handle
 * overload, and received media to the subscribers. The handlers write status through setters that
 * share change, and add timeline entries through recordDiagnostic. Calls to the endpoint run in
 * spawned tasks that hold it by shared pointer, so the public methods return at once. sendMedia
 * fills the shared queue, and one drainMediaQueue per source empties it.
 */
#include "transport/peer_messaging_controller.h"

#include "transport/network_error_text.h"
#include "transport/stream_reader.h"

#include <QLoggingCategory>
#include <QUuid>

#include <exception>
#include <utility>
#include <variant>

namespace quorvel::transport {
namespace {

using Level = TransportDiagnosticLevel;

Q_LOGGING_CATEGORY(lcController, "com.nimbel.tessaro.PeerMessaging")

constexpr const char *notCheckedStatus = "尚未检查";
// Shown from construction until the first start or the first event that sets a transport status.
constexpr const char *notStartedStatus = "尚未启动";
constexpr const char *requestingPermissionStatus = "正在触发系统本地网络授权";
constexpr const char *startingServiceStatus = "正在启动本地网络服务";
constexpr const char *policyDeniedStatus = "受系统策略阻止；请检查“本地网络”权限";
constexpr const char *availableStatus = "可用";
constexpr const char *serviceStoppedStatus = "本地网络服务已停止";
constexpr const char *connectionStoppedStatus = "配对连接已断开";
constexpr const char *identityUnavailableStatus = "本机 TLS 身份不可用";
constexpr const char *tlsFailedStatus = "设备身份验证失败";
constexpr const char *tlsFailedMessage = "无法验证设备身份。请在两端重新生成配对码后重试。";

// The user's text for a network error; the error as it came goes to the log.
std::string describe(const NetworkError &error)
{
    qCWarning(lcController, "transport error (domain %d, code %d): %s", int(error.domain), error.code,
              error.description.c_str());
    return localizedDescription(error);
}

// The description of whatever a failed endpoint start threw.
std::string describeFailure(std::exception_ptr failure)
{
    // Rethrowing is how the stored exception's type is found again. A NetworkFailure gets
    // localized text and a log line through describe; another standard exception shows its what()
    // as it came. The pointer must not be null, which the caller checks first.
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkFailure &error) {
        return describe(error.error());
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return "未知错误";
    }
}

} // namespace

// Static, with its arguments taken by value, because the coroutine can outlive both the call that
// made it and the controller. The queue and endpoint are kept alive by shared ownership, while
// self turns null once the controller is destroyed and then only the reporting stops.
QCoro::Task<> PeerMessagingControllerBase::drainMediaQueue(std::shared_ptr<MediaSendQueue> queue,
                                                           std::shared_ptr<EndpointControl> endpoint,
                                                           MediaSendQueue::Source source,
                                                           QPointer<PeerMessagingControllerBase> self)
{
    while (auto packet = queue->takeNext(source)) {
        // Read before the packet is moved into sendMedia below.
        const std::uint64_t bytes = packet->size();
        // The clock is reached through the controller, so without one there is no start time and
        // the send goes unmeasured.
        const std::optional<runtime::Clock::TimePoint> started =
            self ? std::optional(self->clock_.now()) : std::nullopt;
        co_await endpoint->sendMedia(std::move(*packet));
        // Checked again because the controller may have been destroyed while the send was awaited.
        if (self && started)
            self->recordMediaSend(source, bytes, *started);
    }
    // An empty takeNext has just ended this sender in the queue. Nothing is awaited between that
    // and this signal, so a later sender's true cannot come before this false on the main thread.
    if (self)
        emit self->mediaSending(source, false);
}

// The meter is created on a source's first send, and again after the meters were cleared. Sends
// for which the meter returns no sample emit nothing.
void PeerMessagingControllerBase::recordMediaSend(MediaSendQueue::Source source, std::uint64_t bytes,
                                                  runtime::Clock::TimePoint started)
{
    if (const auto sample = deliveryMeters_[source].record(bytes, started, clock_.now()))
        emit mediaDelivered(source, *sample);
}

PeerMessagingControllerBase::PeerMessagingControllerBase(std::shared_ptr<EndpointControl> endpoint,
                                                         runtime::Clock &clock, TrustedPeerReset resetTrustedPeers,
                                                         QObject *parent)
    : QObject(parent)
    , localNetworkStatus_(notCheckedStatus)
    , lastTransportStatus_(notStartedStatus)
    , endpoint_(std::move(endpoint))
    , clock_(clock)
    , resetTrustedPeers_(std::move(resetTrustedPeers))
{
    // resetTrustedPeerCertificates calls this function without a check, so an empty one must be
    // caught here.
    Q_ASSERT(resetTrustedPeers_);
    // The readers start here rather than in start, so one pair serves every later start and stop.
    // They take endpoint_, since the constructor's argument has already been moved from.
    monitorTask_ = spawnStreamReader(
        this, endpoint_, [](EndpointControl &endpoint) -> auto & { return endpoint.events(); },
        [](PeerMessagingControllerBase &self, ConnectionEvent event) { self.apply(event); });
    mediaForwardTask_ = spawnStreamReader(
        this, endpoint_, [](EndpointControl &endpoint) -> auto & { return endpoint.receivedMedia(); },
        [](PeerMessagingControllerBase &self, Bytes packet) { self.mediaSubscribers_.broadcast(packet); });
}

// Cancels the controller's own readers and a start still under way. The endpoint is not
// invalidated here; that is the work of stop.
PeerMessagingControllerBase::~PeerMessagingControllerBase()
{
    // Media senders are left running: they finish what is queued and end by themselves.
    monitorTask_.cancel();
    mediaForwardTask_.cancel();
    startTask_.cancel();
}

// The earlier start is cancelled before the status is reset, so that its failure cannot overwrite
// the new status. The reset itself is done before the task is spawned, and the timeline is cleared
// before the first new entry is recorded.
void PeerMessagingControllerBase::start(const std::string &pairingCode)
{
    cancelLocalWork();
    if (!diagnosticEvents_.empty()) {
        diagnosticEvents_.clear();
        emit diagnosticEventsChanged();
    }
    setErrorMessage(std::nullopt);
    setLocalServiceReady(false);
    setDiscoveredServiceCount(0);
    setMatchingServiceCount(0);
    setLocalNetworkStatus(requestingPermissionStatus);
    setLastTransportStatus(startingServiceStatus);
    setConnectionState(connection_state::Waiting{});
    recordDiagnostic("开始本地网络服务（配对码 " + pairingCode + "）", Level::info);

    startTask_ = runtime::spawnWeak(
        this,
        [endpoint = endpoint_, pairingCode](QPointer<PeerMessagingControllerBase> self,
                                            runtime::CancellationToken token) -> QCoro::Task<> {
            // Whatever an earlier start left running stops first.
            co_await endpoint->invalidate();
            // A second start or a stop may have come during the wait; going on would run the
            // endpoint under a code that was already replaced.
            if (token.isCancelled() || !self)
                co_return;
            // Kept past the handler, so that cancellation and the controller's life are checked
            // before anything is reported.
            std::exception_ptr failure;
            try {
                co_await endpoint->start(pairingCode, token);
            } catch (...) {
                failure = std::current_exception();
            }
            // A start that ends because it was replaced or stopped leaves no trace.
            if (failure && !token.isCancelled() && self)
                self->startFailed(describeFailure(failure));
        });
}

// The same text goes to the state, the error message and the transport status. The local network
// status keeps its last value, since a failed start says nothing certain about the permission.
void PeerMessagingControllerBase::startFailed(const std::string &description)
{
    setConnectionState(connection_state::Failed{description});
    setErrorMessage(description);
    setLastTransportStatus(description);
    recordDiagnostic("启动本地网络服务失败：" + description, Level::error);
}

// The status changes at once, while the endpoint is invalidated in a task whose handle is not
// kept, so a later cancelLocalWork does not reach it.
void PeerMessagingControllerBase::stop()
{
    cancelLocalWork();
    runtime::spawn([endpoint = endpoint_](runtime::CancellationToken) -> QCoro::Task<> {
        co_await endpoint->invalidate();
    });
    setLocalServiceReady(false);
    // A Connected state stays until a later event or start replaces it; a ConnectionStopped
    // without an error, for example, turns it to Idle in reportStop.
    if (!std::holds_alternative<connection_state::Connected>(connectionState_))
        setConnectionState(connection_state::Idle{});
    setLastTransportStatus(serviceStoppedStatus);
    recordDiagnostic(serviceStoppedStatus, Level::warning);
}

// Shared by start and stop. Cancelling sets the token that the start task checks after each wait;
// running media senders are not touched and end once they find their source empty.
void PeerMessagingControllerBase::cancelLocalWork()
{
    startTask_.cancel();
    startTask_ = {};
    mediaQueue_->dropWaiting();
    deliveryMeters_.clear();
}

// Unlike cancelLocalWork, this leaves a start in progress alone. The meters go too, so that the
// next connection's samples do not include sends measured on the last one.
void PeerMessagingControllerBase::dropWaitingMedia()
{
    mediaQueue_->dropWaiting();
    deliveryMeters_.clear();
}

// The key frame request comes before the early return because a frame can be dropped while a
// sender is already running. For example, a first packet asks for a sender and emits true; a
// second one queued during that send starts nothing, as the running sender takes it next.
void PeerMessagingControllerBase::sendMedia(Bytes packet, bool priority)
{
    const auto queued = mediaQueue_->enqueue(std::move(packet), priority);
    if (queued.needsKeyFrame)
        emit keyFrameNeeded(queued.source);
    if (!queued.needsSender)
        return;
    // Emitted before the spawn, so that true comes before the sender's false however soon the task
    // runs.
    emit mediaSending(queued.source, true);
    // Not cancellable: a sender always finishes its source's queue.
    runtime::spawn([queue = mediaQueue_, endpoint = endpoint_, source = queued.source,
                    self = QPointer<PeerMessagingControllerBase>(this)](runtime::CancellationToken) -> QCoro::Task<> {
        co_await drainMediaQueue(queue, endpoint, source, self);
    });
}

// The message is taken by value, so a caller may pass a status field that a slot then changes.
void PeerMessagingControllerBase::recordDiagnostic(std::string message, TransportDiagnosticLevel level)
{
    TransportDiagnosticEvent entry{QUuid::createUuid(), clock_.wallNow(), level, std::move(message)};
    diagnosticEvents_.push_back(entry);
    // Drops the oldest entries beyond the limit: with 81 entries and a limit of 80, the range from
    // begin to end minus 80 holds just the first one.
    if (diagnosticEvents_.size() > diagnosticTimelineLimit)
        diagnosticEvents_.erase(diagnosticEvents_.begin(),
                                diagnosticEvents_.end() - static_cast<std::ptrdiff_t>(diagnosticTimelineLimit));
    emit diagnosticEventsChanged();
    // Sends the local entry, not the vector's last one, since a slot run by the signal above may
    // have changed the timeline.
    diagnosticSubscribers_.broadcast(entry);
}

// The task captures the endpoint and not the controller, so the call still goes through if the
// controller is destroyed first. releasePeerSession does the same.
void PeerMessagingControllerBase::acceptPeerSession(ChannelId channel)
{
    runtime::spawn([endpoint = endpoint_, channel](runtime::CancellationToken) -> QCoro::Task<> {
        co_await endpoint->acceptPeer(channel);
    });
}

void PeerMessagingControllerBase::releasePeerSession(ChannelId channel)
{
    runtime::spawn([endpoint = endpoint_, channel](runtime::CancellationToken) -> QCoro::Task<> {
        co_await endpoint->releaseChannel(channel);
    });
}

bool PeerMessagingControllerBase::resetTrustedPeerCertificates()
{
    return resetTrustedPeers_();
}

// The domain is tested along with the code because a code has its meaning only within its domain.
bool PeerMessagingControllerBase::isLocalNetworkPolicyDenied(const NetworkError &error)
{
    return error.domain == NetworkError::Domain::dns && error.code == NetworkError::dnsPolicyDenied;
}

void PeerMessagingControllerBase::apply(const ConnectionEvent &event)
{
    // The overload is chosen at compile time for each alternative, so a new kind of event needs a
    // handle of its own.
    std::visit([this](const auto &alternative) { handle(alternative); }, event);
}

// The description is made once and reused, so the error is logged once. The connection state is
// left as it is, since waiting for the network is not a failure.
void PeerMessagingControllerBase::handle(const connection_event::LocalNetworkWaiting &event)
{
    const std::string description = describe(event.error);
    setLocalNetworkStatus(isLocalNetworkPolicyDenied(event.error) ? std::string(policyDeniedStatus)
                                                                  : "等待网络可用：" + description);
    // Reads the field just set, so both statuses show the same text, whichever wording was chosen.
    setLastTransportStatus(localNetworkStatus_);
    setErrorMessage(description);
    recordDiagnostic("本地网络权限预检等待：" + description, Level::warning);
}

// With 3 services and 0 matches the entry is informational and names the 3; with 1 match it is a
// success. The connection state waits for the Connecting event.
void PeerMessagingControllerBase::handle(const connection_event::DiscoveryUpdated &event)
{
    setDiscoveredServiceCount(event.totalServices);
    setMatchingServiceCount(event.matchingServices);
    const bool matched = event.matchingServices >= 1;
    setLastTransportStatus(matched ? std::string("已找到匹配配对码，正在连接")
                                   : "已发现 " + std::to_string(event.totalServices)
                                         + " 个Oribel服务，未找到匹配配对码");
    recordDiagnostic(lastTransportStatus_, matched ? Level::success : Level::info);
}

void PeerMessagingControllerBase::handle(const connection_event::ServiceStopped &event)
{
    setLocalServiceReady(false);
    reportStop(serviceStoppedStatus, event.error, {Level::error, "无错误信息", Level::warning});
}

// The signal comes last, so its slots already see the Failed or Idle state. The local service's
// ready flag is not touched, as only a connection ended.
void PeerMessagingControllerBase::handle(const connection_event::ConnectionStopped &event)
{
    reportStop(connectionStoppedStatus, event.error, {Level::warning, "正常断开", Level::info});
    emit peerConnectionEnded(event.channel, event.error ? std::optional(describe(*event.error)) : std::nullopt);
}

// With an error the state becomes Failed and its description is shown; without one the old error
// message is cleared and the state becomes Idle. The state is set last, so slots of
// connectionStateChanged read the matching message and status.
void PeerMessagingControllerBase::reportStop(const char *status, const std::optional<NetworkError> &error,
                                             const StopWording &wording)
{
    if (error) {
        const std::string description = describe(*error);
        setErrorMessage(description);
        setLastTransportStatus(description);
        recordDiagnostic(std::string(status) + "：" + description, wording.errorLevel);
        setConnectionState(connection_state::Failed{description});
    } else {
        setErrorMessage(std::nullopt);
        setLastTransportStatus(status);
        recordDiagnostic(std::string(status) + "：" + wording.cleanEnding, wording.cleanLevel);
        setConnectionState(connection_state::Idle{});
    }
}

// The connection lives on, so the status stays; the timeline shows what was lost.
void PeerMessagingControllerBase::handle(const connection_event::MessageNotSent &event)
{
    recordDiagnostic("未能发送消息：" + describe(event.error), Level::warning);
}

// The transport status gets a short fixed text, while the event's reason, used as it came, goes to
// the state, the error message and the timeline.
void PeerMessagingControllerBase::handle(const connection_event::LocalIdentityFailed &event)
{
    setLastTransportStatus(identityUnavailableStatus);
    setConnectionState(connection_state::Failed{event.reason});
    setErrorMessage(event.reason);
    recordDiagnostic(event.reason, Level::error);
}

// Marks only the network as available; the service counts as ready once the browser or the
// listener reports that it runs.
void PeerMessagingControllerBase::handle(const connection_event::LocalNetworkReady &)
{
    setLocalNetworkStatus(availableStatus);
    recordDiagnostic("本地网络权限预检已就绪", Level::success);
}

void PeerMessagingControllerBase::handle(const connection_event::BrowserRunning &)
{
    serviceRunning("本地网络发现已启动");
}

void PeerMessagingControllerBase::handle(const connection_event::ListenerRunning &)
{
    serviceRunning("局域网（DNS-SD）配对服务已发布");
}

// Either the browser or the listener is enough to set the ready flag. When the other follows
// directly, only the transport status and the timeline change.
void PeerMessagingControllerBase::serviceRunning(const char *status)
{
    setLocalNetworkStatus(availableStatus);
    setLocalServiceReady(true);
    setLastTransportStatus(status);
    setConnectionState(connection_state::Waiting{});
    recordDiagnostic(status, Level::success);
}

void PeerMessagingControllerBase::handle(const connection_event::Connecting &)
{
    setLastTransportStatus("正在建立加密连接");
    setConnectionState(connection_state::Connecting{});
    recordDiagnostic(lastTransportStatus_, Level::info);
}

// The timeline and status get the short text; the error message and the Failed state get the
// longer one, which tells the user what to do.
void PeerMessagingControllerBase::handle(const connection_event::TlsFailed &)
{
    setLastTransportStatus(tlsFailedStatus);
    setConnectionState(connection_state::Failed{tlsFailedMessage});
    setErrorMessage(tlsFailedMessage);
    recordDiagnostic(tlsFailedStatus, Level::error);
}

// peerConnected is emitted after the state is Connected, so a slot that reads the controller finds
// it up to date.
void PeerMessagingControllerBase::handle(const connection_event::Connected &event)
{
    setLastTransportStatus("已建立加密连接");
    setConnectionState(connection_state::Connected{});
    recordDiagnostic(lastTransportStatus_, Level::success);
    emit peerConnected(event.channel);
}

// T is deduced from both the field and the value, so a setter must take the field's exact type.
// The field is assigned before the signal, so slots read the new value; setting a count of 1 twice
// signals once.
template <typename T>
void PeerMessagingControllerBase::change(T &field, T value, void (PeerMessagingControllerBase::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    emit(this->*changed)();
}

void PeerMessagingControllerBase::setConnectionState(ConnectionState value)
{
    change(connectionState_, std::move(value), &PeerMessagingControllerBase::connectionStateChanged);
}

// Two empty optionals are equal, so clearing a message that is not there signals nothing.
void PeerMessagingControllerBase::setErrorMessage(std::optional<std::string> value)
{
    change(errorMessage_, std::move(value), &PeerMessagingControllerBase::errorMessageChanged);
}

void PeerMessagingControllerBase::setLocalServiceReady(bool value)
{
    change(isLocalServiceReady_, std::move(value), &PeerMessagingControllerBase::isLocalServiceReadyChanged);
}

void PeerMessagingControllerBase::setDiscoveredServiceCount(std::int64_t value)
{
    change(discoveredServiceCount_, std::move(value), &PeerMessagingControllerBase::discoveredServiceCountChanged);
}

void PeerMessagingControllerBase::setMatchingServiceCount(std::int64_t value)
{
    change(matchingServiceCount_, std::move(value), &PeerMessagingControllerBase::matchingServiceCountChanged);
}

void PeerMessagingControllerBase::setLocalNetworkStatus(std::string value)
{
    change(localNetworkStatus_, std::move(value), &PeerMessagingControllerBase::localNetworkStatusChanged);
}

// Taking the value by copy lets a caller pass another status field, as the LocalNetworkWaiting
// handler does, and leaves that field intact.
void PeerMessagingControllerBase::setLastTransportStatus(std::string value)
{
    change(lastTransportStatus_, std::move(value), &PeerMessagingControllerBase::lastTransportStatusChanged);
}

} // namespace quorvel::transport

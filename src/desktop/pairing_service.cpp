/*
 * Runs the desktop's side of a headset connection. Messages arrive through a task or a drain, pass
 * the handshake check, and turn into calls on capture, input and the extension displays, with the
 * answers going back through send(). Encoded packets come from the capture's sink and leave
 * through forwardMedia(). The accepted channel ties it together: a hello sets it, and a goodbye, a
 * newer channel, its own end or a restart clears it. Slow work runs in spawned tasks that can
 * outlast the state they began under, hence the weak pointers and the attempt ids.
 */
#include "desktop/pairing_service.h"

#include "desktop/pairing_logging.h"
#include "network/network_service.h"
#include "runtime/assign_if_changed.h"
#include "runtime/thread_context.h"
#include "transport/video_packet.h"

#include <QRandomGenerator>
#include <QSysInfo>

#include <algorithm>
#include <cstdio>

namespace quorvel::desktop {

namespace msg = transport::connection_message;
using platform::DesktopPermission;
using transport::TransportDiagnosticLevel;

namespace {

constexpr const char *accessibilityRequestStatus = "Vision Pro 正在请求控制；请先授权“辅助功能”";
constexpr const char *disconnectedStatus = "Vision Pro 已断开；配对码仍可继续使用";
constexpr const char *sharingStoppedStatus = "已在电脑上停止屏幕共享；如需继续投屏和控制，请点击“恢复共享”";
constexpr const char *sharingResumedStatus = "已恢复屏幕共享";
constexpr const char *unstoredPinStatus =
    "密钥环已锁定或不可用，无法记住新的 Vision Pro，已断开其连接；请解锁密钥环后重新连接";
constexpr const char *unansweredPinStatus =
    "密钥环没有应答，无法记住新的 Vision Pro，已断开其连接；请确认密钥环正常运行后重新连接";

std::string serviceWord(bool granted) { return granted ? "可用" : "不可用"; }

TransportDiagnosticLevel permissionLevel(bool granted)
{
    return granted ? TransportDiagnosticLevel::success : TransportDiagnosticLevel::warning;
}

std::string label(transport::RemoteInputTarget target) { return std::string(transport::localizedChineseName(target)); }

// Every capture ends before any display goes: removing a display moves the others, and a capture
// still running would report its display lost instead of stopped. The stops begin together: each
// cuts its capture's packets off before it waits, so none sends on to whoever is served next
// while another's stop is awaited.
QCoro::Task<> stopEveryCapture(StreamCapture &capture)
{
    // A QCoro task runs at once up to its first suspension, so all three stops are under way
    // before the first co_await below.
    auto main = capture.stopCapture();
    auto left = capture.stopExtensionDisplayCapture(transport::ExtensionDisplaySlot::left);
    auto right = capture.stopExtensionDisplayCapture(transport::ExtensionDisplaySlot::right);
    co_await std::move(main);
    co_await std::move(left);
    co_await std::move(right);
}

// Parameter sets go ahead of frames; only the header is read to tell them apart.
bool isConfigurationPacket(const transport::Bytes &bytes)
{
    // A packet shorter than the header gives a span of its own size instead of a read past its
    // end. Whatever does not parse counts as an ordinary frame.
    const std::span<const std::uint8_t> header(bytes.data(),
                                               std::min(bytes.size(), transport::RemoteVideoPacket::headerSize));
    const auto packet = transport::RemoteVideoPacket::fromEncoded(header);
    return packet && packet->kind == transport::RemoteVideoPacket::Kind::h264Configuration;
}

} // namespace

std::optional<std::string> systemHostName()
{
    // An unknown name comes back empty; as none it lets the answer to a hello fall back to its
    // generic name.
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        return std::nullopt;
    return name.toStdString();
}

// Members are built in the order of their declaration, and the list leans on it: deps_ takes the
// dependencies first, the transport is built from deps_, the message stream is subscribed on the
// transport, and the extension display sessions come last because their callbacks send through it.
MacPairingService::MacPairingService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , deps_(std::move(dependencies))
    , transport_(std::make_unique<PairingTransport>(deps_.manager, deps_.clock, deps_.resetTrustedPeers))
    , messages_(transport_->messages())
    , extensionDisplays_(std::make_unique<ExtensionDisplaySessions>(ExtensionDisplaySessions::Dependencies{
          deps_.extensionDisplays, deps_.capture, deps_.input, deps_.windowRecovery,
          [this](Message message) { send(std::move(message)); },
          [this](std::string status) { setStatus(std::move(status)); }}))
{
    if (deps_.sharing) {
        // Told on the desktop's thread; handled here, unless the service has gone.
        deps_.sharing->setOnStoppedFromDesktop(
            [self = QPointer<MacPairingService>(this), home = runtime::currentThreadContext()] {
                // The weak pointer is tested only on the service's own thread. Tested on the
                // desktop's thread, it could be cleared between the test and the call.
                runtime::postTo(home, [self] {
                    if (self)
                        self->stopFromDesktop();
                });
            });
    }
    deps_.capture.setOnFrame([self = QPointer<MacPairingService>(this)](const transport::Bytes &packet) {
        if (self)
            self->forwardMedia(packet);
    });
    connect(transport_.get(), &PairingTransport::peerConnected, this, &MacPairingService::channelOpened);
    connect(transport_.get(), &PairingTransport::keyFrameNeeded, this, [this](std::uint8_t source) {
        // The transport's signals carry the display as a raw number; one that matches no display
        // is ignored, here and in the two handlers below.
        if (const auto display = transport::fromRaw<transport::RemoteVideoSource>(source))
            deps_.capture.requestKeyFrame(*display);
    });
    connect(transport_.get(), &PairingTransport::mediaDelivered, this,
            [this](std::uint8_t source, const transport::MediaDeliverySample &sample) {
                if (const auto display = transport::fromRaw<transport::RemoteVideoSource>(source))
                    deps_.capture.reportDelivery(*display, sample);
            });
    connect(transport_.get(), &PairingTransport::mediaSending, this, [this](std::uint8_t source, bool sending) {
        if (const auto display = transport::fromRaw<transport::RemoteVideoSource>(source))
            deps_.capture.holdFrames(*display, sending);
    });
    connect(transport_.get(), &PairingTransport::peerConnectionEnded, this, &MacPairingService::channelEnded);

    incomingMessageTask_ = runtime::spawnWeak(
        this, [](QPointer<MacPairingService> self, runtime::CancellationToken token) -> QCoro::Task<> {
            while (true) {
                auto message = co_await self->messages_.next(token);
                // The service can go while the task is suspended in next(), so the pointer is
                // tested after the wait and before the message is used.
                if (!message || !self || token.isCancelled())
                    co_return;
                self->handle(*message);
            }
        });
    permissionMonitorTask_ = runtime::spawnWeak(
        this, [](QPointer<MacPairingService> self, runtime::CancellationToken token) -> QCoro::Task<> {
            while (self && !token.isCancelled()) {
                // Unforced, so a round that finds both permissions as remembered sends and records
                // nothing. A grant or a withdrawal made while the program runs is noticed within
                // about one poll interval.
                self->publishPermissionsIfNeeded(false);
                co_await runtime::sleep(self->deps_.clock, permissionPollInterval, token);
            }
        });
    diagnosticEventTask_ = runtime::spawnWeak(
        this, [](QPointer<MacPairingService> self, runtime::CancellationToken token) -> QCoro::Task<> {
            auto diagnostics = self->transport_->diagnostics();
            while (true) {
                auto entry = co_await diagnostics.next(token);
                if (!entry || !self)
                    co_return;
                // The entry's content is not read: its arrival is the sign that the transport's
                // state may have moved, and the whole snapshot is taken again.
                self->synchronizeTransportSnapshot();
            }
        });
}

MacPairingService::~MacPairingService()
{
    incomingMessageTask_.cancel();
    permissionMonitorTask_.cancel();
    // The follower would otherwise wait on a stream of the controller that goes with us.
    diagnosticEventTask_.cancel();
    // The capture and the desktop's sharing are only borrowed and may outlive the service, so the
    // callbacks that lead back here are taken out.
    deps_.capture.setOnFrame(nullptr);
    if (deps_.sharing)
        deps_.sharing->setOnStoppedFromDesktop({});
}

void MacPairingService::setStatus(std::string status)
{
    runtime::assignIfChanged(*this, status_, std::move(status), &MacPairingService::statusChanged);
}

void MacPairingService::record(std::string message, TransportDiagnosticLevel level)
{
    transport_->recordDiagnostic(std::move(message), level);
}

// The default handler does nothing, so a request made before one is set has no effect.
void MacPairingService::requestPermission(DesktopPermission permission) { permissionRequiredHandler_(permission); }

// ---- Dispatch

void MacPairingService::handle(const transport::ReceivedMessage<Message> &received)
{
    const auto &message = received.message;
    // A hello passes from any channel, since it is what makes a channel the accepted one.
    // Everything else must come on the accepted channel; while there is none, the empty optional
    // differs from every channel id and the command is dropped too.
    if (!std::holds_alternative<msg::ClientHello>(message) && acceptedChannel_ != received.channel) {
        dropCommandWithoutHandshake(message);
        return;
    }
    std::visit(
        [this, channel = received.channel](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            // The lambda is instantiated for each message type, and if constexpr keeps only that
            // type's branch. With a plain if, calls such as handle(value) would have to compile
            // for the types that have no handler.
            if constexpr (std::is_same_v<T, msg::ClientHello>)
                handle(value, channel);
            else if constexpr (std::is_same_v<T, msg::InputTargetChanged> || std::is_same_v<T, msg::Input>)
                handle(value);
            else if constexpr (std::is_same_v<T, msg::ExtensionDisplayCommand>)
                extensionDisplays_->request(value.slot, value.isEnabled);
            else if constexpr (std::is_same_v<T, msg::LaunchShortcut>)
                launchConfiguredShortcut(value.id, value.target);
            else if constexpr (std::is_same_v<T, msg::StartStreaming>)
                startStreaming();
            else if constexpr (std::is_same_v<T, msg::StopStreaming>)
                stopStreaming();
            else if constexpr (std::is_same_v<T, msg::Disconnect>)
                handleDisconnect(channel);
            // Everything else is what only this side sends.
        },
        message);
}

void MacPairingService::handle(const msg::ClientHello &hello, transport::ChannelId channel)
{
    // A peer with another protocol version is answered and nothing else: its device is not listed
    // and its channel is not accepted, so later commands on that channel are dropped.
    if (hello.protocolVersion != transport::TessaroNetworkService::protocolVersion) {
        send(msg::PairingRejected{"设备协议版本不兼容。"});
        return;
    }
    // A repeated hello on the accepted channel skips this and keeps the input session and the wish
    // to stream; the search below then keeps its device from being listed twice.
    if (acceptedChannel_ && *acceptedChannel_ != channel)
        forgetAcceptedPeer(); // the headset of an earlier connection has gone
    if (std::find(connectedDevices_.begin(), connectedDevices_.end(), hello.deviceName) == connectedDevices_.end()) {
        connectedDevices_.push_back(hello.deviceName);
        emit connectedDevicesChanged();
    }
    // Must come before the permission states are published below: publishPermissionsIfNeeded()
    // sends nothing while no channel is accepted, and forwardMedia() drops its packets.
    acceptedChannel_ = channel;
    transport_->acceptPeerSession(channel);
    connectionEndShown_ = false;
    setStatus("已安全连接 " + hello.deviceName);
    record("收到 " + hello.deviceName + " 的应用层握手", TransportDiagnosticLevel::success);
    send(msg::PairingAccepted{deps_.hostName().value_or("此电脑")});
    // Forced, because the states may not have changed since an earlier headset was told them, and
    // this one would then hear nothing.
    publishPermissionsIfNeeded(true);
    extensionDisplays_->sendStatuses();
    publishShortcutApplications();
}

void MacPairingService::dropCommandWithoutHandshake(const Message &message)
{
    // The variant's index picks the name, so the table must keep the order of the message type's
    // alternatives.
    const auto name = transport::connectionMessageCaseNames[message.index()];
    qCInfo(lcPairing, "Dropping %.*s from a peer without an accepted handshake", int(name.size()), name.data());
    // Each dropped command reaches the log, but only the first one the timeline, until
    // forgetAcceptedPeer() lowers the flag.
    if (droppedCommandRecorded_)
        return;
    droppedCommandRecorded_ = true;
    record("已忽略未完成应用层握手的设备发来的命令（" + std::string(name) + "）", TransportDiagnosticLevel::warning);
}

void MacPairingService::handle(const msg::InputTargetChanged &change)
{
    if (sharingStoppedFromDesktop_)
        return; // the user's stop holds; the status already says how to resume

    if (!deps_.permissions.accessibilityGranted()) {
        setStatus(accessibilityRequestStatus);
        requestPermission(DesktopPermission::accessibility);
        return;
    }
    // Opened only after both checks, so that a refused request does not turn on the desktop's
    // sharing indicator.
    beginInputSession();
    deps_.input.selectInputTarget(change.target);
    setStatus("正在控制" + label(change.target));
}

void MacPairingService::handle(const msg::Input &input)
{
    if (sharingStoppedFromDesktop_)
        return;

    const bool trusted = deps_.permissions.accessibilityGranted();
    publishPermissionsIfNeeded(true);
    if (!trusted) {
        setStatus(accessibilityRequestStatus);
        record(status_, TransportDiagnosticLevel::error);
        requestPermission(DesktopPermission::accessibility);
        return;
    }
    beginInputSession();
    // Most input needs no answer. Only when the pointer crosses onto another display is the
    // headset told, since it did not choose that target itself.
    if (const auto target = deps_.input.apply(input.event)) {
        send(msg::InputTargetChanged{*target});
        setStatus("鼠标已进入" + label(*target));
    }
}

void MacPairingService::handleDisconnect(transport::ChannelId channel)
{
    // Raises the flag before the device list is emptied. A snapshot taken after that, with the
    // service ready, would otherwise put the ready text over this status.
    showConnectionEnd(disconnectedStatus);
    record("Vision Pro 请求断开连接", TransportDiagnosticLevel::info);
    endCapturesAndDisplays();
    forgetAcceptedPeer();
    deps_.input.releaseAll();
    // When the end of this channel is told later, it is no longer the accepted one, so
    // channelEnded() only logs it and does not stop the captures a second time.
    transport_->releasePeerSession(channel);
}

void MacPairingService::endCapturesAndDisplays()
{
    // The captures stop even when the service goes away meanwhile; the displays go after them.
    // What waits to be sent, and what the captures make until their stops begin, is the gone
    // headset's: the next connection starts with its own capture's first packet.
    transport_->dropWaitingMedia();
    // A count and not a flag, because two ends can overlap: at 2, the first task brings it to 1
    // and forwardMedia() still drops packets until the second has begun its stops as well.
    ++capturesEnding_;
    runtime::spawn([&capture = deps_.capture, self = QPointer(this)](runtime::CancellationToken) -> QCoro::Task<> {
        // On return the stops have begun and cut their packets off, though they may not have
        // finished. The count can therefore go down before the wait, and a new headset's packets
        // are not held back by a slow stop.
        auto stopping = stopEveryCapture(capture);
        if (self)
            --self->capturesEnding_;
        co_await std::move(stopping);
        if (self)
            co_await self->extensionDisplays_->closeAll();
    });
}

void MacPairingService::handleWaitingMessages()
{
    // Reads the same stream as the message task, but without suspending, so the caller's next line
    // already sees the state these messages left.
    while (auto message = messages_.takeBuffered())
        handle(*message);
}

void MacPairingService::reportUnstoredPin(bool keyringDidNotAnswer)
{
    const char *status = keyringDidNotAnswer ? unansweredPinStatus : unstoredPinStatus;
    record(status, TransportDiagnosticLevel::error);
    // Goes through showConnectionEnd() and not setStatus(), so that the ready text does not
    // replace the reason while no device is listed.
    showConnectionEnd(status);
}

void MacPairingService::channelOpened(transport::ChannelId channel)
{
    // Done before the comparison below, because a waiting hello or goodbye can change the accepted
    // channel. With channel 4 accepted, the opening of 5 forgets the peer, while late news of 4
    // itself leaves it alone.
    handleWaitingMessages();
    // A newer channel replaces the accepted one; the accepted channel itself may be told open
    // after its hello has come.
    if (!acceptedChannel_ || *acceptedChannel_ < channel)
        forgetAcceptedPeer();
}

void MacPairingService::channelEnded(transport::ChannelId channel, const std::optional<std::string> &reason)
{
    handleWaitingMessages(); // a goodbye the headset sent just before it closed counts as one
    // An empty optional differs as well, so the end of a channel that said goodbye, was replaced
    // or had no accepted hello stops here and does not disturb the headset served now.
    if (acceptedChannel_ != channel) {
        qCInfo(lcPairing, "Channel %llu ended without a served headset on it",
               static_cast<unsigned long long>(channel));
        return;
    }
    forgetAcceptedPeer();
    // No release will come any more for keys or buttons the headset still held down; without this
    // they would stay pressed on the desktop.
    deps_.input.releaseAll();
    // A headset that vanished or left without a word is gone all the same: nothing is
    // captured for nobody, and the next headset starts from its own startStreaming. A lost
    // connection is that connection's end, said with its reason, not a failure of the service;
    // one sent away for its pin is told why after this.
    endedConnectionError_ = reason;
    showConnectionEnd(reason ? "配对连接已断开：" + *reason : std::string(disconnectedStatus));
    endCapturesAndDisplays();
}

void MacPairingService::forgetAcceptedPeer()
{
    // No headset, no input session: the desktop's sharing indicator goes out.
    if (inputSessionBegun_ && deps_.sharing)
        deps_.sharing->endInputSession();
    // With the flag down, a second call ends no second input session; several paths call this
    // without knowing whether a peer was accepted.
    inputSessionBegun_ = false;
    streamingRequested_ = false;
    acceptedChannel_.reset();
    droppedCommandRecorded_ = false;
    runtime::assignIfChanged(*this, connectedDevices_, {}, &MacPairingService::connectedDevicesChanged);
}

void MacPairingService::beginInputSession()
{
    // Without a sharing object the flag stays down, so forgetAcceptedPeer() has nothing to end
    // either.
    if (inputSessionBegun_ || !deps_.sharing)
        return;
    inputSessionBegun_ = true;
    deps_.sharing->beginInputSession();
}

void MacPairingService::showConnectionEnd(std::string status)
{
    // While this stands, synchronizeTransportSnapshot() holds its ready text back. The next
    // accepted hello or a restart lowers it.
    connectionEndShown_ = true;
    setStatus(std::move(status));
}

// ---- Streaming

void MacPairingService::startStreaming()
{
    setStatus("Vision Pro 请求开始投屏");
    record("Vision Pro 请求开始主屏幕镜像", TransportDiagnosticLevel::info);
    if (sharingStoppedFromDesktop_) {
        // The wish is kept although nothing starts: resumeSharing() finds it and calls this method
        // again.
        streamingRequested_ = true;
        setStatus(sharingStoppedStatus);
        send(msg::StreamingState{transport::RemoteDesktopState::unavailable});
        return;
    }
    if (!deps_.permissions.screenRecordingGranted()) {
        setStatus("屏幕录制未授权，请在Oribel的授权对话框中允许后重试");
        record(status_, TransportDiagnosticLevel::error);
        requestPermission(DesktopPermission::screenCapture);
        send(msg::StreamingState{transport::RemoteDesktopState::unavailable});
        return;
    }
    send(msg::StreamingState{transport::RemoteDesktopState::preparing});
    streamingRequested_ = true;
    // The two tasks below race for this id. Whichever finds it still pending clears it and answers
    // the headset, so an attempt has at most one outcome. A newer start overwrites it and a stop
    // clears it, which tells the older tasks that they have lost. A capture that starts after 3
    // seconds clears it, and the watchdog finds it gone at 10.
    const QUuid attempt = QUuid::createUuid();
    pendingStreamingAttempt_ = attempt;

    runtime::spawnWeak(this, [attempt](QPointer<MacPairingService> self, runtime::CancellationToken) -> QCoro::Task<> {
        co_await runtime::sleep(self->deps_.clock, streamingWatchdog);
        if (!self || self->pendingStreamingAttempt_ != attempt)
            co_return;
        // Cleared before the headset is told, so that a start that still succeeds later takes the
        // other branch of its task and stops its capture again.
        self->pendingStreamingAttempt_.reset();
        self->setStatus("屏幕采集启动超时，请检查屏幕录制权限后重试");
        self->send(msg::StreamingState{transport::RemoteDesktopState::unavailable});
        // A task of its own that holds only the capture, so the stop does not depend on the
        // service still being there.
        runtime::spawn([&capture = self->deps_.capture](runtime::CancellationToken) -> QCoro::Task<> {
            co_await capture.stopCapture();
        });
    });
    runtime::spawnWeak(this, [attempt](QPointer<MacPairingService> self, runtime::CancellationToken) -> QCoro::Task<> {
        // Taken before the wait, because the last branch must reach the capture even when the
        // service has gone and self is null.
        auto &capture = self->deps_.capture;
        const bool ok = co_await capture.startPrimaryDisplayCapture();
        if (self && self->pendingStreamingAttempt_ == attempt) {
            self->pendingStreamingAttempt_.reset();
            // The input session opens once the stream has begun: opened beside the first screen
            // cast of a fresh compositor, it doubled that cast's start on a busy machine, past
            // the watchdog. Input that comes sooner opens it at once.
            self->beginInputSession();
            self->send(msg::StreamingState{ok ? transport::RemoteDesktopState::streaming
                                              : transport::RemoteDesktopState::unavailable});
        } else if (ok) {
            // Nobody waits for this capture any more.
            co_await capture.stopCapture();
        }
    });
}

QCoro::Task<bool> MacPairingService::stopCapturesAndCloseDisplays(QPointer<MacPairingService> self)
{
    // Static, with a weak pointer in place of this, because the service can go during either wait.
    // It must exist when the call is made; after a false result the caller must not touch it.
    co_await stopEveryCapture(self->deps_.capture);
    if (!self)
        co_return false;
    co_await self->extensionDisplays_->closeAll();
    // Tested once more, since closing the displays waits too.
    co_return bool(self);
}

void MacPairingService::stopStreaming()
{
    // Taken away before the stop, so that a start still under way finds its attempt gone and ends
    // its own capture, and the watchdog reports no timeout.
    pendingStreamingAttempt_.reset();
    // The headset has withdrawn its wish, so a later resumeSharing() does not stream again. A stop
    // from the desktop leaves this flag as it is.
    streamingRequested_ = false;
    runtime::spawnWeak(this, [](QPointer<MacPairingService> self, runtime::CancellationToken) -> QCoro::Task<> {
        if (!co_await stopCapturesAndCloseDisplays(self))
            co_return;
        // Sent only after the close, so that the headset gets the statuses the displays ended
        // with, and the idle state after them.
        self->extensionDisplays_->sendStatuses();
        self->send(msg::StreamingState{transport::RemoteDesktopState::idle});
    });
}

void MacPairingService::stopFromDesktop()
{
    if (sharingStoppedFromDesktop_)
        return;
    // Raised before anything is stopped: from here on input and stream requests are refused, so
    // nothing new can be pressed after the release below or started behind the stops.
    runtime::assignIfChanged(*this, sharingStoppedFromDesktop_, true,
                             &MacPairingService::sharingStoppedFromDesktopChanged);
    pendingStreamingAttempt_.reset();
    setStatus(sharingStoppedStatus);
    record(sharingStoppedStatus, TransportDiagnosticLevel::warning);
    deps_.input.releaseAll();
    // The headset hears at once that nothing streams; the displays' statuses follow their close.
    if (peerAccepted())
        send(msg::StreamingState{transport::RemoteDesktopState::idle});
    runtime::spawnWeak(this, [](QPointer<MacPairingService> self, runtime::CancellationToken) -> QCoro::Task<> {
        if (!co_await stopCapturesAndCloseDisplays(self))
            co_return;
        // The headset may have left while the displays closed, and then there is nobody to tell.
        if (self->peerAccepted())
            self->extensionDisplays_->sendStatuses();
        // The displays' close said what it did; what the user must know is why, and what next.
        if (self->sharingStoppedFromDesktop_)
            self->setStatus(sharingStoppedStatus);
    });
}

void MacPairingService::resumeSharing()
{
    if (!sharingStoppedFromDesktop_)
        return;
    if (deps_.sharing)
        deps_.sharing->resume();
    // Must be lowered before startStreaming() is called below, which would otherwise refuse again
    // and answer that the desktop is unavailable.
    runtime::assignIfChanged(*this, sharingStoppedFromDesktop_, false,
                             &MacPairingService::sharingStoppedFromDesktopChanged);
    setStatus(sharingResumedStatus);
    record(sharingResumedStatus, TransportDiagnosticLevel::info);
    if (peerAccepted() && streamingRequested_)
        startStreaming();
}

void MacPairingService::forwardMedia(const transport::Bytes &packet)
{
    if (!peerAccepted() || capturesEnding_ > 0)
        return; // nobody on this connection has completed the handshake, or the packet is the last headset's
    transport_->sendMedia(packet, isConfigurationPacket(packet));
}

// ---- Permissions and transport state

void MacPairingService::publishPermissionsIfNeeded(bool force)
{
    // While nothing is remembered, the empty optional differs from false as well as from true, so
    // the first call records a missing permission too.
    const bool ax = deps_.permissions.accessibilityGranted();
    const bool screen = deps_.permissions.screenRecordingGranted();
    // The states are remembered in any case; only a handshaken peer is told them.
    if (force || lastControlPermission_ != ax) {
        lastControlPermission_ = ax;
        if (peerAccepted())
            send(msg::ControlPermission{ax});
        record("辅助功能当前服务状态：" + serviceWord(ax), permissionLevel(ax));
    }
    // Compared on its own: when an unforced call finds only screen recording changed, the
    // accessibility state is not sent again.
    if (force || lastScreenCapturePermission_ != screen) {
        lastScreenCapturePermission_ = screen;
        if (peerAccepted())
            send(msg::ScreenCapturePermission{screen});
        record("屏幕录制当前服务状态：" + serviceWord(screen), permissionLevel(screen));
    }
}

void MacPairingService::synchronizeTransportSnapshot()
{
    runtime::assignIfChanged(*this, localServiceReady_, transport_->isLocalServiceReady(),
                             &MacPairingService::localServiceReadyChanged);
    runtime::assignIfChanged(*this, transportStatus_, transport_->lastTransportStatus(),
                             &MacPairingService::transportStatusChanged);
    runtime::assignIfChanged(*this, transportError_, transport_->errorMessage(),
                             &MacPairingService::transportErrorChanged);
    // Copied and announced on each call without a comparison, unlike the values above.
    diagnosticEvents_ = transport_->diagnosticEvents();
    emit diagnosticEventsChanged();
    const auto &error = transport_->errorMessage();
    // A ready service with no device listed takes this branch even when the transport still keeps
    // an error, so an old error does not hide that pairing is possible. In the other cases an
    // error is shown unless it is the one the last served connection ended with; while none is
    // remembered, any error counts.
    if (transport_->isLocalServiceReady() && connectedDevices_.empty()) {
        if (!connectionEndShown_)
            setStatus("已发布本地安全配对服务");
    } else if (error && error != endedConnectionError_) {
        setStatus("配对服务异常：" + *error);
    }
}

void MacPairingService::refreshCodeAndRestart()
{
    char code[8];
    // The number lies between 0 and 999999 and is padded with zeros, so 42 becomes 000042. Six
    // digits and the terminator take seven of the eight bytes.
    std::snprintf(code, sizeof code, "%06u", unsigned(QRandomGenerator::system()->bounded(1000000)));
    runtime::assignIfChanged(*this, pairingCode_, std::string(code), &MacPairingService::pairingCodeChanged);
    runtime::assignIfChanged(*this, localServiceReady_, false, &MacPairingService::localServiceReadyChanged);
    runtime::assignIfChanged(*this, transportError_, {}, &MacPairingService::transportErrorChanged);
    runtime::assignIfChanged(*this, transportStatus_, std::string("正在启动局域网（DNS-SD）配对服务"),
                             &MacPairingService::transportStatusChanged);
    setStatus("正在发布局域网配对服务…");
    // Cleared before the transport starts again, so that no channel from before the restart still
    // counts as accepted under the new code.
    forgetAcceptedPeer();
    connectionEndShown_ = false;
    // From here an error counts as the service's own again, even one with the same text as the
    // last connection's end.
    endedConnectionError_.reset();
    transport_->start(pairingCode_);
    observeServiceState();
}

void MacPairingService::observeServiceState()
{
    runtime::spawnWeak(this, [](QPointer<MacPairingService> self, runtime::CancellationToken) -> QCoro::Task<> {
        // Checks once, 10 seconds after the start, and does not poll; each restart brings a check
        // of its own.
        co_await runtime::sleep(self->deps_.clock, readinessCheckDelay);
        if (!self)
            co_return;
        // The snapshot can set the status too, so it goes first and the text for a service that is
        // not ready has the last word.
        self->synchronizeTransportSnapshot();
        if (!self->transport_->isLocalServiceReady())
            self->setStatus("配对服务尚未就绪；请打开“连接诊断”查看原因");
    });
}

} // namespace quorvel::desktop

#pragma once

#include "desktop/configured_shortcut.h"
#include "desktop/extension_display_sessions.h"
#include "desktop/pairing_ports.h"
#include "desktop/window_placement.h"
#include "platform/desktop_permission.h"
#include "platform/desktop_sharing.h"
#include "platform/display_directory.h"
#include "platform/permission_probe.h"
#include "platform/workspace.h"
#include "runtime/async_stream.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "transport/connection_message.h"
#include "transport/peer_messaging_controller.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::desktop {

using PairingTransport = transport::PeerMessagingController<transport::TessaroConnectionMessage>;

// What the connection report shows as the build.
struct BuildIdentity {
    std::optional<std::string> version;
    std::optional<std::string> build;
    // The version and build number this program was built with.
    static BuildIdentity current();
};

// The computer's name as the headset shows it; none when the system has none.
std::optional<std::string> systemHostName();

// The desktop side of one headset session: answers every control message, keeps a one-line
// status text and copies of the transport's state for the window, and forwards every encoded
// packet to the transport. Created once per run; lives on the main thread.
class MacPairingService : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::string pairingCode READ pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(std::string status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(std::vector<std::string> connectedDevices READ connectedDevices NOTIFY connectedDevicesChanged)
    Q_PROPERTY(bool localServiceReady READ localServiceReady NOTIFY localServiceReadyChanged)
    Q_PROPERTY(std::string transportStatus READ transportStatus NOTIFY transportStatusChanged)
    Q_PROPERTY(std::optional<std::string> transportError READ transportError NOTIFY transportErrorChanged)
    Q_PROPERTY(std::vector<quorvel::transport::TransportDiagnosticEvent> diagnosticEvents READ diagnosticEvents NOTIFY
                   diagnosticEventsChanged)

public:
    using Manager = transport::PeerMessagingManager<transport::TessaroConnectionMessage>;
    using ShortcutsProvider = std::function<std::vector<ConfiguredMacShortcut>()>;
    using PermissionRequiredHandler = std::function<void(platform::DesktopPermission)>;
    using HostNameSource = std::function<std::optional<std::string>()>;

    struct Dependencies {
        std::shared_ptr<Manager> manager; // the listening endpoint
        transport::TrustedPeerReset resetTrustedPeers;
        runtime::Clock &clock;
        platform::PermissionProbe &permissions;
        platform::DisplayDirectory &displays;
        platform::Workspace &workspace;
        StreamCapture &capture;
        ExtensionDisplays &extensionDisplays;
        RemoteInputControl &input;
        ExtensionDisplayWindowRecoveryService &windowRecovery;
        ShortcutApplicationWindowPlacementService &shortcutWindowPlacement;
        HostNameSource hostName = systemHostName;
        BuildIdentity build = BuildIdentity::current();
        // The desktop's own stop of sharing, where it has one (GNOME); none on X11.
        platform::DesktopSharing *sharing = nullptr;
    };

    static constexpr std::chrono::seconds streamingWatchdog{10};
    static constexpr std::chrono::seconds readinessCheckDelay{10};
    static constexpr std::chrono::seconds permissionPollInterval{1};

    explicit MacPairingService(Dependencies dependencies, QObject *parent = nullptr);
    ~MacPairingService() override;

    const std::string &pairingCode() const { return pairingCode_; }
    const std::string &status() const { return status_; }
    void setStatus(std::string status);
    const std::vector<std::string> &connectedDevices() const { return connectedDevices_; }
    bool localServiceReady() const { return localServiceReady_; }
    const std::string &transportStatus() const { return transportStatus_; }
    const std::optional<std::string> &transportError() const { return transportError_; }
    const std::vector<transport::TransportDiagnosticEvent> &diagnosticEvents() const { return diagnosticEvents_; }
    // Adds an entry to the timeline for work beside the headset session, such as the account sync.
    void recordDiagnostic(std::string message, transport::TransportDiagnosticLevel level)
    {
        record(std::move(message), level);
    }

    PairingTransport &transport() { return *transport_; }

    void setConfiguredShortcutsProvider(ShortcutsProvider provider)
    {
        configuredShortcutsProvider_ = std::move(provider);
    }
    void setPermissionRequiredHandler(PermissionRequiredHandler handler)
    {
        permissionRequiredHandler_ = std::move(handler);
    }

    // A new pairing code and a fresh start of the transport under it.
    void refreshCodeAndRestart();
    // Sends both permission states when forced, never sent or changed.
    void publishPermissionsIfNeeded(bool force);
    // Sends the configured applications to the headset.
    void publishShortcutApplications();
    // A new headset's pin could not be stored (the keyring is locked or gone, or did not answer
    // in time), and its connection has been closed: the timeline and the status say why.
    void reportUnstoredPin(bool keyringDidNotAnswer = false);
    // The plain-text connection report; with the recent timeline when asked.
    std::string diagnosticReport(bool includeHistory) const;

    // The user stopped sharing from the desktop (GNOME's top bar): nothing is recorded or
    // controlled until resumeSharing(), which the dashboard offers.
    bool sharingStoppedFromDesktop() const { return sharingStoppedFromDesktop_; }
    void resumeSharing();

signals:
    void pairingCodeChanged();
    void statusChanged();
    void connectedDevicesChanged();
    void localServiceReadyChanged();
    void transportStatusChanged();
    void transportErrorChanged();
    void diagnosticEventsChanged();
    void sharingStoppedFromDesktopChanged();

private:
    void stopFromDesktop();
    using Message = transport::TessaroConnectionMessage;

    void handle(const transport::ReceivedMessage<Message> &received);
    void handle(const transport::connection_message::ClientHello &hello, transport::ChannelId channel);
    void handle(const transport::connection_message::InputTargetChanged &change);
    void handle(const transport::connection_message::Input &input);
    void handleDisconnect(transport::ChannelId channel);
    // Stops every capture, then closes the extension displays: the headset is gone.
    void endCapturesAndDisplays();
    // A command from a peer whose hello was not accepted on this connection.
    void dropCommandWithoutHandshake(const Message &message);
    void startStreaming();
    void stopStreaming();

    void send(Message message) { transport_->send(std::move(message)); }
    void record(std::string message, transport::TransportDiagnosticLevel level);
    void forwardMedia(const transport::Bytes &packet);
    // Messages reach this thread one hop behind the connection events, so the messages a
    // channel sent before an event about it may still wait here: they are handled first.
    void handleWaitingMessages();
    // A control channel opened, or one ended: only the accepted channel's end is the headset's.
    void channelOpened(transport::ChannelId channel);
    void channelEnded(transport::ChannelId channel, const std::optional<std::string> &reason);
    bool peerAccepted() const { return acceptedChannel_.has_value(); }
    // No channel's hello is accepted any more, and its headset is no longer listed.
    void forgetAcceptedPeer();
    // The desktop's input session opens with the headset's first stream or input, once.
    void beginInputSession();
    // The status says how the served headset's connection ended, until a new one is accepted.
    void showConnectionEnd(std::string status);
    void synchronizeTransportSnapshot();
    void observeServiceState();
    void requestPermission(platform::DesktopPermission permission);

    // Shortcut launch.
    void launchConfiguredShortcut(const std::string &id, transport::RemoteInputTarget target);
    std::optional<std::uint32_t> displayID(transport::RemoteInputTarget target);
    struct Placement {
        bool success = false;
        std::string detail;
        // No window can be moved on this desktop now; the detail says why and what to do.
        bool unplaceable = false;
    };
    // Every capture stops, then every extension display closes; false when the service went
    // meanwhile.
    static QCoro::Task<bool> stopCapturesAndCloseDisplays(QPointer<MacPairingService> self);
    QCoro::Task<Placement> placeOnTarget(platform::WindowOwner owner, std::uint32_t display, bool activated);
    void sendLaunchResult(const std::string &id, bool success, std::string message);

    std::string formattedDiagnosticEvents() const;

    Dependencies deps_;
    std::string pairingCode_ = "------";
    std::string status_ = "正在准备安全配对服务";
    std::vector<std::string> connectedDevices_;
    bool localServiceReady_ = false;
    std::string transportStatus_ = "尚未启动";
    std::optional<std::string> transportError_;
    std::vector<transport::TransportDiagnosticEvent> diagnosticEvents_;

    std::unique_ptr<PairingTransport> transport_;
    // Subscribed at construction, so that no message is missed; read by the message task, and
    // drained by handleWaitingMessages().
    runtime::AsyncStream<transport::ReceivedMessage<Message>> messages_;
    // After the transport, so that it goes first: its tasks send through the transport.
    std::unique_ptr<ExtensionDisplaySessions> extensionDisplays_;
    runtime::TaskHandle incomingMessageTask_;
    runtime::TaskHandle permissionMonitorTask_;
    runtime::TaskHandle diagnosticEventTask_;
    std::optional<bool> lastControlPermission_;
    std::optional<bool> lastScreenCapturePermission_;
    std::optional<QUuid> pendingStreamingAttempt_;
    bool sharingStoppedFromDesktop_ = false;
    // The headset had asked to stream when the desktop stopped sharing: a resume streams again.
    bool streamingRequested_ = false;
    // Ends of a headset's captures asked for whose stops have not begun: their packets are nobody's.
    int capturesEnding_ = 0;
    bool inputSessionBegun_ = false;
    ShortcutsProvider configuredShortcutsProvider_ = [] { return std::vector<ConfiguredMacShortcut>{}; };
    PermissionRequiredHandler permissionRequiredHandler_ = [](platform::DesktopPermission) {};
    // The channel whose hello was accepted: media and commands belong only to it. Events and
    // messages reach this thread by separate streams, and a channel's end may be told late, so
    // each is matched against this channel rather than taken for the current one.
    std::optional<transport::ChannelId> acceptedChannel_;
    // One diagnostic entry per connection for its dropped commands, not one per command.
    bool droppedCommandRecorded_ = false;
    // The status tells how the last headset left; the service's own readiness does not replace it.
    bool connectionEndShown_ = false;
    // The error the last served connection ended with: the controller keeps it as its error
    // message, but it is that connection's end, not a failure of the service.
    std::optional<std::string> endedConnectionError_;
};

} // namespace quorvel::desktop

/*
 * Builds the objects that serve a headset from this desktop and joins them in Parts, whose member
 * order fixes both construction and, reversed, destruction. The service's calls go down through
 * thin adapters to capture, extension displays and input. The network endpoint reaches the device
 * identity and the pins through DeviceCredentials, a locked gate that is shut before any member is
 * destroyed. Pin events travel the other way: the trust manager's handlers post to the service's
 * thread, where connections are admitted or ended and the user is told. PairingAssembly itself
 * owns Parts and hands out references into it.
 */
#include "desktop/pairing_assembly.h"

#include "desktop/input_controller.h"
#include "platform/linux/consent_permission_probe.h"
#include "platform/linux/gio_workspace.h"
#include "platform/linux/pinned_executable.h"
#include "platform/linux/secret_keychain.h"
#include "platform/linux/session/desktop_session.h"
#include "platform/linux/video_encoder_factory.h"
#include "runtime/task.h"
#include "runtime/thread_context.h"
#include "transport/certificate_trust_manager.h"
#include "transport/server.h"

#include <mutex>
#include <stdexcept>

namespace quorvel::desktop {

namespace {

// The number is taken from the trust manager's own limit, so the text stays right when that limit
// changes.
const std::string pinLimitDiagnostic = "已记住 "
                                       + std::to_string(transport::CertificateTrustManager::maximumPinnedPeers)
                                       + " 台头显，已达上限，拒绝了一台新的头显；如需配对新设备，请点击“重新配对”";

// Parts declares this after the capture service it refers to, so the reference holds for the
// adapter's whole life.
class CaptureAdapter final : public StreamCapture {
public:
    explicit CaptureAdapter(WindowCaptureService &capture) : capture_(capture) {}
    void setOnFrame(FrameSink sink) override { capture_.setOnFrame(std::move(sink)); }
    QCoro::Task<bool> startPrimaryDisplayCapture() override { return capture_.startPrimaryDisplayCapture(); }
    QCoro::Task<> stopCapture() override { return capture_.stopCapture(); }
    QCoro::Task<bool> startExtensionDisplayCapture(transport::ExtensionDisplaySlot slot,
                                                   std::uint32_t displayId) override
    {
        return capture_.startExtensionDisplayCapture(slot, displayId);
    }
    QCoro::Task<> stopExtensionDisplayCapture(transport::ExtensionDisplaySlot slot) override
    {
        return capture_.stopExtensionDisplayCapture(slot);
    }
    void requestKeyFrame(transport::RemoteVideoSource source) override { capture_.requestKeyFrame(source); }
    void reportDelivery(transport::RemoteVideoSource source, const transport::MediaDeliverySample &sample) override
    {
        capture_.reportDelivery(source, sample);
    }
    void holdFrames(transport::RemoteVideoSource source, bool held) override { capture_.holdFrames(source, held); }

private:
    WindowCaptureService &capture_;
};

class ExtensionDisplaysAdapter final : public ExtensionDisplays {
public:
    explicit ExtensionDisplaysAdapter(VirtualDisplayManager &manager) : manager_(manager) {}
    transport::ExtensionDisplayStatus status(transport::ExtensionDisplaySlot slot) const override
    {
        return manager_.status(slot);
    }
    std::vector<transport::ExtensionDisplayStatus> statuses() const override { return manager_.statuses(); }
    void storeStatus(const transport::ExtensionDisplayStatus &status) override { manager_.storeStatus(status); }
    QCoro::Task<transport::ExtensionDisplayStatus> setEnabled(bool enabled,
                                                              transport::ExtensionDisplaySlot slot) override
    {
        return manager_.setEnabled(enabled, slot);
    }
    void setOnHelperExit(HelperExitHandler handler) override { manager_.setOnHelperExit(std::move(handler)); }
    void clearLeftoverDisplays() override { manager_.clearLeftoverDisplays(); }

private:
    VirtualDisplayManager &manager_;
};

class InputAdapter final : public RemoteInputControl {
public:
    explicit InputAdapter(MacInputController &input) : input_(input) {}
    std::optional<transport::RemoteInputTarget> apply(const transport::RemoteInputEvent &event) override
    {
        return input_.apply(event);
    }
    void selectInputTarget(transport::RemoteInputTarget target) override { input_.selectInputTarget(target); }
    transport::RemoteInputTarget inputTarget() const override { return input_.inputTarget(); }
    void releaseAll() override { input_.releaseAll(); }

private:
    MacInputController &input_;
};

// The endpoint's network thread asks for the device identity and checks peers' certificates. A
// start task that never resumes can keep the endpoint, and that thread, a moment past the
// assembly, so the two callbacks reach the identity and the pins only while the assembly lives.
class DeviceCredentials {
public:
    // Keeps references, not copies. Once close() has returned they are no longer followed, so this
    // object may outlive both the identity and the trust manager.
    DeviceCredentials(transport::TLSIdentity &identity, transport::CertificateTrustManager &trust)
        : identity_(identity)
        , trust_(trust)
    {}
    transport::LocalIdentity localIdentity()
    {
        // Held for the whole call and not just for the test of closed_: close() needs the same
        // mutex, so it cannot return while the identity is still being read.
        std::lock_guard lock(mutex_);
        // A closed gate answers here with an exception, while verify() refuses the chain and
        // pinState() reports unknown.
        if (closed_)
            throw std::runtime_error("the desktop is shutting down");
        return identity_.localIdentity();
    }
    bool verify(const std::vector<transport::Bytes> &chain)
    {
        std::lock_guard lock(mutex_);
        // closed_ must be tested first: the short circuit is what keeps trust_ from being touched
        // after the assembly has gone.
        return !closed_ && trust_.verify(chain);
    }
    transport::PeerPinState pinState(const transport::Bytes &certificate)
    {
        std::lock_guard lock(mutex_);
        return closed_ ? transport::PeerPinState::unknown : trust_.pinState(certificate);
    }
    // Waits for a call in progress; later calls fail.
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
    transport::TLSIdentity &identity_;
    transport::CertificateTrustManager &trust_;
};

// The backends of the session the app runs in, chosen once at start.
struct SessionDesktop {
    // The members initialise in declaration order: the session kind is detected, the bundle is
    // opened for that kind, then the backends are taken from the bundle. Reordering the fields
    // would make a later step read an object that is not yet built.
    explicit SessionDesktop(const std::string &displayName)
        : session(platform::detectDesktopSession())
        , bundle(platform::openDesktop(session, displayName))
        , backends(bundle->backends())
    {}
    platform::DesktopSession session;
    std::unique_ptr<platform::DesktopBundle> bundle;
    platform::DesktopBackends backends;
};

// The helper of the running program, held from now on. The program's folder is read first of
// all: once an upgrade has renamed a new program over this one, it no longer has a name.
std::optional<platform::PinnedExecutable> pinInstalledHelper()
{
    const auto folder = platform::runningProgramDirectory();
    // Empty when the program's folder is unknown. That is not an error at this point: the locator
    // built on this result then returns nothing each time it is asked.
    return folder ? platform::PinnedExecutable::pinFirst(helperCandidates(*folder)) : std::nullopt;
}

// The lambda captures the optional by reference and reads it on each call, so the optional must
// outlive the locator and stay at its address. Parts ensures this by declaring installedHelper
// ahead of displayManager, which keeps the locator.
VirtualDisplayManager::HelperLocator pinnedHelperLocator(const std::optional<platform::PinnedExecutable> &helper)
{
    return [&helper]() -> std::optional<QString> {
        if (!helper)
            return std::nullopt;
        return QString::fromStdString(helper->launchPath());
    };
}

// An unset factory selects the constructor without one, leaving the choice of settings to
// TLSIdentity. Both branches return a temporary, which is built directly in the caller's member
// without a move.
transport::TLSIdentity makeIdentity(platform::Keychain &keychain, transport::TLSIdentity::SettingsFactory settings)
{
    if (settings)
        return transport::TLSIdentity(keychain, std::move(settings));
    return transport::TLSIdentity(keychain);
}

platform::SecretKeychain::Options keychainOptions(const std::string &schema)
{
    platform::SecretKeychain::Options options;
    // An empty name must not be assigned, since it would overwrite the default that Options
    // carries.
    if (!schema.empty())
        options.schemaName = schema;
    return options;
}

} // namespace

// Declared in the order of use: each part is built from those above it and destroyed before them.
struct PairingAssembly::Parts {
    // Initialisation follows the member declarations, not this list. It matters for
    // options.locateHelper: installedHelper tests it first, and displayManager then moves it away.
    // With those two members swapped, the test would read a moved-from function. A caller's
    // locator therefore means that no installed helper is pinned; without one, the pinned helper
    // supplies the path. The permission lambdas capture this and ask anew on each call, so consent
    // given later takes effect without rebuilding anything.
    explicit Parts(Options options)
        : keychain(keychainOptions(options.keychainSchema))
        , identity(makeIdentity(keychain, std::move(options.identitySettings)))
        , trust(keychain)
        , desktop(options.displayName)
        , permissions(desktop.backends.capabilities)
        , workspace(desktop.backends.windows)
        , captureService({desktop.backends.displays, desktop.backends.screenCapture, encoders, permissions, clock})
        , installedHelper(options.locateHelper ? std::nullopt : pinInstalledHelper())
        , displayManager(options.locateHelper ? std::move(options.locateHelper) : pinnedHelperLocator(installedHelper),
                         desktop.session)
        , inputController(desktop.backends.inputSink, desktop.backends.displays, clock,
                          [this] { return permissions.accessibilityGranted(); })
        , windowRecovery(desktop.backends.windows, desktop.backends.displays,
                         [this] { return permissions.accessibilityGranted(); })
        , shortcutPlacement(desktop.backends.windows, clock)
        , captureAdapter(captureService)
        , extensionDisplays(displayManager)
        , input(inputController)
        , credentials(std::make_shared<DeviceCredentials>(identity, trust))
        , server(std::make_shared<transport::Server<transport::TessaroConnectionMessage>>(
              [credentials = credentials] { return credentials->localIdentity(); },
              [credentials = credentials](const std::vector<transport::Bytes> &chain) {
                  // Each endpoint callback holds its own shared pointer to the gate, so an
                  // endpoint that outlives Parts still finds a valid object and gets a refusal
                  // from it.
                  return credentials->verify(chain);
              },
              transport::EndpointOptions{.peerPinState =
                                             [credentials = credentials](const transport::Bytes &certificate) {
                                                 return credentials->pinState(certificate);
                                             }}))
        , service({.manager = server,
                   .resetTrustedPeers = [this] { return trust.resetTrustedPeers(); },
                   .clock = clock,
                   .permissions = permissions,
                   .displays = desktop.backends.displays,
                   .workspace = workspace,
                   .capture = captureAdapter,
                   .extensionDisplays = extensionDisplays,
                   .input = input,
                   .windowRecovery = windowRecovery,
                   .shortcutWindowPlacement = shortcutPlacement,
                   .sharing = desktop.backends.sharing})
    {
        // Told on the network thread; the entry is made on the service's thread, and dropped
        // with the service.
        trust.setPinLimitHandler([service = &service] {
            // The handler runs on another thread, so it does nothing but post; the service's
            // transport is touched only inside the posted call.
            runtime::postTo(service, [service] {
                service->transport().recordDiagnostic(pinLimitDiagnostic, transport::TransportDiagnosticLevel::warning);
            });
        });
        // Told on a trust manager's thread. A new headset is held, unserved, until its pin is
        // written; one whose pin the keyring did not take is sent away, and the user told why.
        // The end of its connection reaches the service before the send-away completes, so the
        // reason is said last and stays.
        trust.setPinOutcomeHandler(
            [service = &service, weakServer = std::weak_ptr(server)](
                const transport::Bytes &certificate, transport::CertificateTrustManager::PinOutcome outcome) {
                // The server is held weakly while the outcome waits in the queue, so neither the
                // stored handler nor a queued call keeps the endpoint alive. If it has gone by the
                // time the call runs, there are no connections left to settle.
                runtime::postTo(service, [service, weakServer, certificate, outcome] {
                    const auto server = weakServer.lock();
                    if (!server)
                        return;
                    // From here the task owns the server, which keeps it valid across the waits.
                    // The service is held through a QPointer instead, because it may be destroyed
                    // while the task is suspended.
                    runtime::spawn([server, certificate, outcome,
                                    service = QPointer(service)](runtime::CancellationToken) -> QCoro::Task<> {
                        if (outcome == transport::CertificateTrustManager::PinOutcome::stored) {
                            co_await server->admitConnectionsPresenting(certificate);
                            co_return;
                        }
                        // Every outcome other than stored ends the connections that present this
                        // certificate. A superseded one ends them silently; the rest are also
                        // reported, with true for notAnswered and false otherwise.
                        co_await server->endConnectionsPresenting(certificate);
                        if (service && outcome != transport::CertificateTrustManager::PinOutcome::superseded)
                            service->reportUnstoredPin(outcome
                                                       == transport::CertificateTrustManager::PinOutcome::notAnswered);
                    });
                });
            });
    }
    // This body runs while all members still exist, which the calls in it rely on. The members
    // then go in reverse order, the service first.
    ~Parts()
    {
        // First, because the network thread may be inside a callback: this waits for it to leave
        // and turns later calls away before the identity and the trust manager are destroyed.
        credentials->close();
        trust.setPinOutcomeHandler({}); // the service goes before the trust manager's threads
        // The service's tasks let go of the server only on later event-loop passes, which do
        // not come once the app is quitting: its network thread ends here, not after main.
        server->close();
    }

    // A reference to the shared system clock, which Parts does not own. It comes first because
    // capture, input and window placement are given it.
    runtime::Clock &clock = runtime::Clock::system();
    platform::SecretKeychain keychain;
    transport::TLSIdentity identity;
    transport::CertificateTrustManager trust;
    SessionDesktop desktop;
    platform::ConsentPermissionProbe permissions;
    platform::LinuxVideoEncoderFactory encoders;
    platform::GioWorkspace workspace;
    WindowCaptureService captureService;
    // Empty when the caller supplied a locator or no helper could be pinned. It must stay above
    // displayManager, whose locator refers to it.
    std::optional<platform::PinnedExecutable> installedHelper;
    VirtualDisplayManager displayManager;
    MacInputController inputController;
    ExtensionDisplayWindowRecoveryService windowRecovery;
    ShortcutApplicationWindowPlacementService shortcutPlacement;
    CaptureAdapter captureAdapter;
    ExtensionDisplaysAdapter extensionDisplays;
    InputAdapter input;
    // Shared with the server's callbacks, so destroying this pointer may not destroy the gate; it
    // is the close() in the destructor that cuts off access.
    std::shared_ptr<DeviceCredentials> credentials;
    std::shared_ptr<transport::Server<transport::TessaroConnectionMessage>> server;
    // Last, so that it is destroyed first: it is wired to the adapters, the server and the
    // services above, and must not outlive them.
    MacPairingService service;
};

PairingAssembly::PairingAssembly(Options options) : parts_(std::make_unique<Parts>(std::move(options))) {}

// Defaulted here and not in the header, because deleting Parts through the unique_ptr needs its
// complete type, which exists only in this source file.
PairingAssembly::~PairingAssembly() = default;

// The reference points into Parts, as those from the accessors below do, and is valid only while
// the assembly lives.
MacPairingService &PairingAssembly::service() { return parts_->service; }

WindowCaptureService &PairingAssembly::capture() { return parts_->captureService; }

platform::ConsentPermissionProbe &PairingAssembly::permissions() { return parts_->permissions; }
platform::DesktopSession PairingAssembly::desktopSession() const { return parts_->desktop.session; }

platform::Keychain &PairingAssembly::keychain() { return parts_->keychain; }

platform::Workspace &PairingAssembly::workspace() { return parts_->workspace; }

} // namespace quorvel::desktop

#pragma once

#include "desktop/pairing_service.h"
#include "desktop/virtual_display_manager.h"
#include "desktop/window_capture_service.h"
#include "platform/desktop_session.h"
#include "platform/keychain.h"
#include "platform/workspace.h"
#include "transport/tls_identity.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvel::platform {
class ConsentPermissionProbe;
}

namespace quorvel::desktop {

// The pairing service on this desktop: the listening endpoint with the device identity and peer
// pins from the keychain, capture and encoding of the displays, the helper's extension
// displays, input, the window system, the permission probe and the workspace, all wired into
// one MacPairingService. Displays, capture, input and windows are those of the session the
// app runs in (X11, or GNOME on Wayland through mutter), chosen once when it is built. Main
// thread.
class PairingAssembly {
public:
    struct Options {
        // The X display to serve; $DISPLAY when empty.
        std::string displayName;
        // The keychain's schema name, which partitions its items: tests use a name of their own.
        // Empty is the desktop's own.
        std::string keychainSchema;
        // Where the installation identifier is kept; the application's settings when unset.
        transport::TLSIdentity::SettingsFactory identitySettings;
        // Where the helper is started from; unset: the installed Gantry, found and held open
        // when the assembly is made, so that files replaced by an upgrade do not lose it.
        VirtualDisplayManager::HelperLocator locateHelper;
    };

    explicit PairingAssembly(Options options);
    PairingAssembly() : PairingAssembly(Options{}) {}
    ~PairingAssembly();
    PairingAssembly(const PairingAssembly &) = delete;
    PairingAssembly &operator=(const PairingAssembly &) = delete;

    MacPairingService &service();
    // The application mirrors its status and display name.
    WindowCaptureService &capture();
    // The application asks the user for consent through it and reads the permission flags.
    platform::ConsentPermissionProbe &permissions();
    // The kind of session the backends were chosen for, detected once when the assembly was made.
    platform::DesktopSession desktopSession() const;
    // The one keychain of the desktop; the account session is kept in it too.
    platform::Keychain &keychain();
    // Application entries and icons for the application's pages.
    platform::Workspace &workspace();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace quorvel::desktop

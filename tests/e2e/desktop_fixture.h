#pragma once

#include "desktop/pairing_assembly.h"
#include "support/x_server.h"

#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <memory>

namespace quorvel::testing {

// The desktop side as a user runs it: a private X server with a window manager, the user's
// consent to capture and control preset in the settings, and the assembled pairing service on a
// keyring schema and identity settings of this test's own.
class DesktopUnderTest {
public:
    // Where the helper comes from: the build's Gantry, or the one the installed program finds
    // beside itself, as the app does.
    enum class Helper { built, installed };

    explicit DesktopUnderTest(Helper helper = Helper::built);
    ~DesktopUnderTest();

    desktop::MacPairingService &service() { return assembly_->service(); }
    desktop::WindowCaptureService &capture() { return assembly_->capture(); }
    const std::string &display() const { return x_.display(); }

    // A new pairing code and a restart; true once the service says it is published.
    bool publish();
    // Drops the assembly as the app does when it quits: no event-loop pass comes after it.
    void quit() { assembly_.reset(); }

private:
    XorgDummyServer x_{{.windowManager = true}};
    QTemporaryDir directory_;
    std::unique_ptr<desktop::PairingAssembly> assembly_;
};

// Keeps a small tile in the bottom-right corner of every display changing colour about 30
// times a second, above every window: the capture sends frames only when the picture changes,
// so tests that wait for frames need a screen that does. Runs on this thread's event loop.
class ChangingScreen {
public:
    explicit ChangingScreen(const std::string &display);
    ~ChangingScreen();

private:
    void tick();
    struct State;
    std::unique_ptr<State> state_;
    QTimer timer_;
};

} // namespace quorvel::testing

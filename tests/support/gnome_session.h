#pragma once

#include "support/child_process.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// A headless GNOME session of its own: a private runtime folder, a private session bus,
// PipeWire and WirePlumber, and the compositor on Wayland with one 1920x1080 virtual monitor.
// gnome-shell also gets an empty private system bus, its settings in a key file and its
// extensions in the session's own data folder.
// Started in the constructor, ready when the compositor's screen-cast, remote-desktop and
// display-config interfaces answer; everything is stopped by PID in the destructor, newest
// first.
class HeadlessGnomeSession {
public:
    struct Options {
        // "mutter", or another compositor that takes mutter's flags.
        std::string compositor = "mutter";
        // Added to every program of the session (and to environment()).
        std::vector<std::pair<std::string, std::string>> environment;
        // An unlocked gnome-keyring on the session bus, for code that keeps secrets.
        bool keyring = false;
        // The compositor's settings, as a GSettings key file (GSETTINGS_BACKEND=keyfile in a
        // configuration folder of the session's own). Animations are off: a window that zooms
        // in as it maps gets pointer coordinates of its scaled picture for a moment.
        std::string compositorSettings = "[org/gnome/desktop/interface]\nenable-animations=false\n";
        // For "gnome-shell": extension folders, installed for the session's user and enabled
        // before the shell starts (one installed later is not found until the next login).
        std::vector<std::string> shellExtensions;
    };

    explicit HeadlessGnomeSession(Options options);
    HeadlessGnomeSession() : HeadlessGnomeSession(Options{}) {}
    ~HeadlessGnomeSession();
    HeadlessGnomeSession(const HeadlessGnomeSession &) = delete;
    HeadlessGnomeSession &operator=(const HeadlessGnomeSession &) = delete;

    const std::string &runtimeDir() const { return runtimeDir_; }
    const std::string &busAddress() const { return busAddress_; }
    const std::string &waylandDisplay() const { return waylandDisplay_; }
    // What a program needs to live in this session: XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS,
    // WAYLAND_DISPLAY and the options' environment.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Puts environment() into this process and drops DISPLAY, so code that reads the session
    // from the environment finds this one.
    void exportEnvironment() const;
    // For "gnome-shell": waits for the overview that it opens at start, and closes it, as a user
    // does who starts to work. No window has the keyboard focus while it is open.
    void closeOverview();
    // Changes one of the compositor's settings while it runs (the value in GVariant text): the
    // settings backend watches the key file.
    void changeSetting(const std::string &group, const std::string &key, const std::string &value);
    // Where the compositor, PipeWire and the bus write their logs.
    std::string logPath(const std::string &program) const { return runtimeDir_ + "/" + program + ".log"; }

private:
    void prepareShell();
    void startSystemBus();
    void startBus();
    void startKeyring();
    void startPipeWire();
    void startCompositor();
    std::string settingsPath() const;
    std::unique_ptr<ChildProcess> start(const std::string &name, std::vector<std::string> argv, int announceFd = -1);

    Options options_;
    std::string runtimeDir_;
    std::string busAddress_;
    std::string systemBusAddress_; // the shell's stand-in, when it has one
    std::string waylandDisplay_ = "wayland-quorvel";
    // In start order; stopped in reverse.
    std::vector<std::unique_ptr<ChildProcess>> processes_;
};

} // namespace quorvel::testing

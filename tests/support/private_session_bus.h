#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quorvel::testing {

// A D-Bus session bus of the test's own, without service activation, and optionally an
// unlocked gnome-keyring on it, so that a test can lock or stop the keyring without touching
// the session's. Made, it becomes this process's session bus ($DBUS_SESSION_BUS_ADDRESS); the
// process connects to a session bus once, so a test that uses one needs a process of its own.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool startKeyring();
    // Locks the keyring's default collection, as the user's screen lock or a timeout does.
    bool lockKeyring();
    // Ends the daemon that serves the keyring, as a crash does.
    bool stopKeyring();
    // Whether a keyring serves on the bus.
    bool serviceOwned();

    QTemporaryDir directory;
    QString address;
    QProcess bus;
    QProcess keyring;
};

} // namespace quorvel::testing

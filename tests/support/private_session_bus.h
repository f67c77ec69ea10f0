#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <string>

#include <sys/types.h>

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
    // Stops the daemon in its tracks (SIGSTOP), as a hung keyring: calls to it go unanswered
    // until it is resumed (SIGCONT). The destructor resumes it before it ends it.
    bool pauseKeyring();
    bool resumeKeyring();
    // The keyring's items with this "service" attribute, whatever their schema; -1 when the
    // search failed (as it may while an item it found is being deleted).
    int itemsWithService(const std::string &name);
    // Whether a keyring serves on the bus.
    bool serviceOwned();

    QTemporaryDir directory;
    QString address;
    QProcess bus;
    QProcess keyring;

private:
    pid_t serviceOwner();
    pid_t keyringOwner_ = 0;
};

} // namespace quorvel::testing

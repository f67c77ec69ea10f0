#pragma once

#include <functional>

namespace quorvel::platform {

// The desktop's own word on sharing, where it has one (GNOME's top bar can stop every screen
// cast and remote desktop session): that the user stopped it there, and the sessions that
// should exist only while a headset is connected.
class DesktopSharing {
public:
    virtual ~DesktopSharing() = default;
    // Whether the user stopped sharing from the desktop and has not resumed it in this app:
    // meanwhile no screen cast or input session is started.
    virtual bool stoppedFromDesktop() const = 0;
    // The user resumes sharing from this app's window.
    virtual void resume() = 0;
    // Told on a thread of the desktop's own, once per stop.
    virtual void setOnStoppedFromDesktop(std::function<void()> handler) = 0;
    // A headset streams: the input session starts with it, so that a stop from the desktop is
    // seen whatever the headset does. Returns at once.
    virtual void beginInputSession() = 0;
    // No headset is connected any more: the input session ends until one sends input again.
    // Returns at once.
    virtual void endInputSession() = 0;
};

} // namespace quorvel::platform

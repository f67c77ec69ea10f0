#pragma once

#include "platform/desktop_sharing.h"
#include "platform/linux/desktop_bundle.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_input_sink.h"
#include "platform/linux/gnome/mutter_remote_desktop.h"
#include "platform/linux/gnome/mutter_screen_capture.h"
#include "platform/linux/gnome/shell_window_system.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::platform::gnome {

// What mutter lets this app do, read without a word to the bus: each permission holds while
// its mutter service is on the bus (watched on the bus's signal thread) and the compositor has
// not refused the last real attempt in the past half minute. Nothing is opened to find out, so
// GNOME's sharing indicator stays off while no headset is there.
class MutterDesktopCapabilities final : public DesktopCapabilities {
public:
    MutterDesktopCapabilities(MutterBus &bus, MutterScreenCaptureSystem &capture, MutterRemoteDesktop &remoteDesktop);
    ~MutterDesktopCapabilities() override;
    MutterDesktopCapabilities(const MutterDesktopCapabilities &) = delete;
    MutterDesktopCapabilities &operator=(const MutterDesktopCapabilities &) = delete;

    bool canCaptureScreen() override;
    bool canInjectInput() override;

    // A refusal counts for this long; then the next attempt may find out anew.
    static constexpr std::chrono::seconds refusalHold{30};

private:
    MutterBus &bus_;
    MutterScreenCaptureSystem &capture_;
    MutterRemoteDesktop &remoteDesktop_;
    // The session was found by mutter's ScreenCast on the bus, so both start as present.
    std::atomic<bool> screenCastOnBus_ = true;
    std::atomic<bool> remoteDesktopOnBus_ = true;
    std::vector<unsigned> watches_;
};

// The shell's "stop screen sharing" as the pairing service sees it: the stop closes the input
// session, and from then on neither input nor recordings start until resume().
class MutterDesktopSharing final : public DesktopSharing {
public:
    MutterDesktopSharing(MutterScreenCaptureSystem &capture, MutterRemoteDesktop &remoteDesktop);
    bool stoppedFromDesktop() const override { return remoteDesktop_.stoppedFromDesktop(); }
    void resume() override;
    void setOnStoppedFromDesktop(std::function<void()> handler) override;
    // The session is started and stopped on a thread of this object's own: both wait for mutter.
    void beginInputSession() override;
    void endInputSession() override;
    ~MutterDesktopSharing() override;

private:
    void runAside(std::function<void()> work);

    MutterScreenCaptureSystem &capture_;
    MutterRemoteDesktop &remoteDesktop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool quitting_ = false;
    // A headset streams: the session is kept, and made anew after a layout change closed it.
    std::atomic<bool> wanted_ = false;
    std::thread worker_;
};

// The GNOME-on-Wayland backends of one desktop, on one bus connection.
struct GnomeDesktop final : DesktopBundle {
    DesktopBackends backends() override;

    MutterBus bus;
    MutterDisplayDirectory displays{bus};
    MutterRemoteDesktop remoteDesktop{bus, displays};
    MutterScreenCaptureSystem screenCapture{bus, displays};
    MutterInputSink inputSink{remoteDesktop};
    MutterDesktopCapabilities capabilities{bus, screenCapture, remoteDesktop};
    MutterDesktopSharing sharing{screenCapture, remoteDesktop};
    ShellWindowSystem windows{QUORVEL_SHELL_EXTENSION_UUID};
};

} // namespace quorvel::platform::gnome

#pragma once

#include "platform/geometry.h"
#include "platform/linux/gnome/mutter_bus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::gnome {

class MutterDisplayDirectory;

// One org.gnome.Mutter.RemoteDesktop session with the ScreenCast session tied to it, which
// records every monitor of the layout: mutter takes absolute pointer motion only in the
// coordinates of one of the tied session's streams. Nobody consumes those streams; the
// captures have sessions of their own, which come and go with the stream to the headset while
// input goes on. Started on first use and again after the compositor closed it (a monitor it
// recorded went away). Thread-safe; calls wait for the compositor.
class MutterRemoteDesktop {
public:
    MutterRemoteDesktop(MutterBus &bus, MutterDisplayDirectory &displays);
    ~MutterRemoteDesktop();
    MutterRemoteDesktop(const MutterRemoteDesktop &) = delete;
    MutterRemoteDesktop &operator=(const MutterRemoteDesktop &) = delete;

    // Whether a session runs, after starting one if none does; false when the compositor
    // refuses or is not there, or while the user has stopped sharing from the desktop.
    bool ensureStarted();
    // Ends the session, if one runs: nobody is there to send input. Input starts none again
    // until setWanted(true) or ensureStarted(). A session that serves the user's clipboard (what
    // a paste gave back) ends only once another application takes the selection.
    void end();
    // Whether input may start a session (a headset is there): input still queued when the
    // headset went, its keys' releases among them, must not open one for nobody.
    void setWanted(bool wanted);
    // The shell's "stop screen sharing" closed the session: none starts until resume(). Told
    // once per stop, on the bus's signal thread.
    bool stoppedFromDesktop() const { return stoppedFromDesktop_; }
    void resume();
    void setOnStoppedFromDesktop(std::function<void()> handler);
    // The compositor closed the session for a layout change; told on the signal thread, which
    // must not start the session again itself (starting waits for that thread).
    void setOnClosedForLayout(std::function<void()> handler);
    // A session of this app (this one, or a recording's) was ended by the compositor: whether
    // by a layout change or by the shell's stop is judged a moment later. Any thread.
    void noteClosure();
    // When the last start was refused by the compositor, if it was; none after one that worked.
    std::optional<std::chrono::steady_clock::time_point> lastRefusal() const;

    // The calls below go out in the order they are made from one thread and wait for nothing;
    // before a session runs they are dropped.
    // Moves the pointer to a point in desktop coordinates, onto the monitor that holds it.
    void movePointer(Point to);
    // Moves the pointer from where it is by a step in logical pixels: mutter scales it by the
    // monitor's scale where the layout counts physical pixels, as it does a mouse's motion.
    void movePointerBy(double dx, double dy);
    void button(int evdevButton, bool isDown);
    // Smooth scrolling in pixels, positive dy downwards, ended at once.
    void scroll(double dx, double dy);
    void keycode(int evdevKey, bool isDown);
    void keysym(std::uint32_t keysym, bool isDown);
    // Returns once the compositor has handled every call above made before it from this thread;
    // at once when no session runs.
    void awaitHandled();

    // Types text by pasting it from the session's clipboard with Ctrl+V, or Ctrl+Shift+V
    // (terminals), and then gives the clipboard back what it held before. Waits until the
    // focused application took the text (or a bound passed).
    void paste(const std::string &utf8, bool withShift);

private:
    struct Stream {
        std::string connector;
        std::string path;
        Rect bounds;
        int pixelWidth = 0, pixelHeight = 0;
    };
    // Content this session serves from the clipboard, by MIME type. Types with the same data
    // (a toolkit offers one picture as a handful of icon types) share it.
    using Content = std::map<std::string, std::shared_ptr<const std::string>>;

    bool startLocked();
    bool runsOrStartsLocked();
    void stopLocked();
    void notify(const char *method, GVariant *arguments);
    void onSessionSignal(const char *signal, GVariant *parameters);
    void serveTransfer(const std::string &mimeType, std::uint32_t serial);
    Content readUserClipboard();
    std::optional<std::string> readSelection(const std::string &path, const std::string &type, std::size_t limit,
                                             std::chrono::steady_clock::time_point deadline);
    void offer(const Content &content);

    MutterBus &bus_;
    MutterDisplayDirectory &displays_;
    // The session, guarded by mutex_. The signal thread never takes it, since subscribing
    // waits for that thread.
    std::mutex mutex_;
    // Held through a paste, before mutex_: the session does not end in the middle of one.
    std::mutex pasteMutex_;
    std::string sessionPath_;
    std::vector<Stream> streams_;
    std::vector<unsigned> subscriptions_;
    std::atomic<bool> closed_ = true;
    // Used on its own, a session starts on first use; the app's ends with its headset.
    std::atomic<bool> wanted_ = true;
    std::atomic<bool> endWhenSelectionGoes_ = false;
    std::atomic<bool> stoppedForClipboard_ = false;
    // Lifecycle. mutter closes the session on a layout change (43: on any) and on the shell's
    // stop, with the same signal; only the layout change comes with MonitorsChanged. So a
    // closure is judged a moment later, once a MonitorsChanged in the same breath has come, and
    // no session starts meanwhile.
    void judgeClosure(std::chrono::steady_clock::time_point closedAt);
    std::atomic<std::chrono::steady_clock::time_point> lastLayoutChange_{};
    unsigned layoutSubscription_ = 0;
    std::atomic<unsigned> verdict_ = 0;
    std::atomic<bool> verdictPending_ = false;
    std::atomic<bool> awaitingVerdict_ = false;
    std::atomic<bool> stoppedFromDesktop_ = false;
    mutable std::mutex lifecycleMutex_;
    std::function<void()> onStoppedFromDesktop_;
    std::function<void()> onClosedForLayout_;
    std::optional<std::chrono::steady_clock::time_point> lastRefusal_;

    // The clipboard, guarded by clipboardMutex_: what its owner offers, what we serve, and
    // the session path for the signal thread.
    std::mutex clipboardMutex_;
    std::string signalPath_;
    std::condition_variable transferServed_;
    std::vector<std::string> offeredTypes_;
    bool sessionOwnsSelection_ = false;
    Content served_;
    std::uint64_t pasteTransfers_ = 0;
    bool servingPaste_ = false;
};

} // namespace quorvel::platform::gnome

#pragma once

#include "platform/geometry.h"
#include "platform/linux/gnome/mutter_bus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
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
    // refuses or is not there.
    bool ensureStarted();

    // The calls below go out in the order they are made from one thread and wait for nothing;
    // before a session runs they are dropped.
    // Moves the pointer to a point in desktop coordinates, onto the monitor that holds it.
    void movePointer(Point to);
    void button(int evdevButton, bool isDown);
    // Smooth scrolling in pixels, positive dy downwards, ended at once.
    void scroll(double dx, double dy);
    void keycode(int evdevKey, bool isDown);
    void keysym(std::uint32_t keysym, bool isDown);

    // Types text by pasting it from the session's clipboard with Ctrl+V, and then gives the
    // clipboard back what it held before. Waits until the focused application took the text
    // (or a bound passed).
    void paste(const std::string &utf8);

private:
    struct Stream {
        std::string connector;
        std::string path;
        Rect bounds;
        int pixelWidth = 0, pixelHeight = 0;
    };
    // Content this session serves from the clipboard, by MIME type.
    using Content = std::map<std::string, std::string>;

    bool startLocked();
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
    std::string sessionPath_;
    std::vector<Stream> streams_;
    std::vector<unsigned> subscriptions_;
    std::atomic<bool> closed_ = true;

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

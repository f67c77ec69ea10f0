#pragma once

#include "platform/input_sink.h"
#include "platform/linux/keymap.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::platform {

namespace xcb {
class Connection;
}

// InputSink on XTest: absolute root coordinates, keys through the server's keymap (refreshed
// whenever it changes), and spare keycodes for symbols the keymap lacks. Input is posted at once
// on the caller's thread, until a spare keycode has to wait before it may carry another symbol:
// from there on the sink's own thread posts it, and later input queues up behind it in order,
// so that the caller never waits. Called from one thread at a time.
class XTestInputSink final : public InputSink {
public:
    // An empty name means $DISPLAY. Throws std::runtime_error without a server or XTest.
    explicit XTestInputSink(const std::string &displayName = {});
    ~XTestInputSink() override;

    std::optional<Point> pointerLocation() override;
    void movePointer(Point to) override;
    void button(MouseButton button, bool isDown) override;
    void scroll(std::int32_t up, std::int32_t left) override;
    void key(KeySymbol symbol, bool isDown) override;
    void typeText(std::string_view utf8) override;
    void releaseAll() override;

    // Keycodes this sink may rebind, at most.
    static constexpr std::size_t spareKeycodeLimit = 64;
    // How long a spare keeps a symbol before it may carry another, so that clients have read
    // the keymap for the keys typed with it.
    static constexpr std::chrono::milliseconds minimumBindingLifetime{50};

private:
    struct Pressed {
        KeySymbol symbol;
        Keycode keycode;
    };
    // A spare keycode and the symbol it carries now (0 while unbound). Bindings stay until the
    // spare is needed for another symbol, and are undone when the sink goes: a client reads the
    // keymap only when it handles the mapping change, so restoring right after the key press
    // would make it see no symbol at all.
    struct Spare {
        Keycode keycode;
        KeySymbol symbol = 0;
        std::uint64_t lastUse = 0;
        std::chrono::steady_clock::time_point lastUsedAt;
    };

    using Clock = std::chrono::steady_clock;
    // Posts one piece of input; none when done, else the time from which it can go on (it keeps
    // its own progress, so it resumes where it stopped).
    using Operation = std::function<std::optional<Clock::time_point>()>;
    struct Queued {
        Operation operation;
        Clock::time_point notBefore;
    };

    // Runs the operation now when nothing waits, else queues it; a queue that is full drops it
    // unless it must always run.
    void submit(Operation operation, bool always = false);
    void runQueue(std::stop_token stop);

    void refreshKeymapIfChanged();
    void loadKeymap();
    // A spare keycode carrying `symbol`; none when every spare is held. When the spare to use
    // must first keep its binding a little longer, nothing is bound and `wait` is set.
    std::optional<Keycode> spareFor(KeySymbol symbol, std::optional<Clock::time_point> &wait);
    // A press of a spare, however it was found, restarts its binding's lifetime.
    void noteUse(Keycode keycode);
    void bind(Keycode keycode, KeySymbol symbol);
    void fakeKey(Keycode keycode, bool isDown);
    void fakeButton(std::uint8_t button, bool isDown);
    void tap(Keycode keycode, bool withShift);
    void flush();
    void releaseHeld();

    std::unique_ptr<xcb::Connection> connection_;
    Keymap keymap_;
    std::vector<Spare> spares_;
    std::uint64_t useCounter_ = 0;
    std::vector<Pressed> pressedKeys_;
    std::vector<std::uint8_t> pressedButtons_;
    WheelAccumulator vertical_;
    WheelAccumulator horizontal_;

    // Guards everything above, and the queue.
    std::mutex mutex_;
    std::deque<Queued> queue_;
    bool droppingInput_ = false;
    std::condition_variable_any queueChanged_;
    std::jthread worker_;
};

} // namespace quorvel::platform

#pragma once

#include "platform/input_sink.h"
#include "platform/linux/keymap.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::platform {

namespace xcb {
class Connection;
}

// InputSink on XTest: absolute root coordinates, keys through the server's keymap (refreshed
// whenever it changes), and spare keycodes for symbols the keymap lacks. One thread per instance.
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

    void refreshKeymapIfChanged();
    void loadKeymap();
    std::optional<Keycode> spareFor(KeySymbol symbol);
    void bind(Keycode keycode, KeySymbol symbol);
    void fakeKey(Keycode keycode, bool isDown);
    void fakeButton(std::uint8_t button, bool isDown);
    void tap(Keycode keycode, bool withShift);
    void flush();

    std::unique_ptr<xcb::Connection> connection_;
    Keymap keymap_;
    std::vector<Spare> spares_;
    std::uint64_t useCounter_ = 0;
    std::vector<Pressed> pressedKeys_;
    std::vector<std::uint8_t> pressedButtons_;
    WheelAccumulator vertical_;
    WheelAccumulator horizontal_;
};

} // namespace quorvel::platform

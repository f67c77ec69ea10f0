#pragma once

#include "platform/input_sink.h"
#include "platform/linux/gnome/input_work_queue.h"
#include "platform/linux/gnome/session_keymap.h"
#include "platform/linux/gnome/shell_window_system.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace quorvel::platform::gnome {

class MutterRemoteDesktop;

// The evdev code of the key that a keyboard's key symbol names, for the keys of the headset's
// keyboard and the modifiers; none for other symbols. Keys go by their place on the keyboard,
// like a local keyboard's, whatever layout the compositor uses.
std::optional<int> evdevKeyOfSymbol(KeySymbol symbol);

// How a text is typed: as key symbols (each character's symbol, pressed and released), or,
// for text with any character that the keys cannot type, pasted whole, so that its characters
// stay in order; also pasted when longer than longestTypedText, since the compositor drops an
// application that falls behind its keys by a few dozen. What the keys type is the session's
// keymap's when known; without one, printable ASCII, line breaks and tabs, which the common
// layouts have.
struct TextTyping {
    std::vector<KeySymbol> symbols; // empty when pasted
    bool pasted = false;
};
inline constexpr std::size_t longestTypedText = 64;
TextTyping planTextTyping(std::string_view utf8, const TypableKeys *keys);

// Whether an application is a terminal emulator: its desktop file (or the one named after its
// WM class) is in the TerminalEmulator category, or it is one of the common terminals by name
// for a window that the shell matched to no desktop file.
bool isTerminal(const FocusedApplication &application);
// The keys a paste into the focused application presses: Ctrl+Shift+V for a terminal, where
// Ctrl+V would insert the next key literally and swallow it; Ctrl+V for any other. Unknown
// (the extension does not answer): Ctrl+V, the key most applications paste with; GTK's entries
// ignore Ctrl+Shift+V.
bool pastesWithShift(const std::optional<FocusedApplication> &focused);

// InputSink through mutter's remote desktop session. Every call is queued, in order, to the
// sink's own thread, which talks to the compositor; pasting there waits for the application
// that takes the text, and so holds back later input until it has. Input that comes meanwhile
// past the queue's bound is dropped, and so is what still waits when the sink goes, so that
// going does not wait for it; releases never are. A text is judged on that thread too, against
// the session's keymap as it is then.
class MutterInputSink final : public InputSink {
public:
    explicit MutterInputSink(MutterRemoteDesktop &session);
    MutterInputSink(const MutterInputSink &) = delete;
    MutterInputSink &operator=(const MutterInputSink &) = delete;

    // Absent: Wayland tells no client where the pointer is, so deltas move it relatively.
    std::optional<Point> pointerLocation() override { return std::nullopt; }
    void movePointer(Point to) override;
    bool movesPointerRelatively() const override { return true; }
    void movePointerBy(Point step) override;
    void button(MouseButton button, bool isDown) override;
    void scroll(std::int32_t up, std::int32_t left) override;
    void key(KeySymbol symbol, bool isDown) override;
    void typeText(std::string_view utf8) override;
    void releaseAll() override;

    // Returns once everything queued so far has been sent.
    void drain();

private:
    MutterRemoteDesktop &session_;
    SessionKeymap keymap_; // used on the sink's thread only
    // The session bus, where the shell extension tells which application has the focus; got on
    // the sink's thread at the first paste.
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> shellBus_{nullptr, &g_object_unref};
    std::set<MouseButton> heldButtons_;
    std::set<KeySymbol> heldKeys_;
    // Last, so that its thread stops before what the work uses goes.
    InputWorkQueue queue_;
};

} // namespace quorvel::platform::gnome

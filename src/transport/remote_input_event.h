#pragma once

#include "transport/json_coding.h"
#include "transport/raw_value.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <variant>

namespace quorvel::transport {

enum class RemotePointerButton { left, right };

enum class RemoteModifier { function, shift, control, option, command };

// Media and brightness keys. The input controller's table of system-key types follows this order.
enum class RemoteSystemKey { brightnessDown, brightnessUp, previousTrack, playPause, nextTrack, mute, volumeDown, volumeUp };

// The keys of remote key events, in the rows of a Mac keyboard. The input controller's table of
// key codes follows this order. `delete_` and `return_` have the raw values "delete" and "return".
enum class RemoteKey {
    escape, function1, function2, function3, function4, function5, function6, function7, function8, function9,
    function10, function11, function12,
    grave, one, two, three, four, five, six, seven, eight, nine, zero, hyphen, equal,
    tab, q, w, e, r, t, y, u, i, o, p, leftBracket, rightBracket, backslash,
    capsLock, a, s, d, f, g, h, j, k, l, semicolon, quote,
    leftShift, z, x, c, v, b, n, m, comma, period, slash, rightShift,
    fn, control, option, command, space,
    leftArrow, downArrow, upArrow, rightArrow,
    delete_, return_,
};

template <>
struct EnumNames<RemotePointerButton> {
    static constexpr std::array<std::string_view, 2> names{"left", "right"};
};

template <>
struct EnumNames<RemoteModifier> {
    static constexpr std::array<std::string_view, 5> names{"function", "shift", "control", "option", "command"};
};

template <>
struct EnumNames<RemoteSystemKey> {
    static constexpr std::array<std::string_view, 8> names{"brightnessDown", "brightnessUp", "previousTrack", "playPause",
                                                           "nextTrack",      "mute",         "volumeDown",    "volumeUp"};
};

template <>
struct EnumNames<RemoteKey> {
    static constexpr std::array<std::string_view, 75> names{
        "escape", "function1", "function2", "function3", "function4", "function5", "function6", "function7",
        "function8", "function9", "function10", "function11", "function12",
        "grave", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "zero", "hyphen", "equal",
        "tab", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "leftBracket", "rightBracket", "backslash",
        "capsLock", "a", "s", "d", "f", "g", "h", "j", "k", "l", "semicolon", "quote",
        "leftShift", "z", "x", "c", "v", "b", "n", "m", "comma", "period", "slash", "rightShift",
        "fn", "control", "option", "command", "space",
        "leftArrow", "downArrow", "upArrow", "rightArrow",
        "delete", "return"};
};
static_assert(static_cast<std::size_t>(RemoteKey::return_) + 1 == EnumNames<RemoteKey>::names.size());

// The modifier keys held during a key event; a set, so order and repeats carry no meaning.
using RemoteModifiers = std::set<RemoteModifier>;

namespace remote_input_event {
// The pointer gesture `id` begins (isActive) or ends.
struct PointerGesture {
    std::uint64_t id = 0;
    bool isActive = false;
    bool operator==(const PointerGesture &) const = default;
};
// Relative movement within a gesture: positive dx right, positive dy down; sequence grows.
struct PointerDelta {
    std::uint64_t gestureID = 0;
    double dx = 0;
    double dy = 0;
    std::uint64_t sequence = 0;
    bool operator==(const PointerDelta &) const = default;
};
struct Button {
    RemotePointerButton button = RemotePointerButton::left;
    bool isDown = false;
    bool operator==(const Button &) const = default;
};
// A whole click; count is the click count asked for (1 single, 2 double, ...).
struct Click {
    RemotePointerButton button = RemotePointerButton::left;
    std::int64_t count = 1;
    bool operator==(const Click &) const = default;
};
struct Scroll {
    double dx = 0;
    double dy = 0;
    bool operator==(const Scroll &) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text &) const = default;
};
// A key stroke: press and release.
struct Key {
    RemoteKey key = RemoteKey::escape;
    RemoteModifiers modifiers;
    bool operator==(const Key &) const = default;
};
struct KeyDown {
    RemoteKey key = RemoteKey::escape;
    RemoteModifiers modifiers;
    bool operator==(const KeyDown &) const = default;
};
struct KeyUp {
    RemoteKey key = RemoteKey::escape;
    RemoteModifiers modifiers;
    bool operator==(const KeyUp &) const = default;
};
struct SystemKey {
    RemoteSystemKey key = RemoteSystemKey::playPause;
    bool operator==(const SystemKey &) const = default;
};
} // namespace remote_input_event

using RemoteInputEvent =
    std::variant<remote_input_event::PointerGesture, remote_input_event::PointerDelta, remote_input_event::Button,
                 remote_input_event::Click, remote_input_event::Scroll, remote_input_event::Text, remote_input_event::Key,
                 remote_input_event::KeyDown, remote_input_event::KeyUp, remote_input_event::SystemKey>;

// The case names, which are the JSON keys, in the order of the variant.
inline constexpr std::array<std::string_view, 10> remoteInputEventCaseNames{
    "pointerGesture", "pointerDelta", "button", "click", "scroll", "text", "key", "keyDown", "keyUp", "systemKey"};
static_assert(remoteInputEventCaseNames.size() == std::variant_size_v<RemoteInputEvent>);

// {"<case>": {<values>}}, every value written, "modifiers" too when empty. Throws EncodingError
// for a distance that is not finite.
nlohmann::json encodeJson(const RemoteInputEvent &event);
// Throws DecodingError.
RemoteInputEvent decodeRemoteInputEvent(const nlohmann::json &value, const JsonPath &path = {});

} // namespace quorvel::transport

template <>
struct std::hash<quorvel::transport::RemoteInputEvent> {
    std::size_t operator()(const quorvel::transport::RemoteInputEvent &event) const noexcept;
};

#pragma once

#include "platform/display_directory.h"
#include "platform/input_sink.h"
#include "runtime/clock.h"
#include "transport/peer_values.h"
#include "transport/remote_input_event.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace quorvel::desktop {

// Applies the headset's input events to the desktop: the pointer with a speed-dependent gain,
// kept on the displays that exist; clicks counted as the desktop counts them; keys with their
// modifiers pressed and released in a fixed order; held keys; text; media keys. Tracks which
// display input goes to. Main thread only. Display bounds are read anew for every event, since
// extension displays come and go.
class MacInputController {
public:
    struct Options {
        // Two clicks closer in time than this, and in place, make a double click.
        std::chrono::milliseconds doubleClickInterval{400};
    };

    // `inputAllowed` says whether the user lets the headset control this desktop.
    MacInputController(platform::InputSink &sink, platform::DisplayDirectory &displays, runtime::Clock &clock,
                       std::function<bool()> inputAllowed, Options options);
    MacInputController(platform::InputSink &sink, platform::DisplayDirectory &displays, runtime::Clock &clock,
                       std::function<bool()> inputAllowed)
        : MacInputController(sink, displays, clock, std::move(inputAllowed), Options{})
    {
    }

    // Returns the new target when a pointer movement carried the pointer onto a display of
    // another target.
    std::optional<transport::RemoteInputTarget> apply(const transport::RemoteInputEvent &event);
    // Makes the target current and centres the pointer on its display (the main display when
    // it has none).
    void selectInputTarget(transport::RemoteInputTarget target);
    transport::RemoteInputTarget inputTarget() const { return inputTarget_; }
    // Lets go of every key, modifier and button still held, as when the peer goes away.
    void releaseAll();

    // The largest click count applied; a click posts at most this many press-release pairs.
    static constexpr std::int64_t maximumClickCount = 3;
    // The farthest one pointer delta moves, per axis, in desktop pixels.
    static constexpr double maximumPointerStep = 120;
    // Clicks further apart than this (Euclidean, pixels) start a new click run.
    static constexpr double clickRunRadius = 6;
    // Characters (code points) one text event types at most; the rest is dropped.
    static constexpr std::size_t maximumTextCharacters = 4096;

private:
    struct Click {
        transport::RemotePointerButton button;
        runtime::Clock::TimePoint time;
        platform::Point location;
        std::int64_t count;
    };

    std::optional<transport::RemoteInputTarget> applyDelta(const transport::remote_input_event::PointerDelta &delta);
    void postClick(transport::RemotePointerButton button, std::int64_t requestedCount);
    void postKeyTap(transport::RemoteKey key, const transport::RemoteModifiers &modifiers);
    void postKeyDown(transport::RemoteKey key, const transport::RemoteModifiers &modifiers);
    void postKeyUp(transport::RemoteKey key, const transport::RemoteModifiers &modifiers);
    void postKey(transport::RemoteKey key, bool isDown);
    void pressModifiers(const transport::RemoteModifiers &modifiers);
    void releaseModifiers(const transport::RemoteModifiers &modifiers);
    platform::Point pointerLocation();
    platform::Point location();
    // Puts the pointer at `p` for a button or click; a sink that moves the pointer only
    // relatively leaves it where it really is.
    void placePointer(platform::Point p);

    platform::InputSink &sink_;
    platform::DisplayDirectory &displays_;
    runtime::Clock &clock_;
    std::function<bool()> inputAllowed_;
    Options options_;

    std::optional<platform::Point> cursorPosition_;
    // Where the controller last put the pointer, kept across gestures: the pointer's location for
    // a sink that cannot read it.
    std::optional<platform::Point> placed_;
    transport::RemoteInputTarget inputTarget_ = transport::RemoteInputTarget::mainDisplay;
    std::optional<std::uint64_t> activeGestureID_;
    std::uint64_t lastPointerSequence_ = 0;
    std::optional<Click> lastClick_;
    std::map<transport::RemoteKey, transport::RemoteModifiers> heldKeys_;
};

// The pure rules of pointer movement, exposed for their tests.
namespace pointer_rules {
// 0.85 below 2 pixels, then 0.9 + m/32 up to 1.8.
double gain(double dx, double dy);
// Scales a peer's delta by the gain and bounds each axis; NaN moves nothing.
platform::Point scaledDelta(double dx, double dy);
// Keeps `p` on the given rectangles: unchanged inside one, else on the nearest (the first of
// equally near ones), on its last pixel row or column at most.
platform::Point constrain(platform::Point p, const std::vector<platform::Rect> &rects);
} // namespace pointer_rules

} // namespace quorvel::desktop

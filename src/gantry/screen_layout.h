#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The arithmetic of the screen's layout, without the X server: where each enabled CRTC and each
// output-less monitor sits, what adding or removing a display does to the others, and the steps
// from one layout to another.
namespace quorvel::gantry {

// RandR's Rotate_0, the only rotation the helper sets.
inline constexpr std::uint16_t unrotated = 1;

// One enabled CRTC.
struct Placement {
    std::uint32_t crtc = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mode = 0;
    std::uint16_t rotation = unrotated;
    std::vector<std::uint32_t> outputs;
    bool operator==(const Placement &) const = default;
};

// A RandR 1.5 monitor that no output backs: a named area of the screen, which RandR keeps where
// it was set however the CRTCs move.
struct MonitorArea {
    std::uint32_t name = 0; // its name atom
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t widthMillimetres = 0;
    std::uint32_t heightMillimetres = 0;
    bool operator==(const MonitorArea &) const = default;
};

struct ScreenSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScreenSize &) const = default;
};

// The enabled CRTCs, the output-less monitors and the screen that holds them.
struct Layout {
    std::vector<Placement> placements;
    std::vector<MonitorArea> monitors;
    ScreenSize screen;
};

// Which way a new display gives way when the place asked for is taken.
enum class Side { left, right };

// How far the whole desktop moves.
struct Shift {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    bool operator==(const Shift &) const = default;
    bool isNone() const { return dx == 0 && dy == 0; }
};

// The screen just large enough for every placement and monitor.
ScreenSize screenHolding(const Layout &layout);

// An area of the layout before a change, and how far what lay in it moves.
struct MovedArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Shift shift;
    bool operator==(const MovedArea &) const = default;
};

// A new layout and how what was already there moves: the displays that made room for an added
// one, or closed in on a removed one, by their own shift; everything else by `shift`.
struct LayoutChange {
    Layout layout;
    Shift shift;
    std::vector<MovedArea> apart;
    // How far a point of the old layout moves: the shift of the area that holds it.
    Shift shiftAt(std::int32_t x, std::int32_t y) const;
    bool movesNothing() const;
};

// `before` with `added` lit as well, placed where asked: against the main display's edge.
// Displays in its way give way toward `side`, together with every display beyond them on that
// side, so the new one touches the main display and theirs stay as the user arranged them.
// X has no negative coordinates: a display that lands left of or above the origin shifts
// everything right or down to make room.
LayoutChange withDisplayAdded(const Layout &before, Placement added, Side side);
// The same for a monitor without an output.
LayoutChange withMonitorAdded(const Layout &before, MonitorArea added, Side side);

// `before` without the placement of `crtc`, which it returns, that had been added on `side`.
// Displays that had given way to it on that side close in again, as far as the rest allows;
// when the displays then lie clear of the origin, everything shifts back to close the gap; a
// screen left empty keeps its size. None when no placement has that CRTC.
struct DisplayRemoval {
    LayoutChange change;
    Placement removed;
};
std::optional<DisplayRemoval> withDisplayRemoved(const Layout &before, std::uint32_t crtc, Side side);
// The same for the monitor of that name.
std::optional<LayoutChange> withMonitorRemoved(const Layout &before, std::uint32_t name, Side side);

// The steps from one layout to another: grow the screen to hold both, set each CRTC that
// changes, turn off those that go, delete each monitor that goes or moves and set those that
// come or move (RandR refuses a name it already has), then fit the screen to the target. CRTCs
// may overlap on the way. Lit CRTCs come before dark ones, so that the pointer stays on a lit one.
struct Transition {
    std::optional<ScreenSize> grow;
    std::vector<Placement> set;
    std::vector<std::uint32_t> turnOff;
    std::vector<std::uint32_t> deleteMonitors; // names
    std::vector<MonitorArea> setMonitors;
    std::optional<ScreenSize> shrink;
};
Transition transitionBetween(const Layout &from, const Layout &to);

} // namespace quorvel::gantry

#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace quorvel::gantry {

// Which helper process lit each model's display, recorded on the root window, so that a helper
// starting after one that died can clear what the dead one left behind.
class DisplayOwners {
public:
    DisplayOwners(xcb_connection_t *connection, xcb_window_t root) : connection_(connection), root_(root) {}

    // Records this process as the owner of the model's display.
    void claim(std::uint16_t model);
    // Whether the model's recorded owner no longer runs; true when none is recorded.
    bool isAbandoned(std::uint16_t model);
    // Removes the model's record when it is this process's or its owner no longer runs.
    void release(std::uint16_t model);

private:
    xcb_atom_t recordAtom(std::uint16_t model);
    std::uint32_t recordedOwner(std::uint16_t model);

    xcb_connection_t *connection_;
    xcb_window_t root_;
};

} // namespace quorvel::gantry

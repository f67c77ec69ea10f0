#pragma once

#include "platform/geometry.h"
#include "platform/virtual_display_tag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// One display the desktop shows right now.
struct DisplayInfo {
    std::uint32_t id = 0;       // stable while the display exists: the RandR output, or the output-less monitor
    Rect bounds;                // in desktop coordinates, read fresh on every call
    std::uint16_t vendor = 0;   // from the display's EDID, or our monitor's name; 0 when neither tells
    std::uint16_t model = 0;
    bool isMain = false;        // the display that stands for the system's main display
    std::string name;           // the output or monitor name, for logs
    // Desktop coordinates per point of pointer motion: the monitor's scale where the layout
    // counts physical pixels (mutter's default layout mode), else 1.
    double unitsPerPoint = 1;
    bool operator==(const DisplayInfo &) const = default;
};

// The displays that are online: outputs with a CRTC, and monitors without an output.
// The helper changes the layout at any time: X11's reads it fresh on each call, GNOME's keeps the
// layout the compositor last announced (and reads it again for an id it does not know).
class DisplayDirectory {
public:
    virtual ~DisplayDirectory() = default;
    virtual std::vector<DisplayInfo> onlineDisplays() = 0;
    virtual std::optional<DisplayInfo> mainDisplay() = 0;
    virtual std::optional<DisplayInfo> display(std::uint32_t id) = 0;
};

} // namespace quorvel::platform

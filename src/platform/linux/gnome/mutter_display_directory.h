#pragma once

#include "platform/display_directory.h"

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform::gnome {

class MutterBus;

// One monitor of mutter's layout, as DisplayConfig describes it.
struct MutterMonitor {
    DisplayInfo info;       // bounds in the layout's (logical) coordinates
    std::string connector;  // "Meta-0", "HDMI-1": what ScreenCast.RecordMonitor takes
    int pixelWidth = 0;     // of its current mode, as its screen-cast stream is sized
    int pixelHeight = 0;
    bool operator==(const MutterMonitor &) const = default;
};

// The monitors of a GetCurrentState reply, in the order of its logical monitors. Each is known
// by its connector's id (virtual_display_tag.h), and the helper's virtual monitors are tagged
// from its records. A logical
// monitor that mirrors several monitors counts once, as its first.
std::vector<MutterMonitor> monitorsOfState(GVariant *state);

// DisplayDirectory from org.gnome.Mutter.DisplayConfig. Each call reads the layout afresh
// (one GetCurrentState round trip), since virtual monitors come and go at any time. No layout
// (the compositor is gone) reads as no display.
class MutterDisplayDirectory final : public DisplayDirectory {
public:
    explicit MutterDisplayDirectory(const MutterBus &bus) : bus_(bus) {}

    std::vector<DisplayInfo> onlineDisplays() override;
    std::optional<DisplayInfo> mainDisplay() override;
    std::optional<DisplayInfo> display(std::uint32_t id) override;

    std::vector<MutterMonitor> monitors();
    // The monitor a display id names, if it is in the layout.
    std::optional<MutterMonitor> monitor(std::uint32_t id);

private:
    const MutterBus &bus_;
};

} // namespace quorvel::platform::gnome

#pragma once

#include "platform/display_directory.h"

#include <glib.h>

#include <cstdint>
#include <memory>
#include <mutex>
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

// DisplayDirectory from org.gnome.Mutter.DisplayConfig. The layout is read once and then again
// on the bus's signal thread at each MonitorsChanged, so that a read (each pointer delta makes
// one, on the main thread) waits for no round trip. The helper's tags are judged from its
// records at every read, since a record may be written after its monitor came. An id that the
// layout read last does not know is asked of the compositor at once: a caller that was just told
// of a new monitor must find it even before the signal has come. No layout (the compositor is
// gone) reads as no display. Thread-safe.
class MutterDisplayDirectory final : public DisplayDirectory {
public:
    explicit MutterDisplayDirectory(MutterBus &bus);
    ~MutterDisplayDirectory() override;
    MutterDisplayDirectory(const MutterDisplayDirectory &) = delete;
    MutterDisplayDirectory &operator=(const MutterDisplayDirectory &) = delete;

    std::vector<DisplayInfo> onlineDisplays() override;
    std::optional<DisplayInfo> mainDisplay() override;
    std::optional<DisplayInfo> display(std::uint32_t id) override;

    std::vector<MutterMonitor> monitors();
    // The monitor a display id names, if it is in the layout.
    std::optional<MutterMonitor> monitor(std::uint32_t id);

private:
    // The last layout read, reading it first when none was.
    std::shared_ptr<GVariant> state();
    // Reads the layout now and keeps it, unless a read begun later was kept already.
    std::shared_ptr<GVariant> refresh();

    MutterBus &bus_;
    unsigned subscription_ = 0;
    std::mutex mutex_;
    std::shared_ptr<GVariant> state_; // null when the compositor did not answer
    bool read_ = false;
    std::uint64_t readsBegun_ = 0, readKept_ = 0;
};

} // namespace quorvel::platform::gnome

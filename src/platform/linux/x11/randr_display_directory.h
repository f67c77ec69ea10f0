#pragma once

#include "platform/display_directory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::platform {

namespace xcb {
class Connection;
}

// The displays of an X screen through RandR: outputs with a CRTC, then RandR 1.5 monitors
// without an output (the helper's displays on a server with no spare output). Each instance has its own X connection
// and no state shared with other instances: use one instance per thread.
class RandrDisplayDirectory final : public DisplayDirectory {
public:
    // An empty name means $DISPLAY. Throws std::runtime_error when X or RandR is missing.
    explicit RandrDisplayDirectory(const std::string &displayName = {});
    ~RandrDisplayDirectory() override;

    std::vector<DisplayInfo> onlineDisplays() override;
    std::optional<DisplayInfo> mainDisplay() override;
    std::optional<DisplayInfo> display(std::uint32_t id) override;

private:
    std::unique_ptr<xcb::Connection> connection_;
    std::uint32_t edidAtom_ = 0;
    bool hasMonitors_ = false; // RandR 1.5
};

} // namespace quorvel::platform

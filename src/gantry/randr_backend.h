#pragma once

#include "gantry/virtual_display_backend.h"

namespace quorvel::gantry {

class RandrScreen;

// The X connection that the creation functions use; none when the server cannot be reached.
RandrScreen *virtualDisplayScreen();

// The command loop's view of the X server: queries and waits on the creation functions' own
// connection, creation and removal through them.
class RandrBackend final : public VirtualDisplayBackend {
public:
    Clock::time_point now() override;
    void runFor(std::chrono::milliseconds slice) override;
    bool isOnline(std::uint32_t displayID) override;
    std::optional<std::vector<DisplayTag>> onlineDisplayTags() override;
    DisplayBounds mainDisplayBounds() override;
    void clearAbandonedDisplays() override;
    QXVirtualDisplayHandle *create(const DisplayRequest &request, std::uint32_t *displayID, char *errorBuffer,
                                   std::uint32_t errorBufferSize) override;
    void destroy(QXVirtualDisplayHandle *handle) override;
};

} // namespace quorvel::gantry

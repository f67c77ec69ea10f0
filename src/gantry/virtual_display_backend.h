#pragma once

#include "gantry/virtual_display_bridge.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::gantry {

struct DisplayTag {
    std::uint16_t vendor = 0;
    std::uint16_t model = 0;
};

struct DisplayBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct DisplayRequest {
    const char *name = nullptr;
    std::uint32_t serialNumber = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    double refreshRate = 0;
};

// What the command loop needs of the display system. The real one speaks RandR; tests use a
// scripted one so that the loop's rules and waits run without an X server.
class VirtualDisplayBackend {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~VirtualDisplayBackend() = default;

    virtual Clock::time_point now() = 0;
    // One slice of a bounded wait: serve the display system's events for at most `slice`.
    virtual void runFor(std::chrono::milliseconds slice) = 0;
    // Between requests: serve what the displays need (nothing, by default) until `fd` can be read.
    virtual void serveUntilReadable(int fd);

    virtual bool isOnline(std::uint32_t displayID) = 0;
    // The tags of every online display; none when the list cannot be made.
    virtual std::optional<std::vector<DisplayTag>> onlineDisplayTags() = 0;
    virtual DisplayBounds mainDisplayBounds() = 0;
    // Removes displays that a helper which no longer runs left behind, so that they do not
    // hold their slot forever.
    virtual void clearAbandonedDisplays() = 0;

    virtual QXVirtualDisplayHandle *create(const DisplayRequest &request, std::uint32_t *displayID,
                                           char *errorBuffer, std::uint32_t errorBufferSize) = 0;
    virtual void destroy(QXVirtualDisplayHandle *handle) = 0;
};

} // namespace quorvel::gantry

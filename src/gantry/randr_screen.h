#pragma once

#include "gantry/screen_layout.h"
#include "gantry/virtual_display_backend.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct xcb_connection_t;

namespace quorvel::gantry {

// The helper's one connection to the X server, and the RandR transactions on it. A virtual
// display is a spare output of the dummy driver (DUMMY1 for model 1, DUMMY2 for model 2) given
// a mode, a CRTC and an EDID tag; its identifier is the output XID, and it is online while the
// output has a CRTC. Where that output is missing or lit as the user's own (any GPU driver), the
// display is a RandR 1.5 monitor without an output, named QUORVEL-LEFT or QUORVEL-RIGHT, on a
// framebuffer grown to hold it; its identifier is its name atom with the top bit set, and it is
// online while the monitor exists. X has no negative coordinates: a display placed left of x = 0
// shifts the desktop right, and every top-level window and the pointer move with it so that
// nothing changes display; removing the leftmost display shifts everything back.
//
// This class holds the RandR transactions. What a change does to the layout is worked out in
// screen_layout.h, the windows and pointer follow through desktop_shift.h, and display_owners.h
// keeps the record of which helper lit which display.
class RandrScreen {
public:
    struct DisplaySpec {
        std::uint16_t model = 0;
        std::string name;
        std::uint32_t serial = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        double refreshRate = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };
    struct Failure {
        // noMonitors and cannotGrow: the model's output is not spare, and no monitor can stand in.
        enum class Step { noMonitors, cannotGrow, refused, notOnline, begin, position, commit } step;
        int code = 0;            // X error code, or the RandR status of a refused configuration
        std::string outputName;  // for noMonitors and cannotGrow
        ScreenSize needed;       // for cannotGrow: the screen the layout would need,
        ScreenSize largest;      // and the largest the server allows
    };

    // None when the server cannot be reached.
    static std::unique_ptr<RandrScreen> connect();
    ~RandrScreen();
    RandrScreen(const RandrScreen &) = delete;
    RandrScreen &operator=(const RandrScreen &) = delete;

    // False when the server lacks RandR 1.3, which every transaction needs.
    bool hasRandr() const { return hasRandr_; }

    // An output XID, or an output-less monitor's identifier.
    bool isOnline(std::uint32_t display);
    std::optional<std::vector<DisplayTag>> onlineDisplayTags();
    DisplayBounds mainDisplayBounds();
    void runFor(std::chrono::milliseconds slice);

    // Enables the model's output as described and waits up to `onlineWait` for it to come
    // online; without a spare output, sets the model's monitor instead. Answers the display's
    // identifier. Leaves nothing changed when it fails.
    std::variant<std::uint32_t, Failure> enable(const DisplaySpec &spec, std::chrono::milliseconds onlineWait);
    // Turns the output off and removes its tag and mode, or deletes the monitor, and closes the
    // gap the display leaves.
    void disable(std::uint32_t display);
    // Disables tagged outputs and our monitors whose recorded helper no longer runs.
    void clearAbandoned();

private:
    struct Impl;
    explicit RandrScreen(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    bool hasRandr_ = false;
};

// What the user reads for a failure, as the helper answers it.
std::string failureText(const RandrScreen::Failure &failure);

} // namespace quorvel::gantry

#pragma once

#include "platform/screen_capture_stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::testing {

// A display server and the capture system over it, for the rules every ScreenCaptureStream
// keeps alike; each test binary makes its own backend's.
class CaptureSubject {
public:
    virtual ~CaptureSubject() = default;

    virtual platform::ScreenCaptureSystem &system() = 0;
    // The id of the main display, which shows nothing but what paintMain() paints.
    virtual std::uint32_t mainDisplay() = 0;
    // Fills the main display with one colour (0xRRGGBB), and returns once the server shows it.
    virtual void paintMain(std::uint32_t rgb) = 0;
    // The helper's extension display of that slot ("left", "right"), made beside the main one
    // (a left one moves the main display right); its id.
    virtual std::uint32_t addExtensionDisplay(const std::string &slot) = 0;
    // Has the helper take it away again.
    virtual void removeExtensionDisplay(const std::string &slot) = 0;
};

std::unique_ptr<CaptureSubject> makeCaptureSubject();

} // namespace quorvel::testing

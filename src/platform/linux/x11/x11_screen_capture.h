#pragma once

#include "platform/screen_capture_stream.h"

#include <string>

namespace quorvel::platform {

// Captures RandR displays with MIT-SHM grabs, one X connection and one thread per stream.
class X11ScreenCaptureSystem final : public ScreenCaptureSystem {
public:
    // `displayName` as for xcb_connect; empty means $DISPLAY.
    explicit X11ScreenCaptureSystem(std::string displayName = {}) : displayName_(std::move(displayName)) {}

    std::unique_ptr<ScreenCaptureStream> makeStream(const ScreenCaptureConfiguration &configuration,
                                                    ScreenCaptureStream::FrameHandler onFrame,
                                                    ScreenCaptureStream::StopHandler onStop) override;

private:
    std::string displayName_;
};

} // namespace quorvel::platform

#pragma once

namespace quorvel::desktop {

struct CaptureSize {
    int width = 0;
    int height = 0;
    bool operator==(const CaptureSize &) const = default;
};

// The main display keeps its aspect ratio at most 1920 wide; an extension display has each
// side clamped on its own to 1920 x 1080. Both sides end even and at least 2.
CaptureSize mainDisplayCaptureSize(double displayWidth, double displayHeight);
CaptureSize extensionDisplayCaptureSize(double displayWidth, double displayHeight);

} // namespace quorvel::desktop

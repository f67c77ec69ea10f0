/*
 * Turns a display's size into even capture dimensions, rounding down after scaling or clamping.
 */
#include "desktop/capture_size.h"

#include <algorithm>

namespace quorvel::desktop {

namespace {
int even(int size)
{
    const int made = size - size % 2;
    return made <= 0 ? 2 : made;
}
} // namespace

CaptureSize mainDisplayCaptureSize(double displayWidth, double displayHeight)
{
    // 2560 x 1440 scales by 0.75 to 1920 x 1080; narrower displays are not enlarged.
    const double scale = std::min(1920.0 / displayWidth, 1.0);
    return {even(int(displayWidth * scale)), even(int(displayHeight * scale))};
}

CaptureSize extensionDisplayCaptureSize(double displayWidth, double displayHeight)
{
    return {even(int(std::min(displayWidth, 1920.0))), even(int(std::min(displayHeight, 1080.0)))};
}

} // namespace quorvel::desktop

/*
 * Builds the five X11 backends from one display name and hands them out as a set; if one
 * constructor throws, those already built are destroyed.
 */
#include "platform/linux/x11/x11_desktop.h"

namespace quorvel::platform {

X11Desktop::X11Desktop(const std::string &displayName)
    : capabilities(displayName)
    , displays(displayName)
    , screenCapture(displayName)
    , windows(displayName)
    , inputSink(displayName)
{}

DesktopBackends X11Desktop::backends()
{
    return {.capabilities = capabilities,
            .displays = displays,
            .screenCapture = screenCapture,
            .windows = windows,
            .inputSink = inputSink};
}

} // namespace quorvel::platform

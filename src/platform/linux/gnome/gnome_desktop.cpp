#include "platform/linux/gnome/gnome_desktop.h"

namespace quorvel::platform::gnome {

namespace {

// A probe waits this long for the first frame. It blocks the caller (the permission poll, once a
// second), so a failed one is not repeated sooner than this.
constexpr std::chrono::seconds probeBound{5};
constexpr std::chrono::seconds probeRetry{30};

} // namespace

bool MutterDesktopCapabilities::canCaptureScreen()
{
    if (captureWorks_)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (lastFailedProbe_ && now - *lastFailedProbe_ < probeRetry)
        return false;
    captureWorks_ = capture_.probe(probeBound);
    if (!captureWorks_)
        lastFailedProbe_ = std::chrono::steady_clock::now();
    return captureWorks_;
}

} // namespace quorvel::platform::gnome

/*
 * Answers permission queries from flags that the setters change, and counts requests for screen
 * recording. The state is atomic, so one thread can change an answer while another asks.
 */
#pragma once

#include "platform/permission_probe.h"

#include <atomic>

namespace quorvel::testing {

// A probe whose answers are set by its owner.
class SettablePermissionProbe final : public platform::PermissionProbe {
public:
    explicit SettablePermissionProbe(bool screenRecording = true, bool accessibility = true)
        : screenRecording_(screenRecording), accessibility_(accessibility)
    {
    }
    bool screenRecordingGranted() override { return screenRecording_; }
    bool accessibilityGranted() override { return accessibility_; }
    // Only counts: the answer stays as it was until setScreenRecordingGranted() changes it, so a
    // denied permission remains denied after a request.
    void requestScreenRecordingAccess() override { ++screenRecordingRequests_; }

    void setScreenRecordingGranted(bool granted) { screenRecording_ = granted; }
    void setAccessibilityGranted(bool granted) { accessibility_ = granted; }
    int screenRecordingRequests() const { return screenRecordingRequests_; }

private:
    std::atomic<bool> screenRecording_;
    std::atomic<bool> accessibility_;
    std::atomic<int> screenRecordingRequests_ = 0;
};

} // namespace quorvel::testing

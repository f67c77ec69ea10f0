#pragma once

#include <atomic>

namespace quorvel::platform {

// Whether the user lets this app record the screen and control the computer.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    virtual bool screenRecordingGranted() = 0;
    virtual bool accessibilityGranted() = 0;
    // Asks the user for Screen Recording; the answer shows in later checks.
    virtual void requestScreenRecordingAccess() = 0;
};

// A probe whose answers are set by its owner.
class SettablePermissionProbe final : public PermissionProbe {
public:
    explicit SettablePermissionProbe(bool screenRecording = true, bool accessibility = true)
        : screenRecording_(screenRecording), accessibility_(accessibility)
    {
    }
    bool screenRecordingGranted() override { return screenRecording_; }
    bool accessibilityGranted() override { return accessibility_; }
    void requestScreenRecordingAccess() override { ++screenRecordingRequests_; }

    void setScreenRecordingGranted(bool granted) { screenRecording_ = granted; }
    void setAccessibilityGranted(bool granted) { accessibility_ = granted; }
    int screenRecordingRequests() const { return screenRecordingRequests_; }

private:
    std::atomic<bool> screenRecording_;
    std::atomic<bool> accessibility_;
    std::atomic<int> screenRecordingRequests_ = 0;
};

} // namespace quorvel::platform

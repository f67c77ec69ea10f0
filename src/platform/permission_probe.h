#pragma once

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

} // namespace quorvel::platform

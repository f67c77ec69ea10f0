#pragma once

#include "platform/workspace.h"

#include <string>

namespace quorvel::desktop {

// Why the application could not be opened, to follow "无法打开“NAME”：".
inline std::string launchFailureText(const platform::LaunchFailure &failure)
{
    switch (failure.kind) {
    case platform::LaunchFailureKind::notAnApplication: return "该文件不是可启动的应用程序桌面项";
    case platform::LaunchFailureKind::launcherFailed: break;
    }
    // The launcher's own words say best what failed; without them there is nothing more to say.
    return failure.detail.empty() ? "未知错误" : failure.detail;
}

} // namespace quorvel::desktop

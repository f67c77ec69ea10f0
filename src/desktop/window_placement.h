#pragma once

#include "desktop/window_system_unavailable_text.h"
#include "platform/display_directory.h"
#include "platform/window_system.h"
#include "runtime/cancellation.h"
#include "runtime/clock.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::desktop {

// Finds the window of an application the headset just launched or activated, and moves it,
// sized to fit, into the middle of the display the headset chose. Main thread; waits are task
// sleeps on the clock, so other main-thread work goes on meanwhile.
class ShortcutApplicationWindowPlacementService {
public:
    struct Result {
        bool activated = false; // as the caller reports it
        bool moved = false;     // the window's centre was seen inside the target after a move
        std::string message;
        bool operator==(const Result &) const = default;
    };

    static constexpr double targetInset = 44;
    static constexpr platform::Size defaultWindowSize{1120, 760};
    static constexpr platform::Size minimumWindowSize{480, 320};
    static constexpr std::chrono::milliseconds moveCheckDelay{90};
    static constexpr std::chrono::milliseconds attemptInterval{150};
    static constexpr int attempts = 8;
    static constexpr int windowChecks = 20;
    static constexpr std::chrono::milliseconds windowCheckInterval{150};

    static constexpr const char *movedMessage = "已置顶并移到目标屏幕。";
    static constexpr const char *notConfirmedMessage =
        "应用已置顶，但窗口管理器未确认窗口已移到目标屏幕。请确认该应用不是全屏或受保护窗口。";

    ShortcutApplicationWindowPlacementService(platform::WindowSystem &windows, runtime::Clock &clock);

    // The owner's focused window, else its first window with a frame; un-minimized before it
    // is returned. Absent when none shows within the checks.
    QCoro::Task<std::optional<platform::WindowId>>
    waitForWindow(platform::WindowOwner owner, runtime::CancellationToken token = runtime::CancellationToken::none());
    QCoro::Task<Result> place(platform::WindowId window, platform::Rect bounds, bool activated,
                              runtime::CancellationToken token = runtime::CancellationToken::none());
    // What keeps the window system from placing windows, when something does, in the user's words.
    std::optional<std::string> unavailableReason()
    {
        if (const auto reason = windows_.unavailableReason())
            return windowSystemUnavailableText(*reason);
        return std::nullopt;
    }

private:
    std::optional<platform::WindowId> firstWindow(const platform::WindowOwner &owner);

    platform::WindowSystem &windows_;
    runtime::Clock &clock_;
};

// Moves every window that sits on an extension display onto the main display, just before the
// display goes, so that no window is lost off-screen.
class ExtensionDisplayWindowRecoveryService {
public:
    struct Result {
        int moved = 0;
        int failed = 0;
        bool operator==(const Result &) const = default;
    };

    static constexpr double mainDisplayInset = 36;
    static constexpr platform::Size minimumSizeBound{320, 220};
    // A window belongs to a display when more than this share of its area lies on it.
    static constexpr double belongingAreaShare = 0.5;

    // `allowed` says whether the user lets this app move other applications' windows.
    ExtensionDisplayWindowRecoveryService(platform::WindowSystem &windows, platform::DisplayDirectory &displays,
                                          std::function<bool()> allowed);

    Result moveWindowsToMainDisplay(std::uint32_t displayID);

private:
    platform::WindowSystem &windows_;
    platform::DisplayDirectory &displays_;
    std::function<bool()> allowed_;
};

} // namespace quorvel::desktop

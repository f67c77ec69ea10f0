/*
 * Moves windows between displays by comparing window frames with display rectangles, all through
 * the window system. For an application, waitForWindow polls until it has a window and place then
 * takes that window, asks for a size and position, and believes the move only after reading the
 * frame back. The recovery service instead makes one pass without waiting and counts what the
 * window system accepted. Both fit the window into an inset area and centre it there.
 */
#include "desktop/window_placement.h"

#include <QLoggingCategory>

#include <algorithm>

namespace quorvel::desktop {

using platform::Point;
using platform::Rect;
using platform::Size;
using platform::WindowId;

namespace {

Q_LOGGING_CATEGORY(windowsLog, "com.nimbel.tessaro.Windows")

Rect inset(const Rect &r, double by)
{
    // A rectangle smaller than twice `by` comes out with a negative width or height; the recovery
    // pass covers that case with minimumSizeBound.
    return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
}

Point centre(const Rect &r)
{
    return {r.midX(), r.midY()};
}

} // namespace

ShortcutApplicationWindowPlacementService::ShortcutApplicationWindowPlacementService(platform::WindowSystem &windows,
                                                                                     runtime::Clock &clock)
    : windows_(windows), clock_(clock)
{
}

std::optional<WindowId> ShortcutApplicationWindowPlacementService::firstWindow(const platform::WindowOwner &owner)
{
    for (WindowId window : windows_.windowsOf(owner))
        if (windows_.frame(window))
            return window;
    return std::nullopt;
}

QCoro::Task<std::optional<WindowId>>
ShortcutApplicationWindowPlacementService::waitForWindow(platform::WindowOwner owner, runtime::CancellationToken token)
{
    for (int check = 1; check <= windowChecks; ++check) {
        // The focused window is taken even when it has no frame; only the fallback asks for one.
        // place copes by starting from defaultWindowSize.
        std::optional<WindowId> window = windows_.focusedWindowOf(owner);
        if (!window)
            window = firstWindow(owner);
        if (window) {
            if (windows_.isMinimized(*window))
                windows_.unminimize(*window);
            co_return window;
        }
        // No sleep follows the last check, so 20 checks give up after 19 waits, about 2.85
        // seconds.
        if (check < windowChecks)
            co_await runtime::sleep(clock_, windowCheckInterval, token);
    }
    co_return std::nullopt;
}

QCoro::Task<ShortcutApplicationWindowPlacementService::Result>
ShortcutApplicationWindowPlacementService::place(WindowId window, Rect bounds, bool activated,
                                                 runtime::CancellationToken token)
{
    windows_.activate(window);
    const auto initial = windows_.frame(window);
    const Rect area = inset(bounds, targetInset);
    Size size = initial ? Size{initial->width, initial->height} : defaultWindowSize;
    // The area limit is applied last, so it wins over the minimum. With bounds of 1920x1080 at 0,0
    // the area is 1832x992; a 2000x300 window becomes 1832x320 and its origin 44,380.
    size.width = std::min(std::max(size.width, minimumWindowSize.width), area.width);
    size.height = std::min(std::max(size.height, minimumWindowSize.height), area.height);
    const Point origin{area.midX() - size.width / 2, area.midY() - size.height / 2};

    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Size and position are both requested on every attempt, even when the first is refused. A
        // refusal skips the check below and goes straight to the longer pause.
        const bool sized = windows_.setSize(window, size);
        const bool placed = windows_.setPosition(window, origin);
        if (sized && placed) {
            co_await runtime::sleep(clock_, moveCheckDelay, token);
            const auto seen = windows_.frame(window);
            // The centre is tested against the full bounds, not the inset area, so a window
            // manager may adjust the size or position somewhat and the move still counts.
            if (seen && bounds.contains(centre(*seen)))
                co_return Result{activated, true, movedMessage};
        }
        if (attempt == attempts)
            break;
        co_await runtime::sleep(clock_, attemptInterval, token);
    }
    qCWarning(windowsLog) << "window" << window << "was not seen on the target display after" << attempts << "attempts";
    co_return Result{activated, false, notConfirmedMessage};
}

ExtensionDisplayWindowRecoveryService::ExtensionDisplayWindowRecoveryService(platform::WindowSystem &windows,
                                                                             platform::DisplayDirectory &displays,
                                                                             std::function<bool()> allowed)
    : windows_(windows), displays_(displays), allowed_(std::move(allowed))
{
}

ExtensionDisplayWindowRecoveryService::Result ExtensionDisplayWindowRecoveryService::moveWindowsToMainDisplay(
    std::uint32_t displayID)
{
    if (!allowed_())
        return {};
    // The source bounds come from the directory, so this has to run while the display is still
    // listed there. An unknown display gives the same zero counts as a missing permission.
    const auto source = displays_.display(displayID);
    if (!source || source->bounds.isEmpty())
        return {};
    const auto mainDisplay = displays_.mainDisplay();
    const Rect main = mainDisplay ? mainDisplay->bounds : Rect{};

    Result result;
    for (WindowId window : windows_.windows()) {
        const auto frame = windows_.frame(window);
        if (!frame)
            continue;
        const Rect overlap = frame->intersected(source->bounds);
        // The centre alone is enough: a 1000x800 window with a 600x500 corner on the display
        // belongs to it, although only 37.5% of its area lies there.
        const bool belongs = source->bounds.contains(centre(*frame))
                             || overlap.width * overlap.height > belongingAreaShare * frame->width * frame->height;
        if (!belongs)
            continue;
        // Without a usable main display each belonging window stays put and counts as failed. The
        // negated comparisons also catch NaN.
        if (!(main.width > 0) || !(main.height > 0)) {
            ++result.failed;
            continue;
        }
        const Rect target = inset(main, mainDisplayInset);
        // Windows only ever shrink here, and the cap itself never drops below minimumSizeBound. On
        // a 1920x1080 main display at 0,0 a 2560x600 window becomes 1848x600 at 36,240.
        const Size size{std::min(frame->width, std::max(target.width, minimumSizeBound.width)),
                        std::min(frame->height, std::max(target.height, minimumSizeBound.height))};
        const Point origin{target.midX() - size.width / 2, target.midY() - size.height / 2};
        const bool placed = windows_.setPosition(window, origin);
        const bool sized = windows_.setSize(window, size);
        if (placed && sized)
            ++result.moved;
        else
            ++result.failed;
    }
    if (result.moved || result.failed)
        qCInfo(windowsLog) << "moved" << result.moved << "windows off display" << displayID << "," << result.failed
                           << "failed";
    return result;
}

} // namespace quorvel::desktop

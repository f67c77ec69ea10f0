// The shortcut list and launch of the pairing service.
#include "desktop/pairing_service.h"

#include "desktop/launch_failure_text.h"
#include "desktop/pairing_logging.h"
#include "desktop/shortcut_list_fitting.h"
#include "transport/control_framing.h"

#include <filesystem>

namespace quorvel::desktop {

namespace msg = transport::connection_message;
using transport::RemoteInputTarget;

// Asks the provider on each call, so a changed configuration goes out with the next publish. Only
// the presentation half of a shortcut is sent. Its applicationURL stays on this computer, and the
// headset later names the shortcut by its id alone.
void MacPairingService::publishShortcutApplications()
{
    if (!peerAccepted())
        return;    // the list is for the handshaken headset only
    std::vector<transport::RemoteShortcutApplication> applications;
    for (const auto &shortcut : configuredShortcutsProvider_())
        applications.push_back(shortcut.presentation);
    // A list too long for a frame could not be sent at all: its icons shrink instead.
    send(msg::ShortcutApplications{fitIntoControlFrame(std::move(applications), transport::maxControlFrameLength)});
}

// Gives nothing only for an extension slot that cannot be used. A missing main display gives 0,
// which is still a value, so the caller's test passes and it is the bounds check in placeOnTarget
// that turns the launch down.
std::optional<std::uint32_t> MacPairingService::displayID(RemoteInputTarget target)
{
    const auto slot = transport::extensionSlot(target);
    if (!slot) {
        // The main display always answers; without one its bounds are empty.
        const auto main = deps_.displays.mainDisplay();
        return main ? main->id : 0;
    }
    const auto status = deps_.extensionDisplays.status(*slot);
    if (status.availability != transport::ExtensionDisplayAvailability::active)
        return std::nullopt;
    // This can be empty even for an active slot; the caller treats that like a slot that is not
    // active.
    return status.displayID;
}

void MacPairingService::sendLaunchResult(const std::string &id, bool success, std::string message)
{
    send(msg::ShortcutLaunchResult{{id, success, std::move(message)}});
}

// The checks run in order, and the first to fail sends its answer and ends the launch. What passes
// continues in a task of its own: an application already running is brought forward, any other is
// opened, and both go through placeOnTarget before the result is sent.
void MacPairingService::launchConfiguredShortcut(const std::string &id, RemoteInputTarget target)
{
    // The list is held here because the iterator found below points into it.
    const auto shortcuts = configuredShortcutsProvider_();
    const auto shortcut = std::find_if(shortcuts.begin(), shortcuts.end(),
                                       [&](const ConfiguredMacShortcut &s) { return s.presentation.id == id; });
    if (shortcut == shortcuts.end()) {
        sendLaunchResult(id, false, "该应用已不在这台电脑的快捷栏配置中。");
        return;
    }
    const std::string label(transport::localizedChineseName(target));
    const auto display = displayID(target);
    if (!display) {
        sendLaunchResult(id, false, label + "尚未就绪；请先打开对应扩展屏，或选择电脑主屏。");
        return;
    }
    // Name and path are copied out because the tasks below capture them and can outlive this
    // function's list.
    const std::string name = shortcut->presentation.name;
    const std::string path = shortcut->applicationURL.toLocalFile().toStdString();
    std::error_code error;
    // toLocalFile gives an empty string for a URL that is no local file. The error_code overload
    // makes an unreadable path count as absent instead of throwing.
    if (path.empty() || !std::filesystem::exists(path, error)) {
        sendLaunchResult(id, false, "未在这台电脑上找到“" + name + "”。请在桌面应用中重新配置。");
        return;
    }

    // A shortcut without a bundle identifier leaves this empty and so takes the opening path, even
    // if its application is already running.
    std::vector<platform::WindowOwner> running;
    if (const auto &bundle = shortcut->presentation.bundleIdentifier)
        running = deps_.workspace.runningApplications(*bundle);
    // Starts with the closing quotation mark because the answers below open it before the name:
    // “已置顶“” + name + this + the placement's detail.
    const std::string to = "”到" + label + "。";
    if (!running.empty()) {
        // The owner finds the instance's windows by its process, or, for windows that name none,
        // by the marks a launch would find them by.
        runtime::spawnWeak(this, [id, name, to, owner = running.front(), display = *display](
                                     QPointer<MacPairingService> self, runtime::CancellationToken) -> QCoro::Task<> {
            // Activation comes first, since its outcome is passed on to the placement and also
            // picks the wording when nothing can be placed.
            const bool activated = self->deps_.workspace.activate(owner);
            const auto placement = co_await self->placeOnTarget(owner, display, activated);
            // The service can be destroyed during the wait. The QPointer is null then, and there
            // is nothing left to send the answer with.
            if (!self)
                co_return;
            if (placement.unplaceable) {
                // Nothing was moved, so the answer does not say it went to the display; it was
                // not started again either.
                const std::string what = activated ? "已置顶“" + name + "”，但" : "“" + name + "”已在运行，但";
                self->sendLaunchResult(id, false, what + placement.detail);
                co_return;
            }
            self->sendLaunchResult(id, placement.success, "已置顶“" + name + to + placement.detail);
        });
        // Without this return the application would be opened a second time.
        return;
    }
    runtime::spawnWeak(this, [id, name, to, path, display = *display](QPointer<MacPairingService> self,
                                                                      runtime::CancellationToken) -> QCoro::Task<> {
        const auto launch = self->deps_.workspace.openApplication(path);
        // A failed opening is answered at once, without activation or placement.
        if (launch.error) {
            self->sendLaunchResult(id, false, "无法打开“" + name + "”：" + launchFailureText(*launch.error));
            co_return;
        }
        const bool activated = self->deps_.workspace.activate(launch.owner);
        const auto placement = co_await self->placeOnTarget(launch.owner, display, activated);
        if (!self)
            co_return;
        if (placement.unplaceable) {
            self->sendLaunchResult(id, false, "已打开“" + name + "”，但" + placement.detail);
            co_return;
        }
        self->sendLaunchResult(id, placement.success, "已打开“" + name + to + placement.detail);
    });
}

// Tests what needs no waiting first: the permission, the placement mechanism, then the display.
// Only after that does it wait for a window, so a launch that cannot be placed is answered without
// delay.
QCoro::Task<MacPairingService::Placement> MacPairingService::placeOnTarget(platform::WindowOwner owner,
                                                                          std::uint32_t display, bool activated)
{
    if (!deps_.permissions.accessibilityGranted())
        co_return Placement{false, "已启动，但未授予辅助功能权限，无法将窗口移到目标屏幕。"};
    auto &placement = deps_.shortcutWindowPlacement;
    if (const auto reason = placement.unavailableReason()) {
        // A launch failure is the launch answer's alone: it writes no status line and no
        // diagnostic entry.
        qCInfo(lcPairing) << "windows cannot be placed:" << reason->c_str();
        // The third value marks the window as unplaceable, which makes the callers choose a
        // sentence that does not claim a move to the display.
        co_return Placement{false, *reason, true};
    }
    // The identifier alone proves nothing: it may be the 0 of a missing main display, or a screen
    // that has gone since it was looked up.
    const auto info = deps_.displays.display(display);
    if (!info || info->bounds.isEmpty())
        co_return Placement{false, "目标显示器不可用。"};
    const auto bounds = info->bounds;
    const auto window = co_await placement.waitForWindow(std::move(owner));
    if (!window)
        co_return Placement{false, "应用已启动，但 3 秒内未出现可移动窗口。"};
    const auto result = co_await placement.place(*window, bounds, activated);
    co_return Placement{result.moved, result.message};
}

} // namespace quorvel::desktop

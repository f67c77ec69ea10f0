#include "support/pairing_doubles.h"

#include <algorithm>

namespace quorvel::testing {

using transport::ExtensionDisplayAvailability;
using transport::ExtensionDisplaySlot;
using transport::ExtensionDisplayStatus;

namespace {
std::string word(ExtensionDisplaySlot slot)
{
    return slot == ExtensionDisplaySlot::left ? "left" : "right";
}
} // namespace

QCoro::Task<bool> FakeStreamCapture::startPrimaryDisplayCapture()
{
    // The request is logged before the wait and "startedPrimary" after it, even when the start
    // gives false, so a test can tell a start in flight from one that ended.
    calls.push_back("startPrimary");
    runtime::Clock::Duration delay{0};
    // Each start takes its own delay from the front of the queue. With 50 ms and 10 ms queued, two
    // overlapping starts finish in reverse order.
    if (!primaryStartDelays.empty()) {
        delay = primaryStartDelays.front();
        primaryStartDelays.pop_front();
    }
    // Read before the wait: changing the flag while a start is in flight affects later starts, not
    // this one.
    const bool result = primaryStartResult;
    co_await runtime::sleep(clock_, delay);
    calls.push_back("startedPrimary");
    co_return result;
}

QCoro::Task<> FakeStreamCapture::stopCapture()
{
    calls.push_back("stop");
    co_return;
}

QCoro::Task<bool> FakeStreamCapture::startExtensionDisplayCapture(ExtensionDisplaySlot slot, std::uint32_t displayId)
{
    calls.push_back("startExtension " + word(slot) + " " + std::to_string(displayId));
    const bool result = extensionStartResult;
    co_await runtime::sleep(clock_, extensionStartDelay);
    co_return result;
}

QCoro::Task<> FakeStreamCapture::stopExtensionDisplayCapture(ExtensionDisplaySlot slot)
{
    calls.push_back("stopExtension " + word(slot));
    co_return;
}

int FakeStreamCapture::count(const std::string &call) const
{
    // Matches whole entries: after "startExtension left 7", counting "startExtension left" gives
    // 0.
    return int(std::count(calls.begin(), calls.end(), call));
}

FakeExtensionDisplays::FakeExtensionDisplays(runtime::Clock &clock) : clock_(clock)
{
    // Both slots get an entry here because status() and statuses() read with at(), which throws
    // for a missing key.
    for (const auto slot : {ExtensionDisplaySlot::left, ExtensionDisplaySlot::right})
        stored_[slot] = {slot, ExtensionDisplayAvailability::inactive, std::nullopt, std::nullopt};
}

std::vector<ExtensionDisplayStatus> FakeExtensionDisplays::statuses() const
{
    return {stored_.at(ExtensionDisplaySlot::left), stored_.at(ExtensionDisplaySlot::right)};
}

QCoro::Task<ExtensionDisplayStatus> FakeExtensionDisplays::setEnabled(bool enabled, ExtensionDisplaySlot slot)
{
    calls.push_back((enabled ? "enable " : "disable ") + word(slot));
    if (onCall)
        onCall(calls.back());
    ExtensionDisplayStatus answer = enabled
        ? ExtensionDisplayStatus{slot, ExtensionDisplayAvailability::active, displayIds.at(slot), std::nullopt}
        : ExtensionDisplayStatus{slot, ExtensionDisplayAvailability::inactive, std::nullopt, std::nullopt};
    // A scripted answer replaces the default whole, whatever `enabled` was. It is taken before the
    // wait, so overlapping calls get their answers in call order.
    if (auto &script = scriptedAnswers[slot]; !script.empty()) {
        answer = script.front();
        script.pop_front();
    }
    co_await runtime::sleep(clock_, answerDelay);
    // Stored after the wait: until then status() still gives the old state, and this write
    // replaces whatever was stored for the slot meanwhile.
    stored_[slot] = answer;
    co_return answer;
}

void FakeExtensionDisplays::clearLeftoverDisplays()
{
    calls.push_back("clear leftovers");
    if (onCall)
        onCall(calls.back());
}

void FakeExtensionDisplays::helperDies(int status)
{
    // Copies are taken before the loop overwrites each slot, so the handler gets the old states
    // with their display ids. It runs after the loop, when status() already gives `failed` for
    // both slots.
    std::vector<ExtensionDisplayStatus> orphaned;
    for (auto &[slot, stored] : stored_) {
        if (stored.availability == ExtensionDisplayAvailability::active ||
            stored.availability == ExtensionDisplayAvailability::creating ||
            stored.availability == ExtensionDisplayAvailability::closing)
            orphaned.push_back(stored);
        stored = {slot, ExtensionDisplayAvailability::failed, std::nullopt,
                  "虚拟扩展屏辅助组件已退出（状态 " + std::to_string(status) + "）。"};
    }
    if (onHelperExit_)
        onHelperExit_(std::move(orphaned));
}

std::vector<platform::WindowId> ObedientWindowSystem::windows()
{
    std::vector<platform::WindowId> ids;
    for (const auto &[id, window] : managed)
        ids.push_back(id);
    return ids;
}

std::vector<platform::WindowIdentity> ObedientWindowSystem::identities()
{
    std::vector<platform::WindowIdentity> result;
    for (const auto &[id, window] : managed)
        result.push_back({.window = id, .pid = window.pid, .className = window.className});
    return result;
}

std::optional<platform::Rect> ObedientWindowSystem::frame(platform::WindowId window)
{
    const auto it = managed.find(window);
    return it == managed.end() ? std::nullopt : std::optional(it->second.frame);
}

bool ObedientWindowSystem::setPosition(platform::WindowId window, platform::Point topLeft)
{
    const auto it = managed.find(window);
    if (it == managed.end())
        return false;
    it->second.frame.x = topLeft.x;
    it->second.frame.y = topLeft.y;
    return true;
}

bool ObedientWindowSystem::setSize(platform::WindowId window, platform::Size size)
{
    const auto it = managed.find(window);
    if (it == managed.end())
        return false;
    it->second.frame.width = size.width;
    it->second.frame.height = size.height;
    return true;
}

platform::ApplicationLaunch FakeWorkspace::openApplication(const std::string &path)
{
    calls.push_back("open " + path);
    // The id counts from the windows already managed: 900 for a launch with none, 902 with two.
    // Only launchOpensWindow decides whether a window appears, whatever launchOutcome says.
    if (launchOpensWindow)
        windows_.managed[platform::WindowId(900 + windows_.managed.size())] = {
            launchOutcome.owner.pid, {10, 10, 800, 600}, launchedWindowClass};
    return launchOutcome;
}

bool FakeWorkspace::activate(const platform::WindowOwner &owner)
{
    // Logged before the lookup, so an attempt that finds no window shows too. An owner without a
    // pid is logged as "-".
    calls.push_back("activate " + (owner.pid ? std::to_string(*owner.pid) : std::string("-")));
    const auto windows = windows_.windowsOf(owner);
    if (windows.empty())
        return false;
    windows_.activate(windows.front());
    return true;
}

} // namespace quorvel::testing

/*
 * Creates, closes and recovers the left and right extension displays. request() accepts or refuses
 * a command and spawns create() or close() as the slot's task, while closeAll() waits for such
 * tasks and closes what remains itself. They meet in three members: busySlots_ marks a slot whose
 * task is running, operationTasks_ holds the handle to join, and createsInFlight_ lets closeAll()
 * cancel a create by removing its entry. Status changes go out through sendStatuses() and as a
 * line of text through showStatus.
 */
#include "desktop/extension_display_sessions.h"

#include "desktop/pairing_logging.h"

#include <algorithm>

namespace quorvel::desktop {

namespace msg = transport::connection_message;
using transport::ExtensionDisplayAvailability;
using transport::ExtensionDisplaySlot;
using transport::ExtensionDisplayStatus;

namespace {

const char *word(ExtensionDisplaySlot slot)
{
    return slot == ExtensionDisplaySlot::left ? "left" : "right";
}

std::string label(ExtensionDisplaySlot slot)
{
    return std::string(transport::localizedChineseName(slot));
}

constexpr std::array<ExtensionDisplaySlot, 2> allSlots{ExtensionDisplaySlot::left, ExtensionDisplaySlot::right};

} // namespace

// The exit handler is held by the displays object, which may outlive this one, so it keeps a
// QPointer and does nothing once the owner is gone. Recovery has to wait for captures, so it runs
// as its own task.
ExtensionDisplaySessions::ExtensionDisplaySessions(Dependencies dependencies) : deps_(std::move(dependencies))
{
    deps_.displays.setOnHelperExit([owner = QPointer(this)](std::vector<ExtensionDisplayStatus> orphaned) {
        if (!owner)
            return;
        runtime::spawnWeak(owner.data(), [orphaned = std::move(orphaned)](QPointer<ExtensionDisplaySessions> self,
                                                                          runtime::CancellationToken) -> QCoro::Task<> {
            co_await self->recoverFromHelperExit(orphaned);
        });
    });
}

QCoro::Task<> ExtensionDisplaySessions::recoverFromHelperExit(std::vector<ExtensionDisplayStatus> orphaned)
{
    QPointer<ExtensionDisplaySessions> self(this);
    // First the captures: once the layout shifts back, a display's old rectangle shows the main one.
    for (const auto &display : orphaned) {
        co_await deps_.capture.stopExtensionDisplayCapture(display.slot);
        // This object may be destroyed during a co_await; self is null then, and no member may be
        // touched afterwards.
        if (!self)
            co_return;
    }
    // The displays are still there, so their windows can still be moved off them.
    for (const auto &display : orphaned) {
        qCInfo(lcPairing, "The helper died with the %s extension display", word(display.slot));
        moveInputHomeFrom(display.slot);
        if (display.displayID)
            deps_.windowRecovery.moveWindowsToMainDisplay(*display.displayID);
    }
    sendStatuses();
    // front() needs at least one entry, and with none there is nothing to clear either; the
    // statuses have still gone out.
    if (orphaned.empty())
        co_return;
    // The stored status says why: the helper's exit, unless a new command has moved on since.
    if (const auto why = deps_.displays.status(orphaned.front().slot).message)
        deps_.showStatus(*why);
    deps_.displays.clearLeftoverDisplays();
}

void ExtensionDisplaySessions::moveInputHomeFrom(ExtensionDisplaySlot slot)
{
    const auto target = transport::fromExtensionSlot<transport::RemoteInputTarget>(slot);
    if (deps_.input.inputTarget() != *target)
        return;
    deps_.input.selectInputTarget(transport::RemoteInputTarget::mainDisplay);
    deps_.send(msg::InputTargetChanged{transport::RemoteInputTarget::mainDisplay});
}

void ExtensionDisplaySessions::sendStatuses()
{
    deps_.send(msg::ExtensionDisplayStatus{deps_.displays.statuses()});
}

void ExtensionDisplaySessions::request(ExtensionDisplaySlot slot, bool isEnabled)
{
    const auto current = deps_.displays.status(slot);
    // The mark covers the whole task, even waits during which the stored status has changed, so it
    // is tested before the availability.
    if (busySlots_.contains(slot)) {
        qCInfo(lcPairing, "Ignoring a duplicate %s request for %s", isEnabled ? "create" : "remove", word(slot));
        sendStatuses();
        return;
    }
    const auto availability = current.availability;
    // A create may start from inactive, unavailable or failed, so a failed slot can be tried
    // again; a remove needs an active one. A create for an active slot stops here.
    const bool allowed = isEnabled ? (availability == ExtensionDisplayAvailability::inactive ||
                                      availability == ExtensionDisplayAvailability::unavailable ||
                                      availability == ExtensionDisplayAvailability::failed)
                                   : availability == ExtensionDisplayAvailability::active;
    if (!allowed) {
        sendStatuses();
        return;
    }
    busySlots_.insert(slot);
    // The generation must be in the map before create() starts, since create() reads it with at(),
    // which throws when the entry is absent.
    if (isEnabled)
        createsInFlight_[slot] = nextCreateGeneration_++;
    operationTasks_[slot] = runtime::spawnWeak(
        this, [slot, isEnabled](QPointer<ExtensionDisplaySessions> self, runtime::CancellationToken) -> QCoro::Task<> {
            if (isEnabled)
                co_await self->create(slot);
            else
                co_await self->close(slot);
            if (self)
                self->busySlots_.erase(slot);
        });
}

// Waits first for the display and then for its capture, and checks after each whether the slot is
// still wanted. An exit taken while this object lives shows a status, sends the list and calls
// finish(); a new path must do the same, or the create stays listed as in flight.
QCoro::Task<> ExtensionDisplaySessions::create(ExtensionDisplaySlot slot)
{
    QPointer<ExtensionDisplaySessions> self(this);
    const auto generation = createsInFlight_.at(slot);
    // A close-all while this create waits ends it: the display is taken down again.
    const auto endedByCloseAll = [self, slot, generation] {
        // closeAll() empties the map, so a missing entry means cancelled. The number tells this
        // create from a later one: if this is 4 and the map holds 5, the entry belongs to another
        // create.
        const auto it = self->createsInFlight_.find(slot);
        return it == self->createsInFlight_.end() || it->second != generation;
    };
    const auto finish = [self, slot, generation] {
        if (const auto it = self->createsInFlight_.find(slot); it != self->createsInFlight_.end() && it->second == generation)
            self->createsInFlight_.erase(it);
    };

    qCInfo(lcPairing, "Creating %s extension display", word(slot));
    deps_.displays.storeStatus({slot, ExtensionDisplayAvailability::creating, std::nullopt, std::nullopt});
    sendStatuses();

    const auto result = co_await deps_.displays.setEnabled(true, slot);
    if (!self)
        co_return;
    if (result.availability != ExtensionDisplayAvailability::active || !result.displayID) {
        deps_.showStatus(result.message.value_or("无法创建" + label(slot)));
        sendStatuses();
        finish();
        co_return;
    }
    const std::uint32_t id = *result.displayID;
    if (endedByCloseAll()) {
        const auto removed = co_await takeDown(slot, id);
        if (!self)
            co_return;
        deps_.showStatus(closedStatus(slot, removed, 0));
        sendStatuses();
        finish();
        co_return;
    }

    const bool ok = co_await deps_.capture.startExtensionDisplayCapture(slot, id);
    if (!self)
        co_return;
    if (const auto now = deps_.displays.status(slot); now.availability == ExtensionDisplayAvailability::failed) {
        // The helper died meanwhile; its recovery clears the display, the capture goes with it.
        co_await deps_.capture.stopExtensionDisplayCapture(slot);
        if (!self)
            co_return;
        deps_.showStatus(now.message.value_or("无法创建" + label(slot)));
        sendStatuses();
        finish();
        co_return;
    }
    if (ok && !endedByCloseAll()) {
        deps_.showStatus("正在将" + label(slot) + "传输到 Vision Pro");
        sendStatuses();
        finish();
        co_return;
    }
    // Read before takeDown() waits, so a close-all that arrives during that wait does not turn a
    // capture failure into a normal close.
    const bool closedMeanwhile = endedByCloseAll();
    const auto removed = co_await takeDown(slot, deps_.displays.status(slot).displayID);
    if (!self)
        co_return;
    if (closedMeanwhile) {
        deps_.showStatus(closedStatus(slot, removed, 0));
    } else {
        // Written after takeDown(), whose first step stores closing. Failed is a state from which
        // request() accepts a new create, as the text suggests.
        deps_.displays.storeStatus({slot, ExtensionDisplayAvailability::failed, std::nullopt,
                                             label(slot) + "已创建，但无法开始屏幕采集；请重试。"});
        deps_.showStatus(label(slot) + "未能开始屏幕采集");
    }
    sendStatuses();
    finish();
}

QCoro::Task<ExtensionDisplayStatus> ExtensionDisplaySessions::takeDown(ExtensionDisplaySlot slot,
                                                                       std::optional<std::uint32_t> displayID)
{
    auto &displays = deps_.displays;
    auto &capture = deps_.capture;
    displays.storeStatus({slot, ExtensionDisplayAvailability::closing, displayID, std::nullopt});
    sendStatuses();
    co_await capture.stopExtensionDisplayCapture(slot);
    co_return co_await displays.setEnabled(false, slot);
}

// A failed remove comes first, then a count of moved windows, then the message that came with the
// answer, then a plain closed text. With moved 3 the line names 3 windows and leaves the message
// out; with 0 the message is shown if there is one.
std::string ExtensionDisplaySessions::closedStatus(ExtensionDisplaySlot slot, const ExtensionDisplayStatus &removed,
                                                   int moved)
{
    if (removed.availability == ExtensionDisplayAvailability::failed) {
        // The helper could not remove it; say so rather than report it closed.
        return "未能关闭" + label(slot) + (removed.message ? "：" + *removed.message : std::string());
    }
    if (moved < 1)
        return removed.message.value_or("已关闭" + label(slot));
    return "已关闭" + label(slot) + "，并移回 " + std::to_string(moved) + " 个窗口";
}

QCoro::Task<> ExtensionDisplaySessions::close(ExtensionDisplaySlot slot)
{
    QPointer<ExtensionDisplaySessions> self(this);
    qCInfo(lcPairing, "Closing %s extension display", word(slot));
    const auto displayID = deps_.displays.status(slot).displayID;
    deps_.displays.storeStatus({slot, ExtensionDisplayAvailability::closing, displayID, std::nullopt});
    moveInputHomeFrom(slot);
    sendStatuses();
    // Windows are moved while the display still exists, before setEnabled(false) below. Without an
    // ID there is nothing to search, so the count is 0.
    const int moved = displayID ? deps_.windowRecovery.moveWindowsToMainDisplay(*displayID).moved : 0;

    auto &displays = deps_.displays;
    co_await deps_.capture.stopExtensionDisplayCapture(slot);
    if (!self)
        co_return;
    const auto removed = co_await displays.setEnabled(false, slot);
    if (!self)
        co_return;
    deps_.showStatus(closedStatus(slot, removed, displayID ? moved : 0));
    sendStatuses();
}

// One party takes down a given display: a create in flight does it itself after its wait, a
// running close is joined, and what then remains is closed here.
QCoro::Task<> ExtensionDisplaySessions::closeAll()
{
    QPointer<ExtensionDisplaySessions> self(this);
    auto &capture = deps_.capture;
    // Creates still waiting end as well (they take their display down again) and are waited for.
    std::vector<ExtensionDisplaySlot> ending;
    for (const auto &[slot, generation] : createsInFlight_)
        ending.push_back(slot);
    createsInFlight_.clear();
    for (const auto slot : allSlots) {
        if (!self)
            co_return;
        if (std::find(ending.begin(), ending.end(), slot) != ending.end())
            continue;
        // A close that a command started ends first, so that one remove goes out, not two.
        if (busySlots_.contains(slot)) {
            // The handle is copied out, as the map entry may be replaced during the join.
            const auto task = operationTasks_[slot];
            co_await task.join();
            if (!self)
                co_return;
        }
        // Not only `active`: a failed create or remove, or a helper that died, may have left a display.
        const auto availability = deps_.displays.status(slot).availability;
        if (availability != ExtensionDisplayAvailability::inactive &&
            availability != ExtensionDisplayAvailability::unavailable)
            co_await close(slot);
    }
    if (!self)
        co_return;
    for (const auto slot : ending) {
        const auto task = operationTasks_[slot];
        co_await task.join();
        if (!self)
            co_return;
    }
    // The local reference names the capture object itself, so this loop uses no member and needs
    // no self check between its waits. Slots that close() has handled are stopped once more.
    for (const auto slot : allSlots)
        co_await capture.stopExtensionDisplayCapture(slot);
}

} // namespace quorvel::desktop

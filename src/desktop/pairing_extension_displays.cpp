// The extension display sessions of the pairing service.
#include "desktop/pairing_service.h"

#include "desktop/pairing_logging.h"

#include <algorithm>

namespace quorvel::desktop {

namespace msg = transport::connection_message;
using transport::ExtensionDisplayAvailability;
using transport::ExtensionDisplaySlot;
using transport::ExtensionDisplayStatus;

namespace {

// Plain words for the log; text meant for the user takes its name from label().
const char *word(ExtensionDisplaySlot slot)
{
    return slot == ExtensionDisplaySlot::left ? "left" : "right";
}

std::string label(ExtensionDisplaySlot slot)
{
    return std::string(transport::localizedChineseName(slot));
}

// The order in which a close-all goes through the slots.
constexpr std::array<ExtensionDisplaySlot, 2> allSlots{ExtensionDisplaySlot::left, ExtensionDisplaySlot::right};

} // namespace

void MacPairingService::sendExtensionDisplayStatuses()
{
    // Sends the statuses of all slots and not just the changed one, so a peer can replace what it
    // knows in one step.
    send(msg::ExtensionDisplayStatus{deps_.extensionDisplays.statuses()});
}

void MacPairingService::requestExtensionDisplay(ExtensionDisplaySlot slot, bool isEnabled)
{
    const auto current = deps_.extensionDisplays.status(slot);
    // One operation per slot at a time. A refused request is still answered with the statuses, so
    // that the peer can correct what it shows.
    if (extensionDisplayOperations_.contains(slot)) {
        qCInfo(lcPairing, "Ignoring a duplicate %s request for %s", isEnabled ? "create" : "remove", word(slot));
        sendExtensionDisplayStatuses();
        return;
    }
    const auto availability = current.availability;
    // A create is accepted from inactive, unavailable or failed, and a remove only from active. So
    // a create for an active display is refused, as is a remove for a failed one, and nothing is
    // accepted while creating or closing.
    const bool allowed = isEnabled ? (availability == ExtensionDisplayAvailability::inactive ||
                                      availability == ExtensionDisplayAvailability::unavailable ||
                                      availability == ExtensionDisplayAvailability::failed)
                                   : availability == ExtensionDisplayAvailability::active;
    if (!allowed) {
        sendExtensionDisplayStatuses();
        return;
    }
    // Marked before the task is spawned, so a second request cannot slip in ahead of it. The
    // generation must be entered beforehand too, since createExtensionDisplay reads it with at(),
    // which throws when the entry is missing.
    extensionDisplayOperations_.insert(slot);
    if (isEnabled)
        createsInFlight_[slot] = nextCreateGeneration_++;
    operationTasks_[slot] = runtime::spawnWeak(this, [slot, isEnabled](QPointer<MacPairingService> self, runtime::CancellationToken) -> QCoro::Task<> {
        if (isEnabled)
            co_await self->createExtensionDisplay(slot);
        else
            co_await self->closeExtensionDisplay(slot);
        // The service may have been destroyed during the wait. If it lives, the slot is freed for
        // the next request.
        if (self)
            self->extensionDisplayOperations_.erase(slot);
    });
}

QCoro::Task<> MacPairingService::createExtensionDisplay(ExtensionDisplaySlot slot)
{
    QPointer<MacPairingService> self(this);
    // Copied now, because a close-all empties the map during the waits below. With 7 taken here, a
    // missing entry or an entry of 8 both mean that this create has been ended.
    const auto generation = createsInFlight_.at(slot);
    // A close-all while this create waits ends it: the display is taken down again.
    const auto endedByCloseAll = [self, slot, generation] {
        const auto it = self->createsInFlight_.find(slot);
        return it == self->createsInFlight_.end() || it->second != generation;
    };
    // Removes only this create's own entry, so a newer generation in the slot is left alone. Both
    // lambdas dereference self unchecked and may be called only after the self test that follows
    // each wait.
    const auto finish = [self, slot, generation] {
        if (const auto it = self->createsInFlight_.find(slot); it != self->createsInFlight_.end() && it->second == generation)
            self->createsInFlight_.erase(it);
    };

    qCInfo(lcPairing, "Creating %s extension display", word(slot));
    deps_.extensionDisplays.storeStatus({slot, ExtensionDisplayAvailability::creating, std::nullopt, std::nullopt});
    sendExtensionDisplayStatuses();

    const auto result = co_await deps_.extensionDisplays.setEnabled(true, slot);
    if (!self)
        co_return;
    // Active without a display ID counts as a failure too, since capture cannot be started without
    // the ID.
    if (result.availability != ExtensionDisplayAvailability::active || !result.displayID) {
        setStatus(result.message.value_or("无法创建" + label(slot)));
        sendExtensionDisplayStatuses();
        finish();
        co_return;
    }
    const std::uint32_t id = *result.displayID;
    // First check for a close-all, which may have come while the display was being made. Capture
    // has not been started yet, so it is not begun for a display about to go.
    if (endedByCloseAll()) {
        const auto removed = co_await takeDownExtensionDisplay(slot, id);
        if (!self)
            co_return;
        setStatus(closedStatus(slot, removed, 0));
        sendExtensionDisplayStatuses();
        finish();
        co_return;
    }

    const bool ok = co_await deps_.capture.startExtensionDisplayCapture(slot, id);
    if (!self)
        co_return;
    // Second check, for a close-all that came while capture was starting; even a successful start
    // is then undone.
    if (ok && !endedByCloseAll()) {
        setStatus("正在将" + label(slot) + "传输到 Vision Pro");
        sendExtensionDisplayStatuses();
        finish();
        co_return;
    }
    // Read before the next wait: a close-all arriving during the teardown would otherwise make a
    // capture failure look like an ordinary close.
    const bool closedMeanwhile = endedByCloseAll();
    const auto removed = co_await takeDownExtensionDisplay(slot, deps_.extensionDisplays.status(slot).displayID);
    if (!self)
        co_return;
    if (closedMeanwhile) {
        setStatus(closedStatus(slot, removed, 0));
    } else {
        // Written after the teardown so that failed is the state that remains, with its reason.
        // requestExtensionDisplay accepts a create from that state, which makes the retry
        // possible.
        deps_.extensionDisplays.storeStatus({slot, ExtensionDisplayAvailability::failed, std::nullopt,
                                             label(slot) + "已创建，但无法开始屏幕采集；请重试。"});
        setStatus(label(slot) + "未能开始屏幕采集");
    }
    sendExtensionDisplayStatuses();
    finish();
}

// Stops capture before removing the display, so that frames are not still being taken from it as
// it goes. The ID only fills the closing status; both steps work by slot.
QCoro::Task<ExtensionDisplayStatus> MacPairingService::takeDownExtensionDisplay(ExtensionDisplaySlot slot,
                                                                               std::optional<std::uint32_t> displayID)
{
    // Taken as local references so that the step after the wait does not go through this, which
    // may be gone by then.
    auto &displays = deps_.extensionDisplays;
    auto &capture = deps_.capture;
    displays.storeStatus({slot, ExtensionDisplayAvailability::closing, displayID, std::nullopt});
    sendExtensionDisplayStatuses();
    co_await capture.stopExtensionDisplayCapture(slot);
    co_return co_await displays.setEnabled(false, slot);
}

// Failure is tested first, so it wins over any count. With moved at 0 the removal's own message is
// used if there is one; with 3 the text names three windows and that message is dropped.
std::string MacPairingService::closedStatus(ExtensionDisplaySlot slot, const ExtensionDisplayStatus &removed, int moved)
{
    if (removed.availability == ExtensionDisplayAvailability::failed) {
        // The helper could not remove it; say so rather than report it closed.
        return "未能关闭" + label(slot) + (removed.message ? "：" + *removed.message : std::string());
    }
    if (moved < 1)
        return removed.message.value_or("已关闭" + label(slot));
    return "已关闭" + label(slot) + "，并移回 " + std::to_string(moved) + " 个窗口";
}

QCoro::Task<> MacPairingService::closeExtensionDisplay(ExtensionDisplaySlot slot)
{
    QPointer<MacPairingService> self(this);
    qCInfo(lcPairing, "Closing %s extension display", word(slot));
    // Read before the closing status replaces the stored one; the ID is needed again to move the
    // windows.
    const auto displayID = deps_.extensionDisplays.status(slot).displayID;
    deps_.extensionDisplays.storeStatus({slot, ExtensionDisplayAvailability::closing, displayID, std::nullopt});
    const auto target = transport::fromExtensionSlot<transport::RemoteInputTarget>(slot);
    // Input leaves the display before it is removed, and the peer is told, so that both sides
    // agree on the target.
    if (deps_.input.inputTarget() == *target) {
        deps_.input.selectInputTarget(transport::RemoteInputTarget::mainDisplay);
        send(msg::InputTargetChanged{transport::RemoteInputTarget::mainDisplay});
    }
    sendExtensionDisplayStatuses();
    // Done while the display still exists, because its windows are found by its ID. Without an ID
    // there is nothing to look up and the count is 0.
    const int moved = displayID ? deps_.windowRecovery.moveWindowsToMainDisplay(*displayID).moved : 0;

    auto &displays = deps_.extensionDisplays;
    co_await deps_.capture.stopExtensionDisplayCapture(slot);
    if (!self)
        co_return;
    const auto removed = co_await displays.setEnabled(false, slot);
    if (!self)
        co_return;
    setStatus(closedStatus(slot, removed, displayID ? moved : 0));
    sendExtensionDisplayStatuses();
}

QCoro::Task<> MacPairingService::closeAllExtensionDisplays()
{
    QPointer<MacPairingService> self(this);
    auto &capture = deps_.capture;
    // Creates still waiting end as well (they take their display down again) and are waited for.
    std::vector<ExtensionDisplaySlot> ending;
    // The slots are noted before the map is cleared, since the clearing loses them. The clearing
    // is itself the signal: each waiting create finds its generation gone and takes its display
    // down.
    for (const auto &[slot, generation] : createsInFlight_)
        ending.push_back(slot);
    createsInFlight_.clear();
    for (const auto slot : allSlots) {
        if (!self)
            co_return;
        // A slot whose create is ending is skipped here, because its own task removes the display
        // and a second teardown would run alongside it.
        const bool creating = std::find(ending.begin(), ending.end(), slot) != ending.end();
        if (!creating && deps_.extensionDisplays.status(slot).availability == ExtensionDisplayAvailability::active)
            co_await closeExtensionDisplay(slot);
    }
    if (!self)
        co_return;
    for (const auto slot : ending) {
        // The task is copied out of the map, so the wait does not depend on the map entry or on
        // the service staying alive.
        const auto task = operationTasks_[slot];
        co_await task.join();
        if (!self)
            co_return;
    }
    // A last sweep over both slots, including those that were not active above. It uses only the
    // local reference and a constant, so self need not be tested between the waits.
    for (const auto slot : allSlots)
        co_await capture.stopExtensionDisplayCapture(slot);
}

} // namespace quorvel::desktop

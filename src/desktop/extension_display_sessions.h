#pragma once

#include "desktop/pairing_ports.h"
#include "desktop/window_placement.h"
#include "runtime/task.h"
#include "transport/connection_message.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::desktop {

// The headset's extension-display sessions: its create and remove requests, one at a time per
// slot; the capture that goes with each display; and the close of all of them when streaming
// stops or the headset leaves. Owned by the pairing service, whose status line and control
// stream it uses; lives on the main thread.
class ExtensionDisplaySessions : public QObject {
    Q_OBJECT

public:
    using Send = std::function<void(transport::TessaroConnectionMessage)>;
    using ShowStatus = std::function<void(std::string)>;

    struct Dependencies {
        ExtensionDisplays &displays;
        StreamCapture &capture;
        RemoteInputControl &input;
        ExtensionDisplayWindowRecoveryService &windowRecovery;
        Send send;
        ShowStatus showStatus;
    };

    explicit ExtensionDisplaySessions(Dependencies dependencies);

    // Creates (true) or removes (false) the slot's display. A request while the slot is busy,
    // or one its state does not allow, is answered with the statuses alone.
    void request(transport::ExtensionDisplaySlot slot, bool isEnabled);
    // Closes every display that may exist, whatever its slot's status, ends the creates still
    // waiting (they take their display down again) and waits for them and for closes under
    // way, then stops every extension capture.
    QCoro::Task<> closeAll();
    // Sends the status of every slot to the headset.
    void sendStatuses();

private:
    QCoro::Task<> create(transport::ExtensionDisplaySlot slot);
    QCoro::Task<> close(transport::ExtensionDisplaySlot slot);
    // Shows the slot as closing, stops its capture and removes its display; the helper's answer.
    QCoro::Task<transport::ExtensionDisplayStatus> takeDown(transport::ExtensionDisplaySlot slot,
                                                           std::optional<std::uint32_t> displayID);
    static std::string closedStatus(transport::ExtensionDisplaySlot slot,
                                    const transport::ExtensionDisplayStatus &removed, int moved);
    // The helper died and left `orphaned` in the layout: their captures end, windows and input
    // come home, the headset hears of it, and a new helper clears them.
    QCoro::Task<> recoverFromHelperExit(std::vector<transport::ExtensionDisplayStatus> orphaned);
    // Gives input back to the main display when it is on the slot's display, and tells the headset.
    void moveInputHomeFrom(transport::ExtensionDisplaySlot slot);

    Dependencies deps_;
    std::set<transport::ExtensionDisplaySlot> busySlots_;
    // Creates in flight, each with its generation: close-all ends them, so that no display
    // outlives a stop or disconnect the headset was told about.
    std::map<transport::ExtensionDisplaySlot, std::uint64_t> createsInFlight_;
    std::uint64_t nextCreateGeneration_ = 1;
    std::map<transport::ExtensionDisplaySlot, runtime::TaskHandle> operationTasks_;
};

} // namespace quorvel::desktop

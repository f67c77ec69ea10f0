#pragma once

// The parts of the desktop that the pairing service drives, each as the narrow interface it
// uses, so that the service can be run against doubles; the real services sit behind them in
// the application's assembly.

#include "network/bytes.h"
#include "transport/media_delivery.h"
#include "transport/peer_values.h"
#include "transport/remote_input_event.h"
#include "transport/video_packet.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel::desktop {

// Capture and encoding of the main and extension displays.
class StreamCapture {
public:
    using FrameSink = std::function<void(const transport::Bytes &)>;
    virtual ~StreamCapture() = default;
    // Receives every encoded packet's bytes on the main thread.
    virtual void setOnFrame(FrameSink sink) = 0;
    virtual QCoro::Task<bool> startPrimaryDisplayCapture() = 0;
    virtual QCoro::Task<> stopCapture() = 0;
    virtual QCoro::Task<bool> startExtensionDisplayCapture(transport::ExtensionDisplaySlot slot, std::uint32_t displayId) = 0;
    virtual QCoro::Task<> stopExtensionDisplayCapture(transport::ExtensionDisplaySlot slot) = 0;
    // The display's next frame must be a key frame: the headset lost one of its frames.
    virtual void requestKeyFrame(transport::RemoteVideoSource source) = 0;
    // What the link delivered to the display's packets over the last stretch of sending.
    virtual void reportDelivery(transport::RemoteVideoSource source, const transport::MediaDeliverySample &sample) = 0;
    // The display's packets are still leaving (true), or all have left (false).
    virtual void holdFrames(transport::RemoteVideoSource source, bool held) = 0;
};

// The extension displays through the helper program, with the stored status of each slot.
class ExtensionDisplays {
public:
    virtual ~ExtensionDisplays() = default;
    virtual transport::ExtensionDisplayStatus status(transport::ExtensionDisplaySlot slot) const = 0;
    // One status per slot, left then right.
    virtual std::vector<transport::ExtensionDisplayStatus> statuses() const = 0;
    virtual void storeStatus(const transport::ExtensionDisplayStatus &status) = 0;
    // Creates (true) or removes (false) the slot's display; never fails, a failure is a status.
    virtual QCoro::Task<transport::ExtensionDisplayStatus> setEnabled(bool enabled, transport::ExtensionDisplaySlot slot) = 0;

    // Called when the helper dies, with the last statuses of the slots whose display it may
    // have left behind; every slot is `failed` by then. Its displays stay until cleared.
    using HelperExitHandler = std::function<void(std::vector<transport::ExtensionDisplayStatus> orphaned)>;
    virtual void setOnHelperExit(HelperExitHandler handler) = 0;
    // Removes the displays that a dead helper left, and with them the shift of the layout.
    virtual void clearLeftoverDisplays() = 0;
};

// Remote input applied to the desktop.
class RemoteInputControl {
public:
    virtual ~RemoteInputControl() = default;
    // The new target when the event carried the pointer onto another display.
    virtual std::optional<transport::RemoteInputTarget> apply(const transport::RemoteInputEvent &event) = 0;
    virtual void selectInputTarget(transport::RemoteInputTarget target) = 0;
    virtual transport::RemoteInputTarget inputTarget() const = 0;
    // Lets go of everything the peer holds down.
    virtual void releaseAll() = 0;
};

} // namespace quorvel::desktop

/*
 * Presents the capture service, the display manager and the input controller through the ports
 * StreamCapture, ExtensionDisplays and RemoteInputControl. A call goes straight to the wrapped
 * object, and its result or coroutine task comes back unchanged. The adapters hold bare references
 * and no state of their own, so each wrapped object must outlive its adapter.
 */
#pragma once

#include "desktop/mac_input_controller.h"
#include "desktop/pairing_ports.h"
#include "desktop/virtual_display_manager.h"
#include "desktop/window_capture_service.h"

namespace quorvel::desktop {

class WindowCaptureStreamCapture final : public StreamCapture {
public:
    explicit WindowCaptureStreamCapture(WindowCaptureService &service) : service_(service) {}
    // The sink arrives by value and is moved on, so a callable with captured state is not copied a
    // second time here.
    void setOnFrame(FrameSink sink) override { service_.setOnFrame(std::move(sink)); }
    QCoro::Task<bool> startPrimaryDisplayCapture() override { return service_.startPrimaryDisplayCapture(); }
    QCoro::Task<> stopCapture() override { return service_.stopCapture(); }
    QCoro::Task<bool> startExtensionDisplayCapture(transport::ExtensionDisplaySlot slot, std::uint32_t displayId) override
    {
        // Returning the service's own task, rather than awaiting it, adds no coroutine frame here:
        // the adapter is not touched again once this call has returned.
        return service_.startExtensionDisplayCapture(slot, displayId);
    }
    QCoro::Task<> stopExtensionDisplayCapture(transport::ExtensionDisplaySlot slot) override
    {
        return service_.stopExtensionDisplayCapture(slot);
    }

private:
    WindowCaptureService &service_;
};

class ManagedExtensionDisplays final : public ExtensionDisplays {
public:
    explicit ManagedExtensionDisplays(VirtualDisplayManager &manager) : manager_(manager) {}
    transport::ExtensionDisplayStatus status(transport::ExtensionDisplaySlot slot) const override
    {
        return manager_.status(slot);
    }
    std::vector<transport::ExtensionDisplayStatus> statuses() const override { return manager_.statuses(); }
    void storeStatus(const transport::ExtensionDisplayStatus &status) override { manager_.storeStatus(status); }
    QCoro::Task<transport::ExtensionDisplayStatus> setEnabled(bool enabled, transport::ExtensionDisplaySlot slot) override
    {
        return manager_.setEnabled(enabled, slot);
    }

private:
    VirtualDisplayManager &manager_;
};

class InjectedRemoteInput final : public RemoteInputControl {
public:
    explicit InjectedRemoteInput(MacInputController &controller) : controller_(controller) {}
    std::optional<transport::RemoteInputTarget> apply(const transport::RemoteInputEvent &event) override
    {
        // The optional passes through as it is: a value names the display target the pointer
        // crossed to, and empty means there is no change to report.
        return controller_.apply(event);
    }
    void selectInputTarget(transport::RemoteInputTarget target) override { controller_.selectInputTarget(target); }
    transport::RemoteInputTarget inputTarget() const override { return controller_.inputTarget(); }
    void releaseAll() override { controller_.releaseAll(); }

private:
    MacInputController &controller_;
};

} // namespace quorvel::desktop

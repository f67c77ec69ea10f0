#pragma once

#include "desktop/pairing_ports.h"
#include "platform/window_system.h"
#include "platform/workspace.h"
#include "runtime/clock.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvel::testing {

// Capture whose starts take scripted times on the clock and give scripted results.
class FakeStreamCapture final : public desktop::StreamCapture {
public:
    explicit FakeStreamCapture(runtime::Clock &clock) : clock_(clock) {}

    std::deque<runtime::Clock::Duration> primaryStartDelays; // one per start; none waits 0
    bool primaryStartResult = true;
    bool extensionStartResult = true;
    runtime::Clock::Duration extensionStartDelay{0};
    std::vector<std::string> calls; // "startPrimary", "stop", "startExtension left 7", "stopExtension left"
    FrameSink sink;

    void setOnFrame(FrameSink s) override { sink = std::move(s); }
    QCoro::Task<bool> startPrimaryDisplayCapture() override;
    QCoro::Task<> stopCapture() override;
    QCoro::Task<bool> startExtensionDisplayCapture(transport::ExtensionDisplaySlot slot, std::uint32_t displayId) override;
    QCoro::Task<> stopExtensionDisplayCapture(transport::ExtensionDisplaySlot slot) override;
    void requestKeyFrame(transport::RemoteVideoSource source) override { keyFrameRequests.push_back(source); }
    void reportDelivery(transport::RemoteVideoSource source, const transport::MediaDeliverySample &sample) override
    {
        deliveries.emplace_back(source, sample);
    }
    std::vector<std::pair<transport::RemoteVideoSource, transport::MediaDeliverySample>> deliveries;
    void holdFrames(transport::RemoteVideoSource source, bool held) override { holds.emplace_back(source, held); }
    std::vector<std::pair<transport::RemoteVideoSource, bool>> holds;
    int count(const std::string &call) const;
    std::vector<transport::RemoteVideoSource> keyFrameRequests;

private:
    runtime::Clock &clock_;
};

// Extension displays whose helper answers after a scripted time: enabling gives `active` with
// the slot's display id, disabling `inactive`, unless an answer is scripted for the slot.
class FakeExtensionDisplays final : public desktop::ExtensionDisplays {
public:
    explicit FakeExtensionDisplays(runtime::Clock &clock);

    runtime::Clock::Duration answerDelay{0};
    std::map<transport::ExtensionDisplaySlot, std::deque<transport::ExtensionDisplayStatus>> scriptedAnswers;
    std::map<transport::ExtensionDisplaySlot, std::uint32_t> displayIds{{transport::ExtensionDisplaySlot::left, 11},
                                                                       {transport::ExtensionDisplaySlot::right, 12}};
    std::vector<std::string> calls; // "enable left", "disable right"
    std::function<void(const std::string &call)> onCall; // sees each call as it is made

    transport::ExtensionDisplayStatus status(transport::ExtensionDisplaySlot slot) const override { return stored_.at(slot); }
    std::vector<transport::ExtensionDisplayStatus> statuses() const override;
    void storeStatus(const transport::ExtensionDisplayStatus &status) override { stored_[status.slot] = status; }
    QCoro::Task<transport::ExtensionDisplayStatus> setEnabled(bool enabled, transport::ExtensionDisplaySlot slot) override;
    void setOnHelperExit(HelperExitHandler handler) override { onHelperExit_ = std::move(handler); }
    void clearLeftoverDisplays() override;

    // The helper dies as the manager tells it: every slot `failed`, the owner told which slots
    // had a display.
    void helperDies(int status);

private:
    runtime::Clock &clock_;
    std::map<transport::ExtensionDisplaySlot, transport::ExtensionDisplayStatus> stored_;
    HelperExitHandler onHelperExit_;
};

class FakeRemoteInput final : public desktop::RemoteInputControl {
public:
    std::optional<transport::RemoteInputTarget> nextCrossing;
    std::vector<transport::RemoteInputEvent> applied;
    std::vector<transport::RemoteInputTarget> selected;
    int releases = 0;
    transport::RemoteInputTarget target = transport::RemoteInputTarget::mainDisplay;

    std::optional<transport::RemoteInputTarget> apply(const transport::RemoteInputEvent &event) override
    {
        applied.push_back(event);
        if (nextCrossing)
            target = *nextCrossing;
        return std::exchange(nextCrossing, std::nullopt);
    }
    void selectInputTarget(transport::RemoteInputTarget t) override
    {
        selected.push_back(t);
        target = t;
    }
    transport::RemoteInputTarget inputTarget() const override { return target; }
    void releaseAll() override { ++releases; }
};

// A window manager's view: windows with a process and a frame, moved at once when asked.
class ObedientWindowSystem final : public platform::WindowSystem {
public:
    struct Window {
        std::optional<std::int64_t> pid;
        platform::Rect frame;
        std::string className;
    };
    std::map<platform::WindowId, Window> managed;
    std::vector<platform::WindowId> activated;
    std::optional<platform::WindowSystemUnavailability> unavailable; // why windows cannot be moved, when they cannot

    std::vector<platform::WindowId> windows() override;
    std::vector<platform::WindowIdentity> identities() override;
    std::optional<platform::WindowId> activeWindow() override { return std::nullopt; }
    std::optional<platform::Rect> frame(platform::WindowId window) override;
    bool setPosition(platform::WindowId window, platform::Point topLeft) override;
    bool setSize(platform::WindowId window, platform::Size size) override;
    void activate(platform::WindowId window) override { activated.push_back(window); }
    bool isMinimized(platform::WindowId) override { return false; }
    void unminimize(platform::WindowId) override {}
    std::optional<platform::WindowSystemUnavailability> unavailableReason() override { return unavailable; }
};

// Applications by desktop id; a launch optionally opens a window on the window system.
class FakeWorkspace final : public platform::Workspace {
public:
    explicit FakeWorkspace(ObedientWindowSystem &windows) : windows_(windows) {}

    std::map<std::string, std::vector<platform::WindowOwner>> running;
    platform::ApplicationLaunch launchOutcome{{.pid = 4242}, std::nullopt};
    bool launchOpensWindow = true;
    std::string launchedWindowClass; // WM_CLASS of the launched window
    std::vector<std::string> calls; // "open <path>", "activate <pid>", "url <url>"

    std::optional<platform::DesktopApplication> application(const std::string &) override { return std::nullopt; }
    std::vector<std::string> iconNames(const std::string &) override { return {}; }
    std::vector<platform::WindowOwner> runningApplications(const std::string &id) override
    {
        const auto it = running.find(id);
        return it == running.end() ? std::vector<platform::WindowOwner>{} : it->second;
    }
    platform::ApplicationLaunch openApplication(const std::string &path) override;
    bool activate(const platform::WindowOwner &owner) override;
    bool openURL(const std::string &url) override
    {
        calls.push_back("url " + url);
        return opensURLs;
    }
    bool opensURLs = true;

private:
    ObedientWindowSystem &windows_;
};

} // namespace quorvel::testing

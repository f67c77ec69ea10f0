#pragma once

#include "platform/screen_capture_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::gnome {

class MutterBus;
class MutterDisplayDirectory;

// A ScreenCast session of its own that records one monitor (by connector), started at once;
// stopped when it goes. `onClosed` runs on the bus's signal thread when the compositor ends
// the session (the monitor went away). Throws MutterError when the compositor refuses.
class MutterMonitorRecording {
public:
    MutterMonitorRecording(MutterBus &bus, const std::string &connector, bool showsCursor,
                           std::function<void()> onClosed);
    ~MutterMonitorRecording();
    MutterMonitorRecording(const MutterMonitorRecording &) = delete;
    MutterMonitorRecording &operator=(const MutterMonitorRecording &) = delete;

    // The PipeWire node of the recording, once the compositor has announced it; none when the
    // session closed first or `bound` passed.
    std::optional<std::uint32_t> waitForNode(std::chrono::milliseconds bound);
    // Ends a wait for the node at once, as the session's closing would. Any thread.
    void abandon();

private:
    void stop();

    MutterBus &bus_;
    std::string sessionPath_;
    std::vector<unsigned> subscriptions_;
    std::mutex mutex_;
    std::condition_variable announced_;
    std::uint32_t node_ = 0;
    bool closed_ = false;
};

// Captures mutter's monitors: a ScreenCast session of its own per stream, recording one
// monitor with the cursor drawn in, read from its PipeWire node on a PipeWire thread loop of
// its own ("pipewire capture"), where the frame handler runs. Mutter sends a buffer only when
// the picture changed; the stream hands out at most one per frame interval, the newest, and
// the first after a quiet spell at once.
class MutterScreenCaptureSystem final : public ScreenCaptureSystem {
public:
    MutterScreenCaptureSystem(MutterBus &bus, MutterDisplayDirectory &displays);

    std::unique_ptr<ScreenCaptureStream> makeStream(const ScreenCaptureConfiguration &configuration,
                                                    ScreenCaptureStream::FrameHandler onFrame,
                                                    ScreenCaptureStream::StopHandler onStop) override;

    // While set, no recording begins, nor begins anew after the compositor closed one: the
    // user stopped sharing from the desktop. Any thread.
    void setStoppedFromDesktop(bool stopped) { *stoppedFromDesktop_ = stopped; }
    // When the compositor last refused a screen cast, if it did; none after one that gave a
    // frame. Any thread.
    std::optional<std::chrono::steady_clock::time_point> lastRefusal() const;

    // What the streams share with the system: how the last attempt went.
    struct Outcome {
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> lastRefusal;
        std::function<void()> onClosedByCompositor;
    };
    // Told when the compositor ends a recording of ours, on a thread of the bus or of PipeWire.
    void setOnClosedByCompositor(std::function<void()> handler)
    {
        std::lock_guard lock(outcome_->mutex);
        outcome_->onClosedByCompositor = std::move(handler);
    }

private:
    MutterBus &bus_;
    MutterDisplayDirectory &displays_;
    std::shared_ptr<std::atomic<bool>> stoppedFromDesktop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
};

} // namespace quorvel::platform::gnome

#pragma once

#include "desktop/bit_rate_controller.h"
#include "desktop/h264_video_encoder.h"
#include "platform/display_directory.h"
#include "platform/permission_probe.h"
#include "platform/screen_capture_stream.h"
#include "platform/stream_policy.h"
#include "platform/video_encoder.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "transport/extension_display_slot.h"
#include "transport/media_delivery.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvel::desktop {

// A virtual display that did not show up among the capturable displays in time.
class ExtensionDisplayCaptureError : public std::runtime_error {
public:
    explicit ExtensionDisplayCaptureError(std::uint32_t displayId)
        : std::runtime_error("虚拟显示器 " + std::to_string(displayId) + " 未在显示器列表中就绪。")
        , displayId(displayId)
    {}
    std::string description() const { return what(); }
    std::uint32_t displayId;
};

// The relay between one capture stream and its current encoder. The capture thread takes the
// encoder under the lock and encodes outside it, so a stop never waits for an encode and the
// encoder lives until the frame in hand is done.
class LowLatencyCaptureOutput {
public:
    void setEncoder(std::shared_ptr<H264VideoEncoder> encoder);
    void clearEncoder() { setEncoder(nullptr); }
    void handleFrame(const platform::CapturedFrame &frame);
    void requestKeyFrame();
    void setAverageBitRate(std::int64_t bitsPerSecond);

private:
    std::shared_ptr<H264VideoEncoder> currentEncoder();

    std::mutex lock_;
    std::shared_ptr<H264VideoEncoder> encoder_;
};

// Captures the main display on request, and each extension display once it exists, and hands
// every packet's bytes to onFrame on the main thread. Every display's stream follows the
// service's one StreamPolicy: its captures' frame interval, its encoders' frame rate, key-frame
// interval and opening rate, and its bit-rate controllers' steps. Lives on the main thread.
class WindowCaptureService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    struct Dependencies {
        platform::DisplayDirectory &displays;
        platform::ScreenCaptureSystem &capture;
        platform::VideoEncoderFactory &encoders;
        platform::PermissionProbe &permissions;
        runtime::Clock &clock;
    };
    using FrameSink = std::function<void(const transport::Bytes &)>;

    explicit WindowCaptureService(Dependencies dependencies, QObject *parent = nullptr);
    WindowCaptureService(Dependencies dependencies, const platform::StreamPolicy &policy, QObject *parent = nullptr);
    ~WindowCaptureService() override;

    QString displayName() const { return displayName_; }
    QString status() const { return status_; }

    // Packets of every display; dropped while unset.
    void setOnFrame(FrameSink sink) { onFrame_ = std::move(sink); }

    void refreshDisplay();
    void requestScreenCaptureAccess();

    QCoro::Task<bool> startPrimaryDisplayCapture();
    QCoro::Task<> stopCapture();
    QCoro::Task<bool> startExtensionDisplayCapture(transport::ExtensionDisplaySlot slot, std::uint32_t displayId);
    QCoro::Task<> stopExtensionDisplayCapture(transport::ExtensionDisplaySlot slot);

    // Makes the display's next frame a key frame, and makes that frame come even on a still
    // screen. Key frames are large, so requests are served at most every keyFrameRequestSpacing
    // per display; one that comes sooner is served when the spacing is up.
    void requestKeyFrame(transport::RemoteVideoSource source);
    static constexpr std::chrono::milliseconds keyFrameRequestSpacing{250};

    // What the link delivered to a display's packets: its encoder's bit rate follows it (see
    // BitRateController), by the policy's steps. Each capture of a display starts at the ceiling.
    void reportDelivery(transport::RemoteVideoSource source, const transport::MediaDeliverySample &sample);
    // Holds the display's frames while its packets are still leaving: a frame made now would
    // wait behind them, or be dropped for a newer one, so the newest picture is taken once
    // they are out instead. On a narrow link the frame rate thus follows the link, and no
    // frame is made only to be thrown away.
    void holdFrames(transport::RemoteVideoSource source, bool held);

signals:
    void displayNameChanged();
    void statusChanged();

private:
    struct ExtensionCapture {
        std::shared_ptr<platform::ScreenCaptureStream> stream;
        std::shared_ptr<LowLatencyCaptureOutput> output;
        std::uint64_t generation = 0;
    };

    void setStatus(const QString &status);
    void setDisplayName(const QString &name);
    QCoro::Task<> readMainDisplay();
    std::optional<platform::DisplayInfo> chooseMainDisplay(const std::vector<platform::DisplayInfo> &displays);
    QCoro::Task<platform::DisplayInfo> waitForShareableDisplay(std::uint32_t displayId);
    QCoro::Task<> stopPrimaryStream();
    QCoro::Task<> endExtensionCapture(transport::ExtensionDisplaySlot slot, ExtensionCapture capture);

    H264VideoEncoder::PacketSink packetSink(transport::RemoteVideoSource source, std::uint64_t generation);
    // Whether packets of that capture still go out: only the display's current capture's do.
    bool delivers(transport::RemoteVideoSource source, std::uint64_t generation) const;
    std::shared_ptr<platform::ScreenCaptureStream> makeStream(std::uint32_t displayId,
                                                              std::shared_ptr<LowLatencyCaptureOutput> output,
                                                              std::optional<transport::ExtensionDisplaySlot> slot,
                                                              std::uint64_t generation);
    void handleSystemStop(std::optional<transport::ExtensionDisplaySlot> slot, std::uint64_t generation,
                          const QString &description);

    struct KeyFrameRequests {
        std::optional<runtime::Clock::TimePoint> lastServed;
        bool deferred = false;
    };
    void serveKeyFrameRequest(transport::RemoteVideoSource source);

    struct RunningCapture {
        std::shared_ptr<platform::ScreenCaptureStream> stream;
        std::shared_ptr<LowLatencyCaptureOutput> output;
    };
    // The display's stream and relay while it is captured.
    std::optional<RunningCapture> runningCapture(transport::RemoteVideoSource source) const;

    Dependencies deps_;
    const platform::StreamPolicy policy_;
    QString displayName_ = QStringLiteral("主显示器");
    QString status_ = QStringLiteral("准备投送这台电脑的主显示器");
    FrameSink onFrame_;
    std::shared_ptr<platform::ScreenCaptureStream> stream_;
    std::shared_ptr<LowLatencyCaptureOutput> outputRelay_ = std::make_shared<LowLatencyCaptureOutput>();
    std::map<transport::ExtensionDisplaySlot, ExtensionCapture> extensionCaptures_;
    // Every stream made that may still be alive, whoever holds it now.
    std::vector<std::weak_ptr<platform::ScreenCaptureStream>> madeStreams_;
    // The main display's capture whose packets go out; 0 from the moment a stop begins.
    std::uint64_t primaryGeneration_ = 0;
    bool primaryStartInFlight_ = false;
    runtime::TaskHandle primaryStop_;
    std::uint64_t nextGeneration_ = 1;
    std::map<transport::RemoteVideoSource, KeyFrameRequests> keyFrameRequests_;
    std::map<transport::RemoteVideoSource, BitRateController> bitRates_;
};

} // namespace quorvel::desktop

/*
 * Turns the main display and the extension displays into streams of encoded packets. Each capture
 * links a platform stream to a relay, the relay to an encoder, and the encoder to a packet sink
 * that posts bytes back to the thread that set the capture up. A generation number taken at start
 * travels with the packet and stop callbacks, so late events of a replaced capture can be told
 * from those of the current one. Starts and stops are coroutines, so members can change, or the
 * service can go, during a wait; shared pointers and QPointer checks guard the code after it.
 * Permission must be granted before a start gets as far as making a stream.
 */
#include "desktop/window_capture_service.h"

#include "desktop/capture_failure_text.h"
#include "desktop/capture_size.h"
#include "runtime/thread_context.h"

#include <QLoggingCategory>
#include <QPointer>

namespace quorvel::desktop {

namespace {

Q_LOGGING_CATEGORY(captureLog, "com.nimbel.tessaro.ScreenCapture")

using namespace std::chrono_literals;
using transport::ExtensionDisplaySlot;
using transport::RemoteVideoSource;

// Together these give the polling in waitForShareableDisplay(): with exact timing it looks at 0,
// 200, 400 ms and so on up to 5000 ms, which is 26 looks before it gives up.
constexpr auto listingWait = 5s;
constexpr auto listingPoll = 200ms;

const QString noDisplayText = QStringLiteral("未找到可共享显示器。请确认“屏幕录制”权限已允许。");
const QString readingText = QStringLiteral("正在读取这台电脑的主显示器…");
const QString previousStreamText = QStringLiteral("正在结束上一次屏幕采集，请稍后重新连接");

QString mainDisplayName(const platform::DisplayInfo &display)
{
    return QStringLiteral("主显示器（%1 × %2）").arg(int(display.bounds.width)).arg(int(display.bounds.height));
}

// The pointer goes to %s in the log calls, so the raw name has to be null-terminated and outlive
// the call.
const char *slotName(ExtensionDisplaySlot slot) { return transport::toRaw(slot).data(); }

} // namespace

void LowLatencyCaptureOutput::setEncoder(std::shared_ptr<H264VideoEncoder> encoder)
{
    std::shared_ptr<H264VideoEncoder> previous;
    {
        std::lock_guard guard(lock_);
        // Only the pointer swap happens under the lock. A null encoder is valid and is how
        // clearEncoder() disconnects the relay.
        previous = std::exchange(encoder_, std::move(encoder));
    }
    // The old encoder, if this was its last holder, ends here, outside the lock.
}

std::shared_ptr<H264VideoEncoder> LowLatencyCaptureOutput::currentEncoder()
{
    // Returns a copy made under the lock, so the caller's own reference keeps the encoder alive
    // even if setEncoder() replaces it a moment later.
    std::lock_guard guard(lock_);
    return encoder_;
}

void LowLatencyCaptureOutput::handleFrame(const platform::CapturedFrame &frame)
{
    // A frame that arrives before an encoder is set, or after it was cleared, is dropped here
    // without an error.
    if (const auto encoder = currentEncoder())
        encoder->encode(frame);
}

void LowLatencyCaptureOutput::requestKeyFrame()
{
    if (const auto encoder = currentEncoder())
        encoder->requestKeyFrame();
}

void LowLatencyCaptureOutput::setAverageBitRate(std::int64_t bitsPerSecond)
{
    if (const auto encoder = currentEncoder())
        encoder->setAverageBitRate(bitsPerSecond);
}

WindowCaptureService::WindowCaptureService(Dependencies dependencies, QObject *parent)
    : WindowCaptureService(dependencies, platform::StreamPolicy{}, parent)
{}

// Dependencies holds references, so copying it copies no service: the display directory, capture
// system, encoder factory, permission probe and clock must all outlive this object.
WindowCaptureService::WindowCaptureService(Dependencies dependencies, const platform::StreamPolicy &policy,
                                           QObject *parent)
    : QObject(parent)
    , deps_(dependencies)
    , policy_(policy)
{}

// A start or stop under way still holds its stream, and lets go of it only on a later
// event-loop pass, which a quitting app does not make: every stream still alive ends here, so
// that no capture thread runs on past the service.
WindowCaptureService::~WindowCaptureService()
{
    // Goes through the weak list rather than stream_ and extensionCaptures_, because a stop under
    // way may hold a stream that those members no longer name. Streams already destroyed fail
    // lock() and are skipped.
    for (const auto &made : madeStreams_)
        if (const auto stream = made.lock())
            stream->close();
}

void WindowCaptureService::setStatus(const QString &status)
{
    if (status_ == status)
        return;
    // Stored before the signal, so a slot that reads status() during statusChanged sees the new
    // text. The comparison above keeps an unchanged status from signalling.
    status_ = status;
    emit statusChanged();
}

void WindowCaptureService::setDisplayName(const QString &name)
{
    if (displayName_ == name)
        return;
    displayName_ = name;
    emit displayNameChanged();
}

// The first display flagged as main wins; with none flagged, the first in the list stands in. The
// result is empty only for an empty list, so callers need just that one check.
std::optional<platform::DisplayInfo>
WindowCaptureService::chooseMainDisplay(const std::vector<platform::DisplayInfo> &displays)
{
    for (const auto &display : displays) {
        if (display.isMain)
            return display;
    }
    if (!displays.empty())
        return displays.front();
    return std::nullopt;
}

void WindowCaptureService::refreshDisplay()
{
    setStatus(readingText);
    runtime::spawnWeak(this, [](QPointer<WindowCaptureService> self, runtime::CancellationToken) -> QCoro::Task<> {
        co_await self->readMainDisplay();
    });
}

// This coroutine has no co_await of its own, so the service cannot go away between its steps, and
// it needs no QPointer check like the start and stop coroutines. Both failures end in a status
// text and leave the display name as it was.
QCoro::Task<> WindowCaptureService::readMainDisplay()
{
    std::vector<platform::DisplayInfo> displays;
    try {
        displays = deps_.displays.onlineDisplays();
    } catch (const std::exception &error) {
        setStatus(QStringLiteral("无法读取主显示器：") + QString::fromUtf8(error.what()));
        co_return;
    }
    const auto display = chooseMainDisplay(displays);
    if (!display) {
        setStatus(noDisplayText);
        co_return;
    }
    setDisplayName(mainDisplayName(*display));
    setStatus(QStringLiteral("将镜像这台电脑的整个主屏幕，等待 Vision Pro 发起投屏"));
}

void WindowCaptureService::requestScreenCaptureAccess()
{
    if (deps_.permissions.screenRecordingGranted()) {
        refreshDisplay();
        return;
    }
    setStatus(QStringLiteral("请在Oribel的授权对话框中允许“屏幕录制”权限"));
    deps_.permissions.requestScreenRecordingAccess();
    // The refresh comes one second after the request, whatever the user has answered by then. The
    // wait needs the service only to reach the clock; afterwards the pointer is checked, since the
    // service may have gone meanwhile.
    runtime::spawnWeak(this, [](QPointer<WindowCaptureService> self, runtime::CancellationToken) -> QCoro::Task<> {
        co_await runtime::sleep(self->deps_.clock, 1s);
        if (self)
            self->refreshDisplay();
    });
}

H264VideoEncoder::PacketSink WindowCaptureService::packetSink(RemoteVideoSource source, std::uint64_t generation)
{
    // Runs on the capture thread: it only posts, so the encoder never waits for the main
    // thread. Posts from one thread arrive in order. A packet still on its way when its capture
    // is stopped would reach whoever is served next, the next connection included, ahead of
    // that connection's own first packet: it is dropped on arrival.
    return [self = QPointer<WindowCaptureService>(this), home = runtime::currentThreadContext(), source,
            generation](transport::RemoteVideoPacket packet) {
        // encoded() runs in the capture list, so the packet is serialised on the calling thread
        // and only finished bytes cross over. The self, sink and generation checks run on arrival,
        // where the members they read are owned.
        runtime::postTo(home, [self, source, generation, bytes = packet.encoded()] {
            if (self && self->onFrame_ && self->delivers(source, generation))
                self->onFrame_(bytes);
        });
    };
}

// Example: main capture 4 is stopped, so primaryGeneration_ becomes 0 and a queued packet of 4
// fails the comparison; after a restart as 5 it still fails. Numbering begins at 1, so 0 matches
// no capture. For an extension slot, a missing entry plays the part of 0.
bool WindowCaptureService::delivers(RemoteVideoSource source, std::uint64_t generation) const
{
    if (const auto slot = transport::extensionSlot(source)) {
        const auto entry = extensionCaptures_.find(*slot);
        return entry != extensionCaptures_.end() && entry->second.generation == generation;
    }
    return generation == primaryGeneration_;
}

std::shared_ptr<platform::ScreenCaptureStream>
WindowCaptureService::makeStream(std::uint32_t displayId, std::shared_ptr<LowLatencyCaptureOutput> output,
                                 std::optional<ExtensionDisplaySlot> slot, std::uint64_t generation)
{
    platform::ScreenCaptureConfiguration configuration;
    configuration.displayId = displayId;
    configuration.frameInterval = policy_.frameInterval();
    // The callback shares ownership of the relay, so a frame that comes late, after the service
    // has dropped its own reference, still finds a valid object and meets an empty encoder at
    // worst.
    auto onFrame = [output = std::move(output)](const platform::CapturedFrame &frame) { output->handleFrame(frame); };
    // The failure text is made on the reporting thread, while the error reference is valid; the
    // service is touched only in the posted part, after the QPointer check.
    auto onStop = [self = QPointer<WindowCaptureService>(this), home = runtime::currentThreadContext(), slot,
                   generation](const platform::CaptureError &error) {
        runtime::postTo(home, [self, slot, generation, text = QString::fromStdString(captureFailureText(error))] {
            if (self)
                self->handleSystemStop(slot, generation, text);
        });
    };
    std::shared_ptr<platform::ScreenCaptureStream> stream =
        deps_.capture.makeStream(configuration, std::move(onFrame), std::move(onStop));
    // Dropping expired entries at each new stream keeps the list from growing with every capture
    // over a long run.
    std::erase_if(madeStreams_, [](const auto &made) { return made.expired(); });
    madeStreams_.push_back(stream);
    return stream;
}

// Answers true once the stream has started. The refusals and failures set a status text and answer
// false, except when the service itself has gone, where nothing can be stored any more.
QCoro::Task<bool> WindowCaptureService::startPrimaryDisplayCapture()
{
    if (!deps_.permissions.screenRecordingGranted()) {
        setStatus(QStringLiteral("未获得“屏幕录制”权限"));
        qCCritical(captureLog, "Capture request rejected because Screen Recording permission is unavailable");
        co_return false;
    }
    // Must come before the stream_ check: a start under way has already filled stream_, so with
    // the order reversed a second request would fall into the branch below and stop the stream
    // that is just starting.
    if (primaryStartInFlight_) {
        setStatus(previousStreamText);
        qCCritical(captureLog, "Capture start refused because an earlier start is still in progress");
        co_return false;
    }
    // This attempt is refused, but it launches a stop so that a later attempt can get through. It
    // also releases a main stream that ended by itself, which handleSystemStop() leaves in place.
    if (stream_) {
        setStatus(previousStreamText);
        qCCritical(captureLog, "Capture start deferred because a previous stream is still stopping");
        runtime::spawnWeak(this, [](QPointer<WindowCaptureService> self, runtime::CancellationToken) -> QCoro::Task<> {
            co_await self->stopCapture();
        });
        co_return false;
    }
    primaryStartInFlight_ = true;
    // The service may go while the stream starts or stops (the application quitting): after
    // each wait, nothing of it is touched unless it is still there.
    const QPointer<WindowCaptureService> self(this);
    // Clears the flag on every way out of the coroutine, early returns and exceptions included. It
    // refers to the QPointer declared before it, which is therefore destroyed after it, and does
    // nothing once the service is gone.
    struct InFlight {
        const QPointer<WindowCaptureService> &service;
        ~InFlight()
        {
            if (service)
                service->primaryStartInFlight_ = false;
        }
    } inFlight{self};

    setStatus(QStringLiteral("正在请求屏幕录制授权并启动采集…"));
    qCInfo(captureLog, "Refreshing shareable content for a new capture attempt");
    std::vector<platform::DisplayInfo> displays;
    try {
        displays = deps_.displays.onlineDisplays();
    } catch (const std::exception &error) {
        setStatus(QStringLiteral("无法读取主显示器：") + QString::fromUtf8(error.what()));
        qCCritical(captureLog, "Unable to refresh shareable content: %s", error.what());
        co_return false;
    }
    const auto display = chooseMainDisplay(displays);
    if (!display) {
        setStatus(noDisplayText);
        qCCritical(captureLog, "Capture request ignored because no current shareable display is available");
        co_return false;
    }
    setDisplayName(mainDisplayName(*display));
    const CaptureSize size = mainDisplayCaptureSize(display->bounds.width, display->bounds.height);
    qCInfo(captureLog, "Preparing capture stream at %dx%d, %d fps", size.width, size.height, policy_.framesPerSecond);

    std::shared_ptr<platform::ScreenCaptureStream> stream;
    // Forgetting the old controller makes the next reportDelivery() build a new one from the
    // policy, so a rate lowered during the last capture does not carry over.
    bitRates_.erase(RemoteVideoSource::mainDisplay);
    const std::uint64_t generation = nextGeneration_++;
    // Set before the encoder and stream exist, because packets may arrive while startCapture() is
    // still being awaited and delivers() would drop them under the old number.
    primaryGeneration_ = generation;
    try {
        outputRelay_->setEncoder(
            std::make_shared<H264VideoEncoder>(deps_.encoders, size.width, size.height, RemoteVideoSource::mainDisplay,
                                               packetSink(RemoteVideoSource::mainDisplay, generation), policy_));
        stream = makeStream(display->id, outputRelay_, std::nullopt, generation);
        // Stored before the wait, so a stopCapture() or a key-frame request that comes during the
        // start finds the stream. The local copy keeps it alive if the member is reset meanwhile.
        stream_ = stream;
        qCInfo(captureLog, "Starting the capture stream");
        co_await stream->startCapture();
    } catch (const std::exception &error) {
        if (!self)
            co_return false;
        // A stop may have run during the wait, so the member is cleared only if it still names
        // this stream, and the generation below only if it is still this capture's.
        if (stream && stream_ == stream)
            stream_.reset();
        if (primaryGeneration_ == generation)
            primaryGeneration_ = 0;
        outputRelay_->clearEncoder();
        qCCritical(captureLog, "Capture failed to start: %s", error.what());
        setStatus(QStringLiteral("无法开始窗口采集：") + QString::fromStdString(failureText(error)));
        co_return false;
    }
    if (!self)
        co_return false;
    qCInfo(captureLog, "Capture stream started successfully");
    setStatus(QStringLiteral("正在以低延迟 H.264 镜像这台电脑的整个主显示器到 Vision Pro"));
    co_return true;
}

QCoro::Task<> WindowCaptureService::stopCapture()
{
    // Nothing of the stopping capture goes out any more, whatever the stop still waits for.
    primaryGeneration_ = 0;
    // The generation above is zeroed even without a stream, so packets still queued are cut off in
    // that case too.
    if (!stream_)
        co_return;
    // One stop at a time: a stop asked for while another runs waits for that one.
    if (!primaryStop_.isValid() || primaryStop_.isFinished()) {
        primaryStop_ = runtime::spawnWeak(
            this, [](QPointer<WindowCaptureService> self, runtime::CancellationToken) -> QCoro::Task<> {
                co_await self->stopPrimaryStream();
            });
    }
    // The wait uses a local copy of the handle, since the member may be replaced by a later stop,
    // or destroyed with the service, before the join ends.
    const runtime::TaskHandle stop = primaryStop_;
    co_await stop.join();
}

QCoro::Task<> WindowCaptureService::stopPrimaryStream()
{
    // The local reference keeps the stream alive through the wait and lets the code afterwards
    // tell whether stream_ still names the one it stopped.
    const auto stream = stream_;
    if (!stream)
        co_return;
    const QPointer<WindowCaptureService> self(this); // see startPrimaryDisplayCapture()
    // The failure is kept here and shown only after the check that the service still exists. A
    // failed stop still releases the stream and encoder, so it does not block the next start.
    std::optional<QString> failure;
    try {
        co_await stream->stopCapture();
    } catch (const std::exception &error) {
        failure = QString::fromStdString(failureText(error));
    }
    if (!self)
        co_return;
    if (failure)
        setStatus(QStringLiteral("停止采集时出错：") + *failure);
    if (stream_ == stream)
        stream_.reset();
    outputRelay_->clearEncoder();
    // Keeps the error text set just above from being replaced at once by the plain stopped
    // message: that text contains the marker searched for here.
    if (!status_.contains(QStringLiteral("出错")))
        setStatus(QStringLiteral("投屏已停止"));
}

// Looks first and checks the deadline second, so a display that is already listed is returned
// without a wait, and one last look happens at or after the deadline. Giving up is an exception,
// which the calling start turns into false.
QCoro::Task<platform::DisplayInfo> WindowCaptureService::waitForShareableDisplay(std::uint32_t displayId)
{
    const auto deadline = deps_.clock.now() + listingWait;
    const QPointer<WindowCaptureService> self(this); // see startPrimaryDisplayCapture()
    while (true) {
        if (auto display = deps_.displays.display(displayId))
            co_return *display;
        if (deps_.clock.now() >= deadline)
            throw ExtensionDisplayCaptureError(displayId);
        co_await runtime::sleep(deps_.clock, listingPoll);
        // The clock and display directory are reached through the service, so the loop cannot go
        // on without it. The caller's catch block checks its own pointer before touching any
        // member.
        if (!self)
            throw ExtensionDisplayCaptureError(displayId);
    }
}

QCoro::Task<bool> WindowCaptureService::startExtensionDisplayCapture(ExtensionDisplaySlot slot, std::uint32_t displayId)
{
    if (!deps_.permissions.screenRecordingGranted()) {
        qCCritical(captureLog, "Extension capture rejected because Screen Recording permission is unavailable");
        co_return false;
    }
    // A slot that is already captured counts as success, and the given display id is not compared
    // with the running one. To capture another display in the same slot, stop the slot first.
    if (extensionCaptures_.contains(slot))
        co_return true;
    const std::uint64_t generation = nextGeneration_++;
    bitRates_.erase(*transport::fromExtensionSlot<RemoteVideoSource>(slot));
    const QPointer<WindowCaptureService> self(this); // see startPrimaryDisplayCapture()
    try {
        const platform::DisplayInfo display = co_await waitForShareableDisplay(displayId);
        if (!self)
            co_return false;
        const CaptureSize size = extensionDisplayCaptureSize(display.bounds.width, display.bounds.height);
        auto output = std::make_shared<LowLatencyCaptureOutput>();
        output->setEncoder(std::make_shared<H264VideoEncoder>(
            deps_.encoders, size.width, size.height, *transport::fromExtensionSlot<RemoteVideoSource>(slot),
            packetSink(*transport::fromExtensionSlot<RemoteVideoSource>(slot), generation), policy_));
        auto stream = makeStream(display.id, output, slot, generation);
        // Registered before the wait, because delivers() looks the generation up in this map:
        // packets made while the stream is starting would be dropped without the entry. It also
        // lets a stop find the capture during its start.
        extensionCaptures_[slot] = {stream, output, generation};
        co_await stream->startCapture();
    } catch (const std::exception &error) {
        if (!self)
            co_return false;
        // The slot may have been stopped, and even started again, during the wait. Comparing
        // generations makes sure a late failure removes its own entry and not that of a newer
        // capture.
        const auto entry = extensionCaptures_.find(slot);
        if (entry != extensionCaptures_.end() && entry->second.generation == generation) {
            entry->second.output->clearEncoder();
            extensionCaptures_.erase(entry);
        }
        qCCritical(captureLog, "Could not start %s virtual display capture: %s", slotName(slot), error.what());
        co_return false;
    }
    if (!self)
        co_return false;
    qCInfo(captureLog, "Started %s virtual display capture: %u", slotName(slot), displayId);
    co_return true;
}

QCoro::Task<> WindowCaptureService::stopExtensionDisplayCapture(ExtensionDisplaySlot slot)
{
    const auto entry = extensionCaptures_.find(slot);
    if (entry == extensionCaptures_.end())
        co_return;
    // The copy holds the stream and relay while the entry goes before the wait. From the erase on,
    // packets of this capture are dropped and the slot can be started again, even if the stop
    // takes long.
    const ExtensionCapture capture = entry->second;
    extensionCaptures_.erase(entry);
    co_await endExtensionCapture(slot, capture);
}

// Takes the capture by value and uses no member of the service, so it needs no check after the
// wait. A failed stop is logged, and the encoder is let go of either way.
QCoro::Task<> WindowCaptureService::endExtensionCapture(ExtensionDisplaySlot slot, ExtensionCapture capture)
{
    try {
        co_await capture.stream->stopCapture();
    } catch (const std::exception &error) {
        qCCritical(captureLog, "Could not stop %s virtual display capture: %s", slotName(slot), error.what());
    }
    capture.output->clearEncoder();
}

void WindowCaptureService::handleSystemStop(std::optional<ExtensionDisplaySlot> slot, std::uint64_t generation,
                                            const QString &description)
{
    setStatus(QStringLiteral("窗口采集已停止：") + description);
    qCCritical(captureLog, "A capture stream stopped: %s", qUtf8Printable(description));
    if (!slot)
        return; // the dead main stream stays held until the next stop
    // An extension slot whose stream died no longer counts as running, so the next start of
    // that slot starts afresh instead of reporting the dead stream as running.
    const auto entry = extensionCaptures_.find(*slot);
    // A stop report is posted, so it can arrive after the slot was stopped or restarted; then the
    // entry is missing or has another generation and must stay untouched.
    if (entry == extensionCaptures_.end() || entry->second.generation != generation)
        return;
    const ExtensionCapture capture = entry->second;
    extensionCaptures_.erase(entry);
    // A stream that ended by itself still goes through stopCapture(), and its relay gives up the
    // encoder, just as in a requested stop.
    runtime::spawnWeak(
        this,
        [slot = *slot, capture](QPointer<WindowCaptureService> self, runtime::CancellationToken) -> QCoro::Task<> {
            co_await self->endExtensionCapture(slot, capture);
        });
}

// Example with the 250 ms spacing: a request served at 1000 ms, then one at 1100 ms, which is put
// off by 150 ms to 1250 ms. Further requests at 1150 and 1200 ms return at once, as the deferred
// one covers them. Each source has its own record, so displays do not hold each other back.
void WindowCaptureService::requestKeyFrame(RemoteVideoSource source)
{
    KeyFrameRequests &requests = keyFrameRequests_[source];
    if (requests.deferred)
        return;
    const auto now = deps_.clock.now();
    if (!requests.lastServed || now - *requests.lastServed >= keyFrameRequestSpacing) {
        serveKeyFrameRequest(source);
        return;
    }
    requests.deferred = true;
    runtime::spawnWeak(this,
                       [source, due = *requests.lastServed + keyFrameRequestSpacing](
                           QPointer<WindowCaptureService> self, runtime::CancellationToken) -> QCoro::Task<> {
                           co_await runtime::sleep(self->deps_.clock, due - self->deps_.clock.now());
                           if (!self)
                               co_return;
                           // Cleared before serving, so requests after this point are measured
                           // against the new serving time; left set, it would make this display
                           // ignore every later request.
                           self->keyFrameRequests_[source].deferred = false;
                           self->serveKeyFrameRequest(source);
                       });
}

void WindowCaptureService::serveKeyFrameRequest(RemoteVideoSource source)
{
    // The time is recorded even when no capture is running, so a request made just before a start
    // also counts towards the spacing.
    keyFrameRequests_[source].lastServed = deps_.clock.now();
    if (const auto running = runningCapture(source)) {
        // The encoder is told first and the frame asked for second; the other way round, the
        // requested frame could be encoded before the key-frame request reached the encoder.
        running->output->requestKeyFrame();
        running->stream->requestFrame();
    }
}

std::optional<WindowCaptureService::RunningCapture> WindowCaptureService::runningCapture(RemoteVideoSource source) const
{
    if (const auto slot = transport::extensionSlot(source)) {
        const auto entry = extensionCaptures_.find(*slot);
        if (entry == extensionCaptures_.end())
            return std::nullopt;
        return RunningCapture{entry->second.stream, entry->second.output};
    }
    // The main display counts as running for as long as stream_ is held, which includes the time a
    // stop is still waiting. An extension slot ceases to count as soon as its entry is erased.
    if (!stream_)
        return std::nullopt;
    return RunningCapture{stream_, outputRelay_};
}

void WindowCaptureService::holdFrames(RemoteVideoSource source, bool held)
{
    // The hold is set on the current stream alone: without a capture the call does nothing, and
    // this service does not remember it for the next stream.
    if (const auto running = runningCapture(source))
        running->stream->setHeld(held);
}

void WindowCaptureService::reportDelivery(RemoteVideoSource source, const transport::MediaDeliverySample &sample)
{
    const auto running = runningCapture(source);
    if (!running)
        return;
    // try_emplace builds a controller only when the source has none, so its state lasts from
    // sample to sample until the next start erases it.
    BitRateController &controller = bitRates_.try_emplace(source, policy_.bitRate).first->second;
    // An empty answer means no change, and the encoder keeps its present rate. The controller gets
    // the time from the injected clock, the same one that spaces the key frames.
    if (const auto bitRate = controller.observe(sample, deps_.clock.now())) {
        qCInfo(captureLog, "Display %u now encodes at %lld bit/s", unsigned(source), (long long)*bitRate);
        running->output->setAverageBitRate(*bitRate);
    }
}

} // namespace quorvel::desktop

#include "platform/linux/gnome/mutter_screen_capture.h"

#include "platform/frame_pacer.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/pipewire_frame_source.h"
#include "runtime/async_stream.h"
#include "runtime/monotonic_clock.h"

#include <QLoggingCategory>

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel::platform::gnome {

namespace {

Q_LOGGING_CATEGORY(captureLog, "com.nimbel.tessaro.ScreenCapture")

constexpr const char *castSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
// A pts further from now than this is not on our clock.
constexpr std::int64_t plausibleLagNanoseconds = 10'000'000'000;

std::int64_t steadyNanoseconds(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

} // namespace

MutterMonitorRecording::MutterMonitorRecording(MutterBus &bus, const std::string &connector, bool showsCursor,
                                               std::function<void()> onClosed)
    : bus_(bus)
{
    try {
        const auto session =
            bus_.call(screenCastName, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), "(o)");
        const char *path = nullptr;
        g_variant_get(session.get(), "(&o)", &path);
        sessionPath_ = path;
        qCDebug(captureLog) << "Screen cast session" << path << "made";
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "cursor-mode",
                              g_variant_new_uint32(showsCursor ? cursorModeEmbedded : 0));
        const auto stream = bus_.call(screenCastName, sessionPath_, castSessionInterface, "RecordMonitor",
                                      g_variant_new("(sa{sv})", connector.c_str(), &options), "(o)");
        g_variant_get(stream.get(), "(&o)", &path);
        qCDebug(captureLog) << "Screen cast stream" << path << "made";
        subscriptions_.push_back(bus_.subscribe(screenCastName, "org.gnome.Mutter.ScreenCast.Stream",
                                                "PipeWireStreamAdded", path,
                                                [this](const char *, GVariant *parameters) {
                                                    std::lock_guard lock(mutex_);
                                                    g_variant_get(parameters, "(u)", &node_);
                                                    announced_.notify_all();
                                                }));
        subscriptions_.push_back(bus_.subscribe(screenCastName, castSessionInterface, "Closed", sessionPath_,
                                                [this, onClosed = std::move(onClosed)](const char *, GVariant *) {
                                                    onClosed();
                                                    // A session closed before its node came
                                                    // will not announce one.
                                                    std::lock_guard lock(mutex_);
                                                    closed_ = true;
                                                    announced_.notify_all();
                                                }));
        bus_.call(screenCastName, sessionPath_, castSessionInterface, "Start", nullptr, nullptr);
    } catch (const MutterError &) {
        stop();
        throw;
    }
}

MutterMonitorRecording::~MutterMonitorRecording() { stop(); }

void MutterMonitorRecording::stop()
{
    for (const auto id : subscriptions_)
        bus_.unsubscribe(id);
    subscriptions_.clear();
    if (sessionPath_.empty())
        return;
    try {
        bus_.call(screenCastName, sessionPath_, castSessionInterface, "Stop", nullptr, nullptr);
    } catch (const MutterError &) {
        // The compositor has ended it already.
    }
    sessionPath_.clear();
}

std::optional<std::uint32_t> MutterMonitorRecording::waitForNode(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex_);
    if (!announced_.wait_for(lock, bound, [&] { return node_ != 0 || closed_; }) || node_ == 0)
        return std::nullopt;
    return node_;
}

void MutterMonitorRecording::abandon()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    announced_.notify_all();
}

namespace {

// One ScreenCast session of one monitor and the PipeWire consumer of its node. open() blocks
// until the first frame came; frames and the end are handed out on the PipeWire thread.
class MutterCapture {
public:
    MutterCapture(MutterBus &bus, MutterDisplayDirectory &displays, ScreenCaptureConfiguration configuration,
                  ScreenCaptureStream::FrameHandler onFrame, ScreenCaptureStream::StopHandler onStop)
        : bus_(bus)
        , displays_(displays)
        , configuration_(configuration)
        , onFrame_(std::move(onFrame))
        , onStop_(std::move(onStop))
        , pacer_(configuration.frameInterval)
    {}
    ~MutterCapture() { close(); }
    MutterCapture(const MutterCapture &) = delete;
    MutterCapture &operator=(const MutterCapture &) = delete;

    // Throws CaptureError when the capture cannot begin within `bound`; closed then.
    void open(std::chrono::milliseconds bound)
    {
        openedAt_ = std::chrono::steady_clock::now();
        try {
            openSession(bound);
            // The first screen cast of a fresh compositor under load takes seconds where later ones
            // take a fraction of one; each step's time says on whose side a slow start was.
            qCInfo(captureLog) << "Screen cast of display" << configuration_.displayId << "started after"
                               << startedAfter_ << "ms, node" << node_ << "after" << sinceOpened() << "ms";
            openConsumer();
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, bound, [&] { return firstFrame_ || failure_; })) {
                qCWarning(captureLog) << "No frame of display" << configuration_.displayId << "after" << sinceOpened()
                                      << "ms; the stream is" << PipeWireFrameSource::stateName(lastState_);
                throw CaptureError(CaptureError::Kind::startTimedOut);
            }
            if (failure_)
                throw *failure_;
        } catch (const CaptureError &) {
            close();
            throw;
        }
    }

    // Ends the consumer and the session; no handler runs after it returns.
    void close()
    {
        stopping_ = true;
        if (loop_) {
            pw_thread_loop_lock(loop_);
            source_.reset();
            if (timer_)
                pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
            if (wake_)
                pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), wake_);
            timer_ = wake_ = nullptr;
            if (core_)
                pw_core_disconnect(core_);
            core_ = nullptr;
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
            if (context_)
                pw_context_destroy(context_);
            pw_thread_loop_destroy(loop_);
            context_ = nullptr;
            loop_ = nullptr;
        }
        std::unique_ptr<MutterMonitorRecording> recording;
        {
            std::lock_guard lock(mutex_);
            recording = std::move(recording_);
        }
        recording.reset(); // its bus calls outside the lock, which the bus's signal thread takes
    }

    // Ends an open() under way on another thread at once: it throws, and the capture is closed.
    void interrupt()
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        if (!failure_)
            failure_ = CaptureError(CaptureError::Kind::cannotStart);
        if (recording_)
            recording_->abandon();
        changed_.notify_all();
    }

    // Whether the compositor ended the recording (as it does on every layout change) rather than
    // the recording failing to begin.
    bool closedByCompositor() const { return closedByCompositor_; }
    // Whether the compositor refused the screen cast itself (no permission, or no service).
    bool refusedByCompositor() const { return refusedByCompositor_; }

    void requestFrame()
    {
        frameRequested_ = true;
        signalWake();
    }

    void setHeld(bool held)
    {
        held_ = held;
        signalWake();
    }

private:
    void openSession(std::chrono::milliseconds bound)
    {
        const auto monitor = displays_.monitor(configuration_.displayId);
        if (!monitor || monitor->connector.empty()) {
            qCWarning(captureLog) << "Display" << configuration_.displayId << "is not in the layout";
            throw CaptureError::ofDisplay(CaptureError::Kind::displayNotFound, display_);
        }
        display_ = monitor->info;
        std::unique_ptr<MutterMonitorRecording> recording;
        try {
            recording =
                std::make_unique<MutterMonitorRecording>(bus_, monitor->connector, configuration_.showsCursor, [this] {
                    end(CaptureError::ofDisplay(CaptureError::Kind::displayGone, display_), true);
                });
        } catch (const MutterError &error) {
            qCWarning(captureLog) << "Screen cast of display" << configuration_.displayId << "refused:" << error.what();
            refusedByCompositor_ =
                error.failure == BusFailure::accessDenied || error.failure == BusFailure::serviceAbsent;
            throw CaptureError(CaptureError::Kind::recordingRefused, {.serviceFailure = error.failure});
        }
        {
            std::lock_guard lock(mutex_);
            if (interrupted_)
                throw *failure_;
            recording_ = std::move(recording);
        }
        startedAfter_ = sinceOpened();
        // recording_ changes only on this thread from here on.
        const auto node = recording_->waitForNode(bound);
        std::lock_guard lock(mutex_);
        if (failure_ || !node)
            throw failure_ ? *failure_ : CaptureError(CaptureError::Kind::recordingWithoutPicture);
        node_ = *node;
    }

    void openConsumer()
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("pipewire capture", nullptr);
        if (!loop_)
            throw CaptureError(CaptureError::Kind::pipeWireUnreachable);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) != 0)
            throw CaptureError(CaptureError::Kind::pipeWireUnreachable);
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_) {
            pw_thread_loop_unlock(loop_);
            throw CaptureError(CaptureError::Kind::pipeWireUnreachable);
        }
        auto *loop = pw_thread_loop_get_loop(loop_);
        timer_ = pw_loop_add_timer(
            loop, [](void *self, std::uint64_t) { static_cast<MutterCapture *>(self)->deliver(); }, this);
        wake_ = pw_loop_add_event(
            loop, [](void *self, std::uint64_t) { static_cast<MutterCapture *>(self)->onWake(); }, this);
        PipeWireFrameSource::Handlers handlers;
        handlers.onState = [this](PipeWireFrameSource::State state, const char *error) { onState(state, error); };
        handlers.onFormat = [this](int width, int height) {
            if (!firstFrame_)
                qCInfo(captureLog) << "Stream of display" << configuration_.displayId << "agreed on" << width << "x"
                                   << height << "after" << sinceOpened() << "ms";
        };
        handlers.onPicture = [this] {
            pacer_.change();
            deliver();
        };
        int result = 0;
        source_ = PipeWireFrameSource::connect(core_, node_, {.name = "quorvel-capture"}, std::move(handlers), result);
        pw_thread_loop_unlock(loop_);
        if (!source_) {
            qCWarning(captureLog) << "Cannot connect to the screen cast's node:" << spa_strerror(result);
            throw CaptureError(CaptureError::Kind::pipeWireNodeUnreachable);
        }
    }

    void onState(PipeWireFrameSource::State state, const char *error)
    {
        lastState_ = state;
        if (!firstFrame_)
            qCInfo(captureLog) << "Stream of display" << configuration_.displayId << "is"
                               << PipeWireFrameSource::stateName(state) << "after" << sinceOpened() << "ms";
        if (state == PipeWireFrameSource::State::error) {
            qCWarning(captureLog) << "The screen cast's stream failed:" << (error ? error : "no reason given");
            end(CaptureError::ofDisplay(CaptureError::Kind::pipeWireStreamFailed, display_));
        } else if (state == PipeWireFrameSource::State::unconnected) {
            end(CaptureError::ofDisplay(CaptureError::Kind::displayGone, display_), true);
        }
    }

    void onWake()
    {
        if (frameRequested_.exchange(false))
            pacer_.change();
        deliver();
    }

    // Hands out the newest picture when the pacer says one is due, else arms the timer for when
    // it may go. A frame asked for before the first picture waits for it.
    void deliver()
    {
        if (!source_ || !source_->holdsPicture() || stopping_)
            return;
        pacer_.setHeld(held_);
        const auto now = std::chrono::steady_clock::now();
        const auto decision = pacer_.next(now);
        if (decision.step == FramePacer::Step::idle)
            return;
        if (decision.step == FramePacer::Step::wait) {
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(decision.at - now);
            timespec value{time_t(wait.count() / 1'000'000'000), long(wait.count() % 1'000'000'000)};
            timespec once{0, 0};
            pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, &once, false);
            return;
        }
        pacer_.sent(now);
        const auto picture = source_->newest();
        if (!picture)
            return; // the size changed since it came
        const auto captured = steadyNanoseconds(now);
        std::int64_t grabTime = captured;
        if (picture->pts > 0 && captured - picture->pts >= 0 && captured - picture->pts < plausibleLagNanoseconds)
            grabTime = picture->pts; // when the compositor painted it, on CLOCK_MONOTONIC
        onFrame_(CapturedFrame{picture->pixels, picture->width, picture->height, picture->stride, grabTime});
        if (!firstFrame_) {
            qCInfo(captureLog) << "First frame of display" << configuration_.displayId << "after" << sinceOpened()
                               << "ms";
            std::lock_guard lock(mutex_);
            firstFrame_ = true;
            changed_.notify_all();
        }
    }

    long long sinceOpened() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - openedAt_)
            .count();
    }

    void signalWake()
    {
        if (loop_ && wake_)
            pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wake_);
    }

    // The capture ended on its own: before the first frame it fails the open, after it the
    // owner hears of it once.
    void end(const CaptureError &why, bool byCompositor = false)
    {
        bool tell = false;
        {
            std::lock_guard lock(mutex_);
            if (failure_ || stopping_)
                return;
            failure_ = why;
            closedByCompositor_ = byCompositor;
            tell = firstFrame_;
            changed_.notify_all();
        }
        if (tell && !stopping_.exchange(true)) {
            qCWarning(captureLog) << "Capture of display" << configuration_.displayId << "stopped:" << why.what();
            onStop_(why);
        }
    }

    MutterBus &bus_;
    MutterDisplayDirectory &displays_;
    ScreenCaptureConfiguration configuration_;
    // The display as it was at the start, which its failures name: once it is gone, nothing can say.
    DisplayInfo display_;
    ScreenCaptureStream::FrameHandler onFrame_;
    ScreenCaptureStream::StopHandler onStop_;
    std::unique_ptr<MutterMonitorRecording> recording_; // set and reset under mutex_

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t node_ = 0;
    bool firstFrame_ = false;
    bool interrupted_ = false;
    std::optional<CaptureError> failure_;

    pw_thread_loop *loop_ = nullptr;
    pw_context *context_ = nullptr;
    pw_core *core_ = nullptr;
    std::unique_ptr<PipeWireFrameSource> source_;
    spa_source *timer_ = nullptr;
    spa_source *wake_ = nullptr;
    // The PipeWire thread's own.
    FramePacer pacer_;

    std::chrono::steady_clock::time_point openedAt_{};
    long long startedAfter_ = 0;
    std::atomic<PipeWireFrameSource::State> lastState_ = PipeWireFrameSource::State::unconnected;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> closedByCompositor_ = false;
    std::atomic<bool> refusedByCompositor_ = false;
    std::atomic<bool> frameRequested_ = false;
    std::atomic<bool> held_ = false;
};

// How long the compositor may take to announce a stream's node and send its first frame. mutter
// rendering in software on two busy cores was seen to send no frame to any screen cast for over
// ten seconds while extension displays came.
constexpr std::chrono::seconds startBound{30};

// mutter 43 closes every monitor's screen cast whenever the layout changes, as it does when an
// extension display comes or goes. The stream then records its monitor anew, for as long as the
// monitor is there; its owner hears of an end only when the monitor has gone, or when recording
// it anew fails.
class MutterScreenCaptureStream final : public ScreenCaptureStream {
public:
    MutterScreenCaptureStream(MutterBus &bus, MutterDisplayDirectory &displays,
                              ScreenCaptureConfiguration configuration, FrameHandler onFrame, StopHandler onStop,
                              std::shared_ptr<std::atomic<bool>> stoppedFromDesktop,
                              std::shared_ptr<MutterScreenCaptureSystem::Outcome> outcome)
        : bus_(bus)
        , displays_(displays)
        , configuration_(configuration)
        , onFrame_(std::move(onFrame))
        , onStop_(std::move(onStop))
        , state_(std::make_shared<State>())
        , stoppedFromDesktop_(std::move(stoppedFromDesktop))
        , outcome_(std::move(outcome))
    {}
    ~MutterScreenCaptureStream() override { close(); }

    QCoro::Task<> startCapture() override
    {
        if (started_)
            throw CaptureError(CaptureError::Kind::alreadyStarted);
        started_ = true;
        // Opening waits for the compositor; it runs off the caller's thread.
        auto [result, writer] = runtime::AsyncStream<std::optional<CaptureError>>::make();
        opener_ = std::thread([this, writer = writer] {
            const auto failure = record();
            writer.yield(failure);
        });
        const auto outcome = co_await result.next();
        if (opener_.joinable())
            opener_.join();
        if (!outcome || *outcome)
            throw outcome ? **outcome : CaptureError(CaptureError::Kind::cannotStart);
    }

    QCoro::Task<> stopCapture() override
    {
        endRecording();
        co_return;
    }

    void requestFrame() override
    {
        std::lock_guard lock(state_->mutex);
        if (state_->capture)
            state_->capture->requestFrame();
    }
    void setHeld(bool held) override
    {
        std::lock_guard lock(state_->mutex);
        state_->held = held;
        if (state_->capture)
            state_->capture->setHeld(held);
    }

    void close() override
    {
        endRecording();
        if (opener_.joinable())
            opener_.join();
    }

private:
    // What the recording threads share with the stream; it outlives the stream while one of
    // them still runs.
    struct State {
        std::mutex mutex;
        std::shared_ptr<MutterCapture> capture;
        std::shared_ptr<MutterCapture> opening; // while a recording begins, for the end to cut short
        bool held = false;
        bool ended = false;
        bool reopening = false;
        bool closedAgain = false; // the compositor closed the recording while it was being reopened
        std::thread reopener;     // joined by the next reopen (done by then) or by the end
    };

    // A few attempts for a recording that fails to begin. A recording the compositor closes while
    // its monitor stays is the layout changing again (each extension display that comes, and its
    // placement, is a change): that is tried anew without using up an attempt, up to a bound.
    static constexpr int recordAttempts = 3;
    static constexpr int layoutChangesWhileStarting = 12;

    // Records the monitor in a new session; the failure when that is not possible.
    std::optional<CaptureError> record()
    {
        CaptureError failure(CaptureError::Kind::cannotStart);
        int failures = 0, closures = 0;
        while (failures < recordAttempts && closures < layoutChangesWhileStarting) {
            // Recording anew after the user stopped sharing in the shell would undo that stop.
            if (*stoppedFromDesktop_)
                return CaptureError(CaptureError::Kind::stoppedFromDesktop);
            auto capture = std::make_shared<MutterCapture>(
                bus_, displays_, configuration_, onFrame_,
                [state = std::weak_ptr<State>(state_), this](const CaptureError &error) { ended(state, error); });
            {
                std::lock_guard lock(state_->mutex);
                if (state_->ended)
                    return failure;
                state_->opening = capture;
            }
            std::optional<CaptureError> openFailure;
            try {
                capture->open(startBound);
            } catch (const CaptureError &error) {
                openFailure = error;
            }
            {
                std::lock_guard lock(state_->mutex);
                state_->opening.reset();
                if (state_->ended)
                    return openFailure; // stopped meanwhile; the capture closes as it goes
                if (!openFailure) {
                    noteOutcome(false);
                    capture->setHeld(state_->held);
                    state_->capture = std::move(capture);
                    return std::nullopt;
                }
            }
            failure = *openFailure;
            if (capture->refusedByCompositor())
                noteOutcome(true);
            ++(capture->closedByCompositor() ? closures : failures);
            qCInfo(captureLog) << "Recording display" << configuration_.displayId << "did not begin (" << failures
                               << "failed," << closures << "closed by a layout change):" << failure.what();
            if (!displays_.display(configuration_.displayId))
                return failure;
        }
        return failure;
    }

    // The compositor ended the recording (on its PipeWire or bus thread).
    void ended(const std::weak_ptr<State> &weakState, const CaptureError &error)
    {
        const auto state = weakState.lock();
        if (!state)
            return;
        {
            // Whoever judges why the compositor ends our sessions hears of this one too.
            std::function<void()> tell;
            {
                std::lock_guard lock(outcome_->mutex);
                tell = outcome_->onClosedByCompositor;
            }
            if (tell)
                tell();
        }
        std::lock_guard lock(state->mutex);
        if (state->ended)
            return;
        if (state->reopening) {
            // The recording just made may be the one closed: it is made anew once more.
            state->closedAgain = true;
            return;
        }
        state->reopening = true;
        if (state->reopener.joinable())
            state->reopener.join();
        // The old capture is closed off this thread, which may be its own.
        state->reopener = std::thread([this, state, error] {
            std::optional<CaptureError> failure;
            bool tell = false;
            while (true) {
                std::shared_ptr<MutterCapture> old;
                {
                    std::lock_guard lock(state->mutex);
                    old = std::move(state->capture);
                    state->closedAgain = false;
                }
                old.reset();
                const bool stillThere = displays_.display(configuration_.displayId).has_value();
                failure = stillThere ? record() : std::optional<CaptureError>(error);
                std::lock_guard lock(state->mutex);
                if (!failure && state->closedAgain && !state->ended)
                    continue;
                tell = failure && !state->ended;
                state->ended = state->ended || failure.has_value();
                state->reopening = false;
                break;
            }
            if (tell) {
                qCWarning(captureLog) << "Capture of display" << configuration_.displayId
                                      << "stopped:" << failure->what();
                onStop_(*failure);
            } else if (!failure) {
                qCInfo(captureLog) << "Recording display" << configuration_.displayId << "anew after a layout change";
            }
        });
    }

    void endRecording()
    {
        std::shared_ptr<MutterCapture> capture, opening;
        std::thread reopener;
        {
            std::lock_guard lock(state_->mutex);
            state_->ended = true;
            capture = std::move(state_->capture);
            opening = state_->opening;
            reopener = std::move(state_->reopener);
        }
        if (opening)
            opening->interrupt(); // the opener or reopener then returns at once
        if (reopener.joinable())
            reopener.join();
        {
            std::lock_guard lock(state_->mutex);
            if (!capture)
                capture = std::move(state_->capture);
        }
        if (capture)
            capture->close();
    }

    void noteOutcome(bool refused)
    {
        std::lock_guard lock(outcome_->mutex);
        if (refused)
            outcome_->lastRefusal = std::chrono::steady_clock::now();
        else
            outcome_->lastRefusal.reset();
    }

    MutterBus &bus_;
    MutterDisplayDirectory &displays_;
    ScreenCaptureConfiguration configuration_;
    FrameHandler onFrame_;
    StopHandler onStop_;
    std::shared_ptr<State> state_;
    std::shared_ptr<std::atomic<bool>> stoppedFromDesktop_;
    std::shared_ptr<MutterScreenCaptureSystem::Outcome> outcome_;
    std::thread opener_;
    bool started_ = false;
};

} // namespace

MutterScreenCaptureSystem::MutterScreenCaptureSystem(MutterBus &bus, MutterDisplayDirectory &displays)
    : bus_(bus)
    , displays_(displays)
{}

std::unique_ptr<ScreenCaptureStream>
MutterScreenCaptureSystem::makeStream(const ScreenCaptureConfiguration &configuration,
                                      ScreenCaptureStream::FrameHandler onFrame,
                                      ScreenCaptureStream::StopHandler onStop)
{
    return std::make_unique<MutterScreenCaptureStream>(bus_, displays_, configuration, std::move(onFrame),
                                                       std::move(onStop), stoppedFromDesktop_, outcome_);
}

std::optional<std::chrono::steady_clock::time_point> MutterScreenCaptureSystem::lastRefusal() const
{
    std::lock_guard lock(outcome_->mutex);
    return outcome_->lastRefusal;
}

} // namespace quorvel::platform::gnome

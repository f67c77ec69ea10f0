/*
 * Answers whether capture and input are possible from flags and refusal times held in memory, and
 * keeps the input session in step with what the app wants. Name watches set the flags on the bus's
 * signal thread. Session begins and ends pass through one queue to a worker thread, while closures
 * by the compositor come back through handlers set on the capture and remote desktop objects.
 */
#include "platform/linux/gnome/gnome_desktop.h"

namespace quorvel::platform::gnome {

namespace {

// No refusal on record gives false. The comparison is strict: a refusal 29 seconds old still
// blocks, one of exactly 30 no longer does.
bool refusedLately(const std::optional<std::chrono::steady_clock::time_point> &refusal)
{
    return refusal && std::chrono::steady_clock::now() - *refusal < MutterDesktopCapabilities::refusalHold;
}

} // namespace

MutterDesktopCapabilities::MutterDesktopCapabilities(MutterBus &bus, MutterScreenCaptureSystem &capture,
                                                     MutterRemoteDesktop &remoteDesktop)
    : bus_(bus)
    , capture_(capture)
    , remoteDesktop_(remoteDesktop)
{
    // The handlers write from the signal thread while other threads ask, hence the atomic flags.
    watches_.push_back(bus_.watchName(screenCastName, [this](bool owned) { screenCastOnBus_ = owned; }));
    watches_.push_back(bus_.watchName(remoteDesktopName, [this](bool owned) { remoteDesktopOnBus_ = owned; }));
}

MutterDesktopCapabilities::~MutterDesktopCapabilities()
{
    // Each unwatch is carried out on the signal thread before it returns, so no handler writes to
    // the flags after this object is gone.
    for (const auto id : watches_)
        bus_.unwatchName(id);
}

bool MutterDesktopCapabilities::canCaptureScreen()
{
    return screenCastOnBus_ && !refusedLately(capture_.lastRefusal());
}

bool MutterDesktopCapabilities::canInjectInput()
{
    return remoteDesktopOnBus_ && !refusedLately(remoteDesktop_.lastRefusal());
}

MutterDesktopSharing::MutterDesktopSharing(MutterScreenCaptureSystem &capture, MutterRemoteDesktop &remoteDesktop)
    : capture_(capture)
    , remoteDesktop_(remoteDesktop)
{
    capture_.setOnClosedByCompositor([this] { remoteDesktop_.noteClosure(); });
    remoteDesktop_.setOnClosedForLayout([this] {
        if (wanted_)
            runAside([this] {
                // Asked again on the worker: an endInputSession may have come while this piece
                // waited, and the session must not be reopened then.
                if (wanted_)
                    remoteDesktop_.ensureStarted();
            });
    });
}

MutterDesktopSharing::~MutterDesktopSharing()
{
    // These handlers capture this, so they are taken away before the queue and the worker go.
    capture_.setOnClosedByCompositor({});
    remoteDesktop_.setOnClosedForLayout({});
    remoteDesktop_.setOnStoppedFromDesktop({});
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void MutterDesktopSharing::runAside(std::function<void()> work)
{
    // One at a time, in order: an end never overtakes the begin before it. The caller waits
    // for nothing.
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    // The thread starts with the first piece of work and then serves all later ones.
    if (!worker_.joinable()) {
        worker_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (true) {
                wake_.wait(lock, [&] { return quitting_ || !work_.empty(); });
                // Quitting comes before waiting work: the piece under way finishes, and what is
                // still queued is dropped.
                if (quitting_)
                    return;
                auto next = std::move(work_.front());
                work_.pop_front();
                // Run unlocked, so that runAside can queue more while this piece waits for mutter.
                lock.unlock();
                next();
                lock.lock();
            }
        });
    }
    wake_.notify_all();
}

void MutterDesktopSharing::beginInputSession()
{
    wanted_ = true;
    remoteDesktop_.setWanted(true);
    runAside([this] { remoteDesktop_.ensureStarted(); });
}

void MutterDesktopSharing::endInputSession()
{
    // Cleared before the end is queued, so a rebuild still waiting ahead of it finds the session
    // unwanted and does nothing.
    wanted_ = false;
    remoteDesktop_.setWanted(false);
    runAside([this] { remoteDesktop_.end(); });
}

void MutterDesktopSharing::resume()
{
    capture_.setStoppedFromDesktop(false);
    remoteDesktop_.resume();
}

void MutterDesktopSharing::setOnStoppedFromDesktop(std::function<void()> handler)
{
    // The recordings are shut first, on the signal thread, so that none begins anew before the
    // owner hears of the stop.
    remoteDesktop_.setOnStoppedFromDesktop([this, handler = std::move(handler)] {
        capture_.setStoppedFromDesktop(true);
        if (handler)
            handler();
    });
}

DesktopBackends GnomeDesktop::backends()
{
    return {.capabilities = capabilities,
            .displays = displays,
            .screenCapture = screenCapture,
            .windows = windows,
            .inputSink = inputSink,
            .sharing = &sharing};
}

} // namespace quorvel::platform::gnome

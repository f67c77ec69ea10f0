#include "platform/linux/gnome/mutter_remote_desktop.h"

#include "platform/linux/gnome/input_logging.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/virtual_monitor_records.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

namespace quorvel::platform::gnome {

namespace {

constexpr const char *sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
// How long after a closure its MonitorsChanged may come, either way round: both are sent in the
// same pass of mutter's loop, so this is plenty even on a loaded machine.
constexpr std::chrono::milliseconds closureSettle{1000};
// NotifyPointerAxis flags: the end of a scroll, and pixel deltas that are not wheel clicks.
constexpr std::uint32_t axisFinish = 1u << 0;
constexpr std::uint32_t axisContinuous = 1u << 3;
constexpr int keyLeftControl = 29;
// A key symbol that no keymap has (a private-use character), so mutter finds no key for it.
constexpr std::uint32_t unmappedKeysym = 0x10f0000;
constexpr int keyLeftShift = 42;
constexpr int keyV = 47;

// What the paste offers: the types Wayland and X clients ask for text by.
const std::vector<std::string> textTypes{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};
// Read first when the clipboard's owner offers them: its text and its picture.
const std::vector<std::string> firstSavedTypes{"text/plain;charset=utf-8", "UTF8_STRING", "image/png"};
// Bounds on what another application's clipboard may make us hold while we paste: distinct
// data, each of one or more types.
constexpr std::size_t maximumSavedTypes = 16;
constexpr std::size_t maximumSavedBytes = 16u << 20;
// The types of another application's clipboard we keep, the first ones it offers: applications
// offer a few dozen at most, and with room for four times the types saved, a save still finds
// enough of them that can be read. More would only cost the signal thread and the save.
constexpr std::size_t maximumOfferedTypes = 64;
// How long an application may take to hand over its whole clipboard, or to take the paste.
constexpr std::chrono::seconds clipboardBound{3};
// How long the application's reads of a pasted text must have been quiet before the clipboard
// is given back.
constexpr std::chrono::milliseconds pasteSettle{500};

GVariant *emptyOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

GVariant *mimeTypeOptions(const std::vector<std::string> &types)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto &type : types)
        g_variant_builder_add(&list, "s", type.c_str());
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&list));
    return g_variant_builder_end(&options);
}

std::string objectPath(const Variant &reply)
{
    const char *path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path ? path : "";
}

// Everything an fd gives until its end, at most `limit` bytes, if it ends before the deadline.
std::optional<std::string> readAll(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline)
{
    std::string data;
    char buffer[65536];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, int(left.count())) <= 0)
            return std::nullopt;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || data.size() + std::size_t(got) > limit)
            return std::nullopt;
        if (got == 0)
            return data;
        data.append(buffer, std::size_t(got));
    }
}

// Within the deadline: an application that stops reading must not hold the bus's signal
// thread, where this runs.
bool writeAll(int fd, const std::string &data, std::chrono::steady_clock::time_point deadline)
{
    if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t put = write(fd, data.data() + written, data.size() - written);
        if (put > 0) {
            written += std::size_t(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0 || errno != EAGAIN)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLOUT, 0};
        if (left.count() <= 0 || poll(&watched, 1, int(left.count())) <= 0)
            return false;
    }
    return true;
}

} // namespace

MutterRemoteDesktop::MutterRemoteDesktop(MutterBus &bus, MutterDisplayDirectory &displays)
    : bus_(bus)
    , displays_(displays)
{
    layoutSubscription_ = bus_.subscribe(
        displayConfigName, "org.gnome.Mutter.DisplayConfig", "MonitorsChanged", "/org/gnome/Mutter/DisplayConfig",
        [this](const char *, GVariant *) { lastLayoutChange_ = std::chrono::steady_clock::now(); });
}

MutterRemoteDesktop::~MutterRemoteDesktop()
{
    bus_.unsubscribe(layoutSubscription_);
    if (const unsigned verdict = verdict_.exchange(0))
        bus_.cancel(verdict);
    std::lock_guard lock(mutex_);
    stopLocked();
}

bool MutterRemoteDesktop::ensureStarted()
{
    std::lock_guard lock(mutex_);
    setWanted(true);
    return !closed_ || startLocked();
}

void MutterRemoteDesktop::setWanted(bool wanted)
{
    wanted_ = wanted;
    if (wanted)
        endWhenSelectionGoes_ = false;
}

bool MutterRemoteDesktop::runsOrStartsLocked() { return !closed_ || (wanted_ && startLocked()); }

void MutterRemoteDesktop::end()
{
    // A paste under way first gives the user's clipboard back: the selection it set goes with
    // the session, and with it what the user had copied.
    std::lock_guard pasting(pasteMutex_);
    std::lock_guard lock(mutex_);
    wanted_ = false;
    if (!closed_) {
        std::lock_guard clipboard(clipboardMutex_);
        if (sessionOwnsSelection_ && !served_.empty()) {
            // Since a paste, what the user had copied is served by this session, and mutter
            // empties the clipboard of a session that ends: it ends once another owner has the
            // selection.
            endWhenSelectionGoes_ = true;
            qCInfo(inputLog) << "Remote desktop session kept while it holds the user's clipboard";
            return;
        }
    }
    if (!closed_)
        qCInfo(inputLog) << "Remote desktop session ends: no headset is connected";
    stopLocked();
}

void MutterRemoteDesktop::resume() { stoppedFromDesktop_ = false; }

void MutterRemoteDesktop::setOnStoppedFromDesktop(std::function<void()> handler)
{
    std::lock_guard lock(lifecycleMutex_);
    onStoppedFromDesktop_ = std::move(handler);
}

void MutterRemoteDesktop::setOnClosedForLayout(std::function<void()> handler)
{
    std::lock_guard lock(lifecycleMutex_);
    onClosedForLayout_ = std::move(handler);
}

std::optional<std::chrono::steady_clock::time_point> MutterRemoteDesktop::lastRefusal() const
{
    std::lock_guard lock(lifecycleMutex_);
    return lastRefusal_;
}

bool MutterRemoteDesktop::startLocked()
{
    stopLocked();
    // The user's stop from the shell holds until the user resumes in our window.
    if (stoppedFromDesktop_ || awaitingVerdict_)
        return false;
    const auto monitors = displays_.monitors();
    if (monitors.empty())
        return false;
    bool begun = false;
    try {
        sessionPath_ = objectPath(bus_.call(remoteDesktopName, "/org/gnome/Mutter/RemoteDesktop",
                                            "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)"));
        const auto idReply = bus_.call(remoteDesktopName, sessionPath_, "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", sessionInterface, "SessionId"), "(v)");
        Variant id;
        {
            GVariant *value = nullptr;
            g_variant_get(idReply.get(), "(v)", &value);
            id.reset(value);
        }
        GVariantBuilder tie;
        g_variant_builder_init(&tie, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&tie, "{sv}", "remote-desktop-session-id", id.get());
        const auto castPath =
            objectPath(bus_.call(screenCastName, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                                 "CreateSession", g_variant_new("(a{sv})", &tie), "(o)"));
        for (const auto &monitor : monitors) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(cursorModeEmbedded));
            const auto streamPath =
                objectPath(bus_.call(screenCastName, castPath, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                                     g_variant_new("(sa{sv})", monitor.connector.c_str(), &options), "(o)"));
            streams_.push_back(
                {monitor.connector, streamPath, monitor.info.bounds, monitor.pixelWidth, monitor.pixelHeight});
        }
        // Mutter 51 sends each clipboard signal twice, on this interface and on the session's
        // org.gnome.Mutter.Clipboard: subscribed on this one only, every transfer is answered once.
        for (const char *signal : {"Closed", "SelectionOwnerChanged", "SelectionTransfer"})
            subscriptions_.push_back(
                bus_.subscribe(remoteDesktopName, sessionInterface, signal, sessionPath_,
                               [this](const char *name, GVariant *parameters) { onSessionSignal(name, parameters); }));
        bus_.call(remoteDesktopName, sessionPath_, sessionInterface, "Start", nullptr, nullptr);
        begun = true;
        bus_.call(remoteDesktopName, sessionPath_, sessionInterface, "EnableClipboard",
                  g_variant_new("(@a{sv})", emptyOptions()), nullptr);
        // mutter names the clipboard's present owner before it answers, and the session now
        // starts with a headset's first input, often a text: once the signal thread has handled
        // what came before the answer, a paste at once knows what to save.
        bus_.handleSignalsSoFar();
    } catch (const MutterError &error) {
        qCWarning(inputLog) << "Remote desktop session could not start:" << error.what();
        // mutter refuses to stop a session that never started, and would hold it (and the
        // shell's indicator) until we leave the bus: it is started only to be stopped.
        if (!sessionPath_.empty() && !begun) {
            try {
                bus_.call(remoteDesktopName, sessionPath_, sessionInterface, "Start", nullptr, nullptr);
            } catch (const MutterError &) {
                // Then it goes only with our connection.
            }
        }
        stopLocked();
        // Only a refusal says the desktop does not let us: a monitor that went while the
        // session was being made is the layout's passing state.
        if (error.failure == BusFailure::accessDenied || error.failure == BusFailure::serviceAbsent) {
            std::lock_guard lifecycle(lifecycleMutex_);
            lastRefusal_ = std::chrono::steady_clock::now();
        }
        return false;
    }
    closed_ = false;
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        lastRefusal_.reset();
    }
    {
        std::lock_guard clipboard(clipboardMutex_);
        signalPath_ = sessionPath_;
    }
    // A headless seat has no pointer or keyboard until the session's devices first send
    // something, and applications bind them only then: the first real press would be lost. A
    // motion by nothing wakes the pointer, and a key symbol that no key types the keyboard:
    // mutter drops it before any client or input method sees it. A real key would reach the
    // focused window, and a lone Shift flips the common Chinese input methods' mode.
    bus_.send(remoteDesktopName, sessionPath_, sessionInterface, "NotifyPointerMotionRelative",
              g_variant_new("(dd)", 0.0, 0.0));
    for (const gboolean down : {gboolean(TRUE), gboolean(FALSE)})
        bus_.send(remoteDesktopName, sessionPath_, sessionInterface, "NotifyKeyboardKeysym",
                  g_variant_new("(ub)", unmappedKeysym, down));
    qCInfo(inputLog) << "Remote desktop session" << sessionPath_.c_str() << "started with" << streams_.size()
                     << "monitors";
    return true;
}

void MutterRemoteDesktop::stopLocked()
{
    for (const auto id : subscriptions_)
        bus_.unsubscribe(id);
    subscriptions_.clear();
    // Also a session whose start failed half way: left alone, mutter would hold it, and the
    // shell's indicator with it.
    if (!sessionPath_.empty()) {
        try {
            bus_.call(remoteDesktopName, sessionPath_, sessionInterface, "Stop", nullptr, nullptr);
        } catch (const MutterError &) {
            // The compositor has let it go already.
        }
    }
    sessionPath_.clear();
    streams_.clear();
    closed_ = true;
    std::lock_guard clipboard(clipboardMutex_);
    served_.clear();
    offeredTypes_.clear();
    sessionOwnsSelection_ = false;
    signalPath_.clear();
}

void MutterRemoteDesktop::notify(const char *method, GVariant *arguments)
{
    std::lock_guard lock(mutex_);
    if (!runsOrStartsLocked()) {
        g_variant_unref(g_variant_ref_sink(arguments));
        return;
    }
    bus_.send(remoteDesktopName, sessionPath_, sessionInterface, method, arguments);
}

void MutterRemoteDesktop::movePointer(Point to)
{
    std::lock_guard lock(mutex_);
    if (!runsOrStartsLocked())
        return;
    const auto holds = [&](const Stream &stream) {
        return to.x >= stream.bounds.minX() && to.x < stream.bounds.maxX() && to.y >= stream.bounds.minY()
               && to.y < stream.bounds.maxY();
    };
    auto stream = std::find_if(streams_.begin(), streams_.end(), holds);
    if (stream == streams_.end()) {
        // A monitor that came after the session started: record the layout anew.
        if (!startLocked())
            return;
        stream = std::find_if(streams_.begin(), streams_.end(), holds);
        if (stream == streams_.end())
            return;
    }
    const double x = (to.x - stream->bounds.x) * stream->pixelWidth / stream->bounds.width;
    const double y = (to.y - stream->bounds.y) * stream->pixelHeight / stream->bounds.height;
    bus_.send(remoteDesktopName, sessionPath_, sessionInterface, "NotifyPointerMotionAbsolute",
              g_variant_new("(sdd)", stream->path.c_str(), x, y));
}

void MutterRemoteDesktop::movePointerBy(double dx, double dy)
{
    notify("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

void MutterRemoteDesktop::button(int evdevButton, bool isDown)
{
    notify("NotifyPointerButton", g_variant_new("(ib)", evdevButton, gboolean(isDown)));
}

void MutterRemoteDesktop::scroll(double dx, double dy)
{
    notify("NotifyPointerAxis", g_variant_new("(ddu)", dx, dy, axisContinuous));
    notify("NotifyPointerAxis", g_variant_new("(ddu)", 0.0, 0.0, axisContinuous | axisFinish));
}

void MutterRemoteDesktop::keycode(int evdevKey, bool isDown)
{
    notify("NotifyKeyboardKeycode", g_variant_new("(ub)", std::uint32_t(evdevKey), gboolean(isDown)));
}

void MutterRemoteDesktop::keysym(std::uint32_t keysym, bool isDown)
{
    notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, gboolean(isDown)));
}

void MutterRemoteDesktop::awaitHandled()
{
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || sessionPath_.empty())
            return;
        path = sessionPath_;
    }
    // The compositor answers a session's calls in order, so the answer to this one comes after
    // it has handled those before.
    try {
        bus_.call(remoteDesktopName, path, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", sessionInterface, "SessionId"), "(v)");
    } catch (const MutterError &) {
        // A session that went has nothing left to handle.
    }
}

void MutterRemoteDesktop::noteClosure()
{
    awaitingVerdict_ = true;
    // One verdict for the closures of one breath.
    if (verdictPending_.exchange(true))
        return;
    const auto closedAt = std::chrono::steady_clock::now();
    verdict_ = bus_.runLater(closureSettle, [this, closedAt] { judgeClosure(closedAt); });
}

void MutterRemoteDesktop::judgeClosure(std::chrono::steady_clock::time_point closedAt)
{
    verdict_ = 0;
    verdictPending_ = false;
    const auto layoutChange = lastLayoutChange_.load();
    // The shell's stop closes the helper's sessions too, which takes its virtual monitors out
    // of the layout while their records still name them: a layout change of that kind is the
    // stop's, not the compositor's.
    const auto virtualMonitorVanished = [&] {
        const auto monitors = displays_.monitors();
        for (const auto model : {virtual_display_tag::leftModel, virtual_display_tag::rightModel}) {
            const auto record = readVirtualMonitorRecord(model);
            if (record && processRuns(record->helperPid)
                && std::none_of(monitors.begin(), monitors.end(),
                                [&](const MutterMonitor &monitor) { return monitor.connector == record->connector; }))
                return true;
        }
        return false;
    };
    const bool byLayout = layoutChange > closedAt - closureSettle && !virtualMonitorVanished();
    if (byLayout) {
        qCInfo(inputLog) << "Remote desktop session closed by the compositor for a layout change";
        awaitingVerdict_ = false;
        std::function<void()> handler;
        {
            std::lock_guard lock(lifecycleMutex_);
            handler = onClosedForLayout_;
        }
        if (handler)
            handler();
        return;
    }
    // The user stopped sharing in the shell: that must hold rather than be undone by the next
    // input.
    qCInfo(inputLog) << "Remote desktop session stopped from the desktop";
    const bool already = stoppedFromDesktop_.exchange(true);
    awaitingVerdict_ = false;
    if (already)
        return;
    std::function<void()> handler;
    {
        std::lock_guard lock(lifecycleMutex_);
        handler = onStoppedFromDesktop_;
    }
    if (handler)
        handler();
}

void MutterRemoteDesktop::onSessionSignal(const char *signal, GVariant *parameters)
{
    const std::string name = signal;
    if (name == "Closed") {
        closed_ = true;
        if (stoppedForClipboard_.exchange(false))
            return; // our own stop, below

        noteClosure();
        return;
    }
    if (name == "SelectionOwnerChanged") {
        GVariant *options = nullptr;
        g_variant_get(parameters, "(@a{sv})", &options);
        Variant owned(options);
        const char **types = nullptr;
        gboolean ours = FALSE;
        g_variant_lookup(options, "session-is-owner", "b", &ours);
        std::lock_guard lock(clipboardMutex_);
        offeredTypes_.clear();
        // Mutter 43 sends the list inside a tuple, against its own interface's word.
        if (g_variant_lookup(options, "mime-types", "(^a&s)", &types)
            || g_variant_lookup(options, "mime-types", "^a&s", &types)) {
            for (auto *type = types; *type && offeredTypes_.size() < maximumOfferedTypes; ++type)
                if (std::find(offeredTypes_.begin(), offeredTypes_.end(), *type) == offeredTypes_.end())
                    offeredTypes_.push_back(*type);
            g_free(types);
        }
        sessionOwnsSelection_ = ours;
        if (!ours)
            served_.clear(); // someone copied something new: what we kept is no longer the clipboard
        if (!ours && endWhenSelectionGoes_.exchange(false)) {
            // Stopping waits for nothing: this thread must not wait for itself.
            qCInfo(inputLog) << "Remote desktop session ends: the clipboard has another owner";
            stoppedForClipboard_ = true;
            bus_.send(remoteDesktopName, signalPath_, sessionInterface, "Stop", nullptr);
        }
        return;
    }
    if (name == "SelectionTransfer") {
        const char *type = nullptr;
        guint32 serial = 0;
        g_variant_get(parameters, "(&su)", &type, &serial);
        serveTransfer(type, serial);
    }
}

void MutterRemoteDesktop::serveTransfer(const std::string &mimeType, std::uint32_t serial)
{
    std::optional<std::string> data;
    bool paste = false;
    std::string path;
    {
        std::lock_guard lock(clipboardMutex_);
        if (const auto found = served_.find(mimeType); found != served_.end())
            data = *found->second;
        paste = servingPaste_;
        path = signalPath_;
    }
    bool success = false;
    if (data) {
        try {
            int fd = -1;
            bus_.callTakingFd(remoteDesktopName, path, sessionInterface, "SelectionWrite", g_variant_new("(u)", serial),
                              "(h)", fd);
            success = writeAll(fd, *data, std::chrono::steady_clock::now() + clipboardBound);
            close(fd);
        } catch (const MutterError &error) {
            qCWarning(inputLog) << "Clipboard transfer failed:" << error.what();
        }
    }
    bus_.send(remoteDesktopName, path, sessionInterface, "SelectionWriteDone",
              g_variant_new("(ub)", serial, gboolean(success)));
    if (success && paste) {
        std::lock_guard lock(clipboardMutex_);
        ++pasteTransfers_;
        transferServed_.notify_all();
    }
}

std::optional<std::string> MutterRemoteDesktop::readSelection(const std::string &path, const std::string &type,
                                                              std::size_t limit,
                                                              std::chrono::steady_clock::time_point deadline)
{
    // Mutter reads one type at a time and is still finishing the last read for a moment after
    // its data ended: such a refusal is asked again, within the bound.
    while (true) {
        try {
            int fd = -1;
            bus_.callTakingFd(remoteDesktopName, path, sessionInterface, "SelectionRead",
                              g_variant_new("(s)", type.c_str()), "(h)", fd);
            auto data = readAll(fd, limit, deadline);
            close(fd);
            return data;
        } catch (const MutterError &error) {
            const bool busy = std::string_view(error.what()).find("LimitsExceeded") != std::string_view::npos;
            if (!busy || std::chrono::steady_clock::now() > deadline) {
                qCWarning(inputLog) << "Cannot read the clipboard as" << type.c_str() << ":" << error.what();
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

MutterRemoteDesktop::Content MutterRemoteDesktop::readUserClipboard()
{
    std::vector<std::string> types;
    {
        std::lock_guard lock(clipboardMutex_);
        if (sessionOwnsSelection_)
            return served_; // what we gave back after the last paste
        types = offeredTypes_;
    }
    // The text and the picture first: owners offer each as many types (GTK a dozen for one
    // picture, one per format it can write) in no useful order, and the bounds must not leave
    // out what the clipboard is for.
    std::stable_partition(types.begin(), types.end(), [](const std::string &type) {
        return std::find(firstSavedTypes.begin(), firstSavedTypes.end(), type) != firstSavedTypes.end();
    });
    Content saved;
    std::vector<std::shared_ptr<const std::string>> contents; // distinct data, which the bounds count
    std::size_t total = 0;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = sessionPath_;
    }
    // One bound for the whole clipboard: a bound per type would let an owner of many slow types
    // hold back all input for as many bounds.
    const auto deadline = std::chrono::steady_clock::now() + clipboardBound;
    for (const auto &type : types) {
        if (total == maximumSavedBytes)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            qCWarning(inputLog) << "The clipboard's owner was too slow: kept" << saved.size() << "of its"
                                << types.size() << "types";
            break;
        }
        // Read in full even when the data turns out to be known: only then is it known.
        auto data = readSelection(path, type, maximumSavedBytes, deadline);
        if (!data)
            continue;
        const auto same =
            std::find_if(contents.begin(), contents.end(), [&](const auto &kept) { return *kept == *data; });
        if (same != contents.end()) {
            saved.emplace(type, *same);
            continue;
        }
        if (contents.size() == maximumSavedTypes || data->size() > maximumSavedBytes - total)
            continue;
        total += data->size();
        contents.push_back(std::make_shared<const std::string>(std::move(*data)));
        saved.emplace(type, contents.back());
    }
    if (saved.size() < types.size())
        qCWarning(inputLog) << "Kept" << saved.size() << "of the clipboard's" << types.size() << "types";
    return saved;
}

void MutterRemoteDesktop::offer(const Content &content)
{
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = sessionPath_;
    }
    std::vector<std::string> types;
    for (const auto &[type, data] : content)
        types.push_back(type);
    {
        std::lock_guard lock(clipboardMutex_);
        served_ = content;
    }
    bus_.call(remoteDesktopName, path, sessionInterface, "SetSelection",
              g_variant_new("(@a{sv})", mimeTypeOptions(types)), nullptr);
}

void MutterRemoteDesktop::paste(const std::string &utf8, bool withShift)
{
    std::lock_guard pasting(pasteMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!runsOrStartsLocked())
            return;
    }
    try {
        const Content saved = readUserClipboard();
        Content text;
        const auto shared = std::make_shared<const std::string>(utf8);
        for (const auto &type : textTypes)
            text.emplace(type, shared);
        {
            std::lock_guard lock(clipboardMutex_);
            servingPaste_ = true;
        }
        offer(text);
        // Applications may read a new selection at once, before any paste: only a read that
        // comes after the keystroke has reached the compositor counts as the paste's.
        std::string path;
        {
            std::lock_guard lock(mutex_);
            path = sessionPath_;
        }
        std::vector<std::pair<int, bool>> keys{
            {keyLeftControl, true}, {keyV, true}, {keyV, false}, {keyLeftControl, false}};
        if (withShift) {
            keys.insert(keys.begin() + 1, {keyLeftShift, true});
            keys.insert(keys.end() - 1, {keyLeftShift, false});
        }
        for (const auto &[key, down] : keys)
            bus_.call(remoteDesktopName, path, sessionInterface, "NotifyKeyboardKeycode",
                      g_variant_new("(ub)", std::uint32_t(key), gboolean(down)), nullptr);
        std::uint64_t transfersBefore = 0;
        {
            std::lock_guard lock(clipboardMutex_);
            transfersBefore = pasteTransfers_;
        }
        {
            std::unique_lock lock(clipboardMutex_);
            if (!transferServed_.wait_for(lock, clipboardBound, [&] { return pasteTransfers_ > transfersBefore; }))
                qCWarning(inputLog) << "No application took the pasted text";
            // Mutter passes our pipe on to the application after we closed it, and a new
            // selection cuts that short; nothing tells when it is through. So the text stays the
            // selection until the application's reads have been quiet for a moment.
            const auto settleDeadline = std::chrono::steady_clock::now() + clipboardBound;
            for (auto served = pasteTransfers_; std::chrono::steady_clock::now() < settleDeadline;) {
                transferServed_.wait_for(lock, pasteSettle, [&] { return pasteTransfers_ != served; });
                if (pasteTransfers_ == served)
                    break;
                served = pasteTransfers_;
            }
            servingPaste_ = false;
        }
        if (!saved.empty()) {
            offer(saved);
            return;
        }
        // The clipboard was empty: leave it so, by letting go of our selection. A selection
        // without types unsets it; disabling the clipboard instead would end the session's
        // word of later owners for good (mutter 43 then refuses to enable it again).
        {
            std::lock_guard lock(clipboardMutex_);
            served_.clear();
        }
        bus_.call(remoteDesktopName, path, sessionInterface, "SetSelection", g_variant_new("(@a{sv})", emptyOptions()),
                  nullptr);
    } catch (const MutterError &error) {
        qCWarning(inputLog) << "Pasting text failed:" << error.what();
    }
}

} // namespace quorvel::platform::gnome

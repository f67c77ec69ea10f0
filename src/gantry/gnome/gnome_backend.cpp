#include "gantry/gnome/gnome_backend.h"

#include "desktop/desktop_service_failure_text.h"

#include "platform/linux/gnome/virtual_monitor_records.h"
#include "platform/virtual_display_tag.h"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace quorvel::gantry::gnome {
namespace {

using namespace std::chrono_literals;

// mutter makes the monitor only once our consumer has negotiated with it: 0.35 to 1.4 s after the
// start on a loaded machine.
constexpr auto onlineWait = 2000ms;
constexpr auto removalWait = 3000ms;
constexpr auto waitSlice = 25ms;

void writeError(char *buffer, std::uint32_t size, const std::string &text)
{
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", text.c_str());
}

std::set<std::string> connectorsOf(const DisplayState &state)
{
    std::set<std::string> connectors;
    for (const auto &monitor : state.monitors)
        connectors.insert(monitor.connector);
    return connectors;
}

} // namespace

GnomeBackend::GnomeBackend() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}

GnomeBackend::~GnomeBackend()
{
    for (auto &[key, display] : displays_)
        platform::gnome::removeVirtualMonitorRecord(display->model);
    displays_.clear();
    pipewire_.reset();
    if (bus_)
        g_object_unref(bus_);
}

VirtualDisplayBackend::Clock::time_point GnomeBackend::now()
{
    return Clock::now();
}

void GnomeBackend::runFor(std::chrono::milliseconds slice)
{
    bool over = false;
    g_timeout_add(guint(slice.count()), [](gpointer flag) {
        *static_cast<bool *>(flag) = true;
        return gboolean(G_SOURCE_REMOVE);
    }, &over);
    while (!over)
        g_main_context_iteration(nullptr, TRUE);
}

void GnomeBackend::serveUntilReadable(int fd)
{
    if (fd < 0)
        return;
    bool readable = false;
    g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), [](gint, GIOCondition, gpointer flag) {
        *static_cast<bool *>(flag) = true;
        return gboolean(G_SOURCE_REMOVE);
    }, &readable);
    while (!readable)
        g_main_context_iteration(nullptr, TRUE);
}

bool GnomeBackend::isOnline(std::uint32_t displayID)
{
    if (!bus_)
        return false;
    // A monitor whose session mutter closed (the user stopped sharing in the top bar) is gone,
    // whatever a layout read a moment too early still says.
    for (const auto &[key, display] : displays_)
        if (display->monitor && display->monitor->closed()
            && virtual_display_tag::gnomeMonitorId(display->connector) == displayID)
            return false;
    const auto state = MutterDisplayConfig(bus_).currentState();
    if (!state)
        return false;
    return std::any_of(state->monitors.begin(), state->monitors.end(), [&](const PhysicalMonitor &monitor) {
        return virtual_display_tag::gnomeMonitorId(monitor.connector) == displayID;
    });
}

std::optional<std::vector<DisplayTag>> GnomeBackend::onlineDisplayTags()
{
    if (!bus_)
        return std::vector<DisplayTag>{};
    const auto state = MutterDisplayConfig(bus_).currentState();
    if (!state)
        return std::nullopt;
    std::vector<DisplayTag> tags;
    for (const auto &monitor : state->monitors) {
        const auto model = platform::gnome::virtualMonitorModel(monitor.connector, monitor.serial);
        tags.push_back(model ? DisplayTag{virtual_display_tag::vendor, *model} : DisplayTag{});
    }
    return tags;
}

DisplayBounds GnomeBackend::mainDisplayBounds()
{
    const auto state = bus_ ? MutterDisplayConfig(bus_).currentState() : std::nullopt;
    const LogicalMonitor *main = state ? state->mainLogicalMonitor() : nullptr;
    if (!main)
        return {};
    const auto [width, height] = state->sizeOf(*main);
    return {double(main->x), double(main->y), double(width), double(height)};
}

void GnomeBackend::clearAbandonedDisplays()
{
    // mutter itself stops the sessions of a helper that left the bus, and so removes its
    // monitors; only its records stay behind.
    for (const auto model : {virtual_display_tag::leftModel, virtual_display_tag::rightModel}) {
        const bool ours = std::any_of(displays_.begin(), displays_.end(),
                                      [&](const auto &entry) { return entry.second->model == model; });
        if (!ours && !platform::gnome::readVirtualMonitorRecord(model))
            platform::gnome::removeVirtualMonitorRecord(model);
    }
}

QXVirtualDisplayHandle *GnomeBackend::create(const DisplayRequest &request, std::uint32_t *displayID,
                                             char *errorBuffer, std::uint32_t errorBufferSize)
{
    if (displayID)
        *displayID = 0;
    if (!bus_) {
        writeError(errorBuffer, errorBufferSize, "无法连接会话总线，不能创建虚拟扩展屏。");
        return nullptr;
    }
    if (!pipewire_)
        pipewire_ = PipeWireConnection::connect();
    if (!pipewire_) {
        writeError(errorBuffer, errorBufferSize, "无法连接 PipeWire，不能创建虚拟扩展屏。");
        return nullptr;
    }
    MutterDisplayConfig config(bus_);
    const auto before = config.currentState();
    if (!before) {
        writeError(errorBuffer, errorBufferSize, "无法读取 GNOME 的显示器布局（DisplayConfig），不能创建虚拟扩展屏。");
        return nullptr;
    }
    const auto known = connectorsOf(*before);
    const auto deadline = now() + onlineWait;
    const auto waitSliceUntilDeadline = [&] {
        if (now() >= deadline)
            return false;
        runFor(waitSlice);
        return true;
    };

    auto display = std::make_unique<Display>();
    display->model = std::uint16_t(request.serialNumber);
    std::string failure;
    display->monitor = VirtualMonitor::start(bus_, *pipewire_, {request.width, request.height},
                                             waitSliceUntilDeadline, failure);
    if (!display->monitor) {
        // Out of time while waiting for mutter's stream is not coming online, not a refusal.
        writeError(errorBuffer, errorBufferSize,
                   now() >= deadline ? "虚拟显示器未能在规定时间内上线。" : "GNOME 拒绝创建虚拟显示器。");
        return nullptr;
    }

    // Ours is the monitor that was not there before the start.
    std::optional<PhysicalMonitor> appeared;
    do {
        if (const auto state = config.currentState())
            for (const auto &monitor : state->monitors)
                if (!known.contains(monitor.connector) && !monitor.currentModeId.empty())
                    appeared = monitor;
    } while (!appeared && waitSliceUntilDeadline());
    if (!appeared) {
        writeError(errorBuffer, errorBufferSize, "虚拟显示器未能在规定时间内上线。");
        return nullptr;
    }
    display->connector = appeared->connector;
    platform::gnome::writeVirtualMonitorRecord(display->model, {appeared->connector, appeared->serial, ::getpid()});

    Display *key = display.get();
    displays_.emplace(key, std::move(display));
    if (const auto refused = arrangeOurs()) {
        platform::gnome::removeVirtualMonitorRecord(key->model);
        displays_.erase(key);
        writeError(errorBuffer, errorBufferSize, *refused);
        return nullptr;
    }
    if (displayID)
        *displayID = virtual_display_tag::gnomeMonitorId(key->connector);
    // The command loop keeps the handle opaque; here it is the display itself.
    return static_cast<QXVirtualDisplayHandle *>(static_cast<void *>(key));
}

void GnomeBackend::destroy(QXVirtualDisplayHandle *handle)
{
    const auto found = displays_.find(static_cast<Display *>(static_cast<void *>(handle)));
    if (found == displays_.end())
        return;
    const std::uint32_t id = virtual_display_tag::gnomeMonitorId(found->second->connector);
    found->second->monitor->stop();
    platform::gnome::removeVirtualMonitorRecord(found->second->model);
    displays_.erase(found);
    if (displays_.empty())
        return;
    // mutter lays the remaining monitors out anew once this one is gone; then ours go back to
    // their sides.
    const auto deadline = now() + removalWait;
    while (isOnline(id) && now() < deadline)
        runFor(waitSlice);
    arrangeOurs();
}

std::optional<std::string> GnomeBackend::arrangeOurs()
{
    MutterDisplayConfig config(bus_);
    const auto state = config.currentState();
    if (!state)
        return "无法开始显示器配置：GNOME 没有给出当前的显示器布局。";
    std::map<std::string, Side> ours;
    for (const auto &[key, display] : displays_)
        ours[display->connector] = display->model == virtual_display_tag::leftModel ? Side::left : Side::right;
    const auto layout = arrange(*state, ours);
    if (!layout)
        return "无法定位虚拟显示器：GNOME 的显示器布局中有显示器没有可用的显示模式。";
    if (const auto failure = config.applyTemporarily(state->serial, *layout)) {
        // The bus's code is no code a user can look up, and its message is English: the kind
        // says it. (The helper prints nothing else: its output is the line protocol.)
        return "无法提交显示器配置：" + desktop::desktopServiceFailureText(failure->kind) + "。";
    }
    return std::nullopt;
}

} // namespace quorvel::gantry::gnome

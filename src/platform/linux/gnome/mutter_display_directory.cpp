/*
 * Answers display queries from a cached reply of mutter's DisplayConfig. refresh() makes the
 * blocking bus call and stores the reply; state() hands out the stored one, and every query parses
 * it anew through monitorsOfState(), which joins each logical monitor to its connector's current
 * mode. Replies are shared pointers, so a reader can go on parsing one that another thread has
 * just replaced. The mutex guards only the cache and the read counters and is never held during a
 * bus call. The constructor's subscription drives later refreshes on the signal thread, so the bus
 * must outlive this object.
 */
#include "platform/linux/gnome/mutter_display_directory.h"

#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/virtual_monitor_records.h"
#include "platform/virtual_display_tag.h"

#include <QLoggingCategory>

#include <cmath>

namespace quorvel::platform::gnome {

namespace {

Q_LOGGING_CATEGORY(displaysLog, "com.nimbel.tessaro.Displays")

// DisplayConfig's "layout-mode": in logical mode a monitor's layout size is its mode divided
// by its scale; in physical mode it is the mode itself.
constexpr std::uint32_t logicalLayoutMode = 1;
constexpr const char *displayConfigPath = "/org/gnome/Mutter/DisplayConfig";

// A mode's size in pixels, before rotation and scale are applied.
struct Mode {
    int width = 0, height = 0;
};

// The serial that DisplayConfig gives the monitor on this connector.
std::string serialOf(GVariant *monitors, std::string_view connector)
{
    // The "&s" formats below borrow their strings from the variant instead of copying them, so the
    // serial is copied into the result while `monitors` is still held.
    const gsize count = g_variant_n_children(monitors);
    for (gsize i = 0; i < count; ++i) {
        Variant monitor(g_variant_get_child_value(monitors, i));
        const char *name = nullptr, *serial = nullptr;
        g_variant_get_child(monitor.get(), 0, "(&s&s&s&s)", &name, nullptr, nullptr, &serial);
        if (name && connector == name)
            return serial ? serial : "";
    }
    return {};
}

// Gives nothing both when the connector is not listed and when none of its modes is marked
// current.
std::optional<Mode> currentModeOf(GVariant *monitors, std::string_view connector)
{
    const gsize count = g_variant_n_children(monitors);
    for (gsize i = 0; i < count; ++i) {
        Variant monitor(g_variant_get_child_value(monitors, i));
        const char *name = nullptr;
        g_variant_get_child(monitor.get(), 0, "(&s&s&s&s)", &name, nullptr, nullptr, nullptr);
        if (!name || connector != name)
            continue;
        // Child 1 of a monitor is its list of modes. In each mode, children 1 and 2 are the width
        // and height and child 6 is the property dictionary.
        Variant modes(g_variant_get_child_value(monitor.get(), 1));
        const gsize modeCount = g_variant_n_children(modes.get());
        for (gsize m = 0; m < modeCount; ++m) {
            Variant mode(g_variant_get_child_value(modes.get(), m));
            gint32 width = 0, height = 0;
            g_variant_get_child(mode.get(), 1, "i", &width);
            g_variant_get_child(mode.get(), 2, "i", &height);
            Variant properties(g_variant_get_child_value(mode.get(), 6));
            // g_variant_lookup leaves this untouched when the key is missing, so a mode without
            // "is-current" counts as not current.
            gboolean current = FALSE;
            if (g_variant_lookup(properties.get(), "is-current", "b", &current) && current)
                return Mode{width, height};
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<MutterMonitor> monitorsOfState(GVariant *state)
{
    // The type check comes first because the reads below go by fixed positions and formats, which
    // GLib requires to match the value. A null reply or one of another shape gives an empty list.
    std::vector<MutterMonitor> result;
    if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")))
        return result;
    Variant monitors(g_variant_get_child_value(state, 1));
    Variant logical(g_variant_get_child_value(state, 2));
    Variant properties(g_variant_get_child_value(state, 3));
    // Stays 0 if the reply names no layout mode, and the layout is then treated as physical.
    guint32 layoutMode = 0;
    g_variant_lookup(properties.get(), "layout-mode", "u", &layoutMode);

    const gsize count = g_variant_n_children(logical.get());
    for (gsize i = 0; i < count; ++i) {
        Variant entry(g_variant_get_child_value(logical.get(), i));
        gint32 x = 0, y = 0;
        gdouble scale = 1;
        guint32 transform = 0;
        gboolean primary = FALSE;
        g_variant_get_child(entry.get(), 0, "i", &x);
        g_variant_get_child(entry.get(), 1, "i", &y);
        g_variant_get_child(entry.get(), 2, "d", &scale);
        g_variant_get_child(entry.get(), 3, "u", &transform);
        g_variant_get_child(entry.get(), 4, "b", &primary);
        // A logical monitor with no physical monitor behind it is skipped, since reading its first
        // child would be out of range.
        Variant specs(g_variant_get_child_value(entry.get(), 5));
        if (g_variant_n_children(specs.get()) == 0)
            continue;
        const char *connector = nullptr;
        g_variant_get_child(specs.get(), 0, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
        // Without a current mode there is no size to report, so the monitor is left out of the
        // list.
        const auto mode = currentModeOf(monitors.get(), connector);
        if (!mode)
            continue;
        // Transforms 1, 3, 5 and 7 turn the monitor by a quarter.
        const bool turned = transform % 2 == 1;
        // Rotation is applied before scale. A 3840x2160 mode with transform 1 and scale 1.5
        // becomes 2160x3840, and in logical mode its bounds are 1440x2560, while pixelWidth and
        // pixelHeight stay 2160x3840.
        int width = turned ? mode->height : mode->width;
        int height = turned ? mode->width : mode->height;
        if (layoutMode == logicalLayoutMode && scale > 0) {
            // Rounded to the nearest whole unit: 2560 at scale 1.5 is 1706.67 and becomes 1707.
            // The test for a positive scale above keeps a zero out of the division.
            width = int(std::lround(width / scale));
            height = int(std::lround(height / scale));
        }
        MutterMonitor monitor;
        monitor.connector = connector;
        monitor.pixelWidth = turned ? mode->height : mode->width;
        monitor.pixelHeight = turned ? mode->width : mode->height;
        monitor.info.id = virtual_display_tag::gnomeMonitorId(connector);
        // The helper's virtual monitors carry no tag of their own: its records name them.
        if (const auto model = virtualMonitorModel(connector, serialOf(monitors.get(), connector))) {
            monitor.info.vendor = virtual_display_tag::vendor;
            monitor.info.model = *model;
        }
        monitor.info.bounds = Rect{double(x), double(y), double(width), double(height)};
        monitor.info.isMain = primary;
        monitor.info.name = connector;
        // A point of pointer motion is `scale` of the layout's pixels on this monitor, as mutter
        // moves its own pointer; in logical mode the layout counts points already.
        if (layoutMode != logicalLayoutMode && scale > 0)
            monitor.info.unitsPerPoint = scale;
        result.push_back(std::move(monitor));
    }
    return result;
}

MutterDisplayDirectory::MutterDisplayDirectory(MutterBus &bus) : bus_(bus)
{
    // Subscribed before any read, so that no change after the first read goes unseen.
    subscription_ = bus_.subscribe(displayConfigName, displayConfigName, "MonitorsChanged", displayConfigPath,
                                   [this](const char *, GVariant *) { refresh(); });
}

// The handler holds a bare `this`, so the subscription must not outlive the object.
MutterDisplayDirectory::~MutterDisplayDirectory() { bus_.unsubscribe(subscription_); }

// Takes a ticket, reads without the lock, then stores the reply only if no later ticket was
// stored. If read 1 is overtaken by read 2, readKept_ is already 2 when read 1 ends, so its reply
// is dropped and the caller gets what read 2 stored.
std::shared_ptr<GVariant> MutterDisplayDirectory::refresh()
{
    std::uint64_t ticket = 0;
    {
        // Locked just long enough to take the number; holding it through the call could stall
        // every reader of the cache for the whole timeout.
        std::lock_guard lock(mutex_);
        ticket = ++readsBegun_;
    }
    std::shared_ptr<GVariant> state;
    try {
        // Ownership moves from the unique pointer to a shared one that unrefs with the last
        // holder.
        state.reset(bus_.call(displayConfigName, displayConfigPath, displayConfigName, "GetCurrentState", nullptr,
                              nullptr, 5000)
                        .release(),
                    g_variant_unref);
    } catch (const MutterError &error) {
        // The state stays null and is stored like any other result, replacing the older layout.
        qCWarning(displaysLog) << "Cannot read the layout:" << error.what();
    }
    std::lock_guard lock(mutex_);
    // Reads of the signal thread and of a missing id may overlap: the one begun last knows most.
    if (ticket > readKept_) {
        readKept_ = ticket;
        state_ = state;
        // Set after a failed read too, so that ordinary queries do not each repeat a call that may
        // time out. The next MonitorsChanged or an unknown id tries again.
        read_ = true;
    }
    return state_;
}

// The lock is released before refresh(), which takes the same non-recursive mutex. Two threads may
// both find nothing read and both ask the bus; the tickets settle which reply stays.
std::shared_ptr<GVariant> MutterDisplayDirectory::state()
{
    {
        std::lock_guard lock(mutex_);
        if (read_)
            return state_;
    }
    return refresh();
}

std::vector<MutterMonitor> MutterDisplayDirectory::monitors()
{
    // This local reference keeps the variant alive while it is parsed, even if a refresh replaces
    // the cached one.
    const auto current = state();
    return monitorsOfState(current.get());
}

std::vector<DisplayInfo> MutterDisplayDirectory::onlineDisplays()
{
    std::vector<DisplayInfo> displays;
    for (auto &monitor : monitors())
        displays.push_back(std::move(monitor.info));
    return displays;
}

// Falls back to the first monitor in layout order when none is marked primary, and gives nothing
// only when the list is empty.
std::optional<DisplayInfo> MutterDisplayDirectory::mainDisplay()
{
    const auto displays = onlineDisplays();
    for (const auto &display : displays)
        if (display.isMain)
            return display;
    if (!displays.empty())
        return displays.front();
    return std::nullopt;
}

std::optional<DisplayInfo> MutterDisplayDirectory::display(std::uint32_t id)
{
    if (auto found = monitor(id))
        return std::move(found->info);
    return std::nullopt;
}

// Looks in the cached layout first and reads the bus once more on a miss. An id that does not
// exist therefore costs a blocking round trip at every call, and a caller must be able to afford
// that.
std::optional<MutterMonitor> MutterDisplayDirectory::monitor(std::uint32_t id)
{
    const auto find = [id](const std::shared_ptr<GVariant> &state) -> std::optional<MutterMonitor> {
        for (auto &monitor : monitorsOfState(state.get()))
            if (monitor.info.id == id)
                return monitor;
        return std::nullopt;
    };
    if (auto found = find(state()))
        return found;
    return find(refresh());
}

} // namespace quorvel::platform::gnome

/*
 * Translates between mutter's DisplayConfig D-Bus interface and the plain layout types.
 * currentState unpacks one GetCurrentState reply into a DisplayState, and applyTemporarily packs a
 * list of placed monitors into an ApplyMonitorsConfig call. The two are tied by the serial: the
 * one handed to applyTemporarily has to come from the state the layout was worked out from, since
 * mutter refuses a stale one. Both calls block the calling thread, for up to five seconds.
 */
#include "gantry/gnome/mutter_display_config.h"

namespace quorvel::gantry::gnome {
namespace {

constexpr const char *service = "org.gnome.Mutter.DisplayConfig";
constexpr const char *objectPath = "/org/gnome/Mutter/DisplayConfig";
constexpr int displayConfigCallTimeoutMs = 5000;
constexpr std::uint32_t temporaryMethod = 1;

PhysicalMonitor readMonitor(GVariant *entry)
{
    PhysicalMonitor monitor;
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
    GVariantIter *modes = nullptr;
    // The & strings are borrowed from entry, which the caller keeps until this returns, so they
    // are copied into the monitor.
    g_variant_get(entry, "((&s&s&s&s)a(siiddada{sv})@a{sv})", &connector, &vendor, &product, &serial, &modes,
                  nullptr);
    monitor.connector = connector;
    monitor.vendor = vendor;
    monitor.product = product;
    monitor.serial = serial;
    const char *id = nullptr;
    gint32 width = 0, height = 0;
    GVariant *properties = nullptr;
    while (g_variant_iter_next(modes, "(&siiddad@a{sv})", &id, &width, &height, nullptr, nullptr, nullptr,
                               &properties)) {
        // A monitor with no current mode keeps an empty id; arrange gives up when such a monitor
        // is to be placed.
        gboolean current = FALSE;
        g_variant_lookup(properties, "is-current", "b", &current);
        if (current) {
            monitor.currentModeId = id;
            monitor.width = width;
            monitor.height = height;
        }
        // g_variant_iter_next hands out a new reference each round, unlike g_variant_iter_loop,
        // which would release it itself.
        g_variant_unref(properties);
    }
    g_variant_iter_free(modes);
    return monitor;
}

LogicalMonitor readLogicalMonitor(GVariant *entry)
{
    LogicalMonitor logical;
    // GVariant writes a b value as a gboolean, which is as wide as an int, so it cannot go
    // straight into the bool field.
    gboolean primary = FALSE;
    GVariantIter *specs = nullptr;
    g_variant_get(entry, "(iidub" "a(ssss)@a{sv})", &logical.x, &logical.y, &logical.scale, &logical.transform,
                  &primary, &specs, nullptr);
    logical.primary = primary;
    const char *connector = nullptr;
    while (g_variant_iter_next(specs, "(&ssss)", &connector, nullptr, nullptr, nullptr))
        logical.connectors.emplace_back(connector);
    g_variant_iter_free(specs);
    return logical;
}

} // namespace

std::optional<DisplayState> MutterDisplayConfig::currentState()
{
    // The expected reply type makes GLib report a reply of another shape as an error, so the
    // unpacking below can rely on the signature.
    GVariant *reply =
        g_dbus_connection_call_sync(bus_, service, objectPath, service, "GetCurrentState", nullptr,
                                    G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"),
                                    G_DBUS_CALL_FLAGS_NONE, displayConfigCallTimeoutMs, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    DisplayState state;
    GVariant *monitors = nullptr, *logical = nullptr, *properties = nullptr;
    g_variant_get(reply, "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", &state.serial, &monitors,
                  &logical, &properties);
    for (gsize i = 0; i < g_variant_n_children(monitors); ++i) {
        GVariant *entry = g_variant_get_child_value(monitors, i);
        state.monitors.push_back(readMonitor(entry));
        g_variant_unref(entry);
    }
    for (gsize i = 0; i < g_variant_n_children(logical); ++i) {
        GVariant *entry = g_variant_get_child_value(logical, i);
        state.logicalMonitors.push_back(readLogicalMonitor(entry));
        g_variant_unref(entry);
    }
    // Leaves the default of 1 in place when the reply has no layout-mode.
    g_variant_lookup(properties, "layout-mode", "u", &state.layoutMode);
    g_variant_unref(monitors);
    g_variant_unref(logical);
    g_variant_unref(properties);
    g_variant_unref(reply);
    return state;
}

std::optional<MutterDisplayConfig::Failure>
MutterDisplayConfig::applyTemporarily(std::uint32_t serial, const std::vector<PlacedMonitor> &layout)
{
    GVariantBuilder monitors;
    g_variant_builder_init(&monitors, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    for (const auto &monitor : layout) {
        GVariantBuilder connectors;
        g_variant_builder_init(&connectors, G_VARIANT_TYPE("a(ssa{sv})"));
        for (const auto &[connector, mode] : monitor.connectorModes)
            g_variant_builder_add(&connectors, "(ss@a{sv})", connector.c_str(), mode.c_str(),
                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        g_variant_builder_add(&monitors, "(iidub@a(ssa{sv}))", monitor.x, monitor.y, monitor.scale, monitor.transform,
                              gboolean(monitor.primary), g_variant_builder_end(&connectors));
    }
    GError *error = nullptr;
    // The builders' results and the empty dictionaries are floating references, taken over by the
    // value or call they are passed to, so only the reply has to be released here.
    GVariant *reply = g_dbus_connection_call_sync(
        bus_, service, objectPath, service, "ApplyMonitorsConfig",
        g_variant_new("(uu@a(iiduba(ssa{sv}))@a{sv})", serial, temporaryMethod, g_variant_builder_end(&monitors),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, displayConfigCallTimeoutMs, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return std::nullopt;
    }
    // GLib sets error whenever the reply is null, so it can be read without a check.
    Failure failure{platform::gnome::classifyBusError(error), error->message};
    g_error_free(error);
    return failure;
}

} // namespace quorvel::gantry::gnome

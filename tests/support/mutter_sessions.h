#pragma once

// What a test asks of the headless GNOME session about remote access: which sessions mutter
// holds (each is an object on its bus), and the shell's "stop screen sharing", which a small
// extension of the test's own performs as the top bar's indicator does.
#include "platform/linux/gnome/mutter_bus.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::testing {

// The object names of every client's sessions under one of mutter's services ("RemoteDesktop",
// "ScreenCast"): "u1", "u2", ... in the order they were made.
inline std::vector<std::string> mutterSessionNames(platform::gnome::MutterBus &bus, const std::string &service)
{
    std::vector<std::string> names;
    try {
        const auto reply =
            bus.call(("org.gnome.Mutter." + service).c_str(), "/org/gnome/Mutter/" + service + "/Session",
                     "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
        const char *xml = nullptr;
        g_variant_get(reply.get(), "(&s)", &xml);
        GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(xml, nullptr);
        for (auto **node = info ? info->nodes : nullptr; node && *node; ++node)
            names.emplace_back((*node)->path ? (*node)->path : "");
        if (info)
            g_dbus_node_info_unref(info);
    } catch (const platform::gnome::MutterError &) {
        // no object there: no session
    }
    return names;
}

inline std::size_t mutterSessions(platform::gnome::MutterBus &bus, const std::string &service)
{
    return mutterSessionNames(bus, service).size();
}

inline std::size_t remoteAccessSessions(platform::gnome::MutterBus &bus)
{
    return mutterSessions(bus, "RemoteDesktop") + mutterSessions(bus, "ScreenCast");
}

inline constexpr const char *stopperName = "org.quorvel.TestRemoteAccess";

// An extension that keeps every remote access handle the shell learns of and stops them all on
// a call, as the top bar's "stop screen sharing" does. Written into `parent` in the form the
// installed gnome-shell loads; returns its folder.
inline QString writeRemoteAccessStopper(const QString &parent)
{
    QProcess version;
    version.start(QStringLiteral("gnome-shell"), {QStringLiteral("--version")});
    version.waitForFinished();
    const QString major =
        QRegularExpression(QStringLiteral("[0-9]+")).match(QString::fromUtf8(version.readAll())).captured();
    const bool module = major.toInt() >= 45;
    const QString folder = parent + QStringLiteral("/stop-sharing@tests.quorvel.org");
    QDir().mkpath(folder);
    std::ofstream(folder.toStdString() + "/metadata.json")
        << R"({"uuid": "stop-sharing@tests.quorvel.org", "name": "Stop sharing", "description": "Test",)"
        << R"( "shell-version": [")" << major.toStdString() << R"("]})";
    const char *body = R"js(
const INTERFACE = `<node><interface name="org.quorvel.TestRemoteAccess">
  <method name="StopAll"><arg type="u" direction="out"/></method>
</interface></node>`;
class Stopper {
    enable() {
        this._handles = new Set();
        this._controller = global.backend.get_remote_access_controller();
        this._added = this._controller.connect('new-handle', (controller, handle) => {
            this._handles.add(handle);
            handle.connect('stopped', () => this._handles.delete(handle));
        });
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, '/org/quorvel/TestRemoteAccess');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.quorvel.TestRemoteAccess',
            Gio.BusNameOwnerFlags.NONE, null, null);
    }
    disable() {
        Gio.bus_unown_name(this._name);
        this._exported.unexport();
        this._controller.disconnect(this._added);
    }
    StopAll() {
        const handles = [...this._handles];
        handles.forEach(handle => handle.stop());
        return handles.length;
    }
}
)js";
    std::ofstream script(folder.toStdString() + "/extension.js");
    if (module) {
        script << "import Gio from 'gi://Gio';\n"
                  "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n"
               << body
               << "export default class StopSharing extends Extension {\n"
                  "    enable() { this._stopper = new Stopper(); this._stopper.enable(); }\n"
                  "    disable() { this._stopper.disable(); this._stopper = null; }\n}\n";
    } else {
        script << "const { Gio } = imports.gi;\n" << body << "function init() { return new Stopper(); }\n";
    }
    return folder;
}

// Stops every remote access handle through the extension; how many it stopped.
inline std::uint32_t stopEveryRemoteAccessHandle(platform::gnome::MutterBus &bus)
{
    const auto reply = bus.call(stopperName, "/org/quorvel/TestRemoteAccess", stopperName, "StopAll", nullptr, "(u)");
    std::uint32_t stopped = 0;
    g_variant_get(reply.get(), "(u)", &stopped);
    return stopped;
}

} // namespace quorvel::testing

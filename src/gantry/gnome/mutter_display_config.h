#pragma once

#include "gantry/gnome/monitor_layout.h"
#include "platform/linux/gnome/bus_failure.h"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::gantry::gnome {

// mutter's org.gnome.Mutter.DisplayConfig on the session bus.
class MutterDisplayConfig {
public:
    explicit MutterDisplayConfig(GDBusConnection *bus) : bus_(bus) {}

    // The current layout; absent when mutter does not answer.
    std::optional<DisplayState> currentState();

    // Why mutter refused: by kind for the user; its own message, in English, for tests and debugging.
    struct Failure {
        platform::gnome::BusFailure kind = platform::gnome::BusFailure::other;
        std::string message;
    };
    // Applies the layout for this session only (the temporary method), against the state's serial.
    std::optional<Failure> applyTemporarily(std::uint32_t serial, const std::vector<PlacedMonitor> &layout);

private:
    GDBusConnection *bus_;
};

} // namespace quorvel::gantry::gnome

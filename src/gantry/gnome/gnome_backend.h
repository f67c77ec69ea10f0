#pragma once

#include "gantry/gnome/monitor_layout.h"
#include "gantry/gnome/mutter_display_config.h"
#include "gantry/gnome/virtual_monitor.h"
#include "gantry/virtual_display_backend.h"

#include <gio/gio.h>

#include <map>
#include <memory>

namespace quorvel::gantry::gnome {

// Virtual displays as mutter's virtual monitors, one session pair each, placed beside the user's
// monitors through DisplayConfig. A display's id is its connector's (virtual_display_tag.h); the
// helper records each monitor it holds, so that the app's directory knows its slot.
class GnomeBackend final : public VirtualDisplayBackend {
public:
    GnomeBackend();
    ~GnomeBackend() override;

    Clock::time_point now() override;
    void runFor(std::chrono::milliseconds slice) override;
    // Our consumers' buffers go back to mutter meanwhile: without them it stops painting the
    // monitors.
    void serveUntilReadable(int fd) override;
    bool isOnline(std::uint32_t displayID) override;
    std::optional<std::vector<DisplayTag>> onlineDisplayTags() override;
    DisplayBounds mainDisplayBounds() override;
    void clearAbandonedDisplays() override;
    QXVirtualDisplayHandle *create(const DisplayRequest &request, std::uint32_t *displayID, char *errorBuffer,
                                   std::uint32_t errorBufferSize) override;
    void destroy(QXVirtualDisplayHandle *handle) override;

private:
    struct Display {
        std::uint16_t model = 0;
        std::string connector;
        std::unique_ptr<VirtualMonitor> monitor;
    };

    // Puts every monitor of ours on its side; a failure text when mutter refuses.
    std::optional<std::string> arrangeOurs();

    GDBusConnection *bus_ = nullptr;
    std::unique_ptr<PipeWireConnection> pipewire_;
    std::map<Display *, std::unique_ptr<Display>> displays_;
};

} // namespace quorvel::gantry::gnome

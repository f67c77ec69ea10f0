#include "support/x_server.h"

#include "support/wait.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef QUORVEL_XORG_DUMMY_CONF
#error "QUORVEL_XORG_DUMMY_CONF must name the dummy driver configuration"
#endif

namespace quorvel::testing {
namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    auto *reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(strlen(name)), name),
                                        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

bool rootPropertyHolds(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t property,
                       const std::function<bool(const xcb_window_t *, int)> &holds)
{
    auto *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, property, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    const bool result =
        reply && holds(static_cast<const xcb_window_t *>(xcb_get_property_value(reply)),
                       xcb_get_property_value_length(reply) / 4);
    free(reply);
    return result;
}

// The window manager has announced itself and manages new windows. openbox announces itself
// before it is ready, and a window mapped in between stays unmanaged; so map a probe window
// and wait until it shows in the client list. Then wait until it has left the list again:
// tests count the managed windows from the start, and a probe the manager has yet to drop
// would pass for one of theirs.
bool windowManagerReady(const std::string &display)
{
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t check = internAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t clients = internAtom(connection, "_NET_CLIENT_LIST");
    bool ready = false;
    if (rootPropertyHolds(connection, screen->root, check, [](const xcb_window_t *, int count) { return count > 0; })) {
        const xcb_window_t probe = xcb_generate_id(connection);
        const auto probeListed = [&] {
            return rootPropertyHolds(connection, screen->root, clients, [&](const xcb_window_t *windows, int count) {
                return std::find(windows, windows + count, probe) != windows + count;
            });
        };
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection, probe);
        for (int i = 0; i < 25 && !ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ready = probeListed();
        }
        xcb_destroy_window(connection, probe);
        // A manager that listed the probe drops it once it sees the destruction, however loaded.
        ready = ready && eventually([&] { return !probeListed(); });
    }
    xcb_disconnect(connection);
    return ready;
}

} // namespace

XorgDummyServer::XorgDummyServer(Options options)
{
    char stateTemplate[] = "/tmp/quorvel-xorg.XXXXXX";
    if (!mkdtemp(stateTemplate))
        throw std::runtime_error("cannot make the X server's state folder");
    stateDir_ = stateTemplate;

    // -displayfd: the server picks a free display number and writes it on descriptor 3.
    server_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = {"Xorg", "-displayfd", "3", "-config", QUORVEL_XORG_DUMMY_CONF, "-noreset", "-nolisten", "tcp",
                 "-novtswitch", "-sharevts", "-logfile", stateDir_ + "/Xorg.log"},
        .announceFd = 3,
        .logPath = stateDir_ + "/Xorg.out",
    });
    const auto number = server_->readAnnouncement(std::chrono::seconds(30));
    if (!number || number->empty())
        throw std::runtime_error("Xorg did not start; see " + stateDir_ + "/Xorg.log");
    display_ = ":" + *number;

    if (options.windowManager) {
        windowManager_ = std::make_unique<ChildProcess>(ChildProcess::Options{
            .argv = {"openbox", "--sm-disable"},
            .logPath = stateDir_ + "/openbox.log",
            .environment = {{"DISPLAY", display_}},
        });
        const auto wmDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!windowManagerReady(display_)) {
            if (std::chrono::steady_clock::now() > wmDeadline)
                throw std::runtime_error("openbox did not start on " + display_);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

XorgDummyServer::~XorgDummyServer()
{
    windowManager_.reset();
    server_.reset();
    if (!stateDir_.empty()) {
        const std::string command = "rm -rf '" + stateDir_ + "'";
        [[maybe_unused]] const int ignored = std::system(command.c_str());
    }
}

void XorgDummyServer::exportDisplay() const
{
    setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::XvfbServer()
{
    server_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
        .announceFd = 3,
    });
    const auto number = server_->readAnnouncement(std::chrono::seconds(30));
    if (!number || number->empty())
        throw std::runtime_error("Xvfb did not start");
    display_ = ":" + *number;
}

XvfbServer::~XvfbServer() = default;

} // namespace quorvel::testing

#include "support/x_server.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef QUORVEL_XORG_DUMMY_CONF
#error "QUORVEL_XORG_DUMMY_CONF must name the dummy driver configuration"
#endif

namespace quorvel::testing {
namespace {

pid_t spawnProcess(const std::vector<std::string> &argv, int displayFd, const std::string &logPath,
                   const std::string &display)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        if (displayFd >= 0 && displayFd != 3) {
            dup2(displayFd, 3);
            close(displayFd);
        }
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        std::vector<char *> args;
        for (const auto &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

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
// and wait until it shows in the client list.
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
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection, probe);
        for (int i = 0; i < 25 && !ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ready = rootPropertyHolds(connection, screen->root, clients, [&](const xcb_window_t *windows, int count) {
                return std::find(windows, windows + count, probe) != windows + count;
            });
        }
        xcb_destroy_window(connection, probe);
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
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

    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    serverPid_ = spawnProcess({"Xorg", "-displayfd", "3", "-config", QUORVEL_XORG_DUMMY_CONF, "-noreset", "-nolisten",
                               "tcp", "-novtswitch", "-sharevts", "-logfile", stateDir_ + "/Xorg.log"},
                              fds[1], stateDir_ + "/Xorg.out", {});
    close(fds[1]);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.empty() || number.back() != '\n') {
        pollfd pfd{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&pfd, 1, int(left.count())) <= 0)
            break;
        char buffer[32];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, size_t(got));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        stop(serverPid_);
        throw std::runtime_error("Xorg did not start; see " + stateDir_ + "/Xorg.log");
    }
    number.pop_back();
    display_ = ":" + number;

    if (options.windowManager) {
        windowManagerPid_ = spawnProcess({"openbox", "--sm-disable"}, -1, stateDir_ + "/openbox.log", display_);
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
    stop(windowManagerPid_);
    stop(serverPid_);
    if (!stateDir_.empty()) {
        const std::string command = "rm -rf '" + stateDir_ + "'";
        [[maybe_unused]] const int ignored = std::system(command.c_str());
    }
}

void XorgDummyServer::exportDisplay() const
{
    setenv("DISPLAY", display_.c_str(), 1);
}

void XorgDummyServer::stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace quorvel::testing

/*
 * Backs the window contract with an EWMH window system on a dummy X server that runs a window
 * manager; each opened window belongs to a client process kept here under its pid until it is
 * closed.
 */
#include "window_contract.h"

#include "platform/linux/x11/ewmh_window_system.h"
#include "platform/test_window_process.h"
#include "support/x_server.h"

#include <map>

namespace {

// openbox manages the windows of the X test window client.
class X11WindowSubject final : public quorvel::testing::WindowSubject {
public:
    quorvel::platform::WindowSystem &windows() override { return windows_; }

    std::int64_t openWindow(Shown shown) override
    {
        std::vector<std::string> arguments{"--class", "quorvel-test-window"};
        if (shown == Shown::maximized)
            arguments.push_back("--maximized");
        if (shown == Shown::minimized)
            arguments.push_back("--iconic");
        // The map owns the process, so the pid is read before the pointer is moved into it.
        auto process = std::make_unique<quorvel::testing::TestWindowProcess>(server_.display(), arguments);
        const std::int64_t pid = process->pid();
        processes_[pid] = std::move(process);
        return pid;
    }
    // Erasing destroys the process object; a pid not in the map changes nothing.
    void closeWindow(std::int64_t pid) override { processes_.erase(pid); }

private:
    quorvel::testing::XorgDummyServer server_{{.windowManager = true}};
    quorvel::platform::EwmhWindowSystem windows_{server_.display()};
    // Declared last, so windows still open go before the server they are shown on.
    std::map<std::int64_t, std::unique_ptr<quorvel::testing::TestWindowProcess>> processes_;
};

} // namespace

std::unique_ptr<quorvel::testing::WindowSubject> quorvel::testing::makeWindowSubject()
{
    return std::make_unique<X11WindowSubject>();
}

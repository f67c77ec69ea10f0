#include "gantry/command_loop.h"
#include "gantry/gnome/gnome_backend.h"
#include "gantry/randr_backend.h"
#include "platform/desktop_session.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace {

// A termination request ends the read like the end of input, so the displays are removed.
void endInput(int)
{
}

void installSignalHandlers()
{
    // A client that went away must not kill the helper before its clean-up.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = endInput;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: the blocked read returns
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The app detects the session once and names it: --session=x11, gnome-wayland or unsupported-wayland.
std::optional<quorvel::platform::DesktopSession> sessionArgument(int argc, char **argv)
{
    constexpr std::string_view prefix = "--session=";
    if (argc != 2 || !std::string_view(argv[1]).starts_with(prefix))
        return std::nullopt;
    return quorvel::platform::desktopSessionNamed(std::string_view(argv[1]).substr(prefix.size()));
}

} // namespace

int main(int argc, char **argv)
{
    const auto session = sessionArgument(argc, argv);
    if (!session) {
        std::fputs("usage: Gantry --session=x11|gnome-wayland|unsupported-wayland\n"
                   "Gantry is started by quorvel, which names the desktop session it runs in.\n",
                   stderr);
        return 2;
    }
    installSignalHandlers();
    using namespace quorvel::gantry;
    // mutter's virtual monitors on GNOME; RandR on X11, and on XWayland where there is one.
    std::unique_ptr<VirtualDisplayBackend> backend;
    if (*session == quorvel::platform::DesktopSession::gnomeWayland)
        backend = std::make_unique<gnome::GnomeBackend>();
    else
        backend = std::make_unique<RandrBackend>();
    CommandLoop loop(*backend, stdin, stdout);
    return loop.run();
}

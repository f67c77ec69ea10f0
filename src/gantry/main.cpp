#include "gantry/command_loop.h"
#include "gantry/gnome/gnome_backend.h"
#include "gantry/randr_backend.h"

#include <csignal>
#include <cstdio>
#include <memory>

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

} // namespace

int main()
{
    installSignalHandlers();
    using namespace quorvel::gantry;
    // The session decides once, at start: mutter's virtual monitors on GNOME, RandR on X11.
    std::unique_ptr<VirtualDisplayBackend> backend;
    if (gnome::isGnomeWaylandSession())
        backend = std::make_unique<gnome::GnomeBackend>();
    else
        backend = std::make_unique<RandrBackend>();
    CommandLoop loop(*backend, stdin, stdout);
    return loop.run();
}

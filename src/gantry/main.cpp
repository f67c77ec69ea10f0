#include "gantry/command_loop.h"
#include "gantry/randr_backend.h"

#include <csignal>
#include <cstdio>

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
    quorvel::gantry::RandrBackend backend;
    quorvel::gantry::CommandLoop loop(backend, stdin, stdout);
    return loop.run();
}

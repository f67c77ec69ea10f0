#pragma once

#include <chrono>

struct xcb_connection_t;

// Waiting on the X server, for the helper's bounded waits.
namespace quorvel::gantry {

// Sends what is queued, then serves (and drops) the server's events for at most `slice`.
void serveEventsFor(xcb_connection_t *connection, std::chrono::milliseconds slice);

// Returns once the server has handled every request sent so far.
void waitUntilHandled(xcb_connection_t *connection);

} // namespace quorvel::gantry

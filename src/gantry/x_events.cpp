/*
 * Discards X events for a bounded time, or waits out one round trip.
 */
#include "gantry/x_events.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <poll.h>

namespace quorvel::gantry {

void serveEventsFor(xcb_connection_t *connection, std::chrono::milliseconds slice)
{
    // Requests still buffered would otherwise sit unsent while poll() sleeps.
    xcb_flush(connection);
    pollfd pfd{xcb_get_file_descriptor(connection), POLLIN, 0};
    poll(&pfd, 1, int(slice.count()));
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
        std::free(event);
}

void waitUntilHandled(xcb_connection_t *connection)
{
    // The server handles a connection's requests in order, so this reply proves the earlier ones
    // are done.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace quorvel::gantry

#pragma once

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

// RandR 1.5's SetMonitor for a monitor without outputs, shared by Gantry and the tests that lay
// out screens as it does. Header-only, as Gantry links nothing of the app.
namespace quorvel::platform::xcb {

// Sets `monitor` (its nOutput is taken as 0) on the screen of `root`, as a checked request. xcb's
// own SetMonitor miscounts the length of such a request and closes the connection
// (XCB_CONN_CLOSED_REQ_LEN_EXCEED), so the request is built here: the header and one MonitorInfo
// with no output list after it. RandR refuses a name it has already (BadValue): delete it first.
inline xcb_void_cookie_t setOutputlessMonitor(xcb_connection_t *connection, xcb_window_t root,
                                              xcb_randr_monitor_info_t monitor)
{
    struct {
        xcb_randr_set_monitor_request_t header;
        xcb_randr_monitor_info_t monitor;
    } request{};
    static_assert(sizeof request == 32);
    request.header.window = root;
    request.monitor = monitor;
    request.monitor.nOutput = 0;
    iovec parts[3]{};
    parts[2] = {&request, sizeof request};
    xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    return {xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
}

} // namespace quorvel::platform::xcb

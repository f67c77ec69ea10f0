// A top-level window for window-management tests, owned by this process (_NET_WM_PID), that
// lives until the test ends it. It can also be a client that names no process (as classic X
// clients are), take another WM_CLASS, carry an application id, or take part in startup
// notification as toolkits do (DESKTOP_STARTUP_ID to _NET_STARTUP_ID).
//   test_window_client [--geometry WxH+X+Y] [--iconic] [--maximized] [--no-pid | --pid PID] [--class NAME]
//                      [--application-id ID] [--startup-notification]
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Each call waits for a round trip to the server. The 0 lets the server create a name it doesn't
// know yet, so NONE comes back only when the request gets no reply.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    int width = 400, height = 300, x = 100, y = 100;
    bool iconic = false;
    bool maximized = false;
    bool withPid = true;
    int claimedPid = 0; // another process's, to stand for a window that process made
    bool startupNotification = false;
    // WM_CLASS is two NUL-terminated strings in a row, instance then class. The sizeof counts the
    // last NUL too, so all 25 bytes (13 + 12) are kept, where a plain C string would end at the
    // first NUL.
    std::string wmClass("quorvel-test\0QuorvelTest", sizeof "quorvel-test\0QuorvelTest");
    std::string applicationId;
    for (int i = 1; i < argc; ++i) {
        // A partial geometry keeps the defaults for the rest: "640x480" leaves x and y at 100.
        if (!std::strcmp(argv[i], "--geometry") && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d+%d+%d", &width, &height, &x, &y);
        else if (!std::strcmp(argv[i], "--iconic"))
            iconic = true;
        else if (!std::strcmp(argv[i], "--maximized"))
            maximized = true;
        else if (!std::strcmp(argv[i], "--no-pid"))
            withPid = false;
        else if (!std::strcmp(argv[i], "--pid") && i + 1 < argc)
            claimedPid = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--class") && i + 1 < argc)
            wmClass = std::string(argv[i + 1]) + '\0' + argv[i + 1] + '\0', ++i;
        else if (!std::strcmp(argv[i], "--application-id") && i + 1 < argc)
            applicationId = argv[++i];
        else if (!std::strcmp(argv[i], "--startup-notification"))
            startupNotification = true;
    }

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // xcb_connect() reports failure through the connection's error state, not by returning null.
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of their mask bits: back pixel before event mask.
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    std::uint32_t pid = std::uint32_t(getpid());
    if (claimedPid > 0)
        pid = std::uint32_t(claimedPid);
    // --no-pid wins over --pid here, though the title below still shows the pid.
    if (withPid)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const auto setText = [&](const char *property, const std::string &value) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, property), utf8, 8, std::uint32_t(value.size()),
                            value.data());
    };
    if (!applicationId.empty())
        setText("_GTK_APPLICATION_ID", applicationId);
    // Both are needed: the option and an id inherited from the launcher.
    if (const char *startupId = std::getenv("DESKTOP_STARTUP_ID"); startupNotification && startupId)
        setText("_NET_STARTUP_ID", startupId);
    const std::string title = "Quorvel test window " + std::to_string(pid);
    xcb_icccm_set_wm_name(c, window, XCB_ATOM_STRING, 8, std::uint32_t(title.size()), title.c_str());
    xcb_icccm_set_wm_class(c, window, std::uint32_t(wmClass.size()), wmClass.data());

    // Zeroed first, since each setter only adds its own flag and fields. The 1 marks position and
    // size as chosen by the user, which window managers are more inclined to honour than a
    // program's choice.
    xcb_size_hints_t size{};
    xcb_icccm_size_hints_set_position(&size, 1, x, y);
    xcb_icccm_size_hints_set_size(&size, 1, width, height);
    xcb_icccm_set_wm_normal_hints(c, window, &size);
    xcb_icccm_wm_hints_t hints{};
    xcb_icccm_wm_hints_set_input(&hints, 1);
    if (iconic)
        xcb_icccm_wm_hints_set_iconic(&hints);
    else
        xcb_icccm_wm_hints_set_normal(&hints);
    xcb_icccm_set_wm_hints(c, window, &hints);
    // A client may write _NET_WM_STATE itself only before its window is mapped; afterwards it has
    // to ask the window manager.
    if (maximized) {
        const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_MAXIMIZED_VERT"), atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ")};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
    }
    // Mapped last, so that the window manager finds the identity, hints and state already in place
    // when it takes the window over.
    xcb_map_window(c, window);
    xcb_flush(c);

    // Blocks without using the processor and discards what arrives. Null means the connection
    // broke, for instance because the server ended, so the client doesn't outlive its display;
    // otherwise a signal ends it.
    while (xcb_generic_event_t *event = xcb_wait_for_event(c))
        std::free(event);
    xcb_disconnect(c);
    return 0;
}

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace quorvel::testing {

// The test's own view of an X server's RandR layout and windows. Every reply is awaited for a
// bounded time, so that a server that stops answering (a grab that a hung helper holds) fails
// the test instead of hanging it; a missing output or CRTC reads as absent, never as a crash.
class RandrProbe {
public:
    struct Output {
        std::uint32_t id = 0;
        bool lit = false; // has a CRTC
        int x = 0, y = 0;
        unsigned width = 0, height = 0;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> tag; // vendor and model from the EDID
    };
    struct Monitor {
        std::string name;
        std::uint32_t nameAtom = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0;
        int outputs = 0;
        bool operator==(const Monitor &) const = default;
    };

    explicit RandrProbe(const std::string &display);
    ~RandrProbe();
    RandrProbe(const RandrProbe &) = delete;
    RandrProbe &operator=(const RandrProbe &) = delete;

    Output output(const std::string &name);
    // Every RandR 1.5 monitor, the ones that outputs make included.
    std::vector<Monitor> monitors();
    std::pair<unsigned, unsigned> screenSize();
    // Lights an output with the server's 1920x1080 mode at (x, 0), as another client would.
    void occupy(const std::string &name, int x);
    std::optional<std::uint32_t> rootProperty(const std::string &name);

    std::uint32_t mapWindow(int x, int y, unsigned width, unsigned height, unsigned borderWidth = 0);
    std::pair<int, int> windowOrigin(std::uint32_t window);
    // Asks the window manager to put the window's frame at (x, y), as a pager would, and sends
    // the request at once without waiting for the move.
    void askToMove(std::uint32_t window, int x, int y);
    // Whether a window manager has taken the window into a frame of its own.
    bool isFramed(std::uint32_t window);
    std::pair<int, int> pointer();
    void warpPointer(int x, int y);

private:
    template <typename Reply, typename Cookie>
    Reply *await(Cookie cookie);
    std::uint32_t atom(const std::string &name);

    xcb_connection_t *connection_ = nullptr;
    std::uint32_t root_ = 0;
};

} // namespace quorvel::testing

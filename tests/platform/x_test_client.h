#pragma once

#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace quorvel::testing {

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A plain X client for tests: paints solid colours, moves the pointer and changes the RandR
// layout of an Xorg-dummy server.
class XTestClient {
public:
    explicit XTestClient(const std::string &display);
    ~XTestClient();
    XTestClient(const XTestClient &) = delete;
    XTestClient &operator=(const XTestClient &) = delete;

    // Shows a borderless window of colour 0xRRGGBB over `rect`, above what was painted before.
    std::uint32_t paint(const PixelRect &rect, std::uint32_t rgb);
    // Gives a painted window a new colour.
    void recolour(std::uint32_t window, std::uint32_t rgb);
    // Puts a painted window above every other.
    void raise(std::uint32_t window);
    void move(std::uint32_t window, int x, int y);
    // Puts the pointer there without any device motion, so input listeners see nothing.
    void warpPointer(int x, int y);
    // Moves the pointer as a device would (XTest), to absolute root coordinates.
    void movePointer(int x, int y);

    // The RandR output of that name (DUMMY0..DUMMY15), 0 when there is none.
    std::uint32_t output(const std::string &name);
    // Gives the output a width x height mode at (x, y), growing the screen to hold it.
    void enableOutput(const std::string &name, int width, int height, int x, int y);
    void disableOutput(const std::string &name);

    // Returns once the server has handled every request sent so far.
    void sync();

private:
    std::uint32_t modeOfSize(int width, int height);
    xcb_connection_t *connection_;
    std::uint32_t root_;
};

} // namespace quorvel::testing

#pragma once

#include <cstdint>
#include <string>

typedef struct xcb_connection_t xcb_connection_t;

namespace quorvel::testing {

// Rearranges the outputs of a test X server through RandR, as the extension-display helper
// would: enable an output at a place, tag it with an EDID, make it primary, turn it off, add a
// monitor without an output.
class RandrTestLayout {
public:
    explicit RandrTestLayout(const std::string &display);
    ~RandrTestLayout();
    RandrTestLayout(const RandrTestLayout &) = delete;
    RandrTestLayout &operator=(const RandrTestLayout &) = delete;

    // Gives the output a mode of this size (made when the server has none) and places it,
    // growing the screen to hold it.
    void enable(const std::string &output, int x, int y, unsigned width, unsigned height);
    void disable(const std::string &output);
    // Writes a 128-byte EDID with these manufacturer and product numbers.
    void setEdid(const std::string &output, std::uint16_t vendor, std::uint16_t model);
    void setPrimary(const std::string &output);
    void clearPrimary();
    std::uint32_t outputId(const std::string &output);
    // A RandR 1.5 monitor without an output, growing the screen to hold it.
    void addMonitor(const std::string &name, int x, int y, unsigned width, unsigned height);
    void removeMonitor(const std::string &name);
    // RandR announces no monitor change of its own; a change of the screen's size is what makes
    // clients read the monitors again.
    void setScreenSize(unsigned width, unsigned height);
    std::uint32_t atom(const std::string &name);

private:
    void growScreen(unsigned right, unsigned bottom);
    bool hasMonitor(const std::string &name);

    xcb_connection_t *connection_;
    std::uint32_t root_;
};

} // namespace quorvel::testing

#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::gantry {

struct EdidIdentity {
    std::uint16_t vendor = 0;   // manufacturer id, as the two big-endian bytes 8 and 9
    std::uint16_t model = 0;    // product code, little-endian bytes 10 and 11
    std::uint32_t serial = 0;
    std::string_view name;      // only its printable ASCII reaches the name descriptor
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 0;
};

// A 128-byte EDID base block: header, identity, a 531 x 299 mm size, BT.709 primaries with a
// D65 white point, the one mode as preferred timing, and the name. virtual_display_tag.h reads
// the tag back.
std::array<std::uint8_t, 128> makeEdid(const EdidIdentity &identity);

} // namespace quorvel::gantry

#pragma once

#include <cstdint>

// The tag the helper gives the displays it creates, and by which the app finds them again.
// Shared by the app and gantry, which links nothing else of the app.
namespace quorvel::virtual_display_tag {
inline constexpr std::uint16_t vendor = 0x5156;
inline constexpr std::uint16_t leftModel = 1;
inline constexpr std::uint16_t rightModel = 2;
} // namespace quorvel::virtual_display_tag

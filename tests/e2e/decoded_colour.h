#pragma once

#include <QColor>

#include <cstdint>
#include <cstdlib>

namespace quorvel::testing {

// Whether a decoded pixel shows the colour, within what the encoding changes.
inline bool near(QRgb actual, std::uint32_t expected)
{
    const auto channel = [](std::uint32_t c, int shift) { return int(c >> shift & 0xff); };
    for (const int shift : {16, 8, 0})
        if (std::abs(channel(actual, shift) - channel(expected, shift)) > 24)
            return false;
    return true;
}

} // namespace quorvel::testing

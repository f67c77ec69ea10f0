/*
 * Builds an EDID base block byte by byte in a zeroed 128-byte array, so that fields left
 * unwritten, such as the extension count, read as zero. makeEdid fills in the fixed fields and the
 * identity, and the helpers write the colour bytes and the 18-byte descriptors at 54 and 72. The
 * checksum covers the bytes before it, so it has to come last.
 */
#include "gantry/edid.h"

#include "platform/virtual_display_tag.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::gantry {
namespace {

// Chromaticity coordinates are 10-bit fractions.
unsigned chroma(double value)
{
    return unsigned(std::lround(value * 1024)) & 0x3FF;
}

// The low two bits of the eight coordinates are packed into bytes 25 and 26, and the upper eight
// bits follow, one byte each. Red x 0.64 becomes 655 (0x28F): 3 goes into the top of byte 25 and
// 0xA3 into byte 27.
void writeChromaticity(std::uint8_t *e)
{
    const unsigned rx = chroma(0.64), ry = chroma(0.33), gx = chroma(0.30), gy = chroma(0.60);
    const unsigned bx = chroma(0.15), by = chroma(0.06), wx = chroma(0.3127), wy = chroma(0.329);
    e[25] = std::uint8_t(((rx & 3) << 6) | ((ry & 3) << 4) | ((gx & 3) << 2) | (gy & 3));
    e[26] = std::uint8_t(((bx & 3) << 6) | ((by & 3) << 4) | ((wx & 3) << 2) | (wy & 3));
    e[27] = std::uint8_t(rx >> 2);
    e[28] = std::uint8_t(ry >> 2);
    e[29] = std::uint8_t(gx >> 2);
    e[30] = std::uint8_t(gy >> 2);
    e[31] = std::uint8_t(bx >> 2);
    e[32] = std::uint8_t(by >> 2);
    e[33] = std::uint8_t(wx >> 2);
    e[34] = std::uint8_t(wy >> 2);
}

// A reduced-blanking detailed timing for the mode.
void writePreferredTiming(std::uint8_t *d, std::uint32_t width, std::uint32_t height, double refreshRate)
{
    const unsigned hBlank = 160, vBlank = 40, hFront = 48, hSync = 32, vFront = 3, vSync = 5;
    // Blanking counts towards the clock: 1920 x 1080 at 60 Hz gives 2080 x 1120 x 60 = 139776000
    // Hz, stored as 13978 units of 10 kHz, low byte 0x9A first, then 0x36.
    const double pixelClock = double(width + hBlank) * double(height + vBlank) * refreshRate;
    const unsigned clock10kHz = unsigned(std::lround(pixelClock / 10000));
    d[0] = std::uint8_t(clock10kHz & 0xFF);
    d[1] = std::uint8_t(clock10kHz >> 8);
    d[2] = std::uint8_t(width & 0xFF);
    d[3] = std::uint8_t(hBlank & 0xFF);
    d[4] = std::uint8_t(((width >> 8) << 4) | (hBlank >> 8));
    d[5] = std::uint8_t(height & 0xFF);
    d[6] = std::uint8_t(vBlank & 0xFF);
    d[7] = std::uint8_t(((height >> 8) << 4) | (vBlank >> 8));
    d[8] = std::uint8_t(hFront);
    d[9] = std::uint8_t(hSync);
    d[10] = std::uint8_t(((vFront & 0xF) << 4) | (vSync & 0xF));
    d[11] = 0;
    d[12] = 531 & 0xFF;
    d[13] = 299 & 0xFF;
    d[14] = std::uint8_t(((531 >> 8) << 4) | (299 >> 8));
    d[17] = 0x1A; // digital separate sync, positive horizontal, negative vertical
}

void writeNameDescriptor(std::uint8_t *d, std::string_view name)
{
    // Bytes 0 to 2 stay zero, which tells a reader that this is no timing but a descriptor typed
    // by byte 3.
    d[3] = 0xFC;
    char text[13];
    std::memset(text, ' ', sizeof text);
    std::size_t length = 0;
    for (char c : name)
        if (length < sizeof text && c >= 0x20 && c < 0x7F)
            text[length++] = c;
    // Trailing spaces go, so that the newline comes right after the last visible character; a name
    // that fills all 13 bytes has none.
    while (length > 0 && text[length - 1] == ' ')
        --length;
    if (length < sizeof text)
        text[length] = '\n';
    std::memcpy(d + 5, text, sizeof text);
}

} // namespace

std::array<std::uint8_t, 128> makeEdid(const EdidIdentity &identity)
{
    std::array<std::uint8_t, 128> e{};
    std::copy(virtual_display_tag::edidHeader.begin(), virtual_display_tag::edidHeader.end(), e.begin());
    e[8] = std::uint8_t(identity.vendor >> 8);
    e[9] = std::uint8_t(identity.vendor & 0xFF);
    e[10] = std::uint8_t(identity.model & 0xFF);
    e[11] = std::uint8_t(identity.model >> 8);
    for (int i = 0; i < 4; ++i)
        e[12 + i] = std::uint8_t(identity.serial >> (8 * i));
    e[16] = 1;     // week
    e[17] = 34;    // 2024
    e[18] = 1;     // EDID 1.4
    e[19] = 4;
    e[20] = 0xA5;  // digital, 8 bits per colour, DisplayPort
    e[21] = 53;    // 531 x 299 mm, in centimetres
    e[22] = 30;
    e[23] = 120;   // gamma 2.2
    e[24] = 0x06;  // RGB 4:4:4, preferred timing is native
    writeChromaticity(e.data());
    for (int i = 38; i < 54; ++i)
        e[i] = 0x01; // no standard timings
    writePreferredTiming(e.data() + 54, identity.width, identity.height, identity.refreshRate);
    writeNameDescriptor(e.data() + 72, identity.name);
    e[90 + 3] = 0x10; // unused descriptors
    e[108 + 3] = 0x10;
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += e[i];
    // Makes all 128 bytes add up to a multiple of 256; the outer mask turns 256 into 0 when the
    // sum's low byte is already 0.
    e[127] = std::uint8_t((256 - (sum & 0xFF)) & 0xFF);
    return e;
}

} // namespace quorvel::gantry

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quorvel::testing {

// One decoded picture as 0xRRGGBB pixels.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[std::size_t(y) * width + x]; }
};

// True when each channel of the two colours differs by at most `tolerance`.
bool colourNear(std::uint32_t actual, std::uint32_t expected, int tolerance = 16);

// libavcodec's H.264 decoder, fed Annex B.
class H264TestDecoder {
public:
    H264TestDecoder();
    ~H264TestDecoder();
    // Decodes one access unit (parameter sets may precede it); returns the pictures it gave.
    std::vector<DecodedPicture> decode(std::span<const std::uint8_t> annexB);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quorvel::testing

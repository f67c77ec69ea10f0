#pragma once

#include "platform/screen_capture_stream.h"

#include <cstdint>
#include <vector>

namespace quorvel::platform {

// Captured BGR0 pictures to NV12 (BT.601, video range) with libyuv's SIMD rows. A picture of
// another size is scaled first, in BGR0, since libyuv scales only that way round into NV12.
class Nv12Converter {
public:
    struct Planes {
        std::uint8_t *luma;
        int lumaStride;
        std::uint8_t *chroma; // interleaved U and V, at half the size each way
        int chromaStride;
    };
    // 0, or -EINVAL for a frame without pixels or one libyuv refuses.
    int convert(const CapturedFrame &frame, int width, int height, const Planes &into);

private:
    std::vector<std::uint8_t> scaled_;
};

} // namespace quorvel::platform

/*
 * Turns one captured frame into NV12 in the caller's planes, scaling into a buffer kept between
 * calls when the size differs and converting straight from the captured pixels when it does not.
 */
#include "platform/linux/nv12_conversion.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <cerrno>

namespace quorvel::platform {

int Nv12Converter::convert(const CapturedFrame &frame, int width, int height, const Planes &into)
{
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0)
        return -EINVAL;
    const std::uint8_t *pixels = frame.pixels;
    int stride = frame.stride;
    if (frame.width != width || frame.height != height) {
        // Four bytes a pixel with no row padding, hence the stride of width * 4 below: 1280x720
        // takes 3,686,400 bytes.
        scaled_.resize(std::size_t(width) * height * 4);
        if (libyuv::ARGBScale(frame.pixels, frame.stride, frame.width, frame.height, scaled_.data(), width * 4, width,
                              height, libyuv::kFilterBilinear)
            != 0)
            return -EINVAL;
        pixels = scaled_.data();
        stride = width * 4;
    }
    if (libyuv::ARGBToNV12(pixels, stride, into.luma, into.lumaStride, into.chroma, into.chromaStride, width, height)
        != 0)
        return -EINVAL;
    return 0;
}

} // namespace quorvel::platform

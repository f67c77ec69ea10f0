#pragma once

#include "platform/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <climits>

namespace quorvel::platform {

// What every H.264 encoder opened through libavcodec is given: size, frame rate, average rate
// with a one-second rate buffer at most that rate, the key-frame interval, no reordering, the
// parameter sets in a global header, and the colour description of libyuv's NV12 (BT.601
// video range from sRGB).
inline void applyStreamSettings(AVCodecContext &context, const VideoEncoderSettings &settings)
{
    context.width = settings.width;
    context.height = settings.height;
    context.time_base = {1, settings.framesPerSecond};
    context.framerate = {settings.framesPerSecond, 1};
    context.bit_rate = settings.averageBitRate;
    context.rc_max_rate = settings.averageBitRate;
    context.rc_buffer_size = int(std::min<std::int64_t>(settings.averageBitRate, INT_MAX));
    context.gop_size = settings.keyFrameIntervalFrames;
    context.max_b_frames = 0;
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context.colorspace = AVCOL_SPC_SMPTE170M;
    context.color_range = AVCOL_RANGE_MPEG;
    context.color_primaries = AVCOL_PRI_BT709;
    context.color_trc = AVCOL_TRC_IEC61966_2_1;
}

} // namespace quorvel::platform

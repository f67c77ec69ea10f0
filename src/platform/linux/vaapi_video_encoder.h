#pragma once

#include "platform/video_encoder.h"

#include <memory>

namespace quorvel::platform {

// H.264 on the machine's VA-API device through libavcodec, frames converted to NV12 with
// libyuv and uploaded. None when no device here opens an H.264 encoder at this size.
std::unique_ptr<VideoEncoder> makeVaapiVideoEncoder(const VideoEncoderSettings &settings);

} // namespace quorvel::platform

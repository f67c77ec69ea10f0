#pragma once

#include "platform/video_encoder.h"

#include <memory>

namespace quorvel::platform {

// H.264 straight from libx264, tuned for real time (ultrafast, zerolatency, sliced threads,
// no reordering), at a constant quantiser that QuantiserRateControl picks for each frame. Its
// own average-rate control would first estimate every frame's cost on a quarter-size copy,
// which on a 1080p screen takes about a third of the frame's time; coded at a given quantiser
// the frame skips that. Throws VideoEncoderSetupError.
std::unique_ptr<VideoEncoder> makeX264VideoEncoder(const VideoEncoderSettings &settings, int sliceThreads);

} // namespace quorvel::platform

#pragma once

#include "platform/video_encoder.h"

namespace quorvel::platform {

// H.264 on the VA-API device when one opens, else libx264.
class LinuxVideoEncoderFactory final : public VideoEncoderFactory {
public:
    enum class Hardware { whenAvailable, never };
    // `sliceThreads` for libx264: 0 picks two per core this process may run on, at most four.
    explicit LinuxVideoEncoderFactory(Hardware hardware = Hardware::whenAvailable, int sliceThreads = 0)
        : tryHardware_(hardware == Hardware::whenAvailable), sliceThreads_(sliceThreads)
    {
    }

    std::unique_ptr<VideoEncoder> makeEncoder(const VideoEncoderSettings &settings) override;

private:
    // Once VA-API has failed on this machine it is not tried again for every capture.
    bool tryHardware_;
    int sliceThreads_;
};

} // namespace quorvel::platform

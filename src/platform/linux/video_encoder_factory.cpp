#include "platform/linux/video_encoder_factory.h"

#include "platform/linux/vaapi_video_encoder.h"
#include "platform/linux/x264_video_encoder.h"

#include <QLoggingCategory>

#include <algorithm>
#include <thread>

#include <sched.h>

namespace quorvel::platform {

namespace {

Q_LOGGING_CATEGORY(encoderLog, "com.nimbel.tessaro.H264Encoder")

// Slice threads for x264: two per core this process may run on (taskset and cgroups
// included), not per core the machine has, and no more than four. On two cores shared with
// other work, four slices finish a frame sooner than two (a preempted slice holds up less of
// the frame); on idle cores the counts from two to four are even; past four the slices' futex
// and kernel time cost more than they save (see bench/README.md).
int encoderThreadCount()
{
    constexpr int mostUseful = 4;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                           : int(std::thread::hardware_concurrency());
    return std::clamp(2 * cores, 1, mostUseful);
}

} // namespace

std::unique_ptr<VideoEncoder> LinuxVideoEncoderFactory::makeEncoder(const VideoEncoderSettings &settings)
{
    if (tryHardware_) {
        if (auto encoder = makeVaapiVideoEncoder(settings))
            return encoder;
        qCInfo(encoderLog) << "No VA-API H.264 encoder opened; using libx264";
        tryHardware_ = false;
    }
    return makeX264VideoEncoder(settings, sliceThreads_ > 0 ? sliceThreads_ : encoderThreadCount());
}

} // namespace quorvel::platform

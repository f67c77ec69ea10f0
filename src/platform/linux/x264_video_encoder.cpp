#include "platform/linux/x264_video_encoder.h"

#include "platform/linux/nv12_conversion.h"
#include "platform/quantiser_rate_control.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <optional>

extern "C" {
#include <x264.h>
}

namespace quorvel::platform {

namespace {

Q_LOGGING_CATEGORY(x264Log, "com.nimbel.tessaro.H264Encoder")

using Stage = VideoEncoderSetupError::Stage;

// libx264's own lines go to our log, warnings and errors only.
void logFromX264(void *, int level, const char *format, va_list arguments)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    if (level <= X264_LOG_ERROR)
        qCCritical(x264Log, "libx264: %s", line);
    else
        qCWarning(x264Log, "libx264: %s", line);
}

x264_param_t parametersFor(const VideoEncoderSettings &settings, int sliceThreads)
{
    x264_param_t parameters;
    if (x264_param_default_preset(&parameters, "ultrafast", "zerolatency") < 0)
        throw VideoEncoderSetupError(Stage::configuration, "preset", -EINVAL);
    parameters.pf_log = logFromX264;
    parameters.i_log_level = X264_LOG_WARNING;
    parameters.i_threads = sliceThreads;
    parameters.b_sliced_threads = 1; // each frame split, so threads add no latency
    parameters.i_width = settings.width;
    parameters.i_height = settings.height;
    parameters.i_csp = X264_CSP_NV12;
    parameters.i_fps_num = std::uint32_t(settings.framesPerSecond);
    parameters.i_fps_den = 1;
    parameters.i_timebase_num = 1;
    parameters.i_timebase_den = std::uint32_t(settings.framesPerSecond);
    parameters.i_bframe = 0;
    // Key frames are placed by the encoder below, so it knows which frame is one before coding it.
    parameters.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    // At a constant quantiser libx264 keeps a frame's quantiser within the reach of its key- and
    // bidirectional-frame offsets from the constant (each factor at most 10: about 20 steps).
    // The constant in the middle of the rate control's range, with the widest factors, opens
    // all of that range to the quantisers given with the frames.
    parameters.rc.i_rc_method = X264_RC_CQP;
    parameters.rc.i_qp_constant = (QuantiserRateControl::lowestQuantiser + QuantiserRateControl::highestQuantiser) / 2;
    parameters.rc.f_ip_factor = 10;
    parameters.rc.f_pb_factor = 10;
    parameters.b_repeat_headers = 0; // the parameter sets go out once, as the stream's header
    parameters.b_annexb = 1;
    // The colour description of libyuv's NV12: BT.601 video range from sRGB.
    parameters.vui.i_colmatrix = 6;  // SMPTE 170M
    parameters.vui.i_colorprim = 1;  // BT.709
    parameters.vui.i_transfer = 13;  // IEC 61966-2-1
    parameters.vui.b_fullrange = 0;
    return parameters;
}

struct EncoderClose {
    void operator()(x264_t *encoder) const { x264_encoder_close(encoder); }
};

class X264VideoEncoder final : public VideoEncoder {
public:
    X264VideoEncoder(const VideoEncoderSettings &settings, int sliceThreads)
        : width_(settings.width), height_(settings.height), keyFrameInterval_(settings.keyFrameIntervalFrames),
          openingBitRate_(settings.averageBitRate), rate_(settings.averageBitRate, settings.framesPerSecond)
    {
        x264_param_t parameters = parametersFor(settings, sliceThreads);
        encoder_.reset(x264_encoder_open(&parameters));
        if (!encoder_)
            throw VideoEncoderSetupError(Stage::creation, "libx264", -EINVAL);
        readParameterSets();
        luma_.resize(std::size_t(width_) * height_);
        chroma_.resize(std::size_t(width_) * (height_ / 2));
        x264_picture_init(&picture_);
        picture_.img.i_csp = X264_CSP_NV12;
        picture_.img.i_plane = 2;
        picture_.img.plane[0] = luma_.data();
        picture_.img.i_stride[0] = width_;
        picture_.img.plane[1] = chroma_.data();
        picture_.img.i_stride[1] = width_;
    }

    const std::vector<std::uint8_t> &parameterSets() const override { return parameterSets_; }
    std::string name() const override { return "libx264"; }

    int encode(const CapturedFrame &frame, bool keyFrame, const Output &output) override
    {
        if (const int status = converter_.convert(frame, width_, height_, {luma_.data(), width_, chroma_.data(), width_});
            status < 0)
            return status;
        keyFrame = keyFrame || !framesSinceKeyFrame_ || *framesSinceKeyFrame_ >= keyFrameInterval_;
        const int quantiser = rate_.quantiserFor(keyFrame);
        picture_.i_type = keyFrame ? X264_TYPE_IDR : X264_TYPE_P;
        picture_.i_qpplus1 = quantiser + 1;
        picture_.i_pts = nextPts_++;
        x264_nal_t *units = nullptr;
        int unitCount = 0;
        x264_picture_t encoded;
        const int bytes = x264_encoder_encode(encoder_.get(), &units, &unitCount, &picture_, &encoded);
        if (bytes < 0)
            return -EIO;
        if (bytes == 0 || unitCount == 0)
            return 0;
        EncodedPicture picture;
        // libx264 lays a frame's units out one after another, start codes included.
        picture.annexB.assign(units[0].p_payload, units[0].p_payload + bytes);
        picture.keyFrame = encoded.b_keyframe != 0;
        framesSinceKeyFrame_ = picture.keyFrame ? 1 : *framesSinceKeyFrame_ + 1;
        rate_.frameEncoded(picture.keyFrame, quantiser, std::size_t(bytes));
        output(picture);
        return 0;
    }

    void setAverageBitRate(std::int64_t bitsPerSecond) override
    {
        rate_.setBitRate(std::min(bitsPerSecond, openingBitRate_));
    }

private:
    // SPS and PPS only; the version SEI that libx264 adds tells a decoder nothing.
    void readParameterSets()
    {
        x264_nal_t *units = nullptr;
        int unitCount = 0;
        if (x264_encoder_headers(encoder_.get(), &units, &unitCount) < 0)
            throw VideoEncoderSetupError(Stage::creation, "libx264", -EINVAL);
        for (int i = 0; i < unitCount; ++i) {
            if (units[i].i_type == NAL_SPS || units[i].i_type == NAL_PPS)
                parameterSets_.insert(parameterSets_.end(), units[i].p_payload,
                                      units[i].p_payload + units[i].i_payload);
        }
    }

    int width_, height_, keyFrameInterval_;
    std::int64_t openingBitRate_;
    std::unique_ptr<x264_t, EncoderClose> encoder_;
    std::vector<std::uint8_t> parameterSets_;
    std::vector<std::uint8_t> luma_, chroma_;
    x264_picture_t picture_{};
    Nv12Converter converter_;
    QuantiserRateControl rate_;
    std::optional<int> framesSinceKeyFrame_; // none before the first frame
    std::int64_t nextPts_ = 0;
};

} // namespace

std::unique_ptr<VideoEncoder> makeX264VideoEncoder(const VideoEncoderSettings &settings, int sliceThreads)
{
    return std::make_unique<X264VideoEncoder>(settings, sliceThreads);
}

} // namespace quorvel::platform

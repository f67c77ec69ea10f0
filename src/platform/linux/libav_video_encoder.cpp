#include "platform/linux/libav_video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

#include <sched.h>

namespace quorvel::platform {

namespace {

Q_LOGGING_CATEGORY(encoderLog, "com.nimbel.tessaro.H264Encoder")

using Stage = VideoEncoderSetupError::Stage;

// Slice threads for x264: one per core this process may run on (taskset and cgroups
// included), not all the machine has, and no more than four; past that the slices' futex and
// kernel time cost more than they save (see bench/README.md).
int encoderThreadCount()
{
    constexpr int mostUseful = 4;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, mostUseful);
}

struct CodecContextFree {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct BufferUnref {
    void operator()(AVBufferRef *buffer) const { av_buffer_unref(&buffer); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Buffer = std::unique_ptr<AVBufferRef, BufferUnref>;

// libx264 changes its average rate while it runs only under a rate buffer. The loosest one
// does: the opening rate as the most, with a second of it to run ahead, which bounds nothing a
// frame would reach on its own.
void applyRateBuffer(AVCodecContext &context, std::int64_t openingBitsPerSecond)
{
    context.rc_max_rate = openingBitsPerSecond;
    context.rc_buffer_size = int(std::min<std::int64_t>(openingBitsPerSecond, INT_MAX));
}

// The parts both codecs share: rate, frame rate, key-frame interval, no reordering, the
// parameter sets in a global header, and the colour description of our NV12.
void applyCommonSettings(AVCodecContext &context, const VideoEncoderSettings &settings)
{
    context.width = settings.width;
    context.height = settings.height;
    context.time_base = {1, settings.framesPerSecond};
    context.framerate = {settings.framesPerSecond, 1};
    context.bit_rate = settings.averageBitRate;
    applyRateBuffer(context, settings.averageBitRate);
    context.gop_size = settings.keyFrameIntervalFrames;
    context.max_b_frames = 0;
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // libyuv writes BT.601 video range from RGB.
    context.colorspace = AVCOL_SPC_SMPTE170M;
    context.color_range = AVCOL_RANGE_MPEG;
    context.color_primaries = AVCOL_PRI_BT709;
    context.color_trc = AVCOL_TRC_IEC61966_2_1;
}

class LibavVideoEncoder final : public VideoEncoder {
public:
    LibavVideoEncoder(CodecContext context, Buffer hardwareFrames, std::string name)
        : context_(std::move(context)), hardwareFrames_(std::move(hardwareFrames)), name_(std::move(name)),
          nv12_(av_frame_alloc()), packet_(av_packet_alloc())
    {
        if (!nv12_ || !packet_)
            throw VideoEncoderSetupError(Stage::creation, "frame", AVERROR(ENOMEM));
        nv12_->format = AV_PIX_FMT_NV12;
        nv12_->width = context_->width;
        nv12_->height = context_->height;
        if (const int status = av_frame_get_buffer(nv12_.get(), 64); status < 0)
            throw VideoEncoderSetupError(Stage::creation, "frame", status);
        if (context_->extradata_size > 0)
            parameterSets_.assign(context_->extradata, context_->extradata + context_->extradata_size);
    }

    const std::vector<std::uint8_t> &parameterSets() const override { return parameterSets_; }
    std::string name() const override { return name_; }

    int encode(const CapturedFrame &frame, bool keyFrame, const Output &output) override
    {
        if (const int status = convert(frame); status < 0)
            return status;
        nv12_->pts = nextPts_++;
        nv12_->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        AVFrame *submitted = nv12_.get();
        Frame uploaded;
        if (hardwareFrames_) {
            uploaded.reset(av_frame_alloc());
            if (!uploaded)
                return AVERROR(ENOMEM);
            if (const int status = av_hwframe_get_buffer(hardwareFrames_.get(), uploaded.get(), 0); status < 0)
                return status;
            if (const int status = av_hwframe_transfer_data(uploaded.get(), nv12_.get(), 0); status < 0)
                return status;
            uploaded->pts = nv12_->pts;
            submitted = uploaded.get();
        }
        if (const int status = avcodec_send_frame(context_.get(), submitted); status < 0)
            return status;
        // A receive error other than "needs more input" loses that output, like a failed
        // output callback would; the next frame goes on.
        while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
            EncodedPicture picture;
            picture.annexB.assign(packet_->data, packet_->data + packet_->size);
            picture.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
            av_packet_unref(packet_.get());
            output(picture);
        }
        return 0;
    }

    // libavcodec hands a changed rate to libx264 with the next frame; its VA-API encoder reads
    // the rate only when it opens.
    void setAverageBitRate(std::int64_t bitsPerSecond) override
    {
        context_->bit_rate = std::min(bitsPerSecond, context_->rc_max_rate);
    }

private:
    // BGR0 to NV12 with libyuv's SIMD rows; a frame of another size is scaled first, in BGR0,
    // since libyuv scales only that way round into NV12.
    int convert(const CapturedFrame &frame)
    {
        if (!frame.pixels || frame.width <= 0 || frame.height <= 0)
            return AVERROR(EINVAL);
        if (const int status = av_frame_make_writable(nv12_.get()); status < 0)
            return status;
        const std::uint8_t *pixels = frame.pixels;
        int stride = frame.stride;
        const int width = context_->width, height = context_->height;
        if (frame.width != width || frame.height != height) {
            scaled_.resize(std::size_t(width) * height * 4);
            if (libyuv::ARGBScale(frame.pixels, frame.stride, frame.width, frame.height, scaled_.data(), width * 4,
                                  width, height, libyuv::kFilterBilinear)
                != 0)
                return AVERROR(EINVAL);
            pixels = scaled_.data();
            stride = width * 4;
        }
        if (libyuv::ARGBToNV12(pixels, stride, nv12_->data[0], nv12_->linesize[0], nv12_->data[1],
                               nv12_->linesize[1], width, height)
            != 0)
            return AVERROR(EINVAL);
        return 0;
    }

    CodecContext context_;
    Buffer hardwareFrames_;
    std::string name_;
    Frame nv12_;
    Packet packet_;
    std::vector<std::uint8_t> scaled_;
    std::int64_t nextPts_ = 0;
    std::vector<std::uint8_t> parameterSets_;
};

std::unique_ptr<VideoEncoder> makeSoftwareEncoder(const VideoEncoderSettings &settings, int sliceThreads)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw VideoEncoderSetupError(Stage::creation, "libx264", AVERROR_ENCODER_NOT_FOUND);
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context)
        throw VideoEncoderSetupError(Stage::creation, "libx264", AVERROR(ENOMEM));
    applyCommonSettings(*context, settings);
    context->pix_fmt = AV_PIX_FMT_NV12;
    // Sliced threads (which zerolatency picks) split each frame, so they add no latency.
    context->thread_count = sliceThreads > 0 ? sliceThreads : encoderThreadCount();
    context->thread_type = FF_THREAD_SLICE;
    struct Option {
        const char *key;
        const char *value;
    };
    for (const Option option : {Option{"preset", "ultrafast"}, Option{"tune", "zerolatency"},
                                Option{"forced-idr", "1"}}) {
        if (const int status = av_opt_set(context->priv_data, option.key, option.value, 0); status < 0)
            throw VideoEncoderSetupError(Stage::configuration, option.key, status);
    }
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0)
        throw VideoEncoderSetupError(Stage::creation, "libx264", status);
    return std::make_unique<LibavVideoEncoder>(std::move(context), Buffer(), "libx264");
}

// None when this machine has no VA-API device that can encode H.264 at this size.
std::unique_ptr<VideoEncoder> makeHardwareEncoder(const VideoEncoderSettings &settings)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("h264_vaapi");
    if (!codec)
        return nullptr;
    AVBufferRef *rawDevice = nullptr;
    if (av_hwdevice_ctx_create(&rawDevice, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
        return nullptr;
    Buffer device(rawDevice);
    Buffer frames(av_hwframe_ctx_alloc(device.get()));
    if (!frames)
        return nullptr;
    auto *framesContext = reinterpret_cast<AVHWFramesContext *>(frames->data);
    framesContext->format = AV_PIX_FMT_VAAPI;
    framesContext->sw_format = AV_PIX_FMT_NV12;
    framesContext->width = settings.width;
    framesContext->height = settings.height;
    framesContext->initial_pool_size = 4;
    if (av_hwframe_ctx_init(frames.get()) < 0)
        return nullptr;
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context)
        return nullptr;
    applyCommonSettings(*context, settings);
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    context->hw_frames_ctx = av_buffer_ref(frames.get());
    // Hand each frame out as soon as it is encoded rather than after the next one.
    av_opt_set_int(context->priv_data, "async_depth", 1, 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return std::make_unique<LibavVideoEncoder>(std::move(context), std::move(frames), "h264_vaapi");
}

} // namespace

std::unique_ptr<VideoEncoder> LibavVideoEncoderFactory::makeEncoder(const VideoEncoderSettings &settings)
{
    // The codecs' per-stream statistics would flood the log at every capture stop.
    static std::once_flag quietCodecs;
    std::call_once(quietCodecs, [] { av_log_set_level(AV_LOG_WARNING); });
    if (tryHardware_) {
        if (auto encoder = makeHardwareEncoder(settings))
            return encoder;
        qCInfo(encoderLog) << "No VA-API H.264 encoder opened; using libx264";
        tryHardware_ = false;
    }
    return makeSoftwareEncoder(settings, sliceThreads_);
}

} // namespace quorvel::platform

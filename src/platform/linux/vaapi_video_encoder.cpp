/*
 * Encodes captured frames to H.264 on a VA-API device through libavcodec. The factory function
 * opens the device, a pool of GPU surfaces and the codec in that order, and gives up with null at
 * the first step that fails, so that a caller can choose another encoder. Each frame is then
 * converted into one reused NV12 frame in system memory, uploaded to a surface from the pool and
 * sent to the codec, whose finished packets go to the output callback before encode() returns.
 */
#include "platform/linux/vaapi_video_encoder.h"

#include "platform/linux/libavcodec_stream_settings.h"
#include "platform/linux/nv12_conversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <mutex>

namespace quorvel::platform {

namespace {

using Stage = VideoEncoderSetupError::Stage;

// libavcodec's free functions take the address of the pointer so that they can null it. The
// deleters here pass the address of their own parameter, which is enough because unique_ptr does
// not use the pointer again.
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

class VaapiVideoEncoder final : public VideoEncoder {
public:
    // Takes a codec context that is already open: the frame size and the extradata are read from
    // it here.
    VaapiVideoEncoder(CodecContext context, Buffer hardwareFrames)
        : context_(std::move(context)), hardwareFrames_(std::move(hardwareFrames)), nv12_(av_frame_alloc()),
          packet_(av_packet_alloc())
    {
        if (!nv12_ || !packet_)
            throw VideoEncoderSetupError(Stage::creation, "frame", AVERROR(ENOMEM));
        nv12_->format = AV_PIX_FMT_NV12;
        nv12_->width = context_->width;
        nv12_->height = context_->height;
        // Format, width and height must be set before this call, since the plane sizes are
        // computed from them. 64 is the buffer alignment in bytes, so linesize may exceed the
        // width.
        if (const int status = av_frame_get_buffer(nv12_.get(), 64); status < 0)
            throw VideoEncoderSetupError(Stage::creation, "frame", status);
        // Stays empty when the codec left no extradata at opening.
        if (context_->extradata_size > 0)
            parameterSets_.assign(context_->extradata, context_->extradata + context_->extradata_size);
    }

    const std::vector<std::uint8_t> &parameterSets() const override { return parameterSets_; }
    std::string name() const override { return "h264_vaapi"; }

    // Returns 0 or a negative AVERROR code. The callback runs synchronously, and may run no times
    // or several times for one frame, according to what the codec has ready.
    int encode(const CapturedFrame &frame, bool keyFrame, const Output &output) override
    {
        // Gives the frame a buffer of its own if something still holds a reference to the current
        // one; otherwise it costs nothing.
        if (const int status = av_frame_make_writable(nv12_.get()); status < 0)
            return status;
        if (const int status = converter_.convert(
                frame, context_->width, context_->height,
                {nv12_->data[0], nv12_->linesize[0], nv12_->data[1], nv12_->linesize[1]});
            status < 0)
            return status;
        Frame uploaded(av_frame_alloc());
        if (!uploaded)
            return AVERROR(ENOMEM);
        // The surface goes back to the pool when its last reference is dropped, whether that is
        // ours or the codec's.
        if (const int status = av_hwframe_get_buffer(hardwareFrames_.get(), uploaded.get(), 0); status < 0)
            return status;
        if (const int status = av_hwframe_transfer_data(uploaded.get(), nv12_.get(), 0); status < 0)
            return status;
        // Timestamps count frames, 0, 1, 2 and so on. A frame that failed to convert or upload has
        // returned before this point and leaves no gap.
        uploaded->pts = nextPts_++;
        // NONE leaves the picture type to the codec, so key frames can also come unasked; the
        // packet's flag, not this request, decides what is reported below.
        uploaded->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (const int status = avcodec_send_frame(context_.get(), uploaded.get()); status < 0)
            return status;
        // A receive error other than "needs more input" loses that output, like a failed
        // output callback would; the next frame goes on.
        while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
            // The bytes are copied out because the packet is unreferenced and reused for the next
            // receive.
            EncodedPicture picture;
            picture.annexB.assign(packet_->data, packet_->data + packet_->size);
            picture.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
            av_packet_unref(packet_.get());
            output(picture);
        }
        return 0;
    }

    // libavcodec's VA-API encoder reads its rate only when it opens.
    void setAverageBitRate(std::int64_t) override {}

private:
    CodecContext context_;
    Buffer hardwareFrames_;
    Frame nv12_;
    Packet packet_;
    Nv12Converter converter_;
    std::int64_t nextPts_ = 0;
    std::vector<std::uint8_t> parameterSets_;
};

} // namespace

std::unique_ptr<VideoEncoder> makeVaapiVideoEncoder(const VideoEncoderSettings &settings)
{
    // The codec's per-stream statistics would flood the log at every capture stop.
    static std::once_flag quietCodecs;
    // The log level is global to the process, so it is set only once, whatever the number of
    // encoders.
    std::call_once(quietCodecs, [] { av_log_set_level(AV_LOG_WARNING); });
    const AVCodec *codec = avcodec_find_encoder_by_name("h264_vaapi");
    if (!codec)
        return nullptr;
    AVBufferRef *rawDevice = nullptr;
    if (av_hwdevice_ctx_create(&rawDevice, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
        return nullptr;
    // The frames context takes its own reference to the device, so dropping this one on return
    // does not close it.
    Buffer device(rawDevice);
    Buffer frames(av_hwframe_ctx_alloc(device.get()));
    if (!frames)
        return nullptr;
    // These fields have to be filled in between the allocation and av_hwframe_ctx_init, which
    // creates the pool from them. Surfaces are opaque VA-API ones whose content is NV12, the
    // layout that encode() uploads.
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
    applyStreamSettings(*context, settings);
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    // The codec owns this second reference; the first goes to the encoder object, which draws its
    // upload surfaces from the same pool. Both this and the pixel format must be set before the
    // codec is opened.
    context->hw_frames_ctx = av_buffer_ref(frames.get());
    // Hand each frame out as soon as it is encoded rather than after the next one.
    av_opt_set_int(context->priv_data, "async_depth", 1, 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return std::make_unique<VaapiVideoEncoder>(std::move(context), std::move(frames));
}

} // namespace quorvel::platform

/*
 * Turns captured frames into H.264 pictures with libx264. The constructor opens the codec and
 * allocates one frame and one packet, which every encode() reuses: the capture is converted to
 * NV12 in the frame, sent to the codec, and each finished packet is copied out to the callback.
 * Setup failures throw, while conversion and send failures in encode() come back as negative
 * statuses.
 */
#include "libavcodec_x264_encoder.h"

#include "platform/linux/libavcodec_stream_settings.h"
#include "platform/linux/nv12_conversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <stdexcept>

namespace quorvel::bench {

namespace {

class LibavcodecX264Encoder final : public platform::VideoEncoder {
public:
    LibavcodecX264Encoder(const platform::VideoEncoderSettings &settings, int sliceThreads)
    {
        av_log_set_level(AV_LOG_WARNING); // not the codec's banner and statistics for every run
        const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
        context_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!context_ || !frame_ || !packet_)
            throw std::runtime_error("libx264 through libavcodec is not available");
        platform::applyStreamSettings(*context_, settings);
        // Written after applyStreamSettings so that these values win over what it may have set,
        // and before avcodec_open2, which reads them.
        context_->pix_fmt = AV_PIX_FMT_NV12;
        context_->thread_count = sliceThreads;
        context_->thread_type = FF_THREAD_SLICE;
        av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context_->priv_data, "forced-idr", "1", 0);
        if (avcodec_open2(context_, codec, nullptr) < 0)
            throw std::runtime_error("libx264 through libavcodec did not open");
        // Copied only now because the codec fills extradata while opening.
        parameterSets_.assign(context_->extradata, context_->extradata + context_->extradata_size);
        frame_->format = AV_PIX_FMT_NV12;
        frame_->width = settings.width;
        frame_->height = settings.height;
        // Rows are padded to 64 bytes, so a width of 1366 gives a linesize of 1408; the converter
        // must step by linesize, not width.
        if (av_frame_get_buffer(frame_, 64) < 0)
            throw std::runtime_error("no frame buffer");
    }
    ~LibavcodecX264Encoder() override
    {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }

    const std::vector<std::uint8_t> &parameterSets() const override { return parameterSets_; }
    std::string name() const override { return "libx264 through libavcodec"; }
    void setAverageBitRate(std::int64_t bitsPerSecond) override
    {
        // Held at the peak rate: with a peak of 6000000, a request for 8000000 sets 6000000.
        context_->bit_rate = std::min(bitsPerSecond, context_->rc_max_rate);
    }

    int encode(const platform::CapturedFrame &frame, bool keyFrame, const Output &output) override
    {
        // The codec may still hold a reference to the last picture's buffer; this gives the frame
        // a buffer of its own before it is overwritten.
        if (const int status = av_frame_make_writable(frame_); status < 0)
            return status;
        if (const int status = converter_.convert(frame, frame_->width, frame_->height,
                                                  {frame_->data[0], frame_->linesize[0], frame_->data[1],
                                                   frame_->linesize[1]});
            status < 0)
            return status;
        frame_->pts = nextPts_++;
        frame_->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (const int status = avcodec_send_frame(context_, frame_); status < 0)
            return status;
        // One send may yield no packet or several; normally the loop ends when the codec wants
        // more input.
        while (avcodec_receive_packet(context_, packet_) == 0) {
            platform::EncodedPicture picture;
            picture.annexB.assign(packet_->data, packet_->data + packet_->size);
            picture.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
            // Releases the packet's data, so the bytes and the flag are taken first.
            av_packet_unref(packet_);
            output(picture);
        }
        return 0;
    }

private:
    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    platform::Nv12Converter converter_;
    std::vector<std::uint8_t> parameterSets_;
    std::int64_t nextPts_ = 0;
};

} // namespace

// A codec that is missing or does not open reaches the caller as an exception, not as a null
// pointer.
std::unique_ptr<platform::VideoEncoder> LibavcodecX264Factory::makeEncoder(const platform::VideoEncoderSettings &settings)
{
    return std::make_unique<LibavcodecX264Encoder>(settings, sliceThreads_);
}

} // namespace quorvel::bench

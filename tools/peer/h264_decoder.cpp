/*
 * Rewrites length-prefixed H.264 into start-code form, feeds it to libavcodec and holds one
 * decoded picture at a time. A configuration packet is only stored; its parameter sets travel in
 * front of the next frame, in the same AVPacket. After decode() returns true, the size, lumaAt()
 * and image() all read that one frame in State, so they are meaningful only then.
 */
#include "h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <stdexcept>

namespace quorvel::peer {

namespace {

// Parameter sets (2-byte lengths after a leading byte) and frames (4-byte lengths) back into
// the Annex B stream the decoder reads.
transport::Bytes toAnnexB(const transport::RemoteVideoPacket &packet)
{
    transport::Bytes out;
    const transport::Bytes &p = packet.payload;
    const bool configuration = packet.kind == transport::RemoteVideoPacket::Kind::h264Configuration;
    const std::size_t lengthSize = configuration ? 2 : 4;
    // A configuration starts at 1 to skip its length-size byte. In a frame, 00 00 00 02 65 88
    // becomes 00 00 00 01 65 88.
    for (std::size_t at = configuration ? 1 : 0; at + lengthSize <= p.size();) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < lengthSize; ++i)
            length = length << 8 | p[at + i];
        at += lengthSize;
        // A length that runs past the payload ends the loop; the units already written are still
        // returned.
        if (at + length > p.size())
            break;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + length));
        at += length;
    }
    return out;
}

} // namespace

struct H264Decoder::State {
    AVCodecContext *context = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *scaler = nullptr;
    transport::Bytes parameterSets;

    // These calls accept null pointers, so a State that never got its context or scaler is
    // released the same way.
    ~State()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// state_ is complete before the body runs, so a throw below still frees the packet, the frame and
// any context.
H264Decoder::H264Decoder() : state_(std::make_unique<State>())
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    state_->context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!state_->context || avcodec_open2(state_->context, codec, nullptr) < 0)
        throw std::runtime_error("no H.264 decoder in libavcodec");
}

// Defined here because unique_ptr can destroy State only where its full definition is known.
H264Decoder::~H264Decoder() = default;

bool H264Decoder::decode(const transport::RemoteVideoPacket &packet)
{
    transport::Bytes annexB = toAnnexB(packet);
    if (packet.kind == transport::RemoteVideoPacket::Kind::h264Configuration) {
        state_->parameterSets = std::move(annexB);
        return false;
    }
    annexB.insert(annexB.begin(), state_->parameterSets.begin(), state_->parameterSets.end());
    // Cleared once used, so only the first frame after a configuration carries the sets. A second
    // configuration before that frame replaces the first.
    state_->parameterSets.clear();
    // av_new_packet adds the padding that libavcodec requires after its input, which annexB's own
    // buffer lacks.
    if (av_new_packet(state_->packet, int(annexB.size())) < 0)
        return false;
    std::copy(annexB.begin(), annexB.end(), state_->packet->data);
    const int sent = avcodec_send_packet(state_->context, state_->packet);
    av_packet_unref(state_->packet);
    // The previous picture is dropped even if this packet yields none; width() and height() are
    // then 0.
    av_frame_unref(state_->frame);
    // False also covers a decoder that wants more input before it gives a picture, not just an
    // error.
    return sent >= 0 && avcodec_receive_frame(state_->context, state_->frame) >= 0;
}

int H264Decoder::width() const { return state_->frame->width; }
int H264Decoder::height() const { return state_->frame->height; }

std::uint8_t H264Decoder::lumaAt(int x, int y) const
{
    const AVFrame *f = state_->frame;
    // A row may be padded beyond the width, so linesize sets the step: with 1984 bytes a row, (28,
    // 28) is at 28 * 1984 + 28 = 55580.
    return f->data[0][std::ptrdiff_t(y) * f->linesize[0] + x];
}

QImage H264Decoder::image() const
{
    AVFrame *f = state_->frame;
    // The cached context is reused while size and format stay the same; otherwise it is freed and
    // replaced, so the result must be stored back.
    state_->scaler = sws_getCachedContext(state_->scaler, f->width, f->height, AVPixelFormat(f->format), f->width,
                                          f->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    QImage image(f->width, f->height, QImage::Format_RGB888);
    std::uint8_t *planes[] = {image.bits()};
    // QImage pads its rows to 4 bytes: at a width of 1366 a row takes 4100 bytes, not 4098.
    const int strides[] = {int(image.bytesPerLine())};
    sws_scale(state_->scaler, f->data, f->linesize, 0, f->height, planes, strides);
    return image;
}

} // namespace quorvel::peer

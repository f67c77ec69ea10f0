/*
 * Decodes H.264 access units with libavcodec into packed RGB pixels and compares colours with a
 * tolerance. The constructor opens one codec context and allocates one packet and one frame, which
 * each decode call reuses. Reference pictures therefore carry over from call to call, and units
 * must come in stream order. Decoded frames pass through libswscale before they are returned, and
 * a refused unit surfaces as an exception.
 */
#include "platform/h264_test_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <stdexcept>

namespace quorvel::testing {

bool colourNear(std::uint32_t actual, std::uint32_t expected, int tolerance)
{
    for (int shift : {0, 8, 16}) {
        // The channels become ints first, as 0x10 - 0x20 in unsigned arithmetic would wrap instead
        // of giving -16.
        if (std::abs(int((actual >> shift) & 0xff) - int((expected >> shift) & 0xff)) > tolerance)
            return false;
    }
    return true;
}

struct H264TestDecoder::State {
    AVCodecContext *context = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
};

H264TestDecoder::H264TestDecoder() : state_(std::make_unique<State>())
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    state_->context = avcodec_alloc_context3(codec);
    // Frame threading would hold pictures back for later calls; one thread avoids that delay.
    state_->context->thread_count = 1;
    if (avcodec_open2(state_->context, codec, nullptr) < 0)
        throw std::runtime_error("cannot open the H.264 decoder");
    state_->packet = av_packet_alloc();
    state_->frame = av_frame_alloc();
}

H264TestDecoder::~H264TestDecoder()
{
    av_frame_free(&state_->frame);
    av_packet_free(&state_->packet);
    avcodec_free_context(&state_->context);
}

std::vector<DecodedPicture> H264TestDecoder::decode(std::span<const std::uint8_t> annexB)
{
    std::vector<DecodedPicture> pictures;
    if (av_new_packet(state_->packet, int(annexB.size())) < 0)
        throw std::runtime_error("out of memory");
    std::copy(annexB.begin(), annexB.end(), state_->packet->data);
    const int sent = avcodec_send_packet(state_->context, state_->packet);
    // Done before the check so that the reused packet is empty on the throwing path too.
    av_packet_unref(state_->packet);
    if (sent < 0)
        throw std::runtime_error("the decoder refused the access unit");
    while (avcodec_receive_frame(state_->context, state_->frame) == 0) {
        DecodedPicture picture{state_->frame->width, state_->frame->height, {}};
        picture.rgb.resize(std::size_t(picture.width) * picture.height);
        // BGR0 bytes read as a little-endian word give 0xRRGGBB below an unused top byte, which
        // the mask clears.
        SwsContext *scaler = sws_getContext(picture.width, picture.height, AVPixelFormat(state_->frame->format),
                                            picture.width, picture.height, AV_PIX_FMT_BGR0, SWS_POINT, nullptr,
                                            nullptr, nullptr);
        std::uint8_t *planes[1] = {reinterpret_cast<std::uint8_t *>(picture.rgb.data())};
        int strides[1] = {picture.width * 4};
        sws_scale(scaler, state_->frame->data, state_->frame->linesize, 0, picture.height, planes, strides);
        sws_freeContext(scaler);
        for (auto &pixel : picture.rgb)
            pixel &= 0xffffff;
        pictures.push_back(std::move(picture));
        av_frame_unref(state_->frame);
    }
    return pictures;
}

} // namespace quorvel::testing

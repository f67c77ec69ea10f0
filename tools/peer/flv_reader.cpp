/*
 * Cuts a byte stream that arrives in arbitrary pieces into FLV tags and turns the AVC ones into
 * video packets. feed() gathers bytes in pending_, hands each complete tag to readTag and keeps an
 * unfinished one for the next call. The frame count in sequence_ runs on across calls, and once
 * failed_ is set every later call returns nothing.
 */
#include "flv_reader.h"

namespace quorvel::peer {

namespace {

constexpr std::size_t fileHeaderSize = 9 + 4; // the header, then the first previous-tag size
constexpr std::size_t tagHeaderSize = 11;
constexpr std::size_t tagTrailerSize = 4;
constexpr std::uint8_t videoTag = 9;
constexpr std::uint8_t avcCodec = 7;
constexpr std::uint8_t sequenceHeader = 0, naluPacket = 1;

// Serves the 2-, 3- and 4-byte fields alike: 00 01 2C gives 300. Beyond four bytes the leading
// ones would be shifted out.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes)
{
    std::uint32_t value = 0;
    for (const std::uint8_t byte : bytes)
        value = value << 8 | byte;
    return value;
}

// An AVCDecoderConfigurationRecord as the configuration payload: the NAL length size, then
// every SPS and PPS with a 16-bit length. Empty when the record is cut short.
transport::Bytes configurationPayload(std::span<const std::uint8_t> record)
{
    if (record.size() < 6)
        return {};
    // The two low bits store the length size less one, so 3 means 4-byte lengths. This byte also
    // keeps a good payload from being empty, which is how failure is told.
    transport::Bytes payload{std::uint8_t((record[4] & 3) + 1)};
    std::size_t at = 5;
    // One loop reads both lists: the SPS count sits in the low five bits (0xE1 means one), the PPS
    // count fills its byte.
    for (const std::uint8_t countMask : {std::uint8_t(0x1f), std::uint8_t(0xff)}) {
        if (at >= record.size())
            return {};
        const int count = record[at++] & countMask;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > record.size())
                return {};
            const std::size_t length = bigEndian(record.subspan(at, 2));
            if (at + 2 + length > record.size())
                return {};
            // Each set is copied together with its 2-byte length, which toAnnexB in the decoder
            // relies on.
            payload.insert(payload.end(), record.begin() + std::ptrdiff_t(at), record.begin() + std::ptrdiff_t(at + 2 + length));
            at += 2 + length;
        }
    }
    return payload;
}

} // namespace

std::vector<transport::RemoteVideoPacket> FlvReader::feed(std::span<const std::uint8_t> bytes)
{
    std::vector<transport::RemoteVideoPacket> out;
    if (failed_)
        return out;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    if (!headerRead_) {
        if (pending_.size() < fileHeaderSize)
            return out;
        if (pending_[0] != 'F' || pending_[1] != 'L' || pending_[2] != 'V') {
            failed_ = true;
            return out;
        }
        // The header states its own size at offset 5; the usual 9 plus the 4-byte previous-tag
        // size puts the first tag at 13.
        at = bigEndian({pending_.data() + 5, 4}) + 4;
        headerRead_ = true;
    }
    while (pending_.size() >= at + tagHeaderSize) {
        const std::size_t dataSize = bigEndian({pending_.data() + at + 1, 3});
        // A tag with 300 data bytes needs 11 + 300 + 4 = 315 from `at`. If they are not all in,
        // `at` stays on its start and the tag is read afresh next time.
        if (pending_.size() < at + tagHeaderSize + dataSize + tagTrailerSize)
            break;
        // The span points into pending_, so readTag must copy what it keeps before the erase
        // below.
        readTag(pending_[at], {pending_.data() + at + tagHeaderSize, dataSize}, out);
        at += tagHeaderSize + dataSize + tagTrailerSize;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(std::min(at, pending_.size())));
    return out;
}

void FlvReader::readTag(std::uint8_t type, std::span<const std::uint8_t> data,
                        std::vector<transport::RemoteVideoPacket> &out)
{
    // Audio, script data and other codecs are passed over silently. The five bytes are the codec
    // byte, the packet type and a 3-byte time offset, which is not used.
    if ((type & 0x1f) != videoTag || data.size() < 5 || (data[0] & 0x0f) != avcCodec)
        return;
    const auto body = data.subspan(5);
    using Kind = transport::RemoteVideoPacket::Kind;
    if (data[1] == sequenceHeader) {
        // A configuration carries the next frame's number without using it up: after frame 7 it
        // gets 8, and so does the following frame.
        if (auto payload = configurationPayload(body); !payload.empty())
            out.push_back({Kind::h264Configuration, transport::RemoteVideoSource::mainDisplay, sequence_ + 1, 0,
                           std::move(payload)});
    } else if (data[1] == naluPacket) {
        out.push_back({Kind::h264Frame, transport::RemoteVideoSource::mainDisplay, ++sequence_, 0,
                       transport::Bytes(body.begin(), body.end())});
    }
}

} // namespace quorvel::peer

/*
 * Cuts a byte stream that arrives in arbitrary pieces into frames, and converts 32-bit integers to
 * and from big-endian bytes. feed gathers a header in buffer_, reads the length from its last four
 * bytes, then hands over the value, straight from the input if it is all there, otherwise once
 * buffer_ holds it. buffer_ carries an unfinished frame between calls, so pieces must come in
 * stream order.
 */
#include "transport/frame_reader.h"

#include <algorithm>

namespace quorvel::transport {

void appendBigEndian32(Bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

std::uint32_t readBigEndian32(const std::uint8_t *in)
{
    return std::uint32_t(in[0]) << 24 | std::uint32_t(in[1]) << 16 | std::uint32_t(in[2]) << 8 | in[3];
}

FrameReader::FrameReader(std::size_t headerLength, std::uint32_t maxLength, std::string kind)
    : headerLength_(headerLength), maxLength_(maxLength), kind_(std::move(kind))
{
}

std::optional<FramingError> FrameReader::feed(std::span<const std::uint8_t> bytes, const FrameHandler &onFrame)
{
    if (failed_)
        return FramingError{"the " + kind_ + " stream was already invalid"};
    // Complete frames are taken straight from the input; only a partial frame is buffered.
    std::span<const std::uint8_t> input = bytes;
    while (!input.empty()) {
        if (buffer_.size() < headerLength_) {
            const std::size_t take = std::min(headerLength_ - buffer_.size(), input.size());
            buffer_.insert(buffer_.end(), input.begin(), input.begin() + take);
            input = input.subspan(take);
            if (buffer_.size() < headerLength_)
                break;
        }
        // headerLength_ must be at least 4 for this offset; an 8-byte header has its length in
        // bytes 4 to 7.
        const std::uint32_t length = readBigEndian32(buffer_.data() + headerLength_ - 4);
        if (length > maxLength_) {
            failed_ = true;
            return FramingError{"a " + kind_ + " frame announces " + std::to_string(length) +
                                " bytes, more than the limit of " + std::to_string(maxLength_)};
        }
        const std::size_t have = buffer_.size() - headerLength_;
        // A zero length passes here even when the header used up the input, so an empty frame is
        // delivered at once.
        if (have == 0 && input.size() >= length) { // the whole value is in the input
            onFrame(std::span(buffer_.data(), headerLength_), input.first(length));
            input = input.subspan(length);
            buffer_.clear();
            continue;
        }
        const std::size_t take = std::min<std::size_t>(length - have, input.size());
        buffer_.insert(buffer_.end(), input.begin(), input.begin() + take);
        input = input.subspan(take);
        if (buffer_.size() - headerLength_ == length) {
            // Both spans point into buffer_, so the handler must not keep them past its return.
            onFrame(std::span(buffer_.data(), headerLength_), std::span(buffer_.data() + headerLength_, length));
            buffer_.clear();
        }
    }
    if (buffer_.empty() && buffer_.capacity() > 64 * 1024)
        buffer_ = Bytes(); // a past large frame does not stay allocated
    return std::nullopt;
}

std::optional<FramingError> FrameReader::finish() const
{
    // feed has already reported a failed stream, so it is not reported twice.
    if (failed_ || buffer_.empty())
        return std::nullopt;
    return FramingError{"the " + kind_ + " stream ended inside a frame"};
}

} // namespace quorvel::transport

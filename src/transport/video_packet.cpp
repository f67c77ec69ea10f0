/*
 * Converts a video packet to its wire bytes and back, maps display sources to extension slots and
 * the reverse, and hashes packets. Encoding writes a single layout, while decoding also takes the
 * one-byte-shorter older one. Decoding checks the length, the markers and the enum bytes before it
 * reads a field, and gives no packet on a mismatch. Both directions use the two big-endian
 * helpers, so the byte order does not depend on the machine.
 */
#include "transport/video_packet.h"

namespace quorvel::transport {

namespace {

constexpr std::uint8_t magic0 = 'Q';
constexpr std::uint8_t magic1 = 'X';

void writeUInt64BigEndian(std::uint8_t *out, std::uint64_t value)
{
    // Fills from the last byte backwards, so the low byte lands in out[7]: 0x0102 gives six zeros,
    // then 01 and 02.
    for (int i = 7; i >= 0; --i, value >>= 8)
        out[i] = static_cast<std::uint8_t>(value);
}

// The caller guarantees that the eight bytes exist.
std::uint64_t readUInt64BigEndian(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    // Shifting before each OR leaves the first byte read as the most significant, the inverse of
    // the writer above.
    for (std::size_t i = 0; i < 8; ++i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

} // namespace

std::optional<ExtensionDisplaySlot> extensionSlot(RemoteVideoSource source)
{
    switch (source) {
    case RemoteVideoSource::mainDisplay: return std::nullopt;
    case RemoteVideoSource::leftExtension: return ExtensionDisplaySlot::left;
    case RemoteVideoSource::rightExtension: return ExtensionDisplaySlot::right;
    }
    // Reached only by a value outside the enumerators; it gets no slot, like the main display.
    return std::nullopt;
}

template <>
std::optional<RemoteVideoSource> fromExtensionSlot<RemoteVideoSource>(ExtensionDisplaySlot slot)
{
    // Anything but left maps to right, so the optional returned here always holds a value.
    return slot == ExtensionDisplaySlot::left ? RemoteVideoSource::leftExtension : RemoteVideoSource::rightExtension;
}

Bytes RemoteVideoPacket::encoded() const
{
    // The header in place, then the payload appended: one pass over the payload bytes.
    Bytes out;
    out.reserve(headerSize + payload.size());
    // Makes indexes 0 to 20 writable; the reserve before it spares the later append a
    // reallocation.
    out.resize(headerSize);
    out[0] = magic0;
    out[1] = magic1;
    out[2] = 2;
    out[3] = toRaw(kind);
    out[sourceOffset] = toRaw(source);
    // The sequence takes bytes 5 to 12 and the capture time 13 to 20, which ends exactly at the
    // 21-byte header.
    writeUInt64BigEndian(&out[5], sequence);
    writeUInt64BigEndian(&out[13], captureTimeNanoseconds);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<RemoteVideoPacket> RemoteVideoPacket::fromEncoded(std::span<const std::uint8_t> bytes)
{
    // The length test must come first, since it makes bytes 0 to 3 readable. It uses the shorter
    // header because the version is not known yet.
    if (bytes.size() < versionOneHeaderSize || bytes[0] != magic0 || bytes[1] != magic1)
        return std::nullopt;
    const auto kind = fromRaw<Kind>(bytes[3]);
    if (!kind)
        return std::nullopt;

    RemoteVideoSource source = RemoteVideoSource::mainDisplay;
    std::size_t fieldsAt = 0;
    switch (bytes[2]) {
    case 1:
        fieldsAt = 4;
        break;
    case 2: {
        // A 20-byte buffer marked version 2 passes the first length test, but its capture time
        // would run one byte past the end.
        if (bytes.size() < headerSize)
            return std::nullopt;
        const auto named = fromRaw<RemoteVideoSource>(bytes[sourceOffset]);
        if (!named)
            return std::nullopt;
        source = *named;
        fieldsAt = 5;
        break;
    }
    default:
        return std::nullopt;
    }
    // Two 8-byte fields follow fieldsAt: 4 + 16 = 20 for version 1, 5 + 16 = 21 for version 2. A
    // buffer of exactly that size gives an empty payload.
    const std::size_t payloadAt = fieldsAt + 16;
    return RemoteVideoPacket{*kind, source, readUInt64BigEndian(bytes, fieldsAt), readUInt64BigEndian(bytes, fieldsAt + 8),
                             Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(payloadAt), bytes.end())};
}

} // namespace quorvel::transport

std::size_t std::hash<quorvel::transport::RemoteVideoPacket>::operator()(
    const quorvel::transport::RemoteVideoPacket &packet) const noexcept
{
    // FNV-1a over the fields; equal packets hash equally, which is all a hash must give.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Feeds a value in as eight bytes, lowest first, whatever the width of the field it came from.
    auto mix = [&hash](std::uint64_t value) {
        for (int i = 0; i < 8; ++i, value >>= 8) {
            hash ^= value & 0xff;
            hash *= 0x100000001b3ULL;
        }
    };
    mix(static_cast<std::uint64_t>(packet.kind));
    mix(static_cast<std::uint64_t>(packet.source));
    mix(packet.sequence);
    mix(packet.captureTimeNanoseconds);
    for (std::uint8_t byte : packet.payload) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(hash);
}

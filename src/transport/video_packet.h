#pragma once

#include "network/bytes.h"
#include "transport/extension_display_slot.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quorvel::transport {

// The display a video packet comes from, as its wire byte.
enum class RemoteVideoSource : std::uint8_t { mainDisplay = 0, leftExtension = 1, rightExtension = 2 };

template <>
struct ByteEnumCases<RemoteVideoSource> {
    static constexpr std::array cases{RemoteVideoSource::mainDisplay, RemoteVideoSource::leftExtension,
                                      RemoteVideoSource::rightExtension};
};

std::optional<ExtensionDisplaySlot> extensionSlot(RemoteVideoSource source);

template <>
std::optional<RemoteVideoSource> fromExtensionSlot<RemoteVideoSource>(ExtensionDisplaySlot slot);

// One unit of H.264 output with the display it shows. Its binary form:
//   version 2 (written): "QX" 2 kind source sequence(8, BE) captureTime(8, BE) payload...
//   version 1 (read):    "QX" 1 kind        sequence(8, BE) captureTime(8, BE) payload...   (main display)
// The packet has no length field: it fills the message that carries it.
struct RemoteVideoPacket {
    enum class Kind : std::uint8_t { h264Configuration = 1, h264Frame = 2 };

    static constexpr std::size_t headerSize = 21;
    static constexpr std::size_t versionOneHeaderSize = 20;
    // The byte that names the display in the version written, for readers that skip parsing.
    static constexpr std::size_t sourceOffset = 4;

    Kind kind = Kind::h264Frame;
    RemoteVideoSource source = RemoteVideoSource::mainDisplay;
    std::uint64_t sequence = 0;
    std::uint64_t captureTimeNanoseconds = 0;
    Bytes payload;

    bool operator==(const RemoteVideoPacket &) const = default;

    // The version-2 form.
    Bytes encoded() const;
    // The packet in a version-1 or version-2 buffer, or none when the bytes are not one.
    static std::optional<RemoteVideoPacket> fromEncoded(std::span<const std::uint8_t> bytes);
};

template <>
struct ByteEnumCases<RemoteVideoPacket::Kind> {
    static constexpr std::array cases{RemoteVideoPacket::Kind::h264Configuration, RemoteVideoPacket::Kind::h264Frame};
};

} // namespace quorvel::transport

template <>
struct std::hash<quorvel::transport::RemoteVideoPacket> {
    std::size_t operator()(const quorvel::transport::RemoteVideoPacket &packet) const noexcept;
};

#pragma once

#include "transport/video_packet.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::peer {

// Turns an FLV stream of H.264 (as ffmpeg writes it) into the packets the desktop sends: the
// AVC sequence header becomes a configuration packet, each frame a frame packet numbered from 1.
// Nothing is allocated beyond one tag, and a tag is at most 16 MiB (its 24-bit size).
class FlvReader {
public:
    std::vector<transport::RemoteVideoPacket> feed(std::span<const std::uint8_t> bytes);
    // The stream is not FLV; nothing more is read.
    bool failed() const { return failed_; }

private:
    void readTag(std::uint8_t type, std::span<const std::uint8_t> data, std::vector<transport::RemoteVideoPacket> &out);

    std::vector<std::uint8_t> pending_;
    bool headerRead_ = false;
    bool failed_ = false;
    std::uint64_t sequence_ = 0;
};

} // namespace quorvel::peer

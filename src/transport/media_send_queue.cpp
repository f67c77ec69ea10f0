/*
 * Holds at most one priority and one ordinary packet per video source, and decides which frames to
 * drop. enqueue files a packet and reports whether it opened a lane or was dropped; takeNext hands
 * out the priority packet first. After one dropped frame, later frames of that source are dropped
 * until a key frame arrives.
 */
#include "transport/media_send_queue.h"

#include <utility>

namespace quorvel::transport {
namespace {

constexpr std::size_t sourceOffset = 4;
constexpr std::size_t kindOffset = 3;
constexpr std::size_t sequenceOffset = 5;
constexpr std::uint8_t packetVersion2 = 2;
constexpr std::uint8_t frameKind = 2;

bool isVersion2(const Bytes &packet)
{
    return packet.size() > sourceOffset && packet[0] == 'Q' && packet[1] == 'X' && packet[2] == packetVersion2;
}

struct VideoHeader {
    std::uint8_t kind = 0;
    std::uint64_t sequence = 0;
};

// The kind and sequence number of a version-2 video packet; none for other bytes.
std::optional<VideoHeader> videoHeader(const Bytes &packet)
{
    if (packet.size() < sequenceOffset + 8 || !isVersion2(packet))
        return std::nullopt;
    VideoHeader header{packet[kindOffset], 0};
    for (std::size_t i = 0; i < 8; ++i)
        header.sequence = header.sequence << 8 | packet[sequenceOffset + i];
    return header;
}

} // namespace

MediaSendQueue::Source MediaSendQueue::sourceOf(const Bytes &packet)
{
    return isVersion2(packet) ? packet[sourceOffset] : Source{0};
}

MediaSendQueue::Queued MediaSendQueue::enqueue(Bytes packet, bool priority)
{
    const Source source = sourceOf(packet);
    const std::optional<VideoHeader> header = videoHeader(packet);
    if (priority) {
        if (header)
            parameterSetSequence_[source] = header->sequence;
    } else if (header && header->kind == frameKind) {
        const auto sets = parameterSetSequence_.find(source);
        // Parameter sets must be enqueued before their frame: after a priority packet with
        // sequence 7, frame 7 counts as a key frame and frame 8 does not.
        const bool keyFrame = sets != parameterSetSequence_.end() && sets->second == header->sequence;
        bool &awaiting = awaitingKeyFrame_[source];
        const auto lane = lanes_.find(source);
        const bool frameWaiting = lane != lanes_.end() && lane->second.ordinary;
        if (keyFrame) {
            awaiting = false;
        } else if (awaiting || frameWaiting) {
            awaiting = true;
            return {source, false, true};
        }
    }
    // A packet already in the slot is replaced, which is how a key frame supersedes a waiting
    // frame.
    auto [it, isNewLane] = lanes_.try_emplace(source);
    (priority ? it->second.priority : it->second.ordinary) = std::move(packet);
    return {source, isNewLane, false};
}

std::optional<Bytes> MediaSendQueue::takeNext(Source source)
{
    auto it = lanes_.find(source);
    if (it == lanes_.end())
        return std::nullopt;
    Lane &lane = it->second;
    for (auto *waiting : {&lane.priority, &lane.ordinary}) {
        if (*waiting)
            return std::exchange(*waiting, std::nullopt);
    }
    // The lane goes only once a call finds both slots empty; the next enqueue then reports a new
    // lane.
    lanes_.erase(it);
    return std::nullopt;
}

void MediaSendQueue::dropWaiting()
{
    // Lanes are emptied but not erased, so a new packet does not count as a new lane until
    // takeNext has found it empty.
    for (auto &[source, lane] : lanes_)
        lane = Lane{};
    parameterSetSequence_.clear();
    awaitingKeyFrame_.clear();
}

} // namespace quorvel::transport

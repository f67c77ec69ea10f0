#include "transport/media_send_queue.h"

#include <utility>

namespace quorvel::transport {
namespace {

constexpr std::size_t sourceOffset = 4;
constexpr std::uint8_t packetVersion2 = 2;

} // namespace

MediaSendQueue::Source MediaSendQueue::sourceOf(const Bytes &packet)
{
    const bool isVersion2 = packet.size() > sourceOffset && packet[0] == 'Q' && packet[1] == 'X'
                            && packet[2] == packetVersion2;
    return isVersion2 ? packet[sourceOffset] : Source{0};
}

MediaSendQueue::Queued MediaSendQueue::enqueue(Bytes packet, bool priority)
{
    const Source source = sourceOf(packet);
    auto [it, isNewLane] = lanes_.try_emplace(source);
    (priority ? it->second.priority : it->second.ordinary) = std::move(packet);
    return {source, isNewLane};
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
    lanes_.erase(it);
    return std::nullopt;
}

void MediaSendQueue::dropWaiting()
{
    for (auto &[source, lane] : lanes_)
        lane = Lane{};
}

} // namespace quorvel::transport

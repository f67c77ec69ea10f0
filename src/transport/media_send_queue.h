#pragma once

#include "transport/bytes.h"

#include <cstdint>
#include <map>
#include <optional>

namespace quorvel::transport {

// Outgoing video packets, kept so that a slow link drops old frames instead of adding delay.
// Each source (display) has at most one waiting packet per kind, the newest; parameter sets
// go before frames; and one sender at a time drains a source.
class MediaSendQueue {
public:
    using Source = std::uint8_t;

    // The display a packet belongs to: the source byte of a version-2 video packet, else the
    // main display (0). Reads nothing past the header's fifth byte.
    static Source sourceOf(const Bytes &packet);

    struct Queued {
        Source source = 0;
        bool needsSender = false; // no sender runs for the source: the caller starts one
    };
    // Makes the packet its source's waiting packet of its kind, replacing an unsent one.
    Queued enqueue(Bytes packet, bool priority);

    // The next packet for the source's sender, parameter sets first. When none is left the
    // sender counts as ended, and the next enqueue asks for a new one.
    std::optional<Bytes> takeNext(Source source);

    // Forgets every waiting packet. Running senders stay registered, so a source never gets a
    // second sender while its first still has a packet in flight.
    void dropWaiting();

private:
    struct Lane {
        std::optional<Bytes> priority;
        std::optional<Bytes> ordinary;
    };
    // A source has a lane exactly while its sender runs.
    std::map<Source, Lane> lanes_;
};

} // namespace quorvel::transport

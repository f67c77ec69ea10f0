#pragma once

#include "network/bytes.h"

#include <cstdint>
#include <map>
#include <optional>

namespace quorvel::transport {

// Outgoing video packets, kept so that a slow link drops frames instead of adding delay.
// Each source (display) has at most one waiting packet per kind; parameter sets go before
// frames, the newest winning; and one sender at a time drains a source.
//
// Frames depend on the frames before them, so a dropped frame would corrupt every picture up
// to the next key frame. A frame that finds another waiting is therefore dropped itself (the
// waiting one still decodes), and from then on the source's frames are dropped until a key
// frame comes: the frame whose sequence number is that of the parameter sets queued just
// before it. A key frame replaces whatever frame waits.
class MediaSendQueue {
public:
    using Source = std::uint8_t;

    // The display a packet belongs to: the source byte of a version-2 video packet, else the
    // main display (0). Reads nothing past the header's fifth byte.
    static Source sourceOf(const Bytes &packet);

    struct Queued {
        Source source = 0;
        bool needsSender = false;   // no sender runs for the source: the caller starts one
        bool needsKeyFrame = false; // a frame was dropped: the source's encoder should make a key frame
    };
    // Queues the packet as its source's waiting packet of its kind, or drops it (see above).
    Queued enqueue(Bytes packet, bool priority);

    // The next packet for the source's sender, parameter sets first. When none is left the
    // sender counts as ended, and the next enqueue asks for a new one.
    std::optional<Bytes> takeNext(Source source);

    // Forgets every waiting packet and what was learnt of the streams. Running senders stay
    // registered, so a source never gets a second sender while its first still has a packet in
    // flight.
    void dropWaiting();

private:
    struct Lane {
        std::optional<Bytes> priority;
        std::optional<Bytes> ordinary;
    };
    // A source has a lane exactly while its sender runs.
    std::map<Source, Lane> lanes_;
    // Per source: the sequence number of the newest parameter sets, and whether its frames are
    // dropped until a key frame.
    std::map<Source, std::uint64_t> parameterSetSequence_;
    std::map<Source, bool> awaitingKeyFrame_;
};

} // namespace quorvel::transport

#pragma once

#include "network/bytes.h"
#include "network/network_error.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::transport::quic {

// The sending half of one stream, as offsets into it: what is queued, what the QUIC stack has
// taken, what the peer has acknowledged, and the writes waiting on those. Pure bookkeeping: the
// connection moves the offsets as the stack reports progress.
struct SendStream {
    using Completion = std::function<void(std::optional<NetworkError>)>;

    // A write's completion, due once the stack has taken the stream up to `taken` and the peer
    // has acknowledged it up to `acknowledged`.
    struct Waiter {
        std::uint64_t taken;
        std::uint64_t acknowledged;
        Completion done;
    };

    std::deque<Bytes> chunks; // unacknowledged data, oldest first
    std::uint64_t head = 0;   // stream offset of chunks.front()[0]
    std::uint64_t sent = 0;   // offset up to which the stack has taken the data
    std::uint64_t acked = 0;  // offset up to which the peer has acknowledged the data
    std::uint64_t end = 0;    // offset after the last queued byte
    bool fin = false, finSent = false, blocked = false, closed = false;
    std::deque<Waiter> waiters; // in write order

    bool acceptsWrites() const { return !closed && !fin; }

    // Queues bytes. `done` waits for the acknowledgement of all but `unacknowledgedAllowance`
    // bytes of the stream up to the end of these; UINT64_MAX waits for none.
    void queue(Bytes bytes, bool withFin, std::uint64_t unacknowledgedAllowance, Completion done);

    // The stack took `accepted` more bytes, and the FIN with them when `withFin`.
    void recordTaken(std::uint64_t accepted, bool withFin);

    // The peer acknowledged the stream up to `upTo`; the chunks wholly below it are let go.
    void acknowledge(std::uint64_t upTo);

    // Removes and returns the completions now due, in write order.
    std::vector<Completion> takeDueWaiters();

    // Every waiting write learns `error`, in write order.
    void failWaiters(const NetworkError &error);

    bool hasWork() const { return !blocked && !closed && (sent < end || (fin && !finSent)); }

    // Fills `pieces` with unsent data, oldest first, and sets `count`; true when that reaches `end`.
    bool unsent(std::span<std::span<const std::uint8_t>> pieces, std::size_t &count) const;
};

} // namespace quorvel::transport::quic

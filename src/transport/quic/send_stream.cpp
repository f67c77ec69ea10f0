/*
 * Tracks a stream's outgoing bytes by absolute offset. Chunks stay queued until acknowledged,
 * since unsent() hands out views into them, not copies. Once recordTaken() or acknowledge() has
 * moved an offset, takeDueWaiters() returns the completions for the caller to run.
 */
#include "transport/quic/send_stream.h"

#include <algorithm>

namespace quorvel::transport::quic {

void SendStream::queue(Bytes bytes, bool withFin, std::uint64_t unacknowledgedAllowance, Completion done)
{
    end += bytes.size();
    if (!bytes.empty())
        chunks.push_back(std::move(bytes));
    fin |= withFin;
    if (done) {
        // With end at 1000 and an allowance of 300, this write waits for offset 700; an allowance
        // of 1000 or more gives 0.
        const std::uint64_t acknowledged = end > unacknowledgedAllowance ? end - unacknowledgedAllowance : 0;
        waiters.push_back({end, acknowledged, std::move(done)});
    }
}

void SendStream::recordTaken(std::uint64_t accepted, bool withFin)
{
    sent += accepted;
    if (withFin && sent == end)
        finSent = true;
}

void SendStream::acknowledge(std::uint64_t upTo)
{
    acked = std::max(acked, upTo);
    // A partly acknowledged chunk stays whole: with chunks of 100 and 50 bytes, upTo 120 drops
    // only the first.
    while (!chunks.empty() && head + chunks.front().size() <= upTo) {
        head += chunks.front().size();
        chunks.pop_front();
    }
}

std::vector<SendStream::Completion> SendStream::takeDueWaiters()
{
    std::vector<Completion> due;
    while (!waiters.empty() && waiters.front().taken <= sent && waiters.front().acknowledged <= acked) {
        due.push_back(std::move(waiters.front().done));
        waiters.pop_front();
    }
    return due;
}

void SendStream::failWaiters(const NetworkError &error)
{
    // Moved out first, so a completion that queues another write does not change the deque being
    // walked.
    auto failing = std::move(waiters);
    waiters.clear();
    for (auto &waiter : failing)
        waiter.done(error);
}

bool SendStream::unsent(std::span<std::span<const std::uint8_t>> pieces, std::size_t &count) const
{
    count = 0;
    std::uint64_t offset = head;
    for (const auto &chunk : chunks) {
        const std::uint64_t chunkEnd = offset + chunk.size();
        if (chunkEnd > sent) {
            if (count == pieces.size())
                return false;
            // With offset 100 and sent at 130, the chunk's first 30 bytes are skipped.
            const std::size_t skip = sent > offset ? std::size_t(sent - offset) : 0;
            pieces[count] = std::span<const std::uint8_t>(chunk).subspan(skip);
            ++count;
        }
        offset = chunkEnd;
    }
    return true;
}

} // namespace quorvel::transport::quic

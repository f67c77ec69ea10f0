#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace quorvel::transport::quic {

// The rate at which the peer takes delivery of a connection's packets, measured as ngtcp2 0.12
// measures its own delivery rate, so that on a stack that keeps that figure to itself the
// transport sizes its allowances as it always has (see ngtcp2_api.h). It is told what enters the
// stack's flight and what leaves it; what leaves, leaves from the oldest.
//
// Each packet notes, when sent, what had been delivered, when that last grew, and when its flight
// began. The measure rests on the earliest newly delivered packet that was sent after more had
// been delivered than when the one before it was sent; its interval is the longer of that
// packet's time since its flight began and the time from its noted delivery to its own. After
// each packet read, what has been delivered since that noted delivery, over that interval, is a
// sample; one over less than the shortest round trip counts for nothing. The rate is the highest
// sample of the last dozen rounds. While the sender has nothing more to send and room to send
// it, samples only count when they are higher: that rate was the sender's, not the path's.
// Network thread only.
class DeliveryRateMeasure {
public:
    // Packets noted at most. Beyond, a packet joins the newest noted, which only coarsens the
    // measure.
    static constexpr std::size_t maximumPackets = 8192;
    // Rounds a sample is the rate for, unless a higher one comes.
    static constexpr std::uint64_t windowRounds = 12;

    // `bytes` entered the flight at `now`.
    void sent(std::uint64_t bytes, std::uint64_t now)
    {
        if (bytes == 0)
            return;
        if (inFlight_ == 0) { // a new flight
            firstSentAt_ = now;
            deliveredAt_ = now;
        }
        inFlight_ += bytes;
        // The packets of one flush are alike in all that is noted of them.
        if (!flight_.empty() && (flight_.back().sentAt == now || flight_.size() >= maximumPackets)) {
            flight_.back().bytes += bytes;
            return;
        }
        flight_.push_back({bytes, now, delivered_, deliveredAt_, firstSentAt_});
    }

    // The oldest `bytes` in flight were acknowledged.
    void delivered(std::uint64_t bytes)
    {
        delivered_ += bytes;
        deliveredSinceSample_ = deliveredSinceSample_ || bytes > 0;
        leave(bytes, [this](const Packet &packet) {
            newestDelivered_ = std::max(newestDelivered_, packet.delivered);
            if (packet.delivered > prior_.delivered) {
                prior_ = packet;
                rests_ = true;
                priorMovedSinceSample_ = true;
                firstSentAt_ = packet.sentAt;
            }
        });
    }

    // The oldest `bytes` in flight were lost, or dropped by the stack.
    void lost(std::uint64_t bytes)
    {
        leave(bytes, [](const Packet &) {});
    }

    // Everything queued has gone and the path had room for more: until the `inFlight` bytes the
    // stack holds have been delivered (at least `floor` more), the sender sets the pace.
    void applicationLimited(std::uint64_t inFlight, std::uint64_t floor)
    {
        limitedUntil_ = delivered_ + inFlight;
        if (limitedUntil_ == 0)
            limitedUntil_ = floor;
    }

    // A packet has been read at `now`; `minRtt` is the shortest round trip seen, UINT64_MAX before
    // the first.
    void sample(std::uint64_t now, std::uint64_t minRtt)
    {
        if (!deliveredSinceSample_)
            return;
        deliveredSinceSample_ = false;
        deliveredAt_ = now;
        if (limitedUntil_ != 0 && delivered_ > limitedUntil_)
            limitedUntil_ = 0;
        if (newestDelivered_ >= nextRoundDelivered_) {
            nextRoundDelivered_ = newestDelivered_;
            ++round_;
        }
        newestDelivered_ = 0;
        if (priorMovedSinceSample_) {
            priorMovedSinceSample_ = false;
            interval_ = std::max(prior_.sentAt - prior_.firstSentAt, now - prior_.deliveredAt);
        }
        if (!rests_ || interval_ < minRtt || interval_ == 0)
            return;
        const std::uint64_t rate = (delivered_ - prior_.delivered) * 1'000'000'000 / interval_;
        if (rate > best_[0].rate || limitedUntil_ == 0)
            remember(rate);
    }

    // Bytes per second; 0 before the first sample.
    std::uint64_t bytesPerSecond() const { return best_[0].rate; }

private:
    struct Packet {
        std::uint64_t bytes;
        std::uint64_t sentAt;      // monotonic ns
        std::uint64_t delivered;   // what had been delivered when it was sent
        std::uint64_t deliveredAt; // when that had last grown
        std::uint64_t firstSentAt; // when its flight began
    };

    struct Best {
        std::uint64_t rate = 0;
        std::uint64_t round = 0;
    };

    // Takes `bytes` off the oldest packets, each of which `reached` sees once something of it goes.
    template <typename F>
    void leave(std::uint64_t bytes, F &&reached)
    {
        bytes = std::min(bytes, inFlight_);
        inFlight_ -= bytes;
        while (bytes > 0 && !flight_.empty()) {
            Packet &oldest = flight_.front();
            reached(oldest);
            const std::uint64_t taken = std::min(bytes, oldest.bytes);
            oldest.bytes -= taken;
            bytes -= taken;
            if (oldest.bytes == 0)
                flight_.pop_front();
        }
    }

    // The highest of the last windowRounds rounds' samples, kept as the best, second and third
    // best of their parts of the window, so that the best ages out in steps.
    void remember(std::uint64_t rate)
    {
        auto &b = best_;
        if (b[0].rate == 0 || rate > b[0].rate || round_ - b[2].round > windowRounds) {
            b[0] = b[1] = b[2] = {rate, round_};
            return;
        }
        if (rate > b[1].rate)
            b[1] = b[2] = {rate, round_};
        else if (rate > b[2].rate)
            b[2] = {rate, round_};
        if (round_ - b[0].round > windowRounds) {
            b[0] = b[1];
            b[1] = b[2];
            b[2] = {rate, round_};
            if (round_ - b[0].round > windowRounds) {
                b[0] = b[1];
                b[1] = b[2];
            }
            return;
        }
        if (b[1].rate == b[0].rate && round_ - b[1].round > windowRounds / 4) {
            b[1] = b[2] = {rate, round_};
            return;
        }
        if (b[2].rate == b[1].rate && round_ - b[2].round > windowRounds / 2)
            b[2] = {rate, round_};
    }

    std::deque<Packet> flight_;   // oldest first
    std::uint64_t inFlight_ = 0;  // bytes of flight_
    std::uint64_t delivered_ = 0; // bytes acknowledged
    std::uint64_t deliveredAt_ = 0;
    std::uint64_t firstSentAt_ = 0;
    std::uint64_t limitedUntil_ = 0; // application-limited until more than this is delivered; 0: not
    Packet prior_{};                 // the packet the measure rests on
    bool rests_ = false;             // on one at all
    bool priorMovedSinceSample_ = false;
    bool deliveredSinceSample_ = false;
    std::uint64_t interval_ = 0;
    std::uint64_t newestDelivered_ = 0; // of the packets delivered since the last sample
    std::uint64_t nextRoundDelivered_ = 0;
    std::uint64_t round_ = 0;
    Best best_[3];
};

} // namespace quorvel::transport::quic

/*
 * Accumulates finished sends into a running stretch and closes it with a sample once it is long
 * enough, so calls must come in order of completion.
 */
#include "transport/media_delivery.h"

#include <algorithm>

namespace quorvel::transport {

std::optional<MediaDeliverySample> MediaDeliveryMeter::record(std::uint64_t bytes, runtime::Clock::TimePoint started,
                                                              runtime::Clock::TimePoint finished)
{
    if (!spanStart_ || (lastFinished_ && started - *lastFinished_ >= sampleSpan)) {
        spanStart_ = started;
        bytes_ = 0;
        busy_ = {};
    }
    lastFinished_ = finished;
    bytes_ += bytes;
    busy_ += std::max(finished - started, runtime::Clock::Duration::zero());
    const runtime::Clock::Duration span = finished - *spanStart_;
    if (span < sampleSpan)
        return std::nullopt;
    // Busy time can exceed the stretch when sends overlap, so it is capped to keep busyShare at 1
    // or below.
    const MediaDeliverySample sample{bytes_, std::min(busy_, span), span};
    spanStart_ = finished;
    bytes_ = 0;
    busy_ = {};
    return sample;
}

} // namespace quorvel::transport

#include "desktop/bit_rate_controller.h"

#include <algorithm>
#include <cmath>

namespace quorvel::desktop {

std::optional<std::int64_t> BitRateController::observe(const transport::MediaDeliverySample &sample,
                                                       runtime::Clock::TimePoint now)
{
    const std::int64_t delivered = sample.deliveredBitsPerSecond();
    if (sample.busyShare() >= steps_.busyShare && delivered < target_) {
        lastHeldBack_ = now;
        const std::int64_t wanted =
            std::max(steps_.floor, std::int64_t(std::llround(steps_.headroom * double(delivered))));
        if (wanted >= target_)
            return std::nullopt;
        target_ = wanted;
        return target_;
    }
    // A link that keeps up says little of how much more it would take: probe upwards, slowly,
    // once it has not held the display back for a while.
    if (target_ >= steps_.ceiling || (lastHeldBack_ && now - *lastHeldBack_ < steps_.holdAfterCut)
        || (lastRaise_ && now - *lastRaise_ < steps_.raiseInterval))
        return std::nullopt;
    lastRaise_ = now;
    target_ = std::min(steps_.ceiling, std::int64_t(std::llround(double(target_) * steps_.raiseStep)));
    return target_;
}

} // namespace quorvel::desktop

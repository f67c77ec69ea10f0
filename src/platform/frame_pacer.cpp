/*
 * Decides from the caller's clock whether a pending frame goes out now, later or not at all.
 */
#include "platform/frame_pacer.h"

#include <algorithm>

namespace quorvel::platform {

FramePacer::Decision FramePacer::next(TimePoint now, TimePoint notBefore) const
{
    if (!pending_ || held_)
        return {Step::idle, {}};
    // The later limit wins: a slot at 16 ms with notBefore at 20 ms waits until 20 ms.
    const auto allowed = std::max(nextAllowed_, notBefore);
    if (now < allowed)
        return {Step::wait, allowed};
    return {Step::grab, now};
}

void FramePacer::sent(TimePoint now)
{
    pending_ = false;
    nextAllowed_ = now + frameInterval_;
}

} // namespace quorvel::platform

#pragma once

#include <chrono>

namespace quorvel::platform {

// When a capture stream hands out a frame: at most one per frame interval, the first at once
// after a quiet spell, a change that came too soon (or while held) once its slot opens. It
// reads no clock and owns no timer: the stream tells it the time and what happened, and it
// answers whether to grab now or until when to sleep. One thread's, the stream's.
class FramePacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class Step {
        idle, // nothing to hand out, or held: sleep until something happens
        wait, // something to hand out, but not before `at`
        grab, // hand out a frame now
    };
    struct Decision {
        Step step = Step::idle;
        TimePoint at{};
    };

    explicit FramePacer(std::chrono::nanoseconds frameInterval) : frameInterval_(frameInterval) {}

    // The picture may have changed, or a frame was asked for: one goes out in the next slot.
    void change() { pending_ = true; }
    // While held nothing goes out; what is pending waits for the let-go.
    void setHeld(bool held) { held_ = held; }

    // What to do at `now`. `notBefore` holds a due frame back further, for a stream with a
    // reason of its own to wait (a layout that is still settling).
    Decision next(TimePoint now, TimePoint notBefore = TimePoint::min()) const;

    // A frame went out at `now`: the next may go one interval later.
    void sent(TimePoint now);
    // The slot at `now` was spent on a picture that could not go out: what is pending goes
    // in the next slot.
    void missed(TimePoint now) { nextAllowed_ = now + frameInterval_; }
    // What was pending needs no frame after all (the change cannot show): the slot stays open.
    void dropped() { pending_ = false; }

    bool pending() const { return pending_; }

private:
    std::chrono::nanoseconds frameInterval_;
    TimePoint nextAllowed_ = TimePoint::min();
    bool pending_ = false;
    bool held_ = false;
};

} // namespace quorvel::platform

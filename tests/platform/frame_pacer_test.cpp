#include "platform/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <vector>

using quorvel::platform::FramePacer;
using namespace std::chrono_literals;

namespace {

// A round interval keeps the table readable; times are milliseconds from the start.
constexpr auto interval = 30ms;

enum class Event { change, hold, release };

struct Timeline {
    std::vector<int> frames; // when a frame went out
    std::vector<int> wakes;  // every wake-up the pacer asked for, in order
};

struct Script {
    std::vector<std::pair<int, Event>> events;
    std::set<int> misses; // grabs at these times give no picture
    std::set<int> drops;  // grabs at these times find nothing to show
    int notBefore = -1;   // a stream's own hold-back, when at least 0
};

FramePacer::TimePoint at(int ms) { return FramePacer::TimePoint{} + std::chrono::milliseconds(ms); }

// Drives a pacer as a capture thread would: at each event, and at each wake-up it asked for,
// it asks what to do and does it, until nothing more is due.
Timeline run(const Script &script, int until = 1000)
{
    FramePacer pacer(interval);
    Timeline timeline;
    std::map<int, std::vector<Event>> byTime;
    for (const auto &[time, event] : script.events)
        byTime[time].push_back(event);
    int wake = -1; // none asked for
    const auto notBefore = script.notBefore >= 0 ? at(script.notBefore) : FramePacer::TimePoint::min();
    const auto step = [&](int now) {
        while (true) {
            const auto decision = pacer.next(at(now), notBefore);
            if (decision.step == FramePacer::Step::idle) {
                wake = -1;
                return;
            }
            if (decision.step == FramePacer::Step::wait) {
                const int due = int(std::chrono::duration_cast<std::chrono::milliseconds>(decision.at - at(0)).count());
                if (wake != due)
                    timeline.wakes.push_back(due);
                wake = due;
                return;
            }
            if (script.drops.contains(now)) {
                pacer.dropped();
            } else if (script.misses.contains(now)) {
                pacer.missed(at(now));
            } else {
                pacer.sent(at(now));
                timeline.frames.push_back(now);
            }
        }
    };
    for (int now = 0; now <= until; ++now) {
        const auto events = byTime.find(now);
        if (events != byTime.end()) {
            for (const auto event : events->second) {
                if (event == Event::change)
                    pacer.change();
                else
                    pacer.setHeld(event == Event::hold);
            }
        }
        if (events != byTime.end() || wake == now)
            step(now);
    }
    return timeline;
}

std::vector<std::pair<int, Event>> changesEvery(int from, int step, int to)
{
    std::vector<std::pair<int, Event>> events;
    for (int t = from; t <= to; t += step)
        events.emplace_back(t, Event::change);
    return events;
}

// A script and the frames and wake-ups it must give.
struct Case {
    const char *name;
    Script script;
    std::vector<int> frames, wakes;
};

void expectTimelines(std::span<const Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto timeline = run(c.script);
        EXPECT_EQ(timeline.frames, c.frames);
        EXPECT_EQ(timeline.wakes, c.wakes);
    }
}

} // namespace

TEST(FramePacer, HandsOutAtMostOneFramePerIntervalAndTheFirstAfterAQuietSpellAtOnce)
{
    using enum Event;
    const Case cases[] = {
        {"a lone change goes at once", {{{0, change}}}, {0}, {}},
        {"a change after a quiet spell goes at once", {{{0, change}, {500, change}}}, {0, 500}, {}},
        {"a change exactly one interval on goes at once", {{{0, change}, {30, change}}}, {0, 30}, {}},
        {"a burst: the first at once, the rest together one slot later",
         {{{0, change}, {5, change}, {10, change}, {29, change}}},
         {0, 30},
         {30}},
        {"a change one millisecond short of the slot waits for it", {{{0, change}, {29, change}}}, {0, 30}, {30}},
        {"changes faster than the rate give one frame per interval",
         {changesEvery(0, 10, 100)},
         {0, 30, 60, 90, 120},
         {30, 60, 90, 120}},
        {"changes slower than the rate each go at once", {changesEvery(0, 45, 180)}, {0, 45, 90, 135, 180}, {}},
        {"held: what changes meanwhile goes on the let-go",
         {{{0, hold}, {10, change}, {20, change}, {100, release}}},
         {100},
         {}},
        {"let go within the interval of the last frame: waits for its slot",
         {{{0, change}, {5, hold}, {10, change}, {15, release}}},
         {0, 30},
         {30}},
        {"held while a slot is awaited: the slot passes unused, the let-go sends",
         {{{0, change}, {10, change}, {20, hold}, {50, release}}},
         {0, 50},
         {30}},
        {"a let-go with nothing pending sends nothing", {{{0, hold}, {50, release}}}, {}, {}},
    };
    expectTimelines(cases);
}

// A grab can fail to give a picture (the layout moved under it, or the screen is still black)
// or find that the change cannot show (the pointer moved far from the display).
TEST(FramePacer, AMissedGrabSpendsItsSlotAndADroppedOneKeepsItOpen)
{
    using enum Event;
    const Case cases[] = {
        {"missed: tried again a slot later", {{{0, change}}, {0}}, {30}, {30}},
        {"missed twice: a slot later each time", {{{0, change}}, {0, 30}}, {60}, {30, 60}},
        {"missed: a change meanwhile goes in the same retry", {{{0, change}, {10, change}}, {0}}, {30}, {30}},
        {"dropped: nothing pending, nothing awaited", {{{0, change}}, {}, {0}}, {}, {}},
        {"dropped: the next change goes at once, not a slot later", {{{0, change}, {10, change}}, {}, {0}}, {10}, {}},
    };
    expectTimelines(cases);
}

// The X11 stream holds a frame back while a moved display settles; that hold-back adds to the
// interval, never shortens it.
TEST(FramePacer, AStreamsOwnHoldBackDelaysADueFrame)
{
    using enum Event;
    const Case cases[] = {
        {"a first frame waits for the hold-back", {{{0, change}}, {}, {}, 50}, {50}, {50}},
        {"the interval counts from the held-back frame", {{{0, change}, {30, change}}, {}, {}, 20}, {20, 50}, {20, 50}},
        {"a hold-back already past changes nothing", {{{100, change}}, {}, {}, 50}, {100}, {}},
    };
    expectTimelines(cases);
}

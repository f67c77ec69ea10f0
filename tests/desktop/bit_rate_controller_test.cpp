/*
 * Drives the bit rate controller with tables of one-second delivery samples at chosen times, and
 * checks after each whether it reports a new target and which. The controller keeps its target and
 * the time of its last change between samples, so the steps of a case build on each other and must
 * run in order. One test uses the default steps, the other a set of its own.
 */
#include "desktop/bit_rate_controller.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvel::desktop::BitRateController;
using quorvel::runtime::Clock;
using quorvel::transport::MediaDeliverySample;

namespace {

// One sample of a second in which the sender was busy for `busyShare` of the time and the link
// delivered `deliveredBitsPerSecond` while it was; `changesTo` is the new target, if any.
struct Step {
    // Offset from the case's origin, not from the step before.
    Clock::Duration at;
    std::int64_t deliveredBitsPerSecond;
    double busyShare;
    // Empty means that observe must report no change, even where the rate is already at its floor
    // or ceiling.
    std::optional<std::int64_t> changesTo;
};

// The bytes cover only the busy part of the second, so that dividing them by the busy time gives
// the delivery rate back: 3'000'000 bit/s at a share of 0.95 is about 356'250 bytes in 950 ms.
MediaDeliverySample sampleOf(const Step &step)
{
    const Clock::Duration span = 1s;
    const auto busy = std::chrono::duration_cast<Clock::Duration>(span * step.busyShare);
    const auto bytes = std::uint64_t(double(step.deliveredBitsPerSecond) / 8 * std::chrono::duration<double>(busy).count());
    return {bytes, busy, span};
}

constexpr double busy = 0.95; // the sender was hardly ever idle
constexpr double keepingUp = 0.3;
// Even 70% of this, 140'000'000, lies far above the default ceiling of 14'000'000, so a busy
// sender on such a link is not cut.
constexpr std::int64_t wide = 200'000'000;

} // namespace

TEST(BitRateController, FollowsTheDeliveryRateBetweenTheFloorAndTheCeiling)
{
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // A busy sender is cut only when the link delivers less than the target: at 3'000'000
    // delivered, a target of 2'625'000 is raised further but 3'281'250 is cut to 2'100'000. Raises
    // are rounded to the nearest bit and build on the rounded value: 3'281'250 × 1.25 =
    // 4'101'562.5 becomes 4'101'563, and that × 1.25 becomes 5'126'954. The last raise would give
    // about 15'600'000 and stops at the ceiling.
    const std::vector<Case> cases{
        {"a wide link keeps the ceiling",
         {{0s, wide, busy, {}}, {1s, wide, keepingUp, {}}, {10s, 13'000'000, keepingUp, {}}}},
        {"a narrow link cuts at once to 70% of what it delivers, and holds there",
         {{0s, 3'000'000, busy, 2'100'000}, {250ms, 3'000'000, busy, {}}, {4s, 3'000'000, busy, {}}}},
        {"a link that narrows again cuts again", {{0s, 3'000'000, busy, 2'100'000}, {2s, 2'000'000, busy, 1'400'000}}},
        {"a slow send in a sample spent mostly idle changes nothing",
         {{0s, 3'000'000, keepingUp, {}}, {1s, 3'000'000, 0.49, {}}}},
        {"the rate never goes below the floor", {{0s, 200'000, busy, 500'000}, {1s, 100'000, busy, {}}}},
        {"recovery: 5 s without being held back, then a quarter more each second up to the ceiling",
         {{0s, 3'000'000, busy, 2'100'000},
          {1s, wide, keepingUp, {}},
          {4900ms, wide, keepingUp, {}},
          {5s, wide, keepingUp, 2'625'000},
          {5500ms, wide, keepingUp, {}},
          {6s, wide, keepingUp, 3'281'250},
          {7s, wide, keepingUp, 4'101'563},
          {8s, wide, keepingUp, 5'126'954},
          {9s, wide, keepingUp, 6'408'693},
          {10s, wide, keepingUp, 8'010'866},
          {11s, wide, keepingUp, 10'013'583},
          {12s, wide, keepingUp, 12'516'979},
          {13s, wide, keepingUp, 14'000'000},
          {14s, wide, keepingUp, {}}}},
        {"a probe that finds the link's edge cuts back and waits again",
         {{0s, 3'000'000, busy, 2'100'000},
          {5s, 3'000'000, busy, 2'625'000},
          {6s, 3'000'000, busy, 3'281'250},
          {7s, 3'000'000, busy, 2'100'000},
          {8s, 3'000'000, busy, {}},
          {12s, 3'000'000, busy, 2'625'000}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each case, so no cut or hold carries over from the case before.
        BitRateController controller;
        EXPECT_EQ(controller.target(), BitRateController::ceiling);
        // An arbitrary instant well away from the clock's zero, to which the step times are added.
        const Clock::TimePoint origin{std::chrono::hours(1)};
        for (const Step &step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(std::chrono::duration<double>(step.at).count()) + " s");
            EXPECT_EQ(controller.observe(sampleOf(step), origin + step.at), step.changesTo);
            if (step.changesTo) {
                EXPECT_EQ(controller.target(), *step.changesTo);
            }
        }
    }
}

// Every step comes from the steps it was made with: here a held-back sender must be busier, the
// cut goes deeper, the floor and the ceiling are other rates, and the rate is probed sooner
// and in larger steps.
TEST(BitRateController, TakesEachStepFromItsSteps)
{
    const quorvel::platform::BitRateSteps steps{.ceiling = 8'000'000,
                                                .floor = 1'000'000,
                                                .busyShare = 0.8,
                                                .headroom = 0.5,
                                                .holdAfterCut = 2s,
                                                .raiseStep = 2,
                                                .raiseInterval = 500ms};
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // With these steps 1'200'000 delivered would give 600'000, which the floor lifts to 1'000'000.
    // After the cut at 0 s the 2 s hold still blocks a raise at 1900 ms; then the rate doubles at
    // 2 s, 2500 ms and 3 s, while 2400 ms is only 400 ms after a raise and changes nothing.
    const std::vector<Case> cases{
        {"a sender busy for less than the busy share is not held back", {{0s, 3'000'000, 0.75, {}}}},
        {"the cut goes to the headroom's share of what was delivered", {{0s, 3'000'000, busy, 1'500'000}}},
        {"and never below the floor", {{0s, 3'000'000, busy, 1'500'000}, {1s, 1'200'000, busy, 1'000'000}}},
        {"the rate is probed after the hold, by the raise step, every raise interval, up to the ceiling",
         {{0s, 1'000'000, busy, 1'000'000},
          {1900ms, wide, keepingUp, {}},
          {2s, wide, keepingUp, 2'000'000},
          {2400ms, wide, keepingUp, {}},
          {2500ms, wide, keepingUp, 4'000'000},
          {3s, wide, keepingUp, 8'000'000},
          {3500ms, wide, keepingUp, {}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BitRateController controller(steps);
        EXPECT_EQ(controller.target(), steps.ceiling);
        const Clock::TimePoint origin{std::chrono::hours(1)};
        for (const Step &step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(std::chrono::duration<double>(step.at).count()) + " s");
            EXPECT_EQ(controller.observe(sampleOf(step), origin + step.at), step.changesTo);
        }
    }
}

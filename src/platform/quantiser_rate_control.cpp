#include "platform/quantiser_rate_control.h"

#include <algorithm>
#include <cmath>

namespace quorvel::platform {

namespace {
constexpr double stepsPerHalving = 6;
// The debt is paid back over a third of a second, whatever the frame rate.
constexpr double repaymentsPerSecond = 3;
// However deep the debt, a frame may still spend a quarter of its budget.
constexpr double leastShareOfBudget = 0.25;
// A key frame, which predicts nothing from the one before, may spend three frames' worth: one
// a second among 30 makes a tenth of the rate.
constexpr double keyFrameShare = 3;
constexpr int largestFallPerFrame = 3;

double hardnessOf(double bits, int quantiser) { return bits * std::exp2(quantiser / stepsPerHalving); }
} // namespace

QuantiserRateControl::QuantiserRateControl(std::int64_t bitsPerSecond, int framesPerSecond)
    : bitsPerSecond_(std::max<std::int64_t>(bitsPerSecond, 1)), framesPerSecond_(std::max(framesPerSecond, 1))
{
}

void QuantiserRateControl::setBitRate(std::int64_t bitsPerSecond)
{
    bitsPerSecond_ = std::max<std::int64_t>(bitsPerSecond, 1);
    debtBits_ = std::min(debtBits_, double(bitsPerSecond_));
}

double QuantiserRateControl::frameBudgetBits() const { return double(bitsPerSecond_) / framesPerSecond_; }

int QuantiserRateControl::quantiserFor(bool keyFrame) const
{
    const Kind &own = kind(keyFrame);
    const std::optional<double> hardness = own.hardness ? own.hardness : kind(!keyFrame).hardness;
    if (!hardness)
        return openingQuantiser;
    const double budget = frameBudgetBits();
    const double repaymentFrames = framesPerSecond_ / repaymentsPerSecond;
    double target = std::max(budget - debtBits_ / repaymentFrames, budget * leastShareOfBudget);
    if (keyFrame)
        target *= keyFrameShare;
    int quantiser = int(std::lround(stepsPerHalving * std::log2(*hardness / target)));
    if (own.hardness)
        quantiser = std::max(quantiser, own.lastQuantiser - largestFallPerFrame);
    return std::clamp(quantiser, lowestQuantiser, highestQuantiser);
}

void QuantiserRateControl::frameEncoded(bool keyFrame, int quantiser, std::size_t bytes)
{
    const double bits = 8.0 * double(bytes);
    Kind &own = keyFrame ? key_ : predicted_;
    own.hardness = hardnessOf(std::max(bits, 8.0), quantiser);
    own.lastQuantiser = quantiser;
    // More than a second's debt would only hold the picture coarse for longer than it helps.
    debtBits_ = std::clamp(debtBits_ + bits - frameBudgetBits(), 0.0, double(bitsPerSecond_));
}

} // namespace quorvel::platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel::platform {

// Chooses each frame's quantiser for an H.264 encoder run at a constant quantiser, so that
// the stream keeps to an average bit rate without the codec's own rate control (which, in
// libx264, costs a look at every frame before it is coded: about a third of a frame's time).
//
// The model is the usual one for H.264: a frame's size halves with every 6 steps of the
// quantiser, times how hard the picture is. The last frame of each kind (key or not) gives
// that hardness, since the next picture of a screen is most often like the last. Bits spent
// over the budget are a debt that the following frames pay back within a third of a second.
// The quantiser rises at once when a frame needs it but falls by a few steps a frame only, so
// that a tiny change (a cursor blink) does not leave the next large one at a quantiser that
// would make it huge.
class QuantiserRateControl {
public:
    static constexpr int lowestQuantiser = 16; // finer than this is not worth the bits on a screen
    // Coarser than this, libx264 finds leaving parts of the last picture standing cheaper than
    // coding what changed in them (a window's new colour shows only in part). Where even this
    // costs more than the rate, the frames keep this quality and the frame rate gives way: the
    // capture holds a display's frames while its packets are still leaving.
    static constexpr int highestQuantiser = 36;
    static constexpr int openingQuantiser = 26;

    QuantiserRateControl(std::int64_t bitsPerSecond, int framesPerSecond);

    void setBitRate(std::int64_t bitsPerSecond);
    std::int64_t bitRate() const { return bitsPerSecond_; }

    // The quantiser for the next frame.
    int quantiserFor(bool keyFrame) const;
    // What that frame came to.
    void frameEncoded(bool keyFrame, int quantiser, std::size_t bytes);

private:
    struct Kind {
        std::optional<double> hardness; // bits at quantiser 0, by the model
        int lastQuantiser = openingQuantiser;
    };
    double frameBudgetBits() const;
    const Kind &kind(bool keyFrame) const { return keyFrame ? key_ : predicted_; }

    std::int64_t bitsPerSecond_;
    int framesPerSecond_;
    double debtBits_ = 0;
    Kind key_, predicted_;
};

} // namespace quorvel::platform

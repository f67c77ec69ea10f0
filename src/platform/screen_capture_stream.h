#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel::platform {

// One captured picture of a display, cursor included. Pixels are 32 bits each, bytes in memory
// blue, green, red, unused; rows top first. The pixels belong to the stream and are valid only
// during the frame handler's call.
struct CapturedFrame {
    const std::uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;                       // bytes from one row to the next
    std::int64_t grabTimeNanoseconds = 0; // CLOCK_MONOTONIC, just before the grab was asked for
};

// Why a stream could not start, stop or go on. The text is shown to the user.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const std::string &description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

struct ScreenCaptureConfiguration {
    std::uint32_t displayId = 0; // a DisplayInfo id
    std::chrono::nanoseconds frameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    bool showsCursor = true;
};

// The capture of one whole display, on a thread of its own. Frames come when the picture may
// have changed, at most one per frame interval; a still screen hands out none.
class ScreenCaptureStream {
public:
    // Called on the stream's thread, one frame at a time.
    using FrameHandler = std::function<void(const CapturedFrame &)>;
    // Called once, on the stream's thread, when the stream ends on its own: the display went
    // away or the connection to the display server broke. Never after stopCapture().
    using StopHandler = std::function<void(const CaptureError &)>;

    virtual ~ScreenCaptureStream() = default;

    // Resumes once frames are coming; throws CaptureError when the capture cannot begin.
    virtual QCoro::Task<> startCapture() = 0;
    // Resumes once no frame handler runs any more; throws CaptureError when the stop failed,
    // after which the stream is stopped all the same. Not called again while one runs.
    virtual QCoro::Task<> stopCapture() = 0;
    // Hands out one frame soon even if the picture has not changed (within the frame
    // interval). Any thread.
    virtual void requestFrame() = 0;
    // While held, the stream hands out no frame; what changes meanwhile, and a frame asked
    // for, is grabbed once it is let go, within the frame interval. Any thread.
    virtual void setHeld(bool held) = 0;
    // Ends the capture at once, for an owner that goes while a start or stop still holds the
    // stream: once it returns no handler runs and the stream's threads have ended, and a start
    // or stop still under way ends without capturing. The owner's thread.
    virtual void close() = 0;
};

class ScreenCaptureSystem {
public:
    virtual ~ScreenCaptureSystem() = default;
    virtual std::unique_ptr<ScreenCaptureStream> makeStream(const ScreenCaptureConfiguration &configuration,
                                                            ScreenCaptureStream::FrameHandler onFrame,
                                                            ScreenCaptureStream::StopHandler onStop) = 0;
};

} // namespace quorvel::platform

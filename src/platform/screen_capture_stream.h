#pragma once

#include "platform/stream_policy.h"

#include "platform/desktop_service_failure.h"
#include "platform/display_directory.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// What the words for a capture's failure need, besides its kind.
struct CaptureFailureDetail {
    DisplayInfo display;                 // the display, as it was while it was there (an empty one when it never was)
    int number = 0;                      // an X error code (a failed grab), a colour depth (an unsupported format)
    std::vector<std::string> extensions; // the X extensions missing
    DesktopServiceFailure serviceFailure = DesktopServiceFailure::other; // why the compositor refused
    std::string description;                                             // a failure described: its words, as they are
};

// Why a stream could not start, stop or go on, by kind, with what the words for it need. The
// app puts it in the user's words (desktop/capture_failure_text.h); what() is for the log.
class CaptureError : public std::runtime_error {
public:
    enum class Kind {
        alreadyStarted,
        cannotStart,              // the stream could not begin, or was stopped as it began
        startTimedOut,            // no first frame within the bound
        displayNotFound,          // no such display to capture
        displayGone,              // the display went away
        displayServerUnreachable, // no connection to the X server
        displayServerLost,        // the connection to the X server broke
        extensionsMissing,        // the X server lacks extensions the capture needs
        unsupportedPixelFormat,   // a screen depth or layout the capture cannot read
        sharedMemoryUnavailable,  // no shared memory segment for the grabs
        sharedMemoryRefused,      // the X server could not attach the segment
        grabFailed,               // the X server refused a grab
        stoppedFromDesktop,       // the user stopped sharing in the desktop's own controls
        recordingRefused,         // the compositor refused the screen cast
        recordingWithoutPicture,  // the compositor's screen cast announced no stream
        pipeWireUnreachable,      // no connection to PipeWire
        pipeWireNodeUnreachable,  // the screen cast's node could not be connected to
        pipeWireStreamFailed,     // PipeWire ended the screen cast's stream with an error
        unsupportedDesktop,       // a desktop session with nothing to capture with
        described,                // a failure that comes in words of its own (a stand-in stream's)
    };
    using Detail = CaptureFailureDetail;

    explicit CaptureError(Kind kind, Detail detail = {})
        : std::runtime_error(logText(kind, detail))
        , kind_(kind)
        , detail_(std::move(detail))
    {}
    static CaptureError ofDisplay(Kind kind, DisplayInfo display)
    {
        return CaptureError(kind, Detail{.display = std::move(display)});
    }

    Kind kind() const { return kind_; }
    const Detail &detail() const { return detail_; }

private:
    static std::string logText(Kind kind, const Detail &detail)
    {
        static constexpr const char *names[] = {"already started",
                                                "cannot start",
                                                "start timed out",
                                                "display not found",
                                                "display gone",
                                                "X server unreachable",
                                                "X server connection lost",
                                                "X extensions missing",
                                                "unsupported pixel format",
                                                "no shared memory",
                                                "shared memory refused",
                                                "grab failed",
                                                "stopped from the desktop",
                                                "screen cast refused",
                                                "screen cast without a stream",
                                                "PipeWire unreachable",
                                                "PipeWire node unreachable",
                                                "PipeWire stream failed",
                                                "unsupported desktop",
                                                "described"};
        static_assert(std::size(names) == std::size_t(Kind::described) + 1);
        std::string text = names[int(kind)];
        if (detail.display.id != 0 || !detail.display.name.empty())
            text += " (display " + std::to_string(detail.display.id) + " " + detail.display.name + ")";
        if (detail.number != 0)
            text += " (" + std::to_string(detail.number) + ")";
        for (const auto &extension : detail.extensions)
            text += " " + extension;
        if (kind == Kind::recordingRefused)
            text += " (service failure " + std::to_string(int(detail.serviceFailure)) + ")";
        if (!detail.description.empty())
            text += ": " + detail.description;
        return text;
    }

    Kind kind_;
    Detail detail_;
};

struct ScreenCaptureConfiguration {
    std::uint32_t displayId = 0; // a DisplayInfo id
    std::chrono::nanoseconds frameInterval = StreamPolicy{}.frameInterval(); // the owner's policy gives it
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

#pragma once

#include "platform/screen_capture_stream.h"

#include <chrono>
#include <optional>
#include <string>

namespace quorvel::platform::gnome {

class MutterBus;
class MutterDisplayDirectory;

// Captures mutter's monitors: a ScreenCast session of its own per stream, recording one
// monitor with the cursor drawn in, read from its PipeWire node on a PipeWire thread loop of
// its own ("pipewire capture"), where the frame handler runs. Mutter sends a buffer only when
// the picture changed; the stream hands out at most one per frame interval, the newest, and
// the first after a quiet spell at once.
class MutterScreenCaptureSystem final : public ScreenCaptureSystem {
public:
    MutterScreenCaptureSystem(MutterBus &bus, MutterDisplayDirectory &displays);

    std::unique_ptr<ScreenCaptureStream> makeStream(const ScreenCaptureConfiguration &configuration,
                                                    ScreenCaptureStream::FrameHandler onFrame,
                                                    ScreenCaptureStream::StopHandler onStop) override;

    // Whether a capture of the main monitor starts and yields a frame within `bound`. Blocks.
    bool probe(std::chrono::milliseconds bound);

private:
    MutterBus &bus_;
    MutterDisplayDirectory &displays_;
};

} // namespace quorvel::platform::gnome

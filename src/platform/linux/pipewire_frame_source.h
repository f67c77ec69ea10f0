#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct pw_core;
struct spa_buffer;

namespace quorvel::platform {

// Where the pixels of a recorded buffer lie, as BGRx rows of the negotiated size.
struct PictureSpan {
    std::size_t offset = 0;
    int stride = 0;
};
// None when the buffer holds no whole picture: no data, a chunk or header that says it is empty
// or corrupted, or a chunk too small for its rows. Mutter 51 sends many buffers without data for
// virtual monitors, and none of them may pass for a frame. Exposed for tests.
std::optional<PictureSpan> pictureIn(const spa_buffer &buffer, int width, int height);

// A consumer of one video node on a PipeWire connection (the daemon's socket, or a descriptor
// a portal handed over: whatever `core` is connected to). It offers BGRx or BGRA in shared
// memory, no GPU needed, and tells its owner what the stream agreed on and how it is doing.
// Its handlers run on the connection's loop; it is made and destroyed there too (or with a
// thread loop's lock held).
class PipeWireFrameSource {
public:
    enum class Use {
        // Maps the buffers and keeps the newest that holds a picture, giving every older one
        // back at once: the frames are read.
        read,
        // Keeps every buffer it is given and maps none: the producer, finding no free buffer,
        // records nothing, and a picture nobody looks at costs it no paint.
        hold,
    };
    struct Size {
        std::uint32_t width = 0, height = 0;
    };
    struct Options {
        std::string name; // the stream's, for pw-dump and the log
        Use use = Use::read;
        // The one size offered; none offers any size, 1920x1080 preferred.
        std::optional<Size> size;
    };
    enum class State { error, unconnected, connecting, paused, streaming };
    struct Handlers {
        // The stream's state; `error` says why it failed (for the log), when it did.
        std::function<void(State state, const char *error)> onState;
        // The size the producer and we agreed on, before the frames of that size.
        std::function<void(int width, int height)> onFormat;
        // A newer picture is held (a reading source only).
        std::function<void()> onPicture;
    };
    // The newest picture, valid until the next call into the loop.
    struct Picture {
        const std::uint8_t *pixels = nullptr;
        int width = 0, height = 0, stride = 0;
        std::int64_t pts = 0; // the producer's time of the picture, CLOCK_MONOTONIC; 0 when it gave none
    };

    // Connects to `node`. Null when PipeWire refused, with its negative errno in `result`.
    static std::unique_ptr<PipeWireFrameSource> connect(pw_core *core, std::uint32_t node, Options options,
                                                        Handlers handlers, int &result);
    // Disconnects without a handler running.
    ~PipeWireFrameSource();
    PipeWireFrameSource(const PipeWireFrameSource &) = delete;
    PipeWireFrameSource &operator=(const PipeWireFrameSource &) = delete;

    // Whether a buffer with a picture is held.
    bool holdsPicture() const;
    // The held picture at the agreed size; none when there is none, or the size changed since.
    std::optional<Picture> newest() const;

    static const char *stateName(State state);

private:
    struct Stream;
    explicit PipeWireFrameSource(std::unique_ptr<Stream> stream);
    std::unique_ptr<Stream> stream_;
};

} // namespace quorvel::platform

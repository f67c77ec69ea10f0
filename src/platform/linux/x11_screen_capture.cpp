/*
 * Captures one display by polling the X server from a dedicated thread. makeStream builds a
 * stream; startCapture launches its thread, which opens a CaptureSession, reports success or the
 * error text back to the waiting coroutine and then enters captureLoop. Each tick there reads the
 * display's current rectangle, grabs it into shared memory, blends in the cursor if wanted and
 * passes the frame to the handler. Failures travel as CaptureError and end the loop through the
 * stop handler, unless a stop was requested. The two threads share a stop flag under a mutex and
 * two async streams, one for the start result and one for the thread's exit.
 */
#include "platform/linux/x11_screen_capture.h"

#include "platform/linux/xcb_handle.h"
#include "runtime/async_stream.h"
#include "runtime/monotonic_clock.h"

#include <QLoggingCategory>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel::platform {

namespace {

Q_LOGGING_CATEGORY(captureLog, "com.nimbel.tessaro.ScreenCapture")

// A display may lose its CRTC for a moment while the layout is rebuilt; only a longer absence
// counts as the display being gone.
constexpr std::chrono::milliseconds displayAbsenceGrace{1000};

// Takes ownership of a malloc'd reply, and a null reply stays null. Unlike xcb::reply it leaves
// the error to the caller, who may need its code.
template <typename T>
xcb::Reply<T> adopt(T *reply)
{
    return xcb::Reply<T>(reply);
}

std::string displayGoneText(std::uint32_t id)
{
    return "显示器 " + std::to_string(id) + " 已断开";
}

const std::string connectionLostText = "与 X 服务器的连接已断开";

// A rectangle in root window pixels.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Everything the capture thread holds of the X server: its own connection, the private shared
// memory the server writes the grabs into, and the display's output.
class CaptureSession {
public:
    CaptureSession(const std::string &displayName, const ScreenCaptureConfiguration &configuration)
        : outputId_(configuration.displayId), showsCursor_(configuration.showsCursor)
    {
        try {
            x_ = std::make_unique<xcb::Connection>(displayName);
        } catch (const std::runtime_error &) {
            // Turned into a CaptureError because run() catches only that type; another exception
            // would leave the thread function and terminate the program.
            throw CaptureError("无法连接 X 服务器");
        }
        connection_ = x_->get();
        root_ = x_->root();
        requirePixelFormat(xcb_get_setup(connection_), x_->screen()->root_depth);
        if (!xcb_get_extension_data(connection_, &xcb_shm_id)->present
            || !xcb_get_extension_data(connection_, &xcb_randr_id)->present)
            throw CaptureError("X 服务器缺少屏幕采集所需的扩展（MIT-SHM、RandR）");
        // The server assigns extension error codes at run time, so RandR's errors can be
        // recognised only relative to this base.
        randrErrorBase_ = xcb_get_extension_data(connection_, &xcb_randr_id)->first_error;
        if (showsCursor_) {
            // XFixes answers cursor requests only after the client has announced its version.
            auto version = adopt(xcb_xfixes_query_version_reply(
                connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
            showsCursor_ = bool(version);
        }
        std::optional<PixelRect> rect;
        // Reading the rectangle once makes a wrong display id fail the start instead of the first
        // tick. A lost connection keeps its own message, while other errors, and a display without
        // a picture, end in the "not found" error below. The grace period does not apply here.
        try {
            rect = currentRect();
        } catch (const CaptureError &) {
            failIfDisconnected();
        }
        if (!rect)
            throw CaptureError("找不到要采集的显示器 " + std::to_string(outputId_));
    }

    ~CaptureSession()
    {
        // Runs before the members are destroyed, so the connection that the detach request needs
        // is still open.
        releaseSegment();
    }

    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    // The display's rectangle now, clamped to the screen; none while it has no picture.
    std::optional<PixelRect> currentRect()
    {
        // Both requests go out before either reply is awaited, which costs one round trip instead
        // of two on each tick.
        auto outputCookie = xcb_randr_get_output_info(connection_, outputId_, XCB_CURRENT_TIME);
        auto geometryCookie = xcb_get_geometry(connection_, root_);
        xcb_generic_error_t *error = nullptr;
        auto output = adopt(xcb_randr_get_output_info_reply(connection_, outputCookie, &error));
        auto geometry = adopt(xcb_get_geometry_reply(connection_, geometryCookie, nullptr));
        if (error) {
            const bool unknownOutput = error->error_code == randrErrorBase_ + XCB_RANDR_BAD_OUTPUT;
            std::free(error);
            if (unknownOutput)
                throw CaptureError(displayGoneText(outputId_));
        }
        // A broken connection also yields null replies, so it is checked first; otherwise it would
        // be reported as a disconnected display.
        failIfDisconnected();
        if (!output || !geometry)
            throw CaptureError(displayGoneText(outputId_));
        // No CRTC means that the output is known but shows nothing at the moment. That is no error
        // here: captureLoop decides how long it may last.
        if (output->crtc == XCB_NONE)
            return std::nullopt;
        auto crtc = adopt(xcb_randr_get_crtc_info_reply(
            connection_, xcb_randr_get_crtc_info(connection_, output->crtc, XCB_CURRENT_TIME), nullptr));
        failIfDisconnected();
        // The layout can change between the two queries, so a CRTC that has vanished meanwhile
        // counts as a missing picture as well.
        if (!crtc || crtc->mode == XCB_NONE)
            return std::nullopt;
        // Clamping keeps the grab inside the root window, as the server rejects an area that
        // reaches beyond it. A CRTC at x 1920, 1920 wide, on a root 3000 wide gives left 1920,
        // right 3000 and a width of 1080.
        const int left = std::max<int>(crtc->x, 0), top = std::max<int>(crtc->y, 0);
        const int right = std::min<int>(crtc->x + crtc->width, geometry->width);
        const int bottom = std::min<int>(crtc->y + crtc->height, geometry->height);
        if (right <= left || bottom <= top)
            return std::nullopt;
        return PixelRect{left, top, right - left, bottom - top};
    }

    // Grabs the rectangle into the shared memory and draws the cursor over it.
    CapturedFrame grab(const PixelRect &rect)
    {
        // Taken before the request is sent, so the timestamp is not later than the picture.
        const auto grabTime = std::int64_t(runtime::monotonicNanoseconds());
        // Four bytes per pixel, as requirePixelFormat has ensured: 1920 x 1080 needs 8294400
        // bytes. The product is computed as size_t, beyond the range of int.
        ensureSegment(std::size_t(rect.width) * rect.height * 4);
        auto imageCookie = xcb_shm_get_image(connection_, root_, std::int16_t(rect.x), std::int16_t(rect.y),
                                             std::uint16_t(rect.width), std::uint16_t(rect.height), ~0u,
                                             XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
        // Sent right behind the image request without waiting for its reply, so that cursor and
        // picture belong to nearly the same moment.
        if (showsCursor_)
            cursorCookie = xcb_xfixes_get_cursor_image(connection_);
        xcb_generic_error_t *error = nullptr;
        auto image = adopt(xcb_shm_get_image_reply(connection_, imageCookie, &error));
        xcb::Reply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (cursorCookie)
            cursor = adopt(xcb_xfixes_get_cursor_image_reply(connection_, *cursorCookie, nullptr));
        // Handled after both replies have been collected, so no cursor reply is left pending on
        // the connection.
        if (error) {
            const int code = error->error_code;
            std::free(error);
            failIfDisconnected();
            // The layout changed between reading the rectangle and grabbing it.
            if (code == XCB_MATCH)
                throw CaptureError(displayGoneText(outputId_));
            throw CaptureError("无法抓取显示器画面（X 错误 " + std::to_string(code) + "）");
        }
        failIfDisconnected();
        if (!image)
            throw CaptureError(connectionLostText);
        // The rows are packed, so the stride is simply the width times four.
        CapturedFrame frame{memory_, rect.width, rect.height, rect.width * 4, grabTime};
        if (cursor)
            compositeCursor(*cursor, rect);
        return frame;
    }

private:
    // Accepts a root depth of 24 or more, stored as 32-bit little-endian pixels. grab relies on
    // this for its sizes and compositeCursor for its byte order of blue, green, red.
    void requirePixelFormat(const xcb_setup_t *setup, std::uint8_t depth)
    {
        auto formats = xcb_setup_pixmap_formats_iterator(setup);
        for (; formats.rem; xcb_format_next(&formats)) {
            if (formats.data->depth == depth && formats.data->bits_per_pixel == 32
                && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && depth >= 24)
                return;
        }
        throw CaptureError("不支持的屏幕像素格式（色深 " + std::to_string(depth) + "）");
    }

    // XCB's error state is permanent for a connection, so once this throws, the session cannot be
    // used any further.
    void failIfDisconnected()
    {
        if (xcb_connection_has_error(connection_))
            throw CaptureError(connectionLostText);
    }

    // A private segment (0600) that no other process can attach: it is removed as soon as the
    // server holds it, so it also goes away with us whatever way we end.
    void ensureSegment(std::size_t bytes)
    {
        // The segment grows but never shrinks: a smaller rectangle reuses the larger memory, and a
        // mode change to a larger one replaces it.
        if (memory_ && bytes <= segmentSize_)
            return;
        releaseSegment();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            throw CaptureError("无法分配屏幕采集的共享内存");
        void *memory = shmat(id, nullptr, 0);
        if (memory == reinterpret_cast<void *>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            throw CaptureError("无法分配屏幕采集的共享内存");
        }
        const xcb_shm_seg_t segment = xcb_generate_id(connection_);
        // The checked request waits for the server's answer. Removing the segment before the
        // server has attached it could make the attach fail.
        xcb_generic_error_t *error =
            xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, std::uint32_t(id), 0));
        // Done ahead of the error check so that both outcomes remove the id. The memory itself
        // lasts until the last attached process lets go of it.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(memory);
            failIfDisconnected();
            throw CaptureError("X 服务器无法使用屏幕采集的共享内存");
        }
        // The fields are set only after everything has succeeded, so after a failure memory_ stays
        // null and releaseSegment has nothing to undo.
        memory_ = static_cast<std::uint8_t *>(memory);
        segment_ = segment;
        segmentSize_ = bytes;
    }

    void releaseSegment()
    {
        if (!memory_)
            return;
        xcb_shm_detach(connection_, segment_);
        // Without the flush the detach could sit in the output buffer while the server keeps the
        // old memory mapped.
        xcb_flush(connection_);
        shmdt(memory_);
        memory_ = nullptr;
        segmentSize_ = 0;
    }

    // The cursor image is premultiplied ARGB; blend it over the grabbed pixels.
    void compositeCursor(const xcb_xfixes_get_cursor_image_reply_t &cursor, const PixelRect &rect)
    {
        const std::uint32_t *source = xcb_xfixes_get_cursor_image_cursor_image(&cursor);
        // The cursor position is that of its hot spot in root coordinates. With x 1000, hot spot 4
        // and a display starting at 960, the image begins at column 36 of the frame; the origin is
        // negative when the cursor overlaps the left or top edge.
        const int originX = cursor.x - cursor.xhot - rect.x;
        const int originY = cursor.y - cursor.yhot - rect.y;
        for (int row = 0; row < cursor.height; ++row) {
            const int y = originY + row;
            if (y < 0 || y >= rect.height)
                continue;
            std::uint8_t *line = memory_ + std::size_t(y) * rect.width * 4;
            for (int column = 0; column < cursor.width; ++column) {
                const int x = originX + column;
                if (x < 0 || x >= rect.width)
                    continue;
                const std::uint32_t pixel = source[row * cursor.width + column];
                const std::uint32_t alpha = pixel >> 24;
                if (alpha == 0)
                    continue;
                std::uint8_t *target = line + x * 4;
                const std::uint32_t keep = 255 - alpha;
                // The source is already multiplied by its alpha, so only the target is scaled, and
                // 127 rounds the division to nearest. With alpha 128, source 64 and target 200:
                // keep is 127, (200 * 127 + 127) / 255 is 100, and the result is 164. The fourth
                // byte is left as grabbed.
                target[0] = std::uint8_t((pixel & 0xff) + (target[0] * keep + 127) / 255);
                target[1] = std::uint8_t(((pixel >> 8) & 0xff) + (target[1] * keep + 127) / 255);
                target[2] = std::uint8_t(((pixel >> 16) & 0xff) + (target[2] * keep + 127) / 255);
            }
        }
    }

    std::unique_ptr<xcb::Connection> x_;
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::uint32_t outputId_;
    bool showsCursor_;
    std::uint8_t randrErrorBase_ = 0;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t *memory_ = nullptr;
    std::size_t segmentSize_ = 0;
};

// Ties a capture thread to the coroutine interface. Both handlers are called on the capture
// thread, and a joinable thread_ marks the stream as started.
class X11ScreenCaptureStream final : public ScreenCaptureStream {
public:
    X11ScreenCaptureStream(std::string displayName, ScreenCaptureConfiguration configuration, FrameHandler onFrame,
                           StopHandler onStop)
        : displayName_(std::move(displayName)), configuration_(configuration), onFrame_(std::move(onFrame)),
          onStop_(std::move(onStop))
    {
        // The start result carries no text on success and the error text on failure; the second
        // stream merely signals that the thread is finishing.
        auto [startStream, startContinuation] = runtime::AsyncStream<std::optional<std::string>>::make();
        startResult_.emplace(std::move(startStream));
        startResultWriter_.emplace(startContinuation);
        auto [exitStream, exitContinuation] = runtime::AsyncStream<bool>::make();
        exited_.emplace(std::move(exitStream));
        exitedWriter_.emplace(exitContinuation);
    }

    ~X11ScreenCaptureStream() override
    {
        // Blocks until a running grab or handler has returned. A thread cannot join itself, so the
        // stream must not be destroyed from inside one of its handlers.
        requestStop();
        if (thread_.joinable())
            thread_.join();
    }

    QCoro::Task<> startCapture() override
    {
        if (thread_.joinable())
            throw CaptureError("屏幕采集已经开始");
        thread_ = std::thread([this] { run(); });
        const auto result = co_await startResult_->next();
        // There are two levels of optional: an empty outer one means the stream ended without a
        // result, an empty inner one means success, and a text inside is the error.
        if (!result || *result) {
            // Joining makes the stream count as not started again; a thread whose start failed is
            // already on its way out.
            thread_.join();
            throw CaptureError(result ? **result : connectionLostText);
        }
    }

    QCoro::Task<> stopCapture() override
    {
        if (!thread_.joinable())
            co_return;
        requestStop();
        // Waiting here suspends the coroutine instead of blocking its thread while a grab
        // finishes. The join then covers just the last steps of run().
        co_await exited_->next();
        thread_.join();
    }

private:
    void requestStop()
    {
        // Setting the flag under the lock keeps the loop from missing the wake-up between testing
        // the flag and going to sleep.
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        wake_.notify_all();
    }

    bool stopRequested()
    {
        std::lock_guard lock(mutex_);
        return stopRequested_;
    }

    void run()
    {
        // Built on this thread, so the X connection is created, used and closed by one thread.
        std::optional<CaptureSession> session;
        try {
            session.emplace(displayName_, configuration_);
        } catch (const CaptureError &error) {
            qCWarning(captureLog) << "Capture of display" << configuration_.displayId
                                  << "could not start:" << error.what();
            startResultWriter_->yield(error.description());
            exitedWriter_->yield(true);
            return;
        }
        startResultWriter_->yield(std::nullopt);
        captureLoop(*session);
        // Closes the connection and frees the shared memory before the exit is signalled, so
        // stopCapture resumes after they are gone.
        session.reset();
        exitedWriter_->yield(true);
    }

    void captureLoop(CaptureSession &session)
    {
        using Steady = std::chrono::steady_clock;
        // The first tick is due at once, so the first frame does not wait for an interval.
        auto nextTick = Steady::now();
        // When the display lost its picture; max() while it has one.
        auto absentSince = Steady::time_point::max();
        while (true) {
            {
                std::unique_lock lock(mutex_);
                // Returns true only for a stop request, which thus ends even a long wait
                // immediately; reaching the tick returns false.
                if (wake_.wait_until(lock, nextTick, [this] { return stopRequested_; }))
                    return;
            }
            // A steady tick: after a stall, carry on from now rather than catching up in a burst.
            nextTick = std::max(nextTick + configuration_.frameInterval, Steady::now());
            try {
                const auto rect = session.currentRect();
                if (!rect) {
                    // The minimum keeps the start of the absence: missing since 5.0 s, the display
                    // is still awaited at 5.5 s and given up from 6.0 s on. Until then ticks pass
                    // without a frame.
                    absentSince = std::min(absentSince, Steady::now());
                    if (Steady::now() - absentSince >= displayAbsenceGrace)
                        throw CaptureError(displayGoneText(configuration_.displayId));
                    continue;
                }
                // Starts the grace period afresh, so short absences do not add up.
                absentSince = Steady::time_point::max();
                const CapturedFrame frame = session.grab(*rect);
                // The next grab cannot begin until the handler returns, so a slow handler lowers
                // the frame rate.
                onFrame_(frame);
            } catch (const CaptureError &error) {
                // An error that coincides with a requested stop is not reported; the stop handler
                // is meant for captures that end by themselves.
                if (stopRequested())
                    return;
                qCWarning(captureLog) << "Capture of display" << configuration_.displayId
                                      << "stopped:" << error.what();
                onStop_(error);
                return;
            }
        }
    }

    std::string displayName_;
    ScreenCaptureConfiguration configuration_;
    FrameHandler onFrame_;
    StopHandler onStop_;
    std::optional<runtime::AsyncStream<std::optional<std::string>>> startResult_;
    std::optional<runtime::StreamContinuation<std::optional<std::string>>> startResultWriter_;
    std::optional<runtime::AsyncStream<bool>> exited_;
    std::optional<runtime::StreamContinuation<bool>> exitedWriter_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread thread_;
};

} // namespace

// Only constructs the stream. The X server is first contacted after startCapture, so an
// unreachable server or an unknown display shows up there.
std::unique_ptr<ScreenCaptureStream> X11ScreenCaptureSystem::makeStream(const ScreenCaptureConfiguration &configuration,
                                                                       ScreenCaptureStream::FrameHandler onFrame,
                                                                       ScreenCaptureStream::StopHandler onStop)
{
    return std::make_unique<X11ScreenCaptureStream>(displayName_, configuration, std::move(onFrame),
                                                    std::move(onStop));
}

} // namespace quorvel::platform

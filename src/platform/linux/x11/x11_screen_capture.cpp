#include "platform/linux/x11/x11_screen_capture.h"

#include "platform/frame_pacer.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/linux/x11/xcb_handle.h"
#include "platform/virtual_display_tag.h"
#include "runtime/async_stream.h"
#include "runtime/monotonic_clock.h"

#include <QLoggingCategory>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

namespace quorvel::platform {

namespace {

Q_LOGGING_CATEGORY(captureLog, "com.nimbel.tessaro.ScreenCapture")

// A display may lose its CRTC for a moment while the layout is rebuilt; only a longer absence
// counts as the display being gone.
constexpr std::chrono::milliseconds displayAbsenceGrace{1000};

// After the display moves, its picture is taken once its pixels have been still this long; then,
// and as a capture begins, a wholly black one is held back for at most the limit: the windows
// over a display move after it.
constexpr std::chrono::milliseconds layoutQuiet{50};
constexpr std::chrono::milliseconds layoutSettleLimit{1000};

// How far a cursor image may reach from its position: a move this close to the display may
// change its picture.
constexpr int cursorReach = 64;

template <typename T>
xcb::Reply<T> adopt(T *reply)
{
    return xcb::Reply<T>(reply);
}

// The display as it is at the start, which is what its failures name it by: once it is gone,
// nothing can say. An empty one when it cannot be read.
DisplayInfo displayAtStart(const std::string &displayName, std::uint32_t id)
{
    try {
        if (const auto display = RandrDisplayDirectory(displayName).display(id))
            return *display;
    } catch (const std::runtime_error &) {
    }
    return {};
}

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;

    bool intersects(int left, int top, int w, int h) const
    {
        return left < x + width && x < left + w && top < y + height && y < top + h;
    }
    bool near(int px, int py, int margin) const { return intersects(px - margin, py - margin, 2 * margin, 2 * margin); }
};

bool sameRect(const PixelRect &a, const PixelRect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// What the events read so far say about the display's picture.
struct Changes {
    bool picture = false;  // its pixels were drawn on
    bool pointer = false;  // the pointer moved or its image changed, somewhere
    bool geometry = false; // the layout changed: read the rectangle again
};

// Everything the capture thread holds of the X server: its own connection, the private shared
// memory the server writes the grabs into, and the display's output.
class CaptureSession {
public:
    CaptureSession(const std::string &displayName, const ScreenCaptureConfiguration &configuration)
        : displayId_(configuration.displayId)
        , showsCursor_(configuration.showsCursor)
    {
        try {
            x_ = std::make_unique<xcb::Connection>(displayName);
        } catch (const std::runtime_error &) {
            throw CaptureError(CaptureError::Kind::displayServerUnreachable);
        }
        connection_ = x_->get();
        root_ = x_->root();
        display_ = displayAtStart(displayName, displayId_);
        requirePixelFormat(xcb_get_setup(connection_), x_->screen()->root_depth);
        if (!xcb_get_extension_data(connection_, &xcb_shm_id)->present
            || !xcb_get_extension_data(connection_, &xcb_randr_id)->present)
            throw CaptureError(CaptureError::Kind::extensionsMissing, {.extensions = {"MIT-SHM", "RandR"}});
        randrErrorBase_ = xcb_get_extension_data(connection_, &xcb_randr_id)->first_error;
        randrEventBase_ = xcb_get_extension_data(connection_, &xcb_randr_id)->first_event;
        // XFixes answers only after the client has announced its version; DAMAGE needs it too.
        const bool hasXFixes = bool(
            adopt(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr)));
        showsCursor_ = showsCursor_ && hasXFixes;
        watchChanges(hasXFixes);
        try {
            rect_ = currentRect();
        } catch (const CaptureError &) {
            failIfDisconnected();
        }
    }

    ~CaptureSession() { releaseSegment(); }

    const DisplayInfo &display() const { return display_; }

    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    int fileDescriptor() const { return xcb_get_file_descriptor(connection_); }

    // Takes every event that has arrived, without waiting.
    Changes readEvents()
    {
        Changes changes;
        while (auto event = adopt(xcb_poll_for_event(connection_))) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
                const auto &area = reinterpret_cast<const xcb_damage_notify_event_t *>(event.get())->area;
                changes.picture =
                    changes.picture || (rect_ && rect_->intersects(area.x, area.y, area.width, area.height));
            } else if (type == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY
                       || type == randrEventBase_ + XCB_RANDR_NOTIFY) {
                changes.geometry = true;
            } else if (type == xfixesEventBase_ + XCB_XFIXES_CURSOR_NOTIFY || type == XCB_GE_GENERIC) {
                // The only generic events asked for are the pointer's raw motions.
                changes.pointer = true;
            }
        }
        failIfDisconnected();
        return changes;
    }

    // The rectangle as the last geometry change left it; none while the display has no picture.
    const std::optional<PixelRect> &rect() const { return rect_; }
    void readGeometry() { rect_ = currentRect(); }

    // Whether the pointer, where it was at the last grab or where it is now, may show on the
    // display. One round trip.
    bool pointerMayShow()
    {
        if (!showsCursor_ || !rect_)
            return false;
        auto pointer = adopt(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
        failIfDisconnected();
        if (!pointer)
            return false;
        const bool was = lastPointer_ && rect_->near(lastPointer_->first, lastPointer_->second, cursorReach);
        const bool is = rect_->near(pointer->root_x, pointer->root_y, cursorReach);
        if (!is)
            lastPointer_ = std::pair{int(pointer->root_x), int(pointer->root_y)};
        return was || is;
    }

    // The display's rectangle now, clamped to the screen; none while it has no picture.
    std::optional<PixelRect> currentRect()
    {
        auto geometryCookie = xcb_get_geometry(connection_, root_);
        const auto monitorName = virtual_display_tag::monitorNameOfId(displayId_);
        const auto area = monitorName ? monitorArea(*monitorName) : outputArea();
        auto geometry = adopt(xcb_get_geometry_reply(connection_, geometryCookie, nullptr));
        failIfDisconnected();
        if (!geometry)
            throw CaptureError::ofDisplay(CaptureError::Kind::displayGone, display_);
        if (!area)
            return std::nullopt;
        const int left = std::max(area->x, 0), top = std::max(area->y, 0);
        const int right = std::min<int>(area->x + area->width, geometry->width);
        const int bottom = std::min<int>(area->y + area->height, geometry->height);
        if (right <= left || bottom <= top)
            return std::nullopt;
        return PixelRect{left, top, right - left, bottom - top};
    }

    // The output's CRTC; none while it has none.
    std::optional<PixelRect> outputArea()
    {
        xcb_generic_error_t *error = nullptr;
        auto output = adopt(xcb_randr_get_output_info_reply(
            connection_, xcb_randr_get_output_info(connection_, displayId_, XCB_CURRENT_TIME), &error));
        if (error) {
            const bool unknownOutput = error->error_code == randrErrorBase_ + XCB_RANDR_BAD_OUTPUT;
            std::free(error);
            if (unknownOutput)
                throw CaptureError::ofDisplay(CaptureError::Kind::displayGone, display_);
        }
        failIfDisconnected();
        if (!output)
            throw CaptureError::ofDisplay(CaptureError::Kind::displayGone, display_);
        if (output->crtc == XCB_NONE)
            return std::nullopt;
        auto crtc = adopt(xcb_randr_get_crtc_info_reply(
            connection_, xcb_randr_get_crtc_info(connection_, output->crtc, XCB_CURRENT_TIME), nullptr));
        failIfDisconnected();
        if (!crtc || crtc->mode == XCB_NONE)
            return std::nullopt;
        return PixelRect{crtc->x, crtc->y, crtc->width, crtc->height};
    }

    // The area of the output-less monitor of that name; none while there is no such monitor
    // (the helper deletes and sets it again to move it).
    std::optional<PixelRect> monitorArea(xcb_atom_t name)
    {
        auto monitors =
            adopt(xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 0), nullptr));
        failIfDisconnected();
        if (!monitors)
            return std::nullopt;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it))
            if (it.data->name == name && it.data->nOutput == 0)
                return PixelRect{it.data->x, it.data->y, it.data->width, it.data->height};
        return std::nullopt;
    }

    // Grabs the rectangle into the shared memory and draws the cursor over it. None when the
    // screen changed size under the grab: the rectangle is to be read again. `blank`, when
    // given, tells whether the picture, cursor and all, is wholly black.
    std::optional<CapturedFrame> grab(const PixelRect &rect, bool *blank = nullptr)
    {
        const auto grabTime = std::int64_t(runtime::monotonicNanoseconds());
        ensureSegment(std::size_t(rect.width) * rect.height * 4);
        // Forget the damage up to here: what is drawn from now on shows in this grab or
        // announces itself for the next one.
        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        auto imageCookie =
            xcb_shm_get_image(connection_, root_, std::int16_t(rect.x), std::int16_t(rect.y), std::uint16_t(rect.width),
                              std::uint16_t(rect.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
        if (showsCursor_)
            cursorCookie = xcb_xfixes_get_cursor_image(connection_);
        xcb_generic_error_t *error = nullptr;
        auto image = adopt(xcb_shm_get_image_reply(connection_, imageCookie, &error));
        xcb::Reply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (cursorCookie)
            cursor = adopt(xcb_xfixes_get_cursor_image_reply(connection_, *cursorCookie, nullptr));
        if (error) {
            const int code = error->error_code;
            std::free(error);
            failIfDisconnected();
            // The layout changed between reading the rectangle and grabbing it; whether the
            // display is still there is for the next read to say.
            if (code == XCB_MATCH)
                return std::nullopt;
            throw CaptureError(CaptureError::Kind::grabFailed, {.number = int(code)});
        }
        failIfDisconnected();
        if (!image)
            throw CaptureError(CaptureError::Kind::displayServerLost);
        CapturedFrame frame{memory_, rect.width, rect.height, rect.width * 4, grabTime};
        if (cursor) {
            lastPointer_ = std::pair{int(cursor->x), int(cursor->y)};
            compositeCursor(*cursor, rect);
        }
        if (blank)
            *blank = isBlack(rect);
        return frame;
    }

private:
    // Whether every pixel of the grab in the shared memory is black (its padding byte aside).
    bool isBlack(const PixelRect &rect) const
    {
        const auto *pixels = reinterpret_cast<const std::uint32_t *>(memory_);
        const std::size_t count = std::size_t(rect.width) * rect.height;
        for (std::size_t i = 0; i < count; ++i)
            if (pixels[i] & 0x00ffffffu)
                return false;
        return true;
    }

    // Asks for the events that say the picture may have changed: damage to the screen's
    // contents, the layout, and, when the cursor is drawn in, its moves and its image.
    void watchChanges(bool hasXFixes)
    {
        const auto *damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!hasXFixes || !damage->present
            || !adopt(
                xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr)))
            throw CaptureError(CaptureError::Kind::extensionsMissing, {.extensions = {"DAMAGE", "XFixes"}});
        damageEventBase_ = damage->first_event;
        damage_ = xcb_generate_id(connection_);
        // Delta rectangles: one event per newly damaged area until the next subtract, so a busy
        // screen costs a few events per frame, not one per drawing request.
        xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
        xcb_randr_select_input(connection_, root_,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                   | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        if (!showsCursor_)
            return;
        xfixesEventBase_ = xcb_get_extension_data(connection_, &xcb_xfixes_id)->first_event;
        xcb_xfixes_select_cursor_input(connection_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        // Raw motions reach every client that asks on the root, whichever window has the pointer.
        if (!xcb_get_extension_data(connection_, &xcb_input_id)->present
            || !adopt(
                xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 0), nullptr)))
            return;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        xcb_input_xi_select_events(connection_, root_, 1, &mask.head);
    }

    void requirePixelFormat(const xcb_setup_t *setup, std::uint8_t depth)
    {
        auto formats = xcb_setup_pixmap_formats_iterator(setup);
        for (; formats.rem; xcb_format_next(&formats)) {
            if (formats.data->depth == depth && formats.data->bits_per_pixel == 32
                && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && depth >= 24)
                return;
        }
        throw CaptureError(CaptureError::Kind::unsupportedPixelFormat, {.number = int(depth)});
    }

    void failIfDisconnected()
    {
        if (xcb_connection_has_error(connection_))
            throw CaptureError(CaptureError::Kind::displayServerLost);
    }

    // A private segment (0600) that no other process can attach: it is removed as soon as the
    // server holds it, so it also goes away with us whatever way we end.
    void ensureSegment(std::size_t bytes)
    {
        if (memory_ && bytes <= segmentSize_)
            return;
        releaseSegment();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            throw CaptureError(CaptureError::Kind::sharedMemoryUnavailable);
        void *memory = shmat(id, nullptr, 0);
        if (memory == reinterpret_cast<void *>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            throw CaptureError(CaptureError::Kind::sharedMemoryUnavailable);
        }
        const xcb_shm_seg_t segment = xcb_generate_id(connection_);
        xcb_generic_error_t *error =
            xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, std::uint32_t(id), 0));
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(memory);
            failIfDisconnected();
            throw CaptureError(CaptureError::Kind::sharedMemoryRefused);
        }
        memory_ = static_cast<std::uint8_t *>(memory);
        segment_ = segment;
        segmentSize_ = bytes;
    }

    void releaseSegment()
    {
        if (!memory_)
            return;
        xcb_shm_detach(connection_, segment_);
        xcb_flush(connection_);
        shmdt(memory_);
        memory_ = nullptr;
        segmentSize_ = 0;
    }

    // The cursor image is premultiplied ARGB; blend it over the grabbed pixels.
    void compositeCursor(const xcb_xfixes_get_cursor_image_reply_t &cursor, const PixelRect &rect)
    {
        const std::uint32_t *source = xcb_xfixes_get_cursor_image_cursor_image(&cursor);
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
                target[0] = std::uint8_t((pixel & 0xff) + (target[0] * keep + 127) / 255);
                target[1] = std::uint8_t(((pixel >> 8) & 0xff) + (target[1] * keep + 127) / 255);
                target[2] = std::uint8_t(((pixel >> 16) & 0xff) + (target[2] * keep + 127) / 255);
            }
        }
    }

    std::unique_ptr<xcb::Connection> x_;
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::uint32_t displayId_;
    DisplayInfo display_;
    bool showsCursor_;
    std::uint8_t randrErrorBase_ = 0;
    std::uint8_t randrEventBase_ = 0;
    std::uint8_t damageEventBase_ = 0;
    std::uint8_t xfixesEventBase_ = 0;
    xcb_damage_damage_t damage_ = XCB_NONE;
    std::optional<PixelRect> rect_;
    std::optional<std::pair<int, int>> lastPointer_;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t *memory_ = nullptr;
    std::size_t segmentSize_ = 0;
};

class X11ScreenCaptureStream final : public ScreenCaptureStream {
public:
    X11ScreenCaptureStream(std::string displayName, ScreenCaptureConfiguration configuration, FrameHandler onFrame,
                           StopHandler onStop)
        : displayName_(std::move(displayName))
        , configuration_(configuration)
        , onFrame_(std::move(onFrame))
        , onStop_(std::move(onStop))
    {
        auto [startStream, startContinuation] = runtime::AsyncStream<std::optional<CaptureError>>::make();
        startResult_.emplace(std::move(startStream));
        startResultWriter_.emplace(startContinuation);
        auto [exitStream, exitContinuation] = runtime::AsyncStream<bool>::make();
        exited_.emplace(std::move(exitStream));
        exitedWriter_.emplace(exitContinuation);
    }

    ~X11ScreenCaptureStream() override
    {
        close();
        ::close(wake_);
    }

    QCoro::Task<> startCapture() override
    {
        if (thread_.joinable())
            throw CaptureError(CaptureError::Kind::alreadyStarted);
        if (wake_ < 0 || closed_)
            throw CaptureError(CaptureError::Kind::cannotStart);
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "x11 capture"); // for top, a profiler and tests
        const auto result = co_await startResult_->next();
        if (!result || *result) {
            if (thread_.joinable())
                thread_.join();
            throw result ? **result : CaptureError(CaptureError::Kind::displayServerLost);
        }
    }

    QCoro::Task<> stopCapture() override
    {
        if (!thread_.joinable())
            co_return;
        requestStop();
        co_await exited_->next();
        if (thread_.joinable())
            thread_.join();
    }

    void close() override
    {
        closed_ = true;
        requestStop();
        if (thread_.joinable())
            thread_.join();
    }

    void requestFrame() override
    {
        frameRequested_ = true;
        signalWake();
    }

    void setHeld(bool held) override
    {
        held_ = held;
        signalWake();
    }

private:
    void signalWake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
    }

    void requestStop()
    {
        stopRequested_ = true;
        signalWake();
    }

    void run()
    {
        std::optional<CaptureSession> session;
        std::optional<CaptureError> startFailure;
        try {
            session.emplace(displayName_, configuration_);
            if (!waitForPicture(*session))
                startFailure = CaptureError::ofDisplay(CaptureError::Kind::displayNotFound, session->display());
        } catch (const CaptureError &error) {
            startFailure = error;
        }
        if (startFailure) {
            qCWarning(captureLog) << "Capture of display" << configuration_.displayId
                                  << "could not start:" << startFailure->what();
            session = std::nullopt;
            startResultWriter_->yield(startFailure);
            exitedWriter_->yield(true);
            return;
        }
        startResultWriter_->yield(std::nullopt);
        try {
            captureLoop(*session);
        } catch (const CaptureError &error) {
            if (!stopRequested_) {
                qCWarning(captureLog) << "Capture of display" << configuration_.displayId << "stopped:" << error.what();
                onStop_(error);
            }
        }
        session.reset();
        exitedWriter_->yield(true);
    }

    // A display without a picture as its capture begins may be in the middle of a layout change
    // (an extension display being placed beside it moves it): it has the grace a captured
    // display has that loses its picture. False when it did not come back, or on a stop.
    bool waitForPicture(CaptureSession &session)
    {
        const auto deadline = std::chrono::steady_clock::now() + displayAbsenceGrace;
        while (!session.rect() && !stopRequested_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            waitForWork(session, deadline - now);
            try {
                if (session.readEvents().geometry)
                    session.readGeometry();
            } catch (const CaptureError &) {
                return false;
            }
        }
        return session.rect().has_value();
    }

    // Sleeps until the X server reports something, a stop or frame request comes, or the
    // timeout (none: no timeout) passes.
    void waitForWork(CaptureSession &session, std::optional<std::chrono::nanoseconds> timeout)
    {
        pollfd watched[2] = {{session.fileDescriptor(), POLLIN, 0}, {wake_, POLLIN, 0}};
        const int milliseconds =
            timeout ? int(std::chrono::ceil<std::chrono::milliseconds>(std::max(*timeout, {})).count()) : -1;
        if (poll(watched, 2, milliseconds) > 0 && (watched[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
        }
    }

    // Grabs when the display's picture may have changed (its pixels, its rectangle or the
    // cursor over it) or a frame was asked for, as the pacer allows: a still screen costs
    // nothing. A move of the pointer alone is grabbed only where the cursor may show.
    void captureLoop(CaptureSession &session)
    {
        using Steady = std::chrono::steady_clock;
        FramePacer pacer(configuration_.frameInterval);
        pacer.change();                               // the first frame goes out at once
        bool pictureChanged = true;                   // what is pending is more than the pointer's move
        auto absentSince = Steady::time_point::max(); // when the display lost its picture
        // Until when a wholly black picture may be the bare screen, not yet drawn over, and when
        // the display last stirred after it moved or changed size (its layout or its pixels).
        // The capture may begin in the middle of a layout change too (an extension display asked
        // for with the stream): its first picture is held back while wholly black.
        auto settlingUntil = Steady::now() + layoutSettleLimit;
        auto lastStir = Steady::time_point::min();
        bool moved = false; // since the last picture that went out
        while (!stopRequested_) {
            const Changes arrived = session.readEvents();
            if (arrived.picture || arrived.pointer)
                pacer.change();
            pictureChanged |= arrived.picture;
            if (arrived.geometry) {
                const auto before = session.rect();
                session.readGeometry();
                pacer.change();
                pictureChanged = true;
                // The layout moves the display first and the windows over it after: what the
                // display shows in between is the bare, black screen.
                if (session.rect() && before && !sameRect(*before, *session.rect())) {
                    lastStir = Steady::now();
                    settlingUntil = lastStir + layoutSettleLimit;
                    moved = true;
                }
                continue; // events that came in during the reads are in XCB's queue, not the socket
            }
            if (frameRequested_.exchange(false)) {
                pacer.change();
                pictureChanged = true;
            }
            const auto now = Steady::now();
            const bool settling = now < settlingUntil;
            if (settling && moved && arrived.picture)
                lastStir = now;
            if (!session.rect()) {
                absentSince = std::min(absentSince, now);
                if (now - absentSince >= displayAbsenceGrace)
                    throw CaptureError::ofDisplay(CaptureError::Kind::displayGone, session.display());
                waitForWork(session, absentSince + displayAbsenceGrace - now);
                continue;
            }
            absentSince = Steady::time_point::max();
            pacer.setHeld(held_);
            const auto decision =
                pacer.next(now, settling && moved ? lastStir + layoutQuiet : Steady::time_point::min());
            if (decision.step == FramePacer::Step::grab) {
                if (!pictureChanged && !session.pointerMayShow()) {
                    pacer.dropped();
                    continue;
                }
                bool blank = false;
                const auto frame = session.grab(*session.rect(), settling ? &blank : nullptr);
                if (!frame) {
                    pacer.missed(now);
                    session.readGeometry();
                    continue; // still pending: the picture is grabbed from the new layout
                }
                if (blank) {
                    // Not painted yet: the last picture stays up until it is, or the limit
                    // says black is what the display shows.
                    pacer.missed(now);
                    lastStir = now;
                    continue;
                }
                settlingUntil = Steady::time_point::min();
                moved = false;
                pacer.sent(now);
                pictureChanged = false;
                onFrame_(*frame);
                continue;
            }
            std::optional<std::chrono::nanoseconds> timeout;
            if (decision.step == FramePacer::Step::wait)
                timeout = decision.at - now;
            waitForWork(session, timeout);
        }
    }

    std::string displayName_;
    ScreenCaptureConfiguration configuration_;
    FrameHandler onFrame_;
    StopHandler onStop_;
    std::optional<runtime::AsyncStream<std::optional<CaptureError>>> startResult_;
    std::optional<runtime::StreamContinuation<std::optional<CaptureError>>> startResultWriter_;
    std::optional<runtime::AsyncStream<bool>> exited_;
    std::optional<runtime::StreamContinuation<bool>> exitedWriter_;
    int wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> stopRequested_ = false;
    bool closed_ = false; // the owner's thread
    std::atomic<bool> frameRequested_ = false;
    std::atomic<bool> held_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<ScreenCaptureStream> X11ScreenCaptureSystem::makeStream(const ScreenCaptureConfiguration &configuration,
                                                                        ScreenCaptureStream::FrameHandler onFrame,
                                                                        ScreenCaptureStream::StopHandler onStop)
{
    return std::make_unique<X11ScreenCaptureStream>(displayName_, configuration, std::move(onFrame), std::move(onStop));
}

} // namespace quorvel::platform

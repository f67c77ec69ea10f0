/*
 * Consumes the video frames of a PipeWire node and keeps the newest buffer that holds a whole
 * picture. Connecting offers a format; once one is agreed, onParam records the size and answers
 * with the buffers wanted, and each process event then drains the queue through pictureIn. The
 * owner hears of states, sizes and pictures through its handlers and reads pixels through
 * newest(), which checks the held buffer again. A holding source takes buffers and returns none,
 * so the producer runs out. Size and held buffer are shared without a lock here, so calls belong
 * on the loop or under its lock.
 */
#include "platform/linux/pipewire_frame_source.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace quorvel::platform {

std::optional<PictureSpan> pictureIn(const spa_buffer &buffer, int width, int height)
{
    if (buffer.n_datas < 1 || !buffer.datas || width <= 0 || height <= 0)
        return std::nullopt;
    // BGRx and BGRA are packed formats with a single plane, so the first data block is the whole
    // picture.
    const spa_data &data = buffer.datas[0];
    if (!data.data || !data.chunk || (data.chunk->flags & (SPA_CHUNK_FLAG_CORRUPTED | SPA_CHUNK_FLAG_EMPTY)))
        return std::nullopt;
    // The header is optional: a buffer without one is judged by its chunk alone.
    if (const auto *header = static_cast<const spa_meta_header *>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
        header && (header->flags & (SPA_META_HEADER_FLAG_CORRUPTED | SPA_META_HEADER_FLAG_GAP)))
        return std::nullopt;
    const std::size_t rowBytes = std::size_t(width) * 4;
    // A stride of zero or less is read as tightly packed rows: a width of 1920 gives 7680. A
    // positive one shorter than a row is refused, since rows would overlap.
    const int stride = data.chunk->stride > 0 ? data.chunk->stride : int(rowBytes);
    if (std::size_t(stride) < rowBytes)
        return std::nullopt;
    // The last row need not carry its padding.
    const std::size_t span = std::size_t(stride) * std::size_t(height - 1) + rowBytes;
    // The offset is compared with maxsize before the subtraction, which is unsigned and would
    // wrap. For 1920x1080 at stride 8192 the span is 8192 * 1079 + 7680 = 8,846,848 bytes; both
    // the chunk and the room after the offset must reach that.
    const std::size_t offset = data.chunk->offset;
    if (data.chunk->size < span || offset > data.maxsize || data.maxsize - offset < span)
        return std::nullopt;
    return PictureSpan{offset, stride};
}

// Must stay at one address while connected: the listener hook lives in it and the callbacks get a
// pointer to it.
struct PipeWireFrameSource::Stream {
    Options options;
    Handlers handlers;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    // It stays dequeued, so the producer cannot paint over it, until a newer whole picture takes
    // its place.
    pw_buffer *latest = nullptr; // a reading source's newest picture
    // Zero until a format is agreed, and pictureIn refuses every buffer while they are.
    int width = 0, height = 0;

    static State stateOf(pw_stream_state state)
    {
        switch (state) {
        case PW_STREAM_STATE_ERROR: return State::error;
        case PW_STREAM_STATE_UNCONNECTED: return State::unconnected;
        case PW_STREAM_STATE_CONNECTING: return State::connecting;
        case PW_STREAM_STATE_PAUSED: return State::paused;
        case PW_STREAM_STATE_STREAMING: return State::streaming;
        }
        // A state value outside the cases above counts as an error.
        return State::error;
    }

    void onState(pw_stream_state state, const char *error)
    {
        if (handlers.onState)
            handlers.onState(stateOf(state), error);
    }

    void onParam(std::uint32_t id, const spa_pod *param)
    {
        // The param is null when the format is cleared; the last size then stays as it was.
        if (!param || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw format{};
        const bool parsed = spa_format_video_raw_parse(param, &format) >= 0;
        // Without a size a reading source could not check any rows. A holding one never looks at
        // pixels, so it goes on to ask for its buffers.
        if (options.use == Use::read && !parsed)
            return;
        if (parsed) {
            width = int(format.size.width);
            height = int(format.size.height);
            if (handlers.onFormat)
                handlers.onFormat(width, height);
        }
        // The pods built below lie in this array, so it has to outlive the pw_stream_update_params
        // call.
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // A bit mask of the memory kinds accepted, both readable by the CPU; DMA-BUF is left out.
        constexpr int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
        if (options.use == Use::read) {
            // The range reads default, minimum, maximum: eight buffers, four to sixteen. One stays
            // held as the latest while the others circulate. The second object asks for the header
            // that pictureIn and newest() look up.
            const spa_pod *params[] = {
                static_cast<const spa_pod *>(spa_pod_builder_add_object(
                    &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                    SPA_POD_CHOICE_RANGE_Int(8, 4, 16), SPA_PARAM_BUFFERS_dataType, SPA_POD_Int(dataTypes))),
                static_cast<const spa_pod *>(spa_pod_builder_add_object(
                    &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                    SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
            };
            pw_stream_update_params(stream, params, 2);
        } else {
            // A few: each one held is one the producer cannot paint into.
            const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                SPA_POD_CHOICE_RANGE_Int(2, 1, 4), SPA_PARAM_BUFFERS_dataType, SPA_POD_Int(dataTypes)))};
            pw_stream_update_params(stream, params, 1);
        }
    }

    void onProcess()
    {
        if (options.use == Use::hold) {
            // These are not queued back, and that is what stops the producer: returning one would
            // give it a free buffer to paint.
            while (pw_stream_dequeue_buffer(stream)) {
            }
            return;
        }
        bool arrived = false;
        while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream)) {
            // An unusable buffer goes straight back and leaves the held picture alone.
            if (!pictureIn(*buffer->buffer, width, height)) {
                pw_stream_queue_buffer(stream, buffer);
                continue;
            }
            // The old picture is given up only when a newer whole one is in hand. With three
            // waiting, the first two are returned and the third is kept.
            if (latest)
                pw_stream_queue_buffer(stream, latest);
            latest = buffer;
            arrived = true;
        }
        // Called once per drain, however many pictures came, and after the newest is in place, so
        // the handler can call newest().
        if (arrived && handlers.onPicture)
            handlers.onPicture();
    }

    int connect(pw_core *core, std::uint32_t node)
    {
        stream = pw_stream_new(core, options.name.c_str(),
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream)
            return -errno;
        // PipeWire keeps a pointer to this table, not a copy, so it is static. The lambdas capture
        // nothing and get the Stream back through `self`.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void *self, pw_stream_state, pw_stream_state state, const char *error) {
                static_cast<Stream *>(self)->onState(state, error);
            };
            e.param_changed = [](void *self, std::uint32_t id, const spa_pod *param) {
                static_cast<Stream *>(self)->onParam(id, param);
            };
            e.process = [](void *self) { static_cast<Stream *>(self)->onProcess(); };
            return e;
        }();
        // Listening starts before connecting, so that the first state changes are heard too.
        pw_stream_add_listener(stream, &listener, &events, this);

        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_rectangle preferred = SPA_RECTANGLE(1920, 1080), minimum = SPA_RECTANGLE(1, 1),
                      maximum = SPA_RECTANGLE(16384, 16384);
        if (options.size)
            preferred = SPA_RECTANGLE(options.size->width, options.size->height);
        // A frame rate of 0/1 means a variable rate; only the ceiling is negotiated, 60 preferred
        // and up to 1000.
        spa_fraction none = SPA_FRACTION(0, 1), rate = SPA_FRACTION(60, 1), top = SPA_FRACTION(1000, 1);
        spa_pod_frame object;
        spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        // The first value of an enum choice is its default and the others are the alternatives,
        // hence BGRx twice and a count of three.
        spa_pod_builder_add(
            &builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA), 0);
        // A fixed size is what makes a virtual monitor of that size.
        if (options.size)
            spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&preferred), 0);
        else
            spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                                SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &minimum, &maximum), 0);
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&none),
                            SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &none, &top), 0);
        const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_pop(&builder, &object))};
        // Mapping is what fills in the data pointer of memfd buffers; without it pictureIn would
        // refuse them.
        const auto flags = options.use == Use::read ? PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                                    : PW_STREAM_FLAG_AUTOCONNECT;
        return pw_stream_connect(stream, PW_DIRECTION_INPUT, node, pw_stream_flags(flags), params, 1);
    }

    ~Stream()
    {
        if (!stream)
            return;
        // The listener goes first: disconnecting changes the state, which would otherwise call the
        // owner's handler in the middle of destruction.
        spa_hook_remove(&listener);
        pw_stream_disconnect(stream);
        pw_stream_destroy(stream);
    }
};

std::unique_ptr<PipeWireFrameSource> PipeWireFrameSource::connect(pw_core *core, std::uint32_t node, Options options,
                                                                  Handlers handlers, int &result)
{
    auto stream = std::make_unique<Stream>();
    stream->options = std::move(options);
    stream->handlers = std::move(handlers);
    // Options and handlers are in place by now because events can follow from here on. On failure
    // the Stream is destroyed on return, and its destructor accepts a stream that was never made.
    result = stream->connect(core, node);
    if (result < 0)
        return nullptr;
    return std::unique_ptr<PipeWireFrameSource>(new PipeWireFrameSource(std::move(stream)));
}

PipeWireFrameSource::PipeWireFrameSource(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

PipeWireFrameSource::~PipeWireFrameSource() = default;

bool PipeWireFrameSource::holdsPicture() const { return stream_->latest != nullptr; }

std::optional<PipeWireFrameSource::Picture> PipeWireFrameSource::newest() const
{
    const pw_buffer *latest = stream_->latest;
    if (!latest)
        return std::nullopt;
    // Measured again with the present size, as the format may have changed since this buffer was
    // dequeued.
    const auto span = pictureIn(*latest->buffer, stream_->width, stream_->height);
    if (!span)
        return std::nullopt;
    Picture picture{static_cast<const std::uint8_t *>(latest->buffer->datas[0].data) + span->offset, stream_->width,
                    stream_->height, span->stride, 0};
    if (const auto *header = static_cast<const spa_meta_header *>(
            spa_buffer_find_meta_data(latest->buffer, SPA_META_Header, sizeof(spa_meta_header))))
        picture.pts = header->pts;
    return picture;
}

const char *PipeWireFrameSource::stateName(State state)
{
    switch (state) {
    case State::error: return pw_stream_state_as_string(PW_STREAM_STATE_ERROR);
    case State::unconnected: return pw_stream_state_as_string(PW_STREAM_STATE_UNCONNECTED);
    case State::connecting: return pw_stream_state_as_string(PW_STREAM_STATE_CONNECTING);
    case State::paused: return pw_stream_state_as_string(PW_STREAM_STATE_PAUSED);
    case State::streaming: return pw_stream_state_as_string(PW_STREAM_STATE_STREAMING);
    }
    return "unknown";
}

} // namespace quorvel::platform

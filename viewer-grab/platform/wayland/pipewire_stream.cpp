/*
 * Receives one PipeWire node's video on a loop thread and hands each picture to the handlers as a
 * copy in ordinary memory. The constructor sets up loop, context, core and stream in that order;
 * from then on control comes from the daemon's events. A format event must be accepted before
 * buffers are copied, and errors from the stream or the core end in one failure notice. The loop's
 * lock guards the shared connection state, whose `ended` flag silences the handlers once the
 * stream failed or is being torn down. Teardown joins the loop's thread, so it has to run on
 * another one.
 */
#include "platform/wayland/pipewire_stream.h"

// PipeWire's headers are C: their macros build objects with compound literals and GNU statement
// expressions, which clang's pedantic C++ warns about where they expand.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wc99-extensions"
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/wayland/copied_frame.h"
#include "platform/wayland/wayland_errors.h"

namespace kelm::platform::wayland {

// Everything of one stream. Touched only on the loop's thread or with the loop's lock held.
struct PipeWireConnection {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_source* timer = nullptr;
    PipeWireStream::Handlers handlers;
    std::shared_ptr<FramePool> pool = std::make_shared<FramePool>();
    spa_video_info_raw format{};
    // True while the last format event was one copyFrame() can read. Pictures that arrive while it
    // is false are handed back uncopied.
    bool negotiated = false;
    bool framed = false;  // a frame has been handed out
    bool frameSinceTick = false;
    bool ended = false;  // failed, or being torn down: no handler runs any more
    int doneSeq = -1;    // the last round trip to the daemon that came back
};

namespace {

// Several streams may be made at once from different threads; the flag lets one of them run
// pw_init() while the others wait for it.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// PipeWire's loop calls are C macros that cast the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
spa_source* addTimer(pw_loop* loop, spa_source_timer_func_t tick, void* data) {
    return pw_loop_add_timer(loop, tick, data);
}
// Null `value` and `interval` disarm the timer, which is how fail() stops the ticks. The final
// `false` makes the times relative to now. The casts are there because the C interface takes
// non-const pointers.
void setTimer(pw_loop* loop, spa_source* timer, const timespec* value, const timespec* interval) {
    pw_loop_update_timer(loop, timer, const_cast<timespec*>(value), const_cast<timespec*>(interval),
                         false);
}
void destroySource(pw_loop* loop, spa_source* source) {
    pw_loop_destroy_source(loop, source);
}
void listenToCore(pw_core* core, spa_hook* hook, const pw_core_events* events, void* data) {
    pw_core_add_listener(core, hook, events, data);
}
// Returns the sequence number that the matching done event brings back, for streaming() to compare
// with `doneSeq`.
int syncCore(pw_core* core) {
    return pw_core_sync(core, PW_ID_CORE, 0);
}
#pragma GCC diagnostic pop

// The largest frame side asked for; far beyond any window.
constexpr std::uint32_t kLargestSide = 16384;

void fail(PipeWireConnection& c, Failure failure, const char* why) {
    if (c.ended) {
        return;
    }
    // Set before the handler runs, so a second error, or one the handler itself provokes, returns
    // above and the failure is reported once.
    c.ended = true;
    pw_thread_loop_signal(c.loop, false);  // a round trip waited for will not come back
    if (c.timer) {
        setTimer(pw_thread_loop_get_loop(c.loop), c.timer, nullptr, nullptr);
    }
    // Domain and code stay those of `failure`; only the text grows, for example by "
    // (disconnected)". A null or empty reason leaves the plain description.
    const PlatformError base = waylandError(failure);
    const std::string text =
        why && *why ? base.description() + " (" + why + ")" : base.description();
    if (c.handlers.failed) {
        c.handlers.failed(PlatformError(base.domain(), base.code(), text));
    }
}

// Whether the buffer holds a picture: some producers send buffers that carry only a cursor or
// metadata, with an empty chunk.
bool holdsPicture(const spa_buffer& buffer) {
    // copyFrame() reads the first block without checking its pointers again, so a block that was
    // not mapped into memory must be turned away here.
    if (buffer.n_datas < 1 || buffer.datas[0].data == nullptr || buffer.datas[0].chunk == nullptr) {
        return false;
    }
    const spa_chunk& chunk = *buffer.datas[0].chunk;
    if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
        return false;
    }
    // The header is optional: a producer that attaches none is taken at its word, and its picture
    // counts as intact.
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
    return header == nullptr || (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) == 0;
}

// The picture of the buffer, cropped to its VideoCrop region, in memory of its own; nothing
// when the buffer's layout does not hold the frame the format promised.
PixelBufferRef copyFrame(PipeWireConnection& c, const spa_buffer& buffer) {
    // Sizes are widened to 64 bits so that products of rows and stride cannot overflow. A stride
    // of 0 is read as tightly packed rows of 4 bytes a pixel.
    const spa_data& data = buffer.datas[0];
    const std::int64_t width = c.format.size.width;
    const std::int64_t height = c.format.size.height;
    const std::int64_t stride = data.chunk->stride != 0 ? data.chunk->stride : width * 4;
    if (stride < width * 4) {
        return nullptr;  // rows that overlap, or a picture stored bottom-up
    }
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t cropWidth = width;
    std::int64_t cropHeight = height;
    if (const auto* crop = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        crop != nullptr && spa_meta_region_is_valid(crop)) {
        // The region is cut to the frame: in a frame 1280 wide, a region at x = 1200 that is 200
        // wide keeps 80 columns. One that lies wholly outside ends with a width or height of 0 and
        // gives no picture.
        left = std::clamp<std::int64_t>(crop->region.position.x, 0, width);
        top = std::clamp<std::int64_t>(crop->region.position.y, 0, height);
        cropWidth = std::min<std::int64_t>(crop->region.size.width, width - left);
        cropHeight = std::min<std::int64_t>(crop->region.size.height, height - top);
    }
    if (cropWidth <= 0 || cropHeight <= 0) {
        return nullptr;
    }
    // The chunk's offset is where the picture starts inside the mapped memory.
    const std::uint64_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
    // One past the last byte read, counted from the offset. The last row needs to reach only the
    // crop's right edge, not a full stride: with stride 5120, top 10, left 100 and a crop of 200
    // by 20 it is 29 * 5120 + 300 * 4 = 149680.
    const auto end =
        static_cast<std::uint64_t>((top + cropHeight - 1) * stride + (left + cropWidth) * 4);
    // Sizes, stride and offset come from the producer; without this check the copy below could
    // read past the mapped memory.
    if (offset + end > data.maxsize) {
        return nullptr;
    }
    // The copy is packed, without padding between rows, so the rows are copied one by one: the
    // source advances by `stride`, the target by `rowBytes`.
    const auto rowBytes = static_cast<std::size_t>(cropWidth * 4);
    auto bytes = c.pool->take(rowBytes * static_cast<std::size_t>(cropHeight));
    const auto* source = static_cast<const std::uint8_t*>(data.data) + offset +
                         static_cast<std::size_t>(top * stride + left * 4);
    for (std::int64_t y = 0; y < cropHeight; ++y) {
        std::memcpy(bytes->data() + static_cast<std::size_t>(y) * rowBytes,
                    source + static_cast<std::size_t>(y * stride), rowBytes);
    }
    return std::make_shared<CopiedFrame>(std::move(bytes), cropWidth, cropHeight);
}

// Drains the queue, keeps the last buffer that holds a picture and gives every other one back.
// Buffers are returned even when the stream has ended or no format is agreed on, since the
// producer has a limited number to fill.
void onProcess(void* data) {
    auto& c = *static_cast<PipeWireConnection*>(data);
    // Only the newest picture matters; buffers that wait behind it go back at once.
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(c.stream)) {
        if (!holdsPicture(*next->buffer)) {
            pw_stream_queue_buffer(c.stream, next);
            continue;
        }
        if (newest) {
            pw_stream_queue_buffer(c.stream, newest);
        }
        newest = next;
    }
    if (!newest) {
        return;
    }
    PixelBufferRef frame;
    if (!c.ended && c.negotiated) {
        // An exception must not unwind through PipeWire's C code, which called this function.
        try {
            frame = copyFrame(c, *newest->buffer);
        } catch (const std::bad_alloc&) {
            // No memory for this frame: the next may fare better.
        }
    }
    // Given back before the handler runs: the frame is a copy by now, so a slow handler does not
    // hold up the producer's buffer.
    pw_stream_queue_buffer(c.stream, newest);
    if (frame) {
        c.framed = true;
        c.frameSinceTick = true;
        if (c.handlers.frame) {
            c.handlers.frame(std::move(frame));
        }
    }
}

// Calls `idle` when a whole tick passed without a frame. Before the first frame it stays quiet, as
// there is no picture yet that could be unchanged.
void onTick(void* data, std::uint64_t /*expirations*/) {
    auto& c = *static_cast<PipeWireConnection*>(data);
    if (c.ended || !c.framed) {
        return;
    }
    // Reads and clears in one step: a frame during one tick suppresses that tick's notice, and the
    // next tick without a frame gives it.
    const bool changed = std::exchange(c.frameSinceTick, false);
    if (!changed && c.handlers.idle) {
        c.handlers.idle();
    }
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& c = *static_cast<PipeWireConnection*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) {
        return;
    }
    // Told before the new format is parsed, so the handler hears of the change even if the format
    // turns out unusable. The handler may destroy the stream: `c` stays valid until this event
    // returns, because the teardown thread waits for the loop's lock.
    if (c.framed && !c.ended && c.handlers.reformatted) {
        c.handlers.reformatted();
    }
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0 ||
        (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) ||
        info.size.width == 0 || info.size.height == 0 || info.size.width > kLargestSide ||
        info.size.height > kLargestSide) {
        // An unusable format does not fail the stream. Pictures are dropped until a later format
        // event brings one that passes.
        c.negotiated = false;
        return;
    }
    c.format = info;
    c.negotiated = true;

    std::uint8_t space[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
    const spa_pod* params[3];
    // Asks for 4 buffers, with 2 to 16 accepted, each of a single block because copyFrame() reads
    // only the first. The memory types are a bit mask of the two kinds that can be mapped and read
    // by the processor.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Metadata is attached only if it was asked for: the crop region feeds copyFrame(), and the
    // header below carries the corrupted flag that holdsPicture() checks.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(c.stream, params, 3);
}

// Leaving any other state for unconnected means the link was lost, and is reported as a failure;
// `error` may be null, which fail() allows for.
void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto& c = *static_cast<PipeWireConnection*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        fail(c, Failure::streamFailed, error);
    } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) {
        fail(c, Failure::streamFailed, "disconnected");
    }
}

// Only errors on the core object end the stream here. The stream's own errors arrive through
// onStateChanged().
void onCoreError(void* data, std::uint32_t id, int /*seq*/, int result, const char* message) {
    auto& c = *static_cast<PipeWireConnection*>(data);
    if (id == PW_ID_CORE && result == -EPIPE) {
        fail(c, Failure::streamFailed, "the daemon went away");
    } else if (id == PW_ID_CORE) {
        fail(c, Failure::streamFailed, message);
    }
}

// The listener keeps a pointer to this table, so it has static lifetime. Events not named here
// stay null and are skipped.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

void onCoreDone(void* data, std::uint32_t id, int seq) {
    auto& c = *static_cast<PipeWireConnection*>(data);
    if (id == PW_ID_CORE) {
        // Stored before the signal, so that streaming() finds the new number when it wakes.
        c.doneSeq = seq;
        pw_thread_loop_signal(c.loop, false);
    }
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onCoreDone;
    events.error = onCoreError;
    return events;
}();

// Stops the loop and frees everything; never on the loop's own thread.
void tearDown(PipeWireConnection* c) {
    // Also called for a connection that was only partly built, hence the null checks.
    if (c->loop) {
        pw_thread_loop_lock(c->loop);
        c->ended = true;
        if (c->timer) {
            destroySource(pw_thread_loop_get_loop(c->loop), c->timer);
        }
        if (c->stream) {
            // The listener goes first, so that the state change caused by disconnecting is not
            // reported as a failure. The stream goes before the core it was made on.
            spa_hook_remove(&c->streamListener);
            pw_stream_disconnect(c->stream);
            pw_stream_destroy(c->stream);
        }
        if (c->core) {
            spa_hook_remove(&c->coreListener);
            pw_core_disconnect(c->core);
        }
        // Stopping joins the loop's thread, which needs the lock to finish; holding it here would
        // deadlock. The context uses the loop, so it is destroyed after the thread has stopped and
        // before the loop itself.
        pw_thread_loop_unlock(c->loop);
        pw_thread_loop_stop(c->loop);
    }
    if (c->context) {
        pw_context_destroy(c->context);
    }
    if (c->loop) {
        pw_thread_loop_destroy(c->loop);
    }
    delete c;
}

// Builds what the stream asks of the producer: raw BGRx or BGRA video of any size.
const spa_pod* enumFormat(spa_pod_builder& builder) {
    const spa_rectangle preferred = SPA_RECTANGLE(1280, 720);
    const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
    const spa_rectangle largest = SPA_RECTANGLE(kLargestSide, kLargestSide);
    // In an enumerated choice the first value is the default and the alternatives follow, so BGRx
    // is named twice. The result points into the builder's memory, which must outlive its use.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest)));
}

}  // namespace

PipeWireStream::PipeWireStream(int remoteFd, std::uint32_t node, std::chrono::nanoseconds tick,
                               Handlers handlers)
    : connection_(new PipeWireConnection) {
    initialiseOnce();
    PipeWireConnection& c = *connection_;
    // Moved in before the loop starts, so no event can find them half set.
    c.handlers = std::move(handlers);
    c.loop = pw_thread_loop_new("kelm-pipewire", nullptr);
    c.context = c.loop ? pw_context_new(pw_thread_loop_get_loop(c.loop), nullptr, 0) : nullptr;
    if (!c.context || pw_thread_loop_start(c.loop) < 0) {
        // The destructor does not run when the constructor throws, so both failure paths free the
        // connection themselves.
        tearDown(connection_);
        throw waylandError(Failure::cannotConnect);
    }
    // The loop's thread is already running. Holding its lock keeps events from seeing the
    // connection until core, stream and timer are in place.
    pw_thread_loop_lock(c.loop);
    if (remoteFd >= 0) {
        // The core owns the descriptor it is given: it gets a duplicate.
        const int own = fcntl(remoteFd, F_DUPFD_CLOEXEC, 3);
        c.core = own >= 0 ? pw_context_connect_fd(c.context, own, nullptr, 0) : nullptr;
    } else {
        c.core = pw_context_connect(c.context, nullptr, 0);
    }
    bool connected = false;
    if (c.core) {
        listenToCore(c.core, &c.coreListener, &kCoreEvents, &c);
        c.stream =
            pw_stream_new(c.core, "kelm-viewer-grab",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    if (c.stream) {
        // Attached before connecting, so the first state and format events are not missed.
        pw_stream_add_listener(c.stream, &c.streamListener, &kStreamEvents, &c);
        std::uint8_t space[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
        const spa_pod* params[1] = {enumFormat(builder)};
        // Mapping the buffers supplies the data pointers that holdsPicture() requires. Without
        // reconnecting, a node that goes away ends the stream instead of having it linked to
        // another source.
        const auto flags =
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_DONT_RECONNECT);
        connected = pw_stream_connect(c.stream, PW_DIRECTION_INPUT, node, flags, params, 1) >= 0;
    }
    if (connected) {
        pw_loop* loop = pw_thread_loop_get_loop(c.loop);
        c.timer = addTimer(loop, onTick, &c);
        // At least one millisecond, since an interval of 0 would disarm the timer. A tick of 1.5 s
        // splits into 1 s and 500000000 ns.
        const auto nanoseconds = std::max<std::int64_t>(tick.count(), 1000000);
        timespec interval{static_cast<time_t>(nanoseconds / 1000000000),
                          static_cast<long>(nanoseconds % 1000000000)};
        if (c.timer) {
            setTimer(loop, c.timer, &interval, &interval);
        }
    }
    pw_thread_loop_unlock(c.loop);
    // Success means only that the request was sent; a node that cannot be streamed is reported
    // later through `failed`.
    if (!connected) {
        tearDown(connection_);
        throw waylandError(Failure::cannotConnect);
    }
}

bool PipeWireStream::streaming(std::chrono::steady_clock::time_point deadline) {
    PipeWireConnection& c = *connection_;
    if (pw_thread_loop_in_thread(c.loop)) {
        return false;  // the answer would wait for the very thread that asks
    }
    pw_thread_loop_lock(c.loop);
    bool heard = false;
    if (!c.ended && c.core) {
        // The daemon answers in order, so once this number comes back, the events it sent earlier
        // have been handled too.
        const int seq = syncCore(c.core);
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        timespec until{};
        // Turns the remaining time into a point on the loop's own clock. A deadline already past
        // still waits 1 ns rather than a negative time.
        pw_thread_loop_get_time(c.loop, &until, std::max<std::int64_t>(left.count(), 1));
        // The wait releases the lock, which lets the loop's thread handle events. It is repeated
        // because a signal may belong to another answer; fail() signals as well, so a dead daemon
        // does not hold the caller until the deadline.
        while (!c.ended && c.doneSeq != seq) {
            if (pw_thread_loop_timed_wait_full(c.loop, &until) != 0) {
                break;
            }
        }
        heard = c.doneSeq == seq;
    }
    // No answer in time counts as not streaming, as does a stream that is paused or has ended.
    const bool streams =
        heard && !c.ended && pw_stream_get_state(c.stream, nullptr) == PW_STREAM_STATE_STREAMING;
    pw_thread_loop_unlock(c.loop);
    return streams;
}

PipeWireStream::~PipeWireStream() {
    PipeWireConnection* c = connection_;
    if (!pw_thread_loop_in_thread(c->loop)) {
        tearDown(c);
        return;
    }
    // Inside a handler, with the loop's lock held: the loop cannot be stopped from here.
    c->ended = true;
    // The new thread blocks on the loop's lock in tearDown() until the running handler has
    // returned, so the connection is not freed under it.
    try {
        std::thread([c] { tearDown(c); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the stream stays connected but silent until the process ends.
    }
}

}  // namespace kelm::platform::wayland

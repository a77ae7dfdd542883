/*
 * Publishes a PipeWire video source whose frames a test paints pixel by pixel. PipeWire's
 * callbacks run on a thread loop, while the public methods run on the test's thread; both share
 * State, guarded by the loop's lock. A method leaves a request in State, triggers a graph cycle
 * and waits; onProcess fills a buffer, clears the request and signals. The stream drives the graph
 * itself, so cycles come from these triggers rather than from a clock.
 */
#include "pipewire_producer.h"

// PipeWire's headers are C: their macros build objects with compound literals and GNU statement
// expressions, which clang's pedantic C++ warns about where they expand.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wc99-extensions"
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

// PipeWire's calls are C macros that cast the C way.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace kelm::waylandtest {

// Read and written under the loop's lock, which the loop's thread holds while it runs the
// callbacks.
struct PipeWireProducer::State {
    Options options;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_hook coreListener{};
    int doneSeq = -1;  // the last round trip to the daemon that came back
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    // The frame waiting for the next cycle, and whether it went out.
    const Painter* pending = nullptr;
    // Asks for a buffer without a picture. It is separate from `pending` because a null painter
    // already means that nothing is wanted.
    bool pendingEmpty = false;
    bool sent = false;
};

namespace {

// Bytes from one row to the next, at four bytes a pixel: width 640 with 64 bytes of padding gives
// 2624. Buffer negotiation and painting both use it, so they cannot disagree.
int strideOf(const PipeWireProducer::Options& options) {
    return options.width * 4 + options.rowPadding;
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& s = *static_cast<PipeWireProducer::State*>(data);
    s.state = state;
    // Wakes whoever waits in awaitLocked, which then tests its condition again.
    pw_thread_loop_signal(s.loop, false);
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& s = *static_cast<PipeWireProducer::State*>(data);
    // Only a settled format calls for buffer parameters; a null param means the format was
    // cleared.
    if (id != SPA_PARAM_Format || param == nullptr) {
        return;
    }
    std::uint8_t space[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
    const int stride = strideOf(s.options);
    // Asks for four buffers, accepting two to eight, each one block large enough for every padded
    // row: 2624 bytes by 480 rows is 1259520. The data types are a bit mask, so either kind of
    // memory will do. The two Meta objects ask for room for a crop region and a header beside the
    // picture.
    const spa_pod* params[3] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * s.options.height),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
        static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region)))),
        static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
    };
    pw_stream_update_params(s.stream, params, 3);
}

void onProcess(void* data) {
    auto& s = *static_cast<PipeWireProducer::State*>(data);
    // Cycles also run with no request waiting, such as the extra trigger at the end of send().
    // Taking no buffer then keeps them from putting out a stale frame.
    if (!s.pending && !s.pendingEmpty) {
        return;
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(s.stream);
    // With every buffer still in use the request stays in place, so that a later cycle can serve
    // it.
    if (!buffer) {
        return;
    }
    spa_buffer* b = buffer->buffer;
    spa_data& d = b->datas[0];
    const int stride = strideOf(s.options);
    if (s.pending && d.data) {
        for (int y = 0; y < s.options.height; ++y) {
            // Widened before multiplying, so the offset of a late row is not computed in int.
            auto* row = static_cast<std::uint8_t*>(d.data) + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < s.options.width; ++x) {
                const std::uint32_t pixel = (*s.pending)(x, y);
                // Copies the value in the machine's byte order. On a little-endian machine
                // 0xFF112233 lands as 33 22 11 FF, which is blue, green, red, alpha, as the BGRA
                // format wants. The row padding is left as it was.
                std::memcpy(row + x * 4, &pixel, 4);
            }
        }
    }
    d.chunk->offset = 0;
    d.chunk->stride = stride;
    // An empty frame is a normal buffer whose chunk has size 0.
    d.chunk->size = s.pending ? static_cast<std::uint32_t>(stride * s.options.height) : 0;
    d.chunk->flags = 0;
    // Null when the buffer carries no crop metadata, in which case the frame goes out without any.
    if (auto* crop = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(b, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
        // Buffers are reused, so without a crop the region must be zeroed, or the one from an
        // earlier frame would remain.
        if (s.options.crop) {
            crop->region.position.x = s.options.crop->x;
            crop->region.position.y = s.options.crop->y;
            crop->region.size.width = static_cast<std::uint32_t>(s.options.crop->width);
            crop->region.size.height = static_cast<std::uint32_t>(s.options.crop->height);
        } else {
            *crop = spa_meta_region{};
        }
    }
    pw_stream_queue_buffer(s.stream, buffer);
    // Cleared only after the buffer is queued. One request thus gives one frame, and `sent` tells
    // the waiting method that it went out.
    s.pending = nullptr;
    s.pendingEmpty = false;
    s.sent = true;
    pw_thread_loop_signal(s.loop, false);
}

void onCoreDone(void* data, std::uint32_t id, int seq) {
    auto& s = *static_cast<PipeWireProducer::State*>(data);
    // Done events can concern other objects too; only those for the core answer the pw_core_sync
    // in setActive().
    if (id == PW_ID_CORE) {
        s.doneSeq = seq;
        pw_thread_loop_signal(s.loop, false);
    }
}

// Built by a lambda that zeroes the whole struct first: PipeWire skips handlers that are null, so
// only the ones needed are named.
const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onCoreDone;
    return events;
}();

const pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

// Waits on the loop's condition until `done` holds; the loop's lock must be held.
template <class Done>
bool awaitLocked(PipeWireProducer::State& s, std::chrono::milliseconds timeout, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // `done` is tested before any wait, so a condition that already holds returns at once, even
    // with a timeout of zero.
    while (!done()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0)) {
            return false;
        }
        // Rounded up, as a wait of zero seconds would spin: 300 ms left becomes 1. The result is
        // then capped at 1, so `done` is tested at least about once a second even without a
        // signal, and a short timeout can overrun by up to a second. The wait gives up the lock
        // meanwhile, which lets the callbacks run.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1;
        // pw_thread_loop_timed_wait waits at most this many whole seconds for a signal.
        pw_thread_loop_timed_wait(s.loop, static_cast<int>(std::min<long long>(seconds, 1)));
    }
    return true;
}

}  // namespace

PipeWireProducer::PipeWireProducer(const Options& options) : state_(new State) {
    pw_init(nullptr, nullptr);
    State& s = *state_;
    s.options = options;
    s.loop = pw_thread_loop_new("kelm-test-producer", nullptr);
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    pw_thread_loop_start(s.loop);
    // The loop's thread is running from here on, so everything that touches the core or the stream
    // needs the lock.
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (!s.core) {
        pw_thread_loop_unlock(s.loop);
        throw std::runtime_error("the test producer cannot reach PipeWire");
    }
    pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
    s.stream = pw_stream_new(
        s.core, "kelm-test-window",
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                          PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(s.stream, &s.listener, &kEvents, &s);
    std::uint8_t space[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
    const spa_rectangle size = SPA_RECTANGLE(static_cast<std::uint32_t>(options.width),
                                             static_cast<std::uint32_t>(options.height));
    // A rate of 0/1 stands for a variable frame rate, which suits frames sent on demand.
    const spa_fraction rate = SPA_FRACTION(0, 1);
    // Offers exactly one format and size, so a consumer takes this one or none.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(options.alpha ? SPA_VIDEO_FORMAT_BGRA : SPA_VIDEO_FORMAT_BGRx),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    // DRIVER lets pw_stream_trigger_process start cycles; MAP_BUFFERS maps the memory so that
    // onProcess finds a plain pointer in d.data.
    pw_stream_connect(
        s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
        1);
    // A paused stream already has its node, so the constructor does not need a consumer. An error
    // also ends the wait, sparing the full 20 seconds.
    const bool ready = awaitLocked(s, std::chrono::seconds(20), [&] {
        return s.state == PW_STREAM_STATE_PAUSED || s.state == PW_STREAM_STATE_STREAMING ||
               s.state == PW_STREAM_STATE_ERROR;
    });
    pw_thread_loop_unlock(s.loop);
    if (!ready || s.state == PW_STREAM_STATE_ERROR) {
        throw std::runtime_error("the test producer's node did not appear");
    }
}

PipeWireProducer::~PipeWireProducer() {
    State& s = *state_;
    // The loop's thread still runs, so the stream and core are taken down under its lock. The
    // hooks go first, so that no callback reaches State while they are destroyed.
    pw_thread_loop_lock(s.loop);
    if (s.stream) {
        spa_hook_remove(&s.listener);
        pw_stream_destroy(s.stream);
    }
    if (s.core) {
        spa_hook_remove(&s.coreListener);
        pw_core_disconnect(s.core);
    }
    // The lock must be released before the stop, which waits for the loop's thread to finish. Only
    // then can the context, the loop and State go, as nothing uses them any more.
    pw_thread_loop_unlock(s.loop);
    pw_thread_loop_stop(s.loop);
    pw_context_destroy(s.context);
    pw_thread_loop_destroy(s.loop);
    delete state_;
}

std::uint32_t PipeWireProducer::nodeId() const {
    pw_thread_loop_lock(state_->loop);
    const std::uint32_t id = pw_stream_get_node_id(state_->stream);
    pw_thread_loop_unlock(state_->loop);
    return id;
}

// Streaming needs a consumer linked to the node, so this waits for the other side to connect.
bool PipeWireProducer::awaitStreaming(std::chrono::milliseconds timeout) {
    State& s = *state_;
    pw_thread_loop_lock(s.loop);
    const bool streaming =
        awaitLocked(s, timeout, [&] { return s.state == PW_STREAM_STATE_STREAMING; });
    pw_thread_loop_unlock(s.loop);
    return streaming;
}

// True means that the frame was queued, not that a consumer has received it; sendUntil() covers
// that. The painter is called on the loop's thread while the caller waits here.
bool PipeWireProducer::send(const Painter& painter, std::chrono::milliseconds timeout) {
    State& s = *state_;
    pw_thread_loop_lock(s.loop);
    s.pending = &painter;
    s.sent = false;
    pw_stream_trigger_process(s.stream);
    const bool sent = awaitLocked(s, timeout, [&] {
        // Runs at each wake-up, at least about once a second, so a frame that found no free buffer
        // is tried again until the timeout.
        if (!s.sent && s.pending) {
            pw_stream_trigger_process(s.stream);  // no buffer was free at the last cycle
        }
        return s.sent;
    });
    // After a timeout the request is still set. Clearing it keeps a later cycle from calling a
    // painter that may be gone, so the painter need only live as long as this call.
    s.pending = nullptr;
    // process() ran on the loop after the cycle that asked for it: the frame goes out with the
    // next one.
    pw_stream_trigger_process(s.stream);
    pw_thread_loop_unlock(s.loop);
    return sent;
}

// Repeats the same picture until `arrived` confirms it, since a queued frame may still not reach
// the consumer. The deadline is tested between rounds only, so the last round can run past it;
// with a timeout of zero nothing is sent.
bool PipeWireProducer::sendUntil(const Painter& painter,
                                 const std::function<bool(std::chrono::milliseconds)>& arrived,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (send(painter) && arrived(std::chrono::milliseconds(250))) {
            return true;
        }
    }
    return false;
}

bool PipeWireProducer::sendEmpty(std::chrono::milliseconds timeout) {
    State& s = *state_;
    pw_thread_loop_lock(s.loop);
    // `pending` is null here, as send() clears it before returning, so onProcess paints nothing
    // and sets the chunk size to 0.
    s.pendingEmpty = true;
    s.sent = false;
    pw_stream_trigger_process(s.stream);
    const bool sent = awaitLocked(s, timeout, [&] { return s.sent; });
    s.pendingEmpty = false;
    // As in send(), one more cycle carries the queued buffer out.
    pw_stream_trigger_process(s.stream);
    pw_thread_loop_unlock(s.loop);
    return sent;
}

void PipeWireProducer::setActive(bool active) {
    State& s = *state_;
    pw_thread_loop_lock(s.loop);
    pw_stream_set_active(s.stream, active);
    // Returns once the daemon has the change, so that what a consumer asks the daemon from now
    // on comes after it.
    const int seq = pw_core_sync(s.core, PW_ID_CORE, 0);
    // The sync's answer comes back with the same sequence number, after the daemon has handled the
    // earlier requests on this connection. If it does not come within ten seconds, the method
    // returns all the same.
    awaitLocked(s, std::chrono::seconds(10), [&] { return s.doneSeq == seq; });
    pw_thread_loop_unlock(s.loop);
}

// Sends nothing by itself: onProcess reads the crop when it fills the next frame. The lock keeps
// it from changing halfway through one. The buffers keep their full size, and an empty value goes
// out as a zeroed region.
void PipeWireProducer::setCrop(std::optional<Crop> crop) {
    pw_thread_loop_lock(state_->loop);
    state_->options.crop = crop;
    pw_thread_loop_unlock(state_->loop);
}

}  // namespace kelm::waylandtest

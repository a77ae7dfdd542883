#pragma once

// The platform seam over a desktop's native Wayland windows: a WindowSource names them and opens
// their PipeWire streams, the consumer here turns the streams into frames. Nothing of Wayland or
// PipeWire shows through this header.
//
// How the seam's concepts map:
// - Each window is shown alone, in its own coordinates: it is its own display, and a capture's
//   frame is the window's buffer (cropped as the compositor says). The frame's size is the
//   buffer's, whatever the stream configuration asks for.
// - So that displays never meet, each window and its display lie in a place of their own far
//   left of any X screen (x at or below -65536), and every id this backend hands out has its top
//   bit set: a platform made of this one and an X11 one can tell whose an id or rectangle is.
// - Scale is the frames' pixels per point of the window: measured on its last frame while it
//   keeps the size in points it had then (frame_scale.h), else what the source says.
// - A window the source cannot attribute to a process (the desktop portal: a person chose it)
//   is offered to a capture of any running process that asks through
//   getShareableContentOfProcess; the process is not checked against the window.
// - There is no window-list image function; the screenshot is the newest frame of a stream of
//   the window that runs (a warm one, or one a screenshot opened and keeps a short while:
//   one_shot_streams.h), a service that exists where the source is present.
// - Permission is the source's: preflight never asks anyone, request may show a picker.

#include <chrono>
#include <memory>

#include "platform/platform.h"
#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland {

// The mark on every window and display id of this backend.
inline constexpr WindowId kWaylandIdMark = 0x80000000u;

// How long a stream a screenshot opened is kept for the next screenshot of its window: long
// enough for a parent that grabs again and again, short enough that a desktop session is not
// held on to for long after the last grab.
inline constexpr std::chrono::milliseconds kKeepOneShotStreams{2000};

std::shared_ptr<Platform> makeWaylandPlatform(
    WindowSourceRef source, std::chrono::milliseconds keepOneShotStreams = kKeepOneShotStreams);

}  // namespace kelm::platform::wayland

"""Start and drive kelm-viewer-grab, which finds the composition in a compositing
application's viewer and answers with a JPEG of it, and kelm-media-join.

    async with kelm_client.start() as helper:
        grab = await helper.grab(pid, [(1920, 1080)])

kelm_client.blocking has the same calls without asyncio.
"""
from ._errors import (REASONS, HelperError, HelperExitedError, JoinError, KelmError, StartError,
                      TimeLimitError)
from ._jpeg import jpeg_size
from ._join import join, join_async
from ._results import Grab, Permission, Rect, Status, Streaming, Timings
from ._viewer_grab import DEFAULT_TIME_LIMITS, ViewerGrab, start

__all__ = [
    "DEFAULT_TIME_LIMITS", "REASONS", "Grab", "HelperError", "HelperExitedError", "JoinError",
    "KelmError", "Permission", "Rect", "StartError", "Status", "Streaming", "TimeLimitError",
    "Timings", "ViewerGrab", "jpeg_size", "join", "join_async", "start",
]

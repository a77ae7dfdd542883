"""The client without asyncio: the same calls, each blocking until its reply. One helper may be
used from several threads at once; their calls run side by side.

    with kelm_client.blocking.start() as helper:
        grab = helper.grab(pid, [(1920, 1080)])
"""
import asyncio
import os
import threading
from collections.abc import Mapping, Sequence

from ._join import join
from ._results import Grab, Permission, Status, Streaming
from ._viewer_grab import Exchange, ViewerGrab
from ._viewer_grab import _spawn

__all__ = ["BlockingViewerGrab", "join", "start"]


class BlockingViewerGrab:
    """A running helper whose calls block. Make one with start()."""

    def __init__(self, loop: asyncio.AbstractEventLoop, thread: threading.Thread,
                 helper: ViewerGrab):
        self._loop = loop
        self._thread = thread
        self._helper = helper

    @property
    def pid(self) -> int:
        return self._helper.pid

    def _run(self, call):
        return asyncio.run_coroutine_threadsafe(call, self._loop).result()

    def status(self, *, timeout: float | None = None) -> Status:
        return self._run(self._helper.status(timeout=timeout))

    def request(self, *, timeout: float | None = None) -> Permission:
        return self._run(self._helper.request(timeout=timeout))

    def warm(self, pid: int, *, seconds: float | None = None,
             timeout: float | None = None) -> Streaming:
        return self._run(self._helper.warm(pid, seconds=seconds, timeout=timeout))

    def stop(self, *, timeout: float | None = None) -> Streaming:
        return self._run(self._helper.stop(timeout=timeout))

    def grab(self, pid: int, sizes: Sequence[Sequence[float]], *, max_edge: int | None = None,
             quality: float | None = None, dump_path: str | os.PathLike | None = None,
             timeout: float | None = None) -> Grab:
        return self._run(self._helper.grab(pid, sizes, max_edge=max_edge, quality=quality,
                                           dump_path=dump_path, timeout=timeout))

    def close(self) -> int:
        """Waits for every reply still due, ends the helper and returns its exit status."""
        if not self._thread.is_alive():
            return self._helper._process.returncode
        try:
            return self._run(self._helper.close())
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join()
            self._loop.close()

    def __enter__(self) -> "BlockingViewerGrab":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()


def start(program: str = "kelm-viewer-grab", *, display: str | None = None,
          env: Mapping[str, str] | None = None, time_limits: Mapping[str, float] | None = None,
          on_exchange: Exchange | None = None) -> BlockingViewerGrab:
    """Starts kelm-viewer-grab; the arguments are those of kelm_client.start()."""
    loop = asyncio.new_event_loop()
    thread = threading.Thread(target=loop.run_forever, name="kelm-client", daemon=True)
    thread.start()
    try:
        helper = asyncio.run_coroutine_threadsafe(
            _spawn(program, display, env, time_limits, on_exchange), loop).result()
    except BaseException:
        loop.call_soon_threadsafe(loop.stop)
        thread.join()
        loop.close()
        raise
    return BlockingViewerGrab(loop, thread, helper)

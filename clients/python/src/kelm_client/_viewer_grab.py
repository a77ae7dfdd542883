"""The asyncio client of kelm-viewer-grab: starts the helper, writes one JSON object per line,
matches each reply to its request by id (replies come in the order requests finish), bounds
every call by a time limit, and fails whatever still waits when the helper ends."""
import asyncio
import itertools
import json
import os
from collections.abc import Callable, Mapping, Sequence
from typing import Any

from ._errors import HelperError, HelperExitedError, StartError, TimeLimitError
from ._results import Grab, Permission, Status, Streaming

# Seconds each call waits for its reply unless told otherwise. A grab may wait for the grabs
# sent beside it (they share the capture and the search), and "request" may wait for a person
# answering a consent dialog on desktops that show one.
DEFAULT_TIME_LIMITS: Mapping[str, float] = {
    "status": 5.0, "request": 120.0, "warm": 10.0, "stop": 5.0, "grab": 10.0}

# A grab's reply holds the whole JPEG in Base64 on one line.
_LONGEST_LINE = 1 << 30
# What of the helper's standard error is kept for an exit message: it writes nothing there
# normally, so whatever comes is the reason it could not run.
_STDERR_KEPT = 4096

Exchange = Callable[[dict, dict], None]


class ViewerGrab:
    """A running helper. Make one with start(); use it with `async with` or call close()."""

    def __init__(self, process: asyncio.subprocess.Process, time_limits: Mapping[str, float],
                 on_exchange: Exchange | None):
        self._process = process
        self._time_limits = {**DEFAULT_TIME_LIMITS, **time_limits}
        self._on_exchange = on_exchange
        self._ids = itertools.count(1)
        self._waiting: dict[str, tuple[dict, asyncio.Future]] = {}
        self._closing = False
        self._ended = False
        self._stderr = ""
        self._stderr_read = asyncio.ensure_future(self._read_stderr())
        self._replies_read = asyncio.ensure_future(self._read_replies())

    @property
    def pid(self) -> int:
        """The helper's process id."""
        return self._process.pid

    async def status(self, *, timeout: float | None = None) -> Status:
        reply = await self._call({"op": "status"}, timeout)
        return Status(permission=reply["permission"], streaming=reply["streaming"])

    async def request(self, *, timeout: float | None = None) -> Permission:
        """Asks for the capture permission where the desktop has one to give."""
        reply = await self._call({"op": "request"}, timeout)
        return Permission(permission=reply["permission"])

    async def warm(self, pid: int, *, seconds: float | None = None,
                   timeout: float | None = None) -> Streaming:
        """Starts (or keeps) a live stream of the application's windows for `seconds` (20
        unless given), so that the grabs after it take a frame at once."""
        fields: dict[str, Any] = {"op": "warm", "pid": pid}
        if seconds is not None:
            fields["seconds"] = seconds
        return Streaming(streaming=(await self._call(fields, timeout))["streaming"])

    async def stop(self, *, timeout: float | None = None) -> Streaming:
        return Streaming(streaming=(await self._call({"op": "stop"}, timeout))["streaming"])

    async def grab(self, pid: int, sizes: Sequence[Sequence[float]], *,
                   max_edge: int | None = None, quality: float | None = None,
                   dump_path: str | os.PathLike | None = None,
                   timeout: float | None = None) -> Grab:
        """Finds the composition of one of `sizes` ((width, height) in on-screen pixels at the
        viewer's zoom) in the windows of process `pid` and returns its JPEG."""
        fields: dict[str, Any] = {"op": "grab", "pid": pid, "sizes": [list(s) for s in sizes]}
        if max_edge is not None:
            fields["maxEdge"] = max_edge
        if quality is not None:
            fields["quality"] = quality
        if dump_path is not None:
            fields["dumpPath"] = os.fspath(dump_path)
        return Grab.from_reply(await self._call(fields, timeout))

    async def close(self) -> int:
        """Waits for every reply still due (or its time limit), closes the helper's input and
        waits for it to end. Returns its exit status. Calls made after close() fail at once."""
        self._closing = True
        while self._waiting and not self._ended:
            await asyncio.gather(*(future for _, future in self._waiting.values()),
                                 return_exceptions=True)
        if not self._process.stdin.is_closing():
            self._process.stdin.close()
        await self._replies_read
        return await self._process.wait()

    async def __aenter__(self) -> "ViewerGrab":
        return self

    async def __aexit__(self, *exc_info) -> None:
        await self.close()

    async def _call(self, fields: dict, timeout: float | None) -> dict:
        op = fields["op"]
        if self._ended or self._closing:
            raise HelperExitedError(op, self._process.returncode, self._stderr)
        # String ids survive any JSON reader; numbers beyond 2**53 would not.
        request = {"id": str(next(self._ids)), **fields}
        seconds = self._time_limits[op] if timeout is None else timeout
        future = asyncio.get_running_loop().create_future()
        self._waiting[request["id"]] = (request, future)
        self._process.stdin.write((json.dumps(request) + "\n").encode())
        try:
            return await asyncio.wait_for(asyncio.shield(future), seconds)
        except TimeoutError:
            if self._waiting.pop(request["id"], None) is not None:
                future.cancel()
                raise TimeLimitError(op, seconds) from None
            return await future  # settled as the time ran out
        except asyncio.CancelledError:
            # A caller that gave up waits for nothing more; close() must not wait for it.
            if self._waiting.pop(request["id"], None) is not None:
                future.cancel()
            raise

    async def _read_replies(self) -> None:
        stdout = self._process.stdout
        while line := await stdout.readline():
            try:
                reply = json.loads(line)
            except ValueError:
                continue  # the helper writes nothing but replies; a broken line answers nobody
            if not isinstance(reply, dict) or not isinstance(reply.get("id"), str):
                continue  # every id this client sends is a string
            request, future = self._waiting.pop(reply["id"], (None, None))
            if future is None:
                continue  # a reply that came after its time limit
            if self._on_exchange is not None:
                # Run apart from this loop, so that a callback that raises stops no reply.
                asyncio.get_running_loop().call_soon(self._on_exchange, request, reply)
            if reply.get("ok") is True:
                future.set_result(reply)
            else:
                future.set_exception(
                    HelperError(request["op"], reply.get("reason"), reply.get("detail")))
        returncode = await self._process.wait()
        self._ended = True
        # Standard error may still hold the reason the helper ended; a child of the helper
        # could keep it open, so it is waited for only briefly.
        await asyncio.wait([self._stderr_read], timeout=1)
        for request, future in self._waiting.values():
            future.set_exception(HelperExitedError(request["op"], returncode, self._stderr))
        self._waiting.clear()

    async def _read_stderr(self) -> None:
        while chunk := await self._process.stderr.read(4096):
            self._stderr = (self._stderr + chunk.decode(errors="replace"))[-_STDERR_KEPT:]


class _Starting:
    """What start() gives: await it for the helper, or use it with `async with`, which closes
    the helper at the end of the block."""

    def __init__(self, starting):
        self._starting = starting
        self._helper: ViewerGrab | None = None

    def __await__(self):
        return self._starting.__await__()

    async def __aenter__(self) -> ViewerGrab:
        self._helper = await self._starting
        return self._helper

    async def __aexit__(self, *exc_info) -> None:
        await self._helper.close()


def start(program: str = "kelm-viewer-grab", *, display: str | None = None,
          env: Mapping[str, str] | None = None, time_limits: Mapping[str, float] | None = None,
          on_exchange: Exchange | None = None) -> _Starting:
    """Starts kelm-viewer-grab (a path, or a name looked up on PATH): `await start()` or
    `async with start() as helper`.

    display sets DISPLAY; env is the helper's whole environment (default this process's);
    time_limits replaces the default seconds per operation; on_exchange(request, reply) is
    called with every request and the reply object that answered it, for logging."""
    return _Starting(_spawn(program, display, env, time_limits, on_exchange))


async def _spawn(program, display, env, time_limits, on_exchange) -> ViewerGrab:
    environment = dict(os.environ if env is None else env)
    if display is not None:
        environment["DISPLAY"] = display
    try:
        process = await asyncio.create_subprocess_exec(
            program, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE, env=environment, limit=_LONGEST_LINE)
    except OSError as error:
        raise StartError(program, error) from error
    return ViewerGrab(process, time_limits or {}, on_exchange)

"""kelm-media-join as a call: returns once the file is joined, raises JoinError with its line."""
import asyncio
import os
import subprocess
from collections.abc import Mapping

from ._errors import JoinError, StartError

_Path = str | os.PathLike


def _outcome(returncode: int, stdout: bytes, stderr: bytes) -> None:
    if returncode != 0 or stdout != b"joined\n":
        raise JoinError(stderr.decode(errors="replace").strip(), returncode)


def join(picture: _Path, sound: _Path, output: _Path, *, program: str = "kelm-media-join",
         env: Mapping[str, str] | None = None) -> None:
    """Joins the first picture track of `picture` and the first sound track of `sound` into
    the MP4 at `output`, replacing whatever is there."""
    try:
        run = subprocess.run([program, os.fspath(picture), os.fspath(sound), os.fspath(output)],
                             stdin=subprocess.DEVNULL, capture_output=True, env=env)
    except OSError as error:
        raise StartError(program, error) from error
    _outcome(run.returncode, run.stdout, run.stderr)


async def join_async(picture: _Path, sound: _Path, output: _Path, *,
                     program: str = "kelm-media-join",
                     env: Mapping[str, str] | None = None) -> None:
    """join() for asyncio. Cancelling it ends the join with SIGTERM."""
    try:
        process = await asyncio.create_subprocess_exec(
            program, os.fspath(picture), os.fspath(sound), os.fspath(output),
            stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE, env=env)
    except OSError as error:
        raise StartError(program, error) from error
    try:
        stdout, stderr = await process.communicate()
    except asyncio.CancelledError:
        process.terminate()
        await process.wait()
        raise
    _outcome(process.returncode, stdout, stderr)

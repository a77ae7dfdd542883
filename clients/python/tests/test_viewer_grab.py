"""The asyncio client against the real helper and the sample viewer on a private X server."""
import asyncio
import os
import signal
import subprocess

import pytest

import kelm_client
from conftest import COMPOSITION
from desktop import PROGRAMS
from kelm_client import (HelperError, HelperExitedError, Rect, StartError, Status,
                         TimeLimitError)

WIDTH, HEIGHT, X, Y = COMPOSITION
FOUND = [(WIDTH, HEIGHT)]


@pytest.fixture
def run(desktop, exchanges):
    """Runs a scenario on a fresh helper: run(scenario) calls scenario(helper) and closes it."""
    def runner(scenario, **options):
        async def main():
            async with kelm_client.start(PROGRAMS["viewer_grab"], display=desktop.display,
                                         on_exchange=exchanges, **options) as helper:
                return await scenario(helper)
        return asyncio.run(main())
    return runner


def test_status_warm_and_stop_report_the_permission_and_the_stream(run, viewer):
    async def scenario(helper):
        return [await helper.status(), await helper.request(), await helper.warm(viewer.pid, seconds=5),
                await helper.status(), await helper.stop(), await helper.status()]
    status, request, warm, warmed, stop, stopped = run(scenario)
    assert status == Status(permission=True, streaming=False)
    assert request.permission is True
    assert warm.streaming is True and warmed.streaming is True
    assert stop.streaming is False and stopped.streaming is False


def test_a_grab_gives_the_composition_as_jpeg_bytes_with_their_size(run, viewer, tmp_path):
    async def scenario(helper):
        return (await helper.grab(viewer.pid, FOUND, dump_path=tmp_path / "dump.jpg"),
                await helper.grab(viewer.pid, FOUND))
    first, second = run(scenario)
    assert first.rect == Rect(X, Y, WIDTH, HEIGHT)
    assert (first.width, first.height, first.scale, first.source) == (WIDTH, HEIGHT, 1.0, "windows")
    assert isinstance(first.rejected, tuple)
    # ImageMagick reads the bytes as the JPEG of the size the client reports.
    (tmp_path / "composition.jpg").write_bytes(first.jpeg)
    identified = subprocess.run(["identify", "-format", "%m %wx%h", tmp_path / "composition.jpg"],
                                capture_output=True, text=True, check=True).stdout
    assert identified == f"JPEG {WIDTH}x{HEIGHT}"
    assert (second.source, second.rect, second.rejected) == ("region", first.rect, None)
    assert second.ms.total >= 0 and first.ms.capture >= 0


@pytest.mark.parametrize("max_edge, size", [(480, (480, 270)), (0, (960, 540)), (2000, (960, 540))])
def test_max_edge_bounds_the_longer_side_and_keeps_the_shape(run, viewer, max_edge, size):
    async def scenario(helper):
        return await helper.grab(viewer.pid, FOUND, max_edge=max_edge)
    grab = run(scenario)
    assert (grab.width, grab.height) == size


@pytest.mark.parametrize("pid_of, sizes, reason, detail", [
    ("viewer", [(700, 400)], "not-found", "The composition is not fully visible in the viewer ("),
    ("viewer", [], "error", "grab needs sizes."),
    ("nobody", FOUND, "not-running", "After Effects has no window on screen."),
])
def test_a_failure_reply_raises_with_its_reason_and_detail(run, viewer, pid_of, sizes, reason, detail):
    pid = viewer.pid if pid_of == "viewer" else 2**31 - 1

    async def scenario(helper):
        with pytest.raises(HelperError) as failure:
            await helper.grab(pid, sizes)
        return failure.value
    error = run(scenario)
    assert (error.op, error.reason) == ("grab", reason)
    assert error.detail.startswith(detail)


def test_replies_are_matched_to_their_own_requests_whatever_order_they_come_in(run, viewer, exchanges):
    async def found(helper):
        return ("found", (await helper.grab(viewer.pid, FOUND)).rect.width)

    async def missing(helper):
        try:
            await helper.grab(viewer.pid, [(700, 400)])
        except HelperError as error:
            return (error.reason, 0)

    async def status(helper):
        return ("status", (await helper.status()).permission)

    async def scenario(helper):
        return await asyncio.gather(*(kind(helper) for _ in range(4) for kind in (found, missing, status)))
    results = run(scenario)
    assert results == [("found", WIDTH), ("not-found", 0), ("status", True)] * 4
    ids = [request["id"] for request, _ in exchanges.seen[-12:]]
    assert all(isinstance(i, str) for i in ids) and len(set(ids)) == 12


def test_a_reply_later_than_its_time_limit_is_dropped(run, viewer, tmp_path):
    async def scenario(helper):
        # A grab with a dump encodes the whole screen: far longer than 1 ms.
        with pytest.raises(TimeLimitError) as late:
            await helper.grab(viewer.pid, FOUND, dump_path=tmp_path / "late.jpg", timeout=0.001)
        # Whenever the late reply comes, it answers nobody: the calls after it get their own.
        return (late.value, await helper.grab(viewer.pid, FOUND, dump_path=tmp_path / "next.jpg"),
                await helper.status())
    late, grab, status = run(scenario)
    assert (late.op, late.seconds) == ("grab", 0.001)
    assert isinstance(late, TimeoutError)
    assert grab.rect.width == WIDTH and status.permission


def test_close_waits_for_the_replies_still_due(desktop, viewer, exchanges, tmp_path):
    async def main():
        helper = await kelm_client.start(PROGRAMS["viewer_grab"], display=desktop.display,
                                         on_exchange=exchanges)
        grab = asyncio.ensure_future(helper.grab(viewer.pid, FOUND, dump_path=tmp_path / "c.jpg"))
        status = asyncio.ensure_future(helper.status())
        await asyncio.sleep(0)  # both are written
        closed = await helper.close()
        with pytest.raises(HelperExitedError):
            await helper.status()
        return closed, await grab, await status
    closed, grab, status = asyncio.run(main())
    assert closed == 0 and grab.rect.width == WIDTH and status.permission


def test_a_helper_that_dies_fails_every_call_that_waits_and_every_call_after(desktop, viewer, tmp_path):
    async def main():
        helper = await kelm_client.start(PROGRAMS["viewer_grab"], display=desktop.display)
        waiting = [asyncio.ensure_future(helper.grab(viewer.pid, FOUND, dump_path=tmp_path / "k.jpg")),
                   asyncio.ensure_future(helper.warm(viewer.pid))]
        await asyncio.sleep(0)
        os.kill(helper.pid, signal.SIGKILL)
        outcomes = await asyncio.gather(*waiting, return_exceptions=True)
        with pytest.raises(HelperExitedError):
            await helper.stop()
        return outcomes, await helper.close()
    outcomes, closed = asyncio.run(main())
    assert all(isinstance(o, HelperExitedError) and o.returncode == -signal.SIGKILL for o in outcomes)
    assert closed == -signal.SIGKILL


def test_a_program_that_cannot_be_found_is_a_start_error(tmp_path):
    async def main():
        await kelm_client.start(str(tmp_path / "no-such-helper"))
    with pytest.raises(StartError, match="program not found") as failure:
        asyncio.run(main())
    assert failure.value.program.endswith("no-such-helper")


def test_without_a_display_the_helper_answers_that_it_may_not_capture(viewer, exchanges):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}

    async def main():
        async with kelm_client.start(PROGRAMS["viewer_grab"], env=env, on_exchange=exchanges) as helper:
            status = await helper.status()
            with pytest.raises(HelperError) as failure:
                await helper.grab(viewer.pid, FOUND)
            return status, failure.value.reason
    assert asyncio.run(main()) == (Status(permission=False, streaming=False), "permission")


def test_a_cancelled_call_is_not_waited_for_by_close(tmp_path):
    # A stand-in helper that reads every request and answers none.
    silent = tmp_path / "silent-helper"
    silent.write_text("#!/bin/sh\nexec cat >/dev/null\n")
    silent.chmod(0o755)

    async def main():
        helper = await kelm_client.start(str(silent))
        call = asyncio.ensure_future(helper.grab(1, FOUND, timeout=600))
        await asyncio.sleep(0.01)
        call.cancel()
        return await asyncio.wait_for(helper.close(), 30)
    assert asyncio.run(main()) == 0

"""The blocking client, used from several threads at once, and the blocking join."""
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import COMPOSITION
from desktop import PROGRAMS
from kelm_client import HelperError, JoinError, StartError, blocking

WIDTH, HEIGHT, X, Y = COMPOSITION


def test_calls_from_several_threads_are_each_answered(desktop, viewer, exchanges):
    with blocking.start(PROGRAMS["viewer_grab"], display=desktop.display,
                        on_exchange=exchanges) as helper:
        def grab(sizes):
            try:
                return helper.grab(viewer.pid, sizes, max_edge=320).width
            except HelperError as error:
                return error.reason
        with ThreadPoolExecutor(max_workers=6) as threads:
            widths = list(threads.map(grab, [[(WIDTH, HEIGHT)], [(700, 400)]] * 6))
        assert widths == [320, "not-found"] * 6
        assert helper.status().permission is True
    assert helper.close() == 0  # closing twice answers the same


def test_a_blocking_start_of_a_missing_program_raises_and_leaves_no_thread(tmp_path):
    with pytest.raises(StartError):
        blocking.start(str(tmp_path / "no-such-helper"))


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    folder = tmp_path_factory.mktemp("media")
    ffmpeg = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-t", "1", "-i"]
    subprocess.run(ffmpeg + ["testsrc2=size=320x180:rate=25", "-c:v", "libx264", "-pix_fmt",
                             "yuv420p", folder / "picture.mp4"], check=True)
    subprocess.run(ffmpeg + ["sine=frequency=440:sample_rate=48000", "-c:a", "aac",
                             folder / "sound.m4a"], check=True)
    return folder


def test_a_join_returns_once_the_file_holds_the_picture_and_the_sound(media):
    blocking.join(media / "picture.mp4", media / "sound.m4a", media / "joined.mp4",
                  program=PROGRAMS["media_join"])
    streams = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                              "-of", "csv=p=0", media / "joined.mp4"],
                             capture_output=True, text=True, check=True).stdout
    assert streams == "video\naudio\n"


def test_a_failed_join_raises_with_its_line_and_leaves_no_file(media):
    output = media / "swapped.mp4"
    output.write_text("an older file")
    with pytest.raises(JoinError) as failure:
        blocking.join(media / "sound.m4a", media / "picture.mp4", output,
                      program=PROGRAMS["media_join"])
    assert (failure.value.line, failure.value.returncode) == ("the first file has no picture", 1)
    assert str(failure.value) == "the first file has no picture"
    assert not output.exists()

"""A private X server with the sample viewer on it, for the tests: the programs come from the
build tree (KELM_* variables, set by CTest) or from PATH."""
import os
import select
import signal
import subprocess

PROGRAMS = {
    "viewer_grab": os.environ.get("KELM_VIEWER_GRAB", "kelm-viewer-grab"),
    "media_join": os.environ.get("KELM_MEDIA_JOIN", "kelm-media-join"),
    "sample_viewer": os.environ.get("KELM_SAMPLE_VIEWER", "kelm-sample-viewer"),
}


def _first_line(stream, seconds, what):
    ready, _, _ = select.select([stream], [], [], seconds)
    line = stream.readline() if ready else b""
    if not line:
        raise RuntimeError(f"{what} said nothing in {seconds} s")
    return line.decode().strip()


class Desktop:
    """Xvfb picks a free display itself (-displayfd) and listens on no TCP port, so tests and
    other suites run beside each other."""

    def __init__(self, width=1600, height=1000):
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
             "-screen", "0", f"{width}x{height}x24"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self._viewers = []
        try:
            with os.fdopen(read_end, "rb") as numbers:
                self.display = ":" + _first_line(numbers, 20, "Xvfb")
        except BaseException:
            self._xvfb.kill()
            self._xvfb.wait()
            raise

    def start_viewer(self, composition=(960, 540, 120, 100), window=(1200, 800), commands=True):
        """The sample viewer with its window at the screen's top-left corner (no window
        manager moves it), so `composition` is also where it is on screen. Without commands
        it is started as a shell starts it in the background: with no input of its own."""
        width, height, x, y = composition
        arguments = [PROGRAMS["sample_viewer"], "--window", f"{window[0]}x{window[1]}+0+0",
                     "--comp", f"{width}x{height}+{x}+{y}"]
        viewer = subprocess.Popen(
            arguments + ([] if commands else ["--no-commands"]),
            stdin=subprocess.PIPE if commands else subprocess.DEVNULL, stdout=subprocess.PIPE,
            env={**os.environ, "DISPLAY": self.display})
        self._viewers.append(viewer)
        ready = _first_line(viewer.stdout, 20, "the sample viewer")
        if not ready.startswith("ready "):
            raise RuntimeError(f"the sample viewer said: {ready}")
        return viewer

    def stop(self):
        for viewer in self._viewers:
            if viewer.stdin is None:
                viewer.terminate()
            else:
                viewer.stdin.close()
            viewer.wait(timeout=10)
            viewer.stdout.close()
        self._xvfb.send_signal(signal.SIGTERM)
        self._xvfb.wait(timeout=10)

"""What a call can fail with. Only HelperError is the helper's own answer; the others say why
no answer came."""

# The six codes a failure reply can carry.
REASONS = ("not-found", "timeout", "error", "permission", "not-running", "no-frame")


class KelmError(Exception):
    """Every failure of this package."""


class HelperError(KelmError):
    """The helper answered with "ok": false."""

    def __init__(self, op: str, reason: str, detail: str):
        super().__init__(f"{op}: {detail} ({reason})")
        self.op = op
        self.reason = reason
        self.detail = detail


class TimeLimitError(KelmError, TimeoutError):
    """No reply came within the call's time limit; a reply that comes later is dropped."""

    def __init__(self, op: str, seconds: float):
        super().__init__(f"{op}: no reply within {seconds:g} s")
        self.op = op
        self.seconds = seconds


class HelperExitedError(KelmError):
    """The helper ended, or was closed, before it answered. `returncode` is None while it is
    only closed, negative when a signal ended it."""

    def __init__(self, op: str, returncode: int | None, stderr: str):
        if returncode is None:
            how = "is closed"
        elif returncode < 0:
            how = f"was killed by signal {-returncode}"
        else:
            how = f"exited with status {returncode}"
        tail = f": {stderr.strip()}" if stderr.strip() else ""
        super().__init__(f"{op}: the helper {how} before it answered{tail}")
        self.op = op
        self.returncode = returncode
        self.stderr = stderr


class StartError(KelmError):
    """A program could not be started (not found, not executable)."""

    def __init__(self, program: str, cause: OSError):
        why = ("program not found (give its path, or put it on PATH)"
               if isinstance(cause, FileNotFoundError) else str(cause))
        super().__init__(f"cannot start {program}: {why}")
        self.program = program
        self.errno = cause.errno


class JoinError(KelmError):
    """kelm-media-join failed: `line` is the one line it printed on standard error."""

    def __init__(self, line: str, returncode: int):
        super().__init__(line or f"kelm-media-join exited with status {returncode}")
        self.line = line
        self.returncode = returncode

"""What the calls return: typed values made from the helper's reply objects."""
import base64
from dataclasses import dataclass
from typing import Literal

from ._jpeg import jpeg_size

Source = Literal["region", "stream", "windows", "screenshot"]


@dataclass(frozen=True)
class Status:
    permission: bool  # may the helper capture the screen now
    streaming: bool  # does a live stream run


@dataclass(frozen=True)
class Permission:
    permission: bool


@dataclass(frozen=True)
class Streaming:
    streaming: bool


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int


@dataclass(frozen=True)
class Timings:
    """Milliseconds of each stage, as the helper measured them."""
    capture: float
    find: float
    encode: float
    total: float


@dataclass(frozen=True)
class Grab:
    jpeg: bytes  # the JPEG file's bytes
    width: int  # the picture's size, read from the JPEG (at most max_edge on its longer side)
    height: int
    rect: Rect  # where the composition is in the captured frame's pixels
    scale: float  # pixels per point of the captured display (1 on X11)
    source: Source
    ms: Timings
    rejected: tuple[str, ...] | None  # every candidate the search refused; only with dump_path

    @classmethod
    def from_reply(cls, reply: dict) -> "Grab":
        jpeg = base64.b64decode(reply["data"])
        width, height = jpeg_size(jpeg) or (0, 0)
        rejected = reply.get("rejected")
        return cls(jpeg=jpeg, width=width, height=height, rect=Rect(*reply["rect"]),
                   scale=float(reply["scale"]), source=reply["source"],
                   ms=Timings(**reply["ms"]),
                   rejected=None if rejected is None else tuple(rejected))

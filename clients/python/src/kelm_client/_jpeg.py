"""The pixel size of a JPEG, read from its frame header: a grab's reply gives the rectangle it
found on screen, not the size of the (possibly scaled-down) picture it returns."""

# Start-of-frame markers: C0-CF except DHT (C4), JPG (C8) and DAC (CC).
_START_OF_FRAME = frozenset(range(0xC0, 0xD0)) - {0xC4, 0xC8, 0xCC}


def jpeg_size(data: bytes) -> tuple[int, int] | None:
    """(width, height), or None when the bytes hold no frame header."""
    if len(data) < 4 or data[0] != 0xFF or data[1] != 0xD8:
        return None
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            return None
        marker = data[at + 1]
        if marker == 0xFF:  # fill byte
            at += 1
            continue
        if marker in (0xD9, 0xDA):  # end of image, or scan data, before any frame header
            return None
        length = (data[at + 2] << 8) | data[at + 3]
        if marker in _START_OF_FRAME:
            if at + 9 > len(data):
                return None
            return (data[at + 7] << 8) | data[at + 8], (data[at + 5] << 8) | data[at + 6]
        at += 2 + length
    return None

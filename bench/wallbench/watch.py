"""Timing pictures where they end up: on the screen, or out of a decoder.

ScreenWatch reads the band row of every watched window off the screen in a
loop (one XGetImage per window, a few hundred rounds a second) and keeps,
per window, each change of the number shown with the moment it was first
read, and each moment the flash block turned white. PipeWatch does the
same for a decoder that writes the band rows of its pictures to a pipe.
"""
import threading
import time

from . import band, xscreen


class Track:
    """What one receiver showed: changes [(t, number)], flash onsets
    [(t, number shown)], readings that were no band."""

    def __init__(self, name):
        self.name = name
        self.changes = []
        self.flashes = []
        self.unreadable = 0
        self.readings = 0
        self._last = None
        self._flash = None

    def note(self, t, value, flash):
        self.readings += 1
        if value is None:
            self.unreadable += 1
            return
        if value != self._last:
            self.changes.append((t, value))
            self._last = value
        if flash and self._flash is False:
            self.flashes.append((t, value))
        self._flash = flash


class ScreenWatch(threading.Thread):
    """targets: {name: (window id or a callable giving it, source w, h)}."""

    PERIOD = 0.002

    def __init__(self, targets, display=None):
        super().__init__(daemon=True)
        self.targets = dict(targets)
        self.tracks = {name: Track(name) for name in targets}
        self.rounds = 0
        self._quit = threading.Event()
        self._display = display
        self.start()

    def _locate(self, screen, window, sw, sh):
        g = screen.geometry(window)
        if not g or g[2] < 32 or g[3] < 18:
            return None
        x, y, w, h = g
        fx, fy, fw, fh = band.fit(sw, sh, w, h)
        row, first, offsets = band.sample_points(fw, fh)
        return x + fx + first, y + fy + row, offsets[-1] + 1, offsets

    def run(self):
        screen = xscreen.Screen(self._display)
        places = {}
        located_at = 0
        try:
            while not self._quit.is_set():
                now = time.monotonic()
                if now - located_at > 0.5:
                    located_at = now
                    for name, (window, sw, sh) in self.targets.items():
                        win = window() if callable(window) else window
                        places[name] = self._locate(screen, win, sw, sh) if win else None
                for name, place in places.items():
                    if not place:
                        continue
                    x, y, width, offsets = place
                    raw = screen.row(x, y, width)
                    t = time.monotonic()
                    if raw:
                        self.tracks[name].note(t, *band.decode(band.levels_bgrx(raw, offsets)))
                self.rounds += 1
                time.sleep(self.PERIOD)
        finally:
            screen.close()

    def close(self):
        self._quit.set()
        self.join(5)


class PipeWatch(threading.Thread):
    """A decoder writing each picture's band row as grey bytes (the crop of
    floor_filter) to `stream`."""

    def __init__(self, name, stream, width, height):
        super().__init__(daemon=True)
        self.track = Track(name)
        self.stream = stream
        self.size = width * 2
        _, first, offsets = band.sample_points(width, height)
        self.offsets = [first + o for o in offsets]
        self.start()

    def run(self):
        while True:
            buf = bytearray()
            while len(buf) < self.size:
                part = self.stream.read(self.size - len(buf))
                if not part:
                    return
                buf += part
            t = time.monotonic()
            self.track.note(t, *band.decode([buf[o] for o in self.offsets]))


def floor_filter(width, height):
    """Two grey rows through the band of a width x height picture."""
    row, _, _ = band.sample_points(width, height)
    return f"format=gray,crop={width}:2:0:{row & ~1}"

"""What a rectangle read off the screen shows: status text, an alarm
border, a picture's colour, the rectangle a picture was drawn in, combing.

Every function takes the BGRX bytes of a w x h rectangle as
xscreen.Screen.image returns them. The tests on whole rectangles run as
byte translations and big-integer masks (C speed): the reader calls them
between two readings of the screen, and a slow test would be counted as
latency of the program it watches.
"""
import statistics

DARK = 48           # every channel below: the black of an empty cell
TEXT_RED = 120      # status text is drawn in red on black
TEXT_OTHER = 70     # ... with green and blue below this


def _table(test):
    return bytes(1 if test(i) else 0 for i in range(256))


_DARK_T = _table(lambda v: v < DARK)
_RED_T = _table(lambda v: v > TEXT_RED)
_LOW_T = _table(lambda v: v < TEXT_OTHER)


def _mask(plane, table):
    """One byte per pixel, 1 where the table says so, as one integer."""
    return int.from_bytes(plane.translate(table), "big")


def _count(mask):
    return bin(mask).count("1")


def planes(raw):
    """(red, green, blue) bytes, one per pixel."""
    return raw[2::4], raw[1::4], raw[0::4]


def dark_share(raw):
    r, g, b = planes(raw)
    n = len(r)
    return _count(_mask(r, _DARK_T) & _mask(g, _DARK_T) & _mask(b, _DARK_T)) / n if n else 0.0


def red_pixels(raw):
    r, g, b = planes(raw)
    return _count(_mask(r, _RED_T) & _mask(g, _LOW_T) & _mask(b, _LOW_T))


def status_text(raw):
    """Whether the rectangle shows the cell's status text: red letters on
    the black the cell fills itself with when no picture is shown (a frozen
    picture is not black; an empty cell has no letters)."""
    return dark_share(raw) >= 0.8 and red_pixels(raw) >= 6


def border_colour(raw):
    """The colour of a row when nearly all of it is one colour that is not
    black (an alarm border), else None."""
    px = [(raw[i + 2], raw[i + 1], raw[i]) for i in range(0, len(raw), 4)]
    if not px:
        return None
    mid = tuple(statistics.median(p[c] for p in px) for c in range(3))
    if max(mid) < 2 * DARK:
        return None
    near = sum(1 for p in px if max(abs(p[c] - mid[c]) for c in range(3)) <= 30)
    return tuple(int(c) for c in mid) if near >= 0.9 * len(px) else None


def mean_colour(raw):
    """The median red, green and blue of the rectangle."""
    r, g, b = planes(raw)
    return tuple(int(statistics.median(p)) for p in (r, g, b))


def lit_span(values, level=DARK * 2):
    """(first, last) index whose value is above level, or None."""
    lit = [i for i, v in enumerate(values) if v > level]
    return (lit[0], lit[-1]) if lit else None


def drawn_rect(raw, w, h):
    """The rectangle (x, y, w, h) a picture was drawn in on the black of its
    cell, from the middle row and the middle column (any channel lit);
    None when nothing is lit there."""
    def lit(offsets):
        return lit_span([max(raw[o], raw[o + 1], raw[o + 2]) for o in offsets])
    across = lit([4 * ((h // 2) * w + x) for x in range(w)])
    down = lit([4 * (y * w + w // 2) for y in range(h)])
    if not across or not down:
        return None
    return across[0], down[0], across[1] - across[0] + 1, down[1] - down[0] + 1


def crop(raw, w, rect):
    """The BGRX bytes of rect (x, y, w, h) of a w pixels wide image."""
    x, y, cw, ch = rect
    return b"".join(raw[4 * ((y + r) * w + x):4 * ((y + r) * w + x + cw)] for r in range(ch))


def combing(raw, w, h):
    """Mean vertical second difference of the green channel, |2 p(y) -
    p(y-1) - p(y+1)|, in levels: near 0 on a progressive picture of upright
    edges, high where the two fields of an interlaced picture were woven
    together with motion between them (each edge drawn twice, one line in
    two)."""
    g = raw[1::4]
    rows = [g[y * w:(y + 1) * w] for y in range(h)]
    total = 0
    for above, row, below in zip(rows, rows[1:], rows[2:]):
        total += sum(abs(2 * p - a - b) for a, p, b in zip(above, row, below))
    n = w * (h - 2)
    return total / n if n > 0 else None

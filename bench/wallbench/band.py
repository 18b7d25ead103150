"""The counter band every benchmark picture carries.

A row of 25 square blocks near the top of the picture: the first is the
flash block (white for the first fifth of a second of every two seconds, at
the start of each beep of the sound), then, for each of the 12 bits of the
picture's number (frame number modulo 4096, most significant first), a
block that is white when the bit is set followed by one that is white when
it is clear. Every bit is thus shown twice, once inverted: a reading whose
pairs do not differ (a status text over the picture, a smeared picture) is
no reading. The band is drawn by ffmpeg's drawbox filter with timeline
expressions on the frame number, so the same filter marks the live feed and
the files made for the other cases.
"""

BITS = 12
MODULO = 1 << BITS
BLOCKS = 1 + 2 * BITS
# The band as fractions of the picture: left, width, top, height.
LEFT, WIDTH, TOP, HEIGHT = 0.05, 0.80, 0.06, 0.10
FLASH_EVERY_S = 2.0
FLASH_FOR_S = 0.2


def _block_x(width, i):
    return round(width * (LEFT + WIDTH * i / BLOCKS))


def flash_frames(fps):
    """(period, length) of the flash in frames."""
    return round(FLASH_EVERY_S * fps), max(1, round(FLASH_FOR_S * fps))


def drawbox_chain(width, height, fps):
    """The ffmpeg filter chain that draws the band on a width x height
    picture at fps frames per second."""
    y, h = round(height * TOP), round(height * HEIGHT)
    x0 = _block_x(width, 0)
    boxes = [f"drawbox=x={x0}:y={y}:w={_block_x(width, BLOCKS) - x0}:h={h}:color=black:t=fill"]

    def box(i, cond):
        x = _block_x(width, i)
        boxes.append(f"drawbox=x={x}:y={y}:w={_block_x(width, i + 1) - x}:h={h}"
                     f":color=white:t=fill:enable='{cond}'")

    period, length = flash_frames(fps)
    box(0, f"lt(mod(n,{period}),{length})")
    for i in range(BITS):
        bit = f"mod(floor(n/{1 << (BITS - 1 - i)}),2)"
        box(1 + 2 * i, f"eq({bit},1)")
        box(2 + 2 * i, f"eq({bit},0)")
    return ",".join(boxes)


def fit(src_w, src_h, win_w, win_h):
    """The picture's rectangle (x, y, w, h) inside a window when drawn at its
    aspect ratio, centred, as both players draw it."""
    if win_w * src_h > win_h * src_w:
        w = win_h * src_w // src_h
        return (win_w - w) // 2, 0, w, win_h
    h = win_w * src_h // src_w
    return 0, (win_h - h) // 2, win_w, h


def sample_points(w, h):
    """(row, first x, x offsets of the block centres from it) in a picture
    shown w x h pixels large."""
    xs = [int(w * (LEFT + WIDTH * (i + 0.5) / BLOCKS)) for i in range(BLOCKS)]
    return int(h * (TOP + HEIGHT / 2)), xs[0], [x - xs[0] for x in xs]


def decode(levels):
    """(number, flash) from the grey levels of the block centres; number is
    None when the reading is not a band."""
    flash = levels[0] > 128
    value = 0
    for i in range(BITS):
        a, b = levels[1 + 2 * i], levels[2 + 2 * i]
        if abs(a - b) < 64:
            return None, flash
        value = (value << 1) | (a > b)
    return value, flash


def levels_bgrx(raw, offsets):
    """Grey levels at pixel offsets of a BGRX row."""
    return [(raw[4 * o] + raw[4 * o + 1] + raw[4 * o + 2]) // 3 for o in offsets]

"""Checks of the method against known delays.

The screen reader: a window of our own shows the band of picture n at a
known moment (its stamp plus a fixed delay), drawn by the X server itself,
with no codec, player or network in between; the reader must find the
delay, give or take its polling period. The feed and the decoding floor are
checked in every latency run by a second floor whose encoder is given each
picture a fixed time after its stamp."""
import statistics
import time

from . import band, watch, xscreen

DELAY_S = 0.2
W, H, FPS = 608, 342, 25


def band_rects(n, w, h):
    y, bh = round(h * band.TOP), round(h * band.HEIGHT)
    xs = [round(w * (band.LEFT + band.WIDTH * i / band.BLOCKS)) for i in range(band.BLOCKS + 1)]
    white = [n % band.flash_frames(FPS)[0] < band.flash_frames(FPS)[1]]
    for i in range(band.BITS):
        bit = (n >> (band.BITS - 1 - i)) & 1
        white += [bit == 1, bit == 0]
    return [(xs[i], y, xs[i + 1] - xs[i], bh, white[i]) for i in range(band.BLOCKS)]


def screen_reader(seconds=6.0):
    painter = xscreen.Painter(20, 460, W, H)
    time.sleep(0.5)
    reader = watch.ScreenWatch({"painter": (painter.window, W, H)})
    time.sleep(0.6)                     # the reader has found the window
    stamps = []
    t0 = time.monotonic()
    n = 0
    try:
        while n < seconds * FPS:
            stamp = t0 + n / FPS
            wait = stamp + DELAY_S - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            stamps.append(stamp)
            painter.fill(band_rects(n, W, H))
            n += 1
        time.sleep(0.1)
    finally:
        reader.close()
        painter.close()
    track = reader.tracks["painter"]
    first = {}
    for t, v in track.changes:
        first.setdefault(v, t)
    lat = [(first[k] - stamps[k]) * 1000 for k in range(len(stamps)) if k in first]
    lat.sort()
    return {"known_delay_ms": DELAY_S * 1000, "pictures": len(stamps), "read": len(lat),
            "median_ms": statistics.median(lat) if lat else None,
            "p10_ms": lat[len(lat) // 10] if lat else None,
            "p90_ms": lat[len(lat) * 9 // 10] if lat else None,
            "max_ms": lat[-1] if lat else None,
            "rounds_per_s": reader.rounds / (seconds + 0.7)}


def sound_monitor():
    """The sound path of the A/V figure: a beep written at a known moment
    (pacat with a 20 ms buffer, to a sound server already playing) and
    found at the sink's monitor. What it measures is that buffer plus the
    monitor's blocks: the error bar of the sound side of an A/V offset."""
    import array
    import math
    import subprocess

    from . import sound

    server = sound.SoundServer()
    found = []
    try:
        server.start_playing()
        mon = server.monitor()
        time.sleep(1.0)
        for _ in range(5):
            pcm = array.array("h")
            for i in range(sound.RATE // 5):
                v = int(16000 * math.sin(2 * math.pi * 1000 * i / sound.RATE))
                pcm.extend((v, v))
            player = subprocess.Popen(["pacat", "--raw", "--format=s16le", f"--rate={sound.RATE}",
                                       "--channels=2", "--latency-msec=20"],
                                      stdin=subprocess.PIPE, env=server.client_env())
            time.sleep(0.3)                  # connected before the beep is written
            t0 = time.monotonic()
            player.stdin.write(pcm.tobytes())
            player.stdin.close()
            player.wait(5)
            time.sleep(0.8)
            later = [t for t in mon.onsets if t >= t0 - 0.05]
            if later:
                found.append((later[0] - t0) * 1000)
        mon.close()
    finally:
        server.close()
    return {"beeps": len(found), "heard_after_ms": [round(x, 1) for x in found],
            "median_ms": statistics.median(found) if found else None}

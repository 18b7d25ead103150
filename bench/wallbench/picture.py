"""Whether the picture is drawn right, read off the screen: a BT.709 HD
stream's pure red, the shape of a 1440x1080 stream with 4:3 pixels (16:9
on the screen), and an interlaced 1080i stream with motion against the
same pictures progressive (combing).

Each stream is served by the project's SRT listener fixture and played by
the program itself in a one-cell wall, then by ffplay on the same (software)
renderer in a window as large as the cell: the peer shows what the same
work looks like drawn by a player that reads the colour space and the
pixel shape, and that does not deinterlace by default (so its interlaced
figure is what combing reads as on this screen).
"""
import os
import statistics
import subprocess
import time

from . import app, band, live, pixels, procs, sources

SECONDS = 6
X264 = ["-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25", "-crf", "18"]
# Pure red in BT.709, limited range: the code values an encoder of that
# colour space writes for (255, 0, 0).
RED_709_YUV = (63, 102, 240)
TARGET_RED = (255, 0, 0)
# A white bar 200 px wide crossing the picture at 960 px/s, made at 50
# pictures/s: woven into 25 interlaced frames its two fields are 19 px
# apart; taken one picture in two it is the same motion progressive.
BAR = ["-f", "lavfi", "-i", "color=black:s=1920x1080:r=50",
       "-f", "lavfi", "-i", "color=white:s=200x1080:r=50"]
BAR_GRAPH = "[0][1]overlay=x='mod(t*960,1720)':y=0,"
GRABS = 12


class Stream:
    def __init__(self, key, label, width, height, dar, make):
        self.key, self.label, self.width, self.height = key, label, width, height
        self.dar, self.make = dar, make


def _red(path, run):
    y, u, v = RED_709_YUV
    frame = path + ".yuv"
    with open(frame, "wb") as f:
        f.write(bytes([y]) * (1920 * 1080) + bytes([u]) * (960 * 540) + bytes([v]) * (960 * 540))
    try:
        run(["-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x1080",
             "-r", "25", "-i", frame, "-t", str(SECONDS), "-colorspace", "bt709",
             "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"] + X264)
    finally:
        os.remove(frame)


def _sar(path, run):
    run(["-f", "lavfi", "-i", "color=white:s=1440x1080:r=25", "-t", str(SECONDS),
         "-vf", "setsar=4/3,format=yuv420p"] + X264)


def _interlaced(path, run):
    run(BAR + ["-filter_complex", BAR_GRAPH + "tinterlace=mode=interleave_top,setfield=tff,"
               "format=yuv420p", "-t", str(SECONDS), "-flags", "+ildct+ilme",
               "-x264-params", "interlaced=1:tff=1"] + X264)


def _progressive(path, run):
    run(BAR + ["-filter_complex", BAR_GRAPH + "fps=25,format=yuv420p", "-t", str(SECONDS)] + X264)


STREAMS = [
    Stream("red709", "BT.709 HD, pure red", 1920, 1080, 16 / 9, _red),
    Stream("sar43", "1440x1080, 4:3 pixels (16:9)", 1440, 1080, 16 / 9, _sar),
    Stream("interlaced", "1080i25 TFF (x264 interlaced), moving bar", 1920, 1080, 16 / 9,
           _interlaced),
    Stream("progressive", "1080p25, the same moving bar", 1920, 1080, 16 / 9, _progressive),
]


def make(media, stream, log):
    path = os.path.join(media, f"picture_{stream.key}.ts")
    if os.path.exists(path):
        return path
    os.makedirs(media, exist_ok=True)
    log(f"making {path}")
    tmp = path + ".tmp.ts"

    def run(args):
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"] + args +
                       ["-f", "mpegts", tmp], check=True)
    stream.make(tmp, run)
    os.rename(tmp, path)
    return path


def shown_by_ours(binary, url, stream):
    """(area, images) of the program's one cell playing url."""
    a = app.App(binary, [url])
    try:
        a.main_window()
        cell = a.surfaces(1)[0]
        area = (cell.x, cell.y, cell.w, cell.h)
        return area, settle_and_grab(a.screen, area, stream)
    finally:
        a.close()


def shown_by_ffplay(url, stream, area):
    """(area, images) of ffplay on SDL's software renderer in a window of
    the cell's size and place."""
    cmd = live.ffplay_cmd(url, "bench ffplay-sw", area[2], area[3])
    screen = app.xscreen.Screen()
    pointer = app.xscreen.Input()
    pointer.park()
    pointer.close()
    prog = procs.Program("ffplay-sw", cmd, env=dict(os.environ, **live.SOFTWARE_SDL))
    try:
        find = procs.WindowOf(prog, area[0], area[1])
        end = time.monotonic() + 20
        while time.monotonic() < end and not find():
            time.sleep(0.1)
        time.sleep(0.5)
        g = screen.geometry(find.window) if find.window else None
        if not g:
            return None, []
        return g, settle_and_grab(screen, g, stream)
    finally:
        screen.close()
        prog.stop(wait=5)


def settle_and_grab(screen, area, stream, timeout=20.0):
    """Waits until a picture is drawn in the area, then takes GRABS images of
    it a tenth of a second apart."""
    fx, fy, fw, fh = band.fit(stream.width, stream.height, area[2], area[3])
    middle = (area[0] + fx, area[1] + fy + fh // 2, fw, 1)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        raw = screen.image(*middle)
        if raw and pixels.dark_share(raw) < 0.99:
            break
        time.sleep(0.05)
    else:
        return []
    time.sleep(1.5)
    out = []
    for _ in range(GRABS):
        out.append(screen.image(*area))
        time.sleep(0.1)
    return [x for x in out if x]


def colour_figures(area, images, stream):
    """Median colour of the picture's middle 64x64 and its largest channel
    distance from pure red."""
    fx, fy, fw, fh = band.fit(stream.width, stream.height, area[2], area[3])
    block = (fx + fw // 2 - 32, fy + fh // 2 - 32, 64, 64)
    cols = [pixels.mean_colour(pixels.crop(raw, area[2], block)) for raw in images]
    rgb = tuple(int(statistics.median(c[i] for c in cols)) for i in range(3))
    return {"rgb": rgb, "off_levels": max(abs(a - b) for a, b in zip(rgb, TARGET_RED))}


def shape_figures(area, images, stream):
    rect = pixels.drawn_rect(images[0], area[2], area[3])
    if not rect:
        return {"rect": None}
    return {"rect": rect, "aspect": rect[2] / rect[3], "expected_aspect": stream.dar}


def combing_figures(area, images, stream):
    """Combing of the middle third of the picture's rows, median over the
    images."""
    fx, fy, fw, fh = band.fit(stream.width, stream.height, area[2], area[3])
    rows = (fx, fy + fh // 3, fw, fh // 3)
    crops = [pixels.crop(raw, area[2], rows) for raw in images]
    values = [pixels.combing(c, fw, fh // 3) for c in crops]
    # A combing of 0 is only a figure if the bar was there and moved: its
    # share of the picture and the places its left edge was seen at.
    edges = {span[0] for c in crops
             if (span := pixels.lit_span(c[1:4 * fw:4]))}
    return {"combing": statistics.median(values), "images": len(values),
            "lit_pct": 100 * (1 - statistics.median(pixels.dark_share(c) for c in crops)),
            "bar_places": len(edges)}


FIGURES = {"red709": [colour_figures, shape_figures], "sar43": [shape_figures],
           "interlaced": [combing_figures], "progressive": [combing_figures]}
# The peer plays these too; the progressive bar needs no second opinion.
PEER = ("red709", "sar43", "interlaced")


def run(tools, media, log):
    out = {"load": os.getloadavg()[0]}
    for stream in STREAMS:
        res = out[stream.key] = {"label": stream.label}
        try:
            play(tools, make(media, stream, log), stream, res)
        except Exception as e:  # noqa: BLE001 - one stream failing leaves the others
            res["ours"] = {"error": f"{type(e).__name__}: {e}"}
        log(f"  {stream.key}: ours {res['ours']}, ffplay {res.get('ffplay-sw')}")
    out["load_end"] = os.getloadavg()[0]
    return out


def play(tools, path, stream, res):
    listener = sources.Listener(tools["srt_test_listener"], path)
    try:
        area, images = shown_by_ours(tools["srtclient"], listener.url, stream)
        res["ours"] = analyse(stream, area, images)
        if stream.key in PEER:
            p_area, p_images = shown_by_ffplay(listener.url, stream, area)
            res["ffplay-sw"] = analyse(stream, p_area, p_images)
    finally:
        listener.close()


def analyse(stream, area, images):
    if not images:
        return {"error": "no picture on the screen"}
    res = {"area": area}
    for fn in FIGURES[stream.key]:
        res.update(fn(area, images, stream))
    return res

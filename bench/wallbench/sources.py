"""Streams as real encoders send them, served from files by the project's
SRT listener fixture (paced by their PCR, each caller from the start):
our player, ffplay (low-latency flags, software renderer) and the decoding
floor side by side, one connection each, and the wall of N cells."""
import json
import os
import re
import signal
import subprocess
import time

from . import band, feed, live, procs, sound, watch

SECONDS = 20


class Source:
    """video: the encoder's options; or base, the key of the source this
    one is remuxed from (stream copy) with the output options remux.
    listed: played in the real-source runs by default (else the wall's)."""

    def __init__(self, key, label, width, height, fps, video, audio=True, base=None,
                 remux=(), listed=True):
        self.key, self.label, self.listed = key, label, listed
        self.width, self.height, self.fps = width, height, fps
        self.video, self.audio, self.base, self.remux = video, audio, base, list(remux)


VIDEO_ONLY = ["-map", "0:v"]


X264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"]
SOURCES = [
    Source("h264_1slice", "H.264 720p25, one slice", 1280, 720, 25,
           X264 + ["-bf", "0", "-b:v", "3000k", "-maxrate", "3000k", "-bufsize", "1500k"]),
    Source("h264_1slice_noaudio", "H.264 720p25, one slice, no audio", 1280, 720, 25, None,
           audio=False, base="h264_1slice", remux=VIDEO_ONLY),
    Source("h264_1slice_framepes", "H.264 720p25, one slice, sound a frame per PES", 1280, 720,
           25, None, base="h264_1slice", remux=["-map", "0"] + feed.FRAME_PES, listed=False),
    Source("h264_8slice", "H.264 720p25, 8 slices (x264 zerolatency)", 1280, 720, 25,
           X264 + ["-tune", "zerolatency", "-threads", "8", "-x264-params", "slices=8",
                   "-b:v", "3000k", "-maxrate", "3000k", "-bufsize", "1500k"]),
    Source("h264_8slice_noaudio", "H.264 720p25, 8 slices, no audio", 1280, 720, 25, None,
           audio=False, base="h264_8slice", remux=VIDEO_ONLY),
    Source("h264_bframes", "H.264 720p25, 3 B-frames", 1280, 720, 25,
           X264 + ["-bf", "3", "-b:v", "3000k", "-maxrate", "3000k", "-bufsize", "1500k"]),
    Source("h264_50", "H.264 720p50", 1280, 720, 50,
           X264 + ["-bf", "0", "-b:v", "5000k", "-maxrate", "5000k", "-bufsize", "2500k"]),
    Source("h264_5994", "H.264 720p59.94", 1280, 720, 60000 / 1001,
           X264 + ["-bf", "0", "-b:v", "5000k", "-maxrate", "5000k", "-bufsize", "2500k"]),
    Source("hevc_4k", "H.265 2160p25", 3840, 2160, 25,
           ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
            "-x265-params", "log-level=error:bframes=0", "-b:v", "15000k"]),
    Source("hevc_4k_noaudio", "H.265 2160p25, no audio", 3840, 2160, 25, None,
           audio=False, base="hevc_4k", remux=VIDEO_ONLY),
]
BY_KEY = {s.key: s for s in SOURCES}


def media_path(media, src):
    return os.path.join(media, f"{src.key}.ts")


def make(media, src, log):
    """The source's file, made once: SECONDS of testsrc2 with the band, a
    1 kHz tone, a key frame every second, cut to begin one frame after a
    key frame (a caller waits for its first key frame as when it joins a
    live encoder at an unlucky moment)."""
    path = media_path(media, src)
    if os.path.exists(path):
        return path
    os.makedirs(media, exist_ok=True)
    run = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    # Copying from a cut makes the decoder complain of the pictures before
    # the key frame.
    quiet = ["ffmpeg", "-hide_banner", "-loglevel", "fatal", "-nostdin", "-y"]
    tmp = path + ".tmp.ts"
    if src.base:
        # -copyinkf: a stream copy otherwise drops the pictures before the
        # first key frame, and the remuxed file would begin on one.
        base = make(media, BY_KEY[src.base], log)
        subprocess.run(quiet + ["-i", base] + src.remux + ["-c", "copy", "-copyinkf",
                                                           "-f", "mpegts", tmp], check=True)
        os.rename(tmp, path)
        return path
    log(f"making {path}")
    full = path + ".full.ts"
    rate = f"{src.fps:.5f}".rstrip("0").rstrip(".") if src.fps != 60000 / 1001 else "60000/1001"
    gop = str(round(src.fps))
    subprocess.run(run + [
        "-f", "lavfi", "-i", f"testsrc2=size={src.width}x{src.height}:rate={rate}",
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
        "-t", str(SECONDS + 1), "-vf", band.drawbox_chain(src.width, src.height, src.fps)]
        + src.video + ["-g", gop, "-keyint_min", gop, "-sc_threshold", "0",
                       "-af", "volume=4", "-c:a", "aac", "-ac", "2", "-b:a", "128k",
                       "-f", "mpegts", full], check=True)
    subprocess.run(quiet + ["-i", full, "-ss", f"{1 / src.fps:.4f}", "-t", str(SECONDS),
                          "-c", "copy", "-copyinkf", "-f", "mpegts", tmp], check=True)
    os.remove(full)
    os.rename(tmp, path)
    return path


class Listener:
    """srt_test_listener serving one file to every caller."""

    def __init__(self, binary, path):
        self.proc = subprocess.Popen([binary, "--file", path, "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        m = re.match(r"PORT (\d+)", self.proc.stdout.readline())
        if not m:
            self.proc.kill()
            raise RuntimeError("the SRT listener fixture did not start")
        self.url = f"srt://127.0.0.1:{m.group(1)}"

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def screen_figures(track, fps, a, b):
    """Pictures shown on the screen in [a, b] (changes of the number) per
    picture sent, and changes to a lower number (pictures out of order;
    the file's loop back to its start excepted)."""
    inside = [v for t, v in track.changes if a <= t <= b]
    back = sum(1 for x, y in zip(inside, inside[1:]) if y < x and x - y < band.MODULO // 2
               and not (y < 2 * fps))
    return {"shown_pct": 100.0 * len(inside) / ((b - a) * fps) if b > a else None,
            "out_of_order": back, "unreadable": track.unreadable, "readings": track.readings}


def run_source(tools, media, src, seconds, warmup, log):
    path = media_path(media, src)
    listener = Listener(tools["srt_test_listener"], path)
    names = ["ours", "ffplay-sw", "floor"]
    servers = {n: sound.SoundServer() for n in names[:2]}
    programs, monitors = {}, {}
    screen = pipe = None
    try:
        if src.audio:
            monitors = {n: s.monitor() for n, s in servers.items()}
        load = os.getloadavg()[0]
        started = time.monotonic()
        programs["ours"] = procs.Program(
            "ours", [tools["srtplay"], listener.url, f"{live.WIN_W}x{live.WIN_H}",
                     "--seconds", str(seconds)], env=servers["ours"].client_env())
        programs["ffplay-sw"] = procs.Program(
            "ffplay-sw", live.ffplay_cmd(listener.url, "bench ffplay-sw"),
            env=dict(servers["ffplay-sw"].client_env(), **live.SOFTWARE_SDL))
        programs["floor"] = procs.Program(
            "floor", live.floor_cmd(listener.url, src.width, src.height), stdout=subprocess.PIPE)
        pipe = watch.PipeWatch("floor", programs["floor"].proc.stdout, src.width, src.height)
        screen = watch.ScreenWatch({
            n: (procs.WindowOf(programs[n], 20 + 640 * i, 40), src.width, src.height)
            for i, n in enumerate(names[:2])})
        live.sample(programs, started, seconds - 0.5)
        ended = time.monotonic()
    finally:
        procs.stop_all(programs)
        if screen:
            screen.close()
        for m in monitors.values():
            m.close()
        for s in servers.values():
            s.close()
        listener.close()
    a, b = started + warmup, ended
    tracks = dict(screen.tracks, floor=pipe.track)
    res = {"source": src.key, "label": src.label, "fps": src.fps, "audio": src.audio,
           "load": load, "load_end": os.getloadavg()[0], "window_s": b - a, "receivers": {}}
    for n in names:
        p = programs[n]
        r = screen_figures(tracks[n], src.fps, a, b)
        r["cpu_per_s"] = p.cpu_between(a, b)
        r["rss_mb"], r["pss_mb"] = p.memory_between(a, b)
        r["first_picture_s"] = tracks[n].changes[0][0] - started if tracks[n].changes else None
        if n in monitors:
            r["sound_pct"] = 100 * (monitors[n].loud_share(a, b) or 0)
        res["receivers"][n] = r
    res["receivers"]["ours"]["probe"] = live.parse_srtplay(programs["ours"].output)
    res["receivers"]["ours"]["cpu_by_thread"] = programs["ours"].threads_between(a, b)
    d = res["receivers"]
    log(f"  {src.key}: shown on screen ours {live.fmt(d['ours']['shown_pct'], '{:.1f}')} %, "
        f"ffplay {live.fmt(d['ffplay-sw']['shown_pct'], '{:.1f}')} %; CPU ours "
        f"{live.fmt(d['ours']['cpu_per_s'])}, ffplay {live.fmt(d['ffplay-sw']['cpu_per_s'])}, "
        f"floor {live.fmt(d['floor']['cpu_per_s'])}")
    return res


def cell_windows(program):
    """CELL lines the wall probe printed: {index: window id}."""
    out = {}
    for m in re.finditer(r"^CELL (\d+) (\d+)$", program.stderr_text(), re.M):
        out[int(m.group(1))] = int(m.group(2))
    return out


def mem_available_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 1024
    return None


def run_wall(tools, media, src, cells, seconds, warmup, log):
    listener = Listener(tools["srt_test_listener"], media_path(media, src))
    server = sound.SoundServer()
    prog = screen = None
    try:
        load = os.getloadavg()[0]
        started = time.monotonic()
        prog = procs.Program(
            "wall", [tools["wall_probe"], "--url", listener.url, "--cells", str(cells),
                     "--seconds", str(seconds), "--warmup", str(warmup), "--size", "1920x1080"],
            env=server.client_env())
        win = procs.WindowOf(prog, 0, 0)
        ids = {}

        def cell(i):
            def find():
                win()
                if not ids:
                    ids.update(cell_windows(prog))
                return ids.get(i)
            return find
        screen = watch.ScreenWatch({i: (cell(i), src.width, src.height) for i in range(cells)})
        live.sample({"wall": prog}, started, seconds - 0.5)
        ended = time.monotonic()
        prog.proc.wait(30)
    finally:
        if prog:
            prog.stop(wait=20)
        if screen:
            screen.close()
        server.close()
        listener.close()
    a, b = started + warmup, ended
    shown = [screen_figures(screen.tracks[i], src.fps, a, b) for i in range(cells)]
    res = {"cells": cells, "source": src.key, "load": load, "load_end": os.getloadavg()[0],
           "window_s": b - a, "cpu_per_s": prog.cpu_between(a, b),
           "screen_rounds_per_s": screen.rounds / max(ended - started, 1),
           "shown_pct_per_cell": [c["shown_pct"] for c in shown],
           "unreadable_per_cell": [c["unreadable"] for c in shown]}
    res["rss_mb"], res["pss_mb"] = prog.memory_between(a, b)
    res["cpu_by_thread"] = prog.threads_between(a, b)
    try:
        res["probe"] = json.loads(prog.output)
    except ValueError:
        res["probe"] = None
        log(f"wall_probe printed no figures: {prog.errors[-1000:]}")
    vals = [v for v in res["shown_pct_per_cell"] if v is not None]
    log(f"  wall {cells}: CPU {live.fmt(res['cpu_per_s'])}, PSS {live.fmt(res['pss_mb'], '{:.0f}')} MB, "
        f"fewest shown on screen {live.fmt(min(vals) if vals else None, '{:.1f}')} %")
    return res

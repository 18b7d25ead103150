#!/usr/bin/env python3
"""Playback benchmark: our engine against ffplay and against decoding alone,
on the same local SRT sources, in one run.

    scripts/test-env python3 bench/wall_bench.py [--build DIR] [--seconds S]

(run outside test-env it starts itself inside it). Needs the targets
srtplay, srt_test_listener and wall_probe built in DIR, and ffmpeg, ffplay
and ffprobe on PATH.

Cases, each measured for --seconds of live stream after a --warmup:
  one 1080p25 H.264+AAC stream: srtplay in a 960x540 window, ffplay -x 960
  -y 540, and `ffmpeg -i ADDRESS -f null -` (the decoding floor);
  a wall of 4, 9 and 16 cells of one 720p25 H.264+AAC stream (wall_probe:
  the real WidgetManager with its VideoWidget cells on a 1920x1080 window)
  against as many ffplay windows of the cell size.

CPU is user+system time from /proc/PID/stat over the steady window, per
second of stream; RSS is VmRSS sampled over that window (steady = median)
and VmHWM (peak). Frame counts, receive-to-present latency and time to the
first picture come from the engine's own counters. The streams begin one
frame after a key frame (key frames every second), so a caller waits for
its first key frame as when joining a live encoder at an unlucky moment.

Prints a table and writes the figures as JSON (--json, default
<build>/bench-results.json). Not a test: it never fails on a budget.
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLK_TCK = os.sysconf("SC_CLK_TCK")
WALL_W, WALL_H = 1920, 1080


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- media

def make_stream(path, width, height, bitrate_k, mux, seconds=30):
    """An H.264+AAC transport stream of `seconds` at 25 fps, key frame every
    25 frames, cut to start one frame after a key frame. Made once.
    mux "cbr": a constant-rate multiplex with one AAC frame per PES, as a
    broadcast encoder sends it; "vbr": ffmpeg's default multiplex, which
    gathers audio into large PES and so sends video in bursts of ~4 frames."""
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    muxopt = (["-muxrate", f"{bitrate_k + 1000}k", "-pes_payload_size", "0"]
              if mux == "cbr" else [])
    full = path + ".full.ts"
    tmp = path + ".tmp.ts"
    run = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    subprocess.run(run + [
        "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
        "-t", str(seconds + 1), "-pix_fmt", "yuv420p",
        "-c:v", "libx264", "-preset", "veryfast", "-bf", "0",
        "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
        "-b:v", f"{bitrate_k}k", "-maxrate", f"{bitrate_k}k", "-bufsize", f"{bitrate_k // 2}k",
        "-c:a", "aac", "-ac", "2", "-b:a", "128k", "-f", "mpegts"] + muxopt + [full], check=True)
    # Frames 1..N*25: each pass opens with 24 pictures that need the key
    # frame before them, and ends on a key frame.
    subprocess.run(run + ["-i", full, "-ss", "0.04", "-t", str(seconds), "-c", "copy",
                          "-copyinkf", "-f", "mpegts"] + muxopt + [tmp], check=True)
    os.remove(full)
    os.rename(tmp, path)
    return path


# ---------------------------------------------------------------- processes

def find_binary(build, name):
    for sub in ("tools", "bench", "tests/support/srt_listener", "tests/support", ""):
        p = os.path.join(build, sub, name)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    for dirpath, _, files in os.walk(build):
        if name in files:
            return os.path.join(dirpath, name)
    return None


class Listener:
    """srt_test_listener serving one file to every caller."""

    def __init__(self, binary, ts):
        self.proc = subprocess.Popen([binary, "--file", ts, "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"PORT (\d+)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError(f"listener did not start: {line!r}")
        self.url = f"srt://127.0.0.1:{m.group(1)}"

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def proc_sample(pid):
    """(cpu seconds, rss kB, hwm kB) of a live process, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK
        rss = hwm = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
        return cpu, rss, hwm
    except (OSError, IndexError, ValueError):
        return None


def measure(cmds, seconds, warmup, stop_signal=signal.SIGTERM, self_ending=False):
    """Runs the commands side by side and samples them every 250 ms.
    Commands that end by themselves (self_ending) are given a margin; the
    others are stopped after `seconds`. Returns the figures and stdouts."""
    # Output goes to files, read at the end: a pipe nobody reads while the
    # case runs fills after 64 kB, and every thread of the measured program
    # that then prints something blocks.
    files = [(tempfile.TemporaryFile("w+"), tempfile.TemporaryFile("w+")) for _ in cmds]
    procs = [subprocess.Popen(c, stdout=o, stderr=e, text=True) for c, (o, e) in zip(cmds, files)]
    t0 = time.monotonic()
    samples = []  # (t, [sample per process])
    end_at = seconds - 0.5 if self_ending else seconds
    while time.monotonic() - t0 < end_at:
        samples.append((time.monotonic() - t0, [proc_sample(p.pid) for p in procs]))
        time.sleep(0.25)
    samples.append((time.monotonic() - t0, [proc_sample(p.pid) for p in procs]))
    if not self_ending:
        for p in procs:
            p.send_signal(stop_signal)
    outs = []
    for p, (o, e) in zip(procs, files):
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        o.seek(0)
        e.seek(0)
        outs.append((o.read(), e.read(), p.returncode))
        o.close()
        e.close()

    first = next((s for s in samples if s[0] >= warmup and all(s[1])), None)
    last = next((s for s in reversed(samples) if all(s[1])), None)
    res = {"processes": len(cmds)}
    if first and last and last[0] > first[0]:
        span = last[0] - first[0]
        res["cpu_per_s"] = sum(b[0] - a[0] for a, b in zip(first[1], last[1])) / span
        steady = [sum(x[1] for x in s[1]) for s in samples
                  if first[0] <= s[0] <= last[0] and all(s[1])]
        res["rss_steady_mb"] = statistics.median(steady) / 1024
        res["rss_peak_mb"] = sum(x[2] for x in last[1]) / 1024
        res["window_s"] = span
    return res, outs


# ---------------------------------------------------------------- cases

def parse_srtplay(text):
    keys = {"frames received": "received", "frames decoded": "decoded",
            "frames drawn": "drawn", "frames dropped": "dropped",
            "frames repeated": "repeated", "audio frames": "audio_frames",
            "audio silence bytes": "audio_silence_bytes", "first picture ms": "first_picture_ms",
            "latency median ms": "latency_median_ms", "latency p95 ms": "latency_p95_ms"}
    out = {}
    for line in text.splitlines():
        k, _, v = line.partition(":")
        if k.strip() in keys:
            out[keys[k.strip()]] = float(v)
    return out


def ffplay_cmd(url, w, h, x=0, y=0):
    return ["ffplay", "-hide_banner", "-loglevel", "error", "-nostats",
            "-x", str(w), "-y", str(h), "-left", str(x), "-top", str(y), url]


def case_single(tools, url, seconds, warmup):
    log("1080p: srtplay")
    ours, outs = measure([[tools["srtplay"], url, "960x540", "--seconds", str(seconds)]],
                         seconds, warmup, self_ending=True)
    ours.update(parse_srtplay(outs[0][0]))
    log("1080p: ffplay")
    ffp, _ = measure([ffplay_cmd(url, 960, 540)], seconds, warmup)
    log("1080p: ffmpeg -f null (floor)")
    floor, _ = measure([["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                         "-i", url, "-f", "null", "-"]], seconds, warmup, signal.SIGINT)
    log("1080p: ffmpeg -threads 1 -f null (single-thread floor)")
    floor1, _ = measure([["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                          "-threads", "1", "-i", url, "-f", "null", "-"]],
                        seconds, warmup, signal.SIGINT)
    return {"ours": ours, "ffplay": ffp, "floor": floor, "floor_1thread": floor1}


def case_first_picture(tools, url, runs=5):
    """Time from play to the first picture, srtplay run afresh `runs` times:
    with the sound server idle, and with another stream already playing on
    it. An idle null sink takes up to a second before it asks for more than
    the first 43 ms of a new stream, and the player's lossless audio queue
    holds up reception meanwhile; a sound server that is already running
    (any desktop playing sound) answers at once."""
    out = {}
    for busy in (False, True):
        keeper = None
        if busy:
            if not shutil.which("pacat"):
                continue
            zero = open("/dev/zero", "rb")   # endless silence for the keeper
            keeper = subprocess.Popen(["pacat", "--raw", "--format=s16le", "--rate=48000",
                                       "--channels=2", "--latency-msec=20"],
                                      stdin=zero, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            time.sleep(1)
        times = []
        for _ in range(runs):
            r = subprocess.run([tools["srtplay"], url, "960x540", "--seconds", "4"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               timeout=30)
            v = parse_srtplay(r.stdout).get("first_picture_ms")
            if v is not None:
                times.append(v)
        if keeper:
            keeper.terminate()
            keeper.wait()
            zero.close()
        key = "sound_server_busy" if busy else "sound_server_idle"
        out[key] = {"runs_ms": times, "median_ms": statistics.median(times) if times else None}
    return out


def case_wall(tools, url, cells, seconds, warmup):
    side = {4: 2, 9: 3, 16: 4}[cells]
    cw, ch = WALL_W // side, WALL_H // side
    log(f"wall {cells}: wall_probe")
    ours, outs = measure([[tools["wall_probe"], "--url", url, "--cells", str(cells),
                           "--seconds", str(seconds), "--warmup", str(warmup),
                           "--size", f"{WALL_W}x{WALL_H}"]],
                         seconds, warmup, self_ending=True)
    try:
        ours["probe"] = json.loads(outs[0][0])
    except ValueError:
        ours["probe"] = None
        log(f"wall_probe printed no figures: {outs[0][1][-2000:]}")
    log(f"wall {cells}: {cells} x ffplay")
    cmds = [ffplay_cmd(url, cw, ch, (i % side) * cw, (i // side) * ch) for i in range(cells)]
    ffp, _ = measure(cmds, seconds, warmup)
    return {"ours": ours, "ffplay": ffp, "cell_size": f"{cw}x{ch}"}


# ---------------------------------------------------------------- report

def ratio(a, b):
    return a / b if a is not None and b else None


def fmt(v, spec="{:.2f}"):
    return "-" if v is None else spec.format(v)


def summarize_cells(probe, frame_ms):
    cells = probe["cell_stats"] if probe else []
    if not cells:
        return {}
    drawn_ratio = [c["steady_drawn"] / c["steady_received"] if c["steady_received"] else 0
                   for c in cells]
    return {
        "min_drawn_ratio": min(drawn_ratio),
        "total_drawn": sum(c["drawn"] for c in cells),
        "total_received": sum(c["received"] for c in cells),
        "latency_median_ms": statistics.median(c["latency_median_ms"] for c in cells),
        "latency_p95_ms": max(c["latency_p95_ms"] for c in cells),
        "first_picture_ms_max": max(c["first_picture_ms"] for c in cells),
        "first_picture_ms_median": statistics.median(c["first_picture_ms"] for c in cells),
        "steady_audio_silence_ms": max(c["steady_audio_silence_bytes"] for c in cells)
        / (48000 * 2 * 2) * 1000,
        "ui_answer_max_ms": probe["ui_answer_ms"]["max"],
        "ui_answer_p99_ms": probe["ui_answer_ms"]["p99"],
        "players": sum(1 for c in cells if c["player"]),
        "frame_ms": frame_ms,
    }


def report(results):
    s = results["single"]
    o, f, fl = s["ours"], s["ffplay"], s["floor"]
    lines = [f"Sources: {results['mux']} multiplex; {results['cores']} cores, load average "
             f"{results['load_before']:.1f} at start",
             "One 1080p25 H.264+AAC stream, 960x540 window:",
             f"  {'':10} {'CPU s/s':>8} {'RSS MB':>7} {'peak MB':>8}"]
    for name, r in (("ours", o), ("ffplay", f), ("floor", fl), ("floor -t1", s["floor_1thread"])):
        lines.append(f"  {name:10} {fmt(r.get('cpu_per_s'), '{:8.3f}')} "
                     f"{fmt(r.get('rss_steady_mb'), '{:7.0f}')} {fmt(r.get('rss_peak_mb'), '{:8.0f}')}")
    lines.append(f"  ours/ffplay CPU {fmt(ratio(o.get('cpu_per_s'), f.get('cpu_per_s')))} (budget <= 0.80), "
                 f"ours/floor CPU {fmt(ratio(o.get('cpu_per_s'), fl.get('cpu_per_s')))} (budget <= 1.50)")
    lines.append(f"  frames received/decoded/drawn {o.get('received')}/{o.get('decoded')}/{o.get('drawn')}"
                 f", dropped {o.get('dropped')}, repeated {o.get('repeated')}")
    lines.append(f"  latency median {o.get('latency_median_ms')} ms, p95 {o.get('latency_p95_ms')} ms "
                 f"(budget median <= 80); first picture {o.get('first_picture_ms')} ms (budget <= 1500)")
    fp = results.get("first_picture", {})
    for key, label in (("sound_server_idle", "idle sound server"),
                       ("sound_server_busy", "sound server already playing")):
        if key in fp:
            lines.append(f"  first picture, fresh start, {label}: median {fmt(fp[key]['median_ms'], '{:.0f}')} ms "
                         f"of {[int(v) for v in fp[key]['runs_ms']]}")
    lines.append("")
    lines.append("Wall of 720p25 H.264+AAC cells on 1920x1080 (ours) / as many ffplay windows:")
    lines.append(f"  {'cells':>5} {'ours CPU':>9} {'ffplay':>7} {'ratio':>6} {'ours RSS':>9} "
                 f"{'ffplay':>7} {'drawn%min':>9} {'lat med':>8} {'lat p95':>8} "
                 f"{'1st pic max':>11} {'UI max ms':>9} {'silence ms':>10}")
    for n in (4, 9, 16):
        w = results.get(f"wall{n}")
        if not w:
            continue
        o, f = w["ours"], w["ffplay"]
        c = w.get("summary", {})
        lines.append(
            f"  {n:5} {fmt(o.get('cpu_per_s'), '{:9.3f}')} {fmt(f.get('cpu_per_s'), '{:7.3f}')} "
            f"{fmt(ratio(o.get('cpu_per_s'), f.get('cpu_per_s')), '{:6.2f}')} "
            f"{fmt(o.get('rss_steady_mb'), '{:9.0f}')} {fmt(f.get('rss_steady_mb'), '{:7.0f}')} "
            f"{fmt(c.get('min_drawn_ratio') and 100 * c['min_drawn_ratio'], '{:9.1f}')} "
            f"{fmt(c.get('latency_median_ms'), '{:8.0f}')} {fmt(c.get('latency_p95_ms'), '{:8.0f}')} "
            f"{fmt(c.get('first_picture_ms_max'), '{:11.0f}')} {fmt(c.get('ui_answer_max_ms'), '{:9.1f}')} "
            f"{fmt(c.get('steady_audio_silence_ms'), '{:10.0f}')}")
    per_cell = results.get("rss_per_cell_mb")
    lines.append(f"  RSS added per playing cell (4 -> 16 cells): {fmt(per_cell, '{:.1f}')} MB (budget <= 60)")
    return "\n".join(lines)


# ---------------------------------------------------------------- main

def in_session():
    return bool(os.environ.get("DISPLAY")) and subprocess.run(
        ["pactl", "info"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("SRTCLIENT_BUILD", os.path.join(ROOT, "build")))
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--warmup", type=float, default=5)
    ap.add_argument("--cells", default="4,9,16", help="wall sizes to run, of 4, 9, 16")
    ap.add_argument("--mux", choices=("cbr", "vbr"), default="cbr",
                    help="multiplex of the sources (see make_stream)")
    ap.add_argument("--json", default=None)
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    if not in_session():
        env_script = os.path.join(ROOT, "scripts", "test-env")
        os.execv(env_script, [env_script, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    missing = [t for t in ("ffmpeg", "ffplay", "ffprobe") if not shutil.which(t)]
    tools = {n: find_binary(build, n) for n in ("srtplay", "srt_test_listener", "wall_probe")}
    missing += [n for n, p in tools.items() if not p]
    if missing:
        log(f"wall_bench: missing {', '.join(missing)} (ffplay is in the Debian package ffmpeg; "
            f"build the targets srtplay srt_test_listener wall_probe in {build})")
        return 2

    media = os.path.join(build, "bench-media")
    s1080 = make_stream(os.path.join(media, f"h264_aac_1080p25_{args.mux}.ts"), 1920, 1080, 6000,
                        args.mux)
    s720 = make_stream(os.path.join(media, f"h264_aac_720p25_{args.mux}.ts"), 1280, 720, 3000,
                       args.mux)

    results = {"seconds": args.seconds, "warmup": args.warmup, "cores": os.cpu_count(),
               "mux": args.mux, "load_before": os.getloadavg()[0],
               "date": time.strftime("%Y-%m-%d %H:%M:%S")}
    listeners = []
    try:
        l1080 = Listener(tools["srt_test_listener"], s1080)
        listeners.append(l1080)
        l720 = Listener(tools["srt_test_listener"], s720)
        listeners.append(l720)
        results["single"] = case_single(tools, l1080.url, args.seconds, args.warmup)
        log("1080p: first picture, srtplay started afresh")
        results["first_picture"] = case_first_picture(tools, l1080.url)
        for n in (int(x) for x in args.cells.split(",") if x):
            w = case_wall(tools, l720.url, n, args.seconds, args.warmup)
            w["summary"] = summarize_cells(w["ours"].get("probe"), 40)
            results[f"wall{n}"] = w
    finally:
        for l in listeners:
            l.close()

    if "wall4" in results and "wall16" in results:
        a, b = results["wall4"]["ours"], results["wall16"]["ours"]
        if a.get("rss_steady_mb") and b.get("rss_steady_mb"):
            results["rss_per_cell_mb"] = (b["rss_steady_mb"] - a["rss_steady_mb"]) / 12
    text = report(results)
    print(text)
    out = args.json or os.path.join(build, "bench-results.json")
    with open(out, "w") as f:
        json.dump(results, f, indent=1)
    log(f"figures written to {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

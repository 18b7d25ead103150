#!/usr/bin/env python3
"""Playback benchmark: our engine against ffplay and against decoding alone,
measured where the user looks (the screen) and side by side.

    scripts/test-env python3 bench/wall_bench.py [--build DIR] [--quick]

(run outside test-env it starts itself inside it). Needs srtclient, srtplay,
srt_test_listener and wall_probe built in DIR; ffmpeg, ffplay, ffprobe,
srt-live-transmit, xdotool, pulseaudio, pacat and parec on PATH. The method
is in bench/README.md. Prints the tables (Markdown) and writes every figure
to <build>/bench-results.json. Not a test: it never fails on a figure.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from wallbench import calib, live, pes, picture, procs, report, sources, ui_cases, xscreen  # noqa: E402

TOOLS = ("srtclient", "srtplay", "srt_test_listener", "wall_probe")
PROGRAMS = ("ffmpeg", "ffplay", "ffprobe", "srt-live-transmit", "xdotool", "pulseaudio",
            "pacat", "parec", "pactl")


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def find_binary(build, name):
    for sub in (".", "tools", "bench", "tests/support/srt_listener"):
        p = os.path.join(build, sub, name)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    for dirpath, _, files in os.walk(build):
        if name in files:
            return os.path.join(dirpath, name)
    return None


def in_session():
    return bool(os.environ.get("DISPLAY")) and subprocess.run(
        ["pactl", "info"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def guarded(results, key, fn, *args):
    """A case that fails is reported as such; the others still run."""
    try:
        results[key] = fn(*args)
    except Exception as e:  # noqa: BLE001 - a benchmark reports, it does not stop
        log(f"{key}: {type(e).__name__}: {e}")
        results[key] = {"error": f"{type(e).__name__}: {e}"}


def run_latency(tools, args):
    runs = {}
    for cond in args.conditions.split(","):
        runs[cond] = []
        for i in range(args.repeats):
            log(f"latency, {cond}, run {i + 1} of {args.repeats}")
            r = {}
            guarded(r, "run", live.run, tools, cond, args.seconds, args.warmup,
                    args.live_slices, log)
            runs[cond].append(r["run"])
    return runs


def run_freeze(tools, args):
    """The sound servers stopped for 2 s in the middle of a run: does the
    latency come back?"""
    log("latency, sound server frozen for 2 s")
    return live.run(tools, "busy", args.seconds + 4, args.warmup, args.live_slices, log,
                    freeze_at=args.warmup + 3)


def file_seconds(args):
    """Runs on a file end before the listener loops it: the loop starts
    again one frame after a key frame, and the second of pictures a player
    cannot decode then is no fault of the player."""
    return min(args.seconds, sources.SECONDS - 0.5)


def run_sources(tools, media, args):
    out = {}
    for key in args.sources.split(","):
        src = sources.BY_KEY[key]
        log(f"source {key}")
        guarded(out, key, sources.run_source, tools, media, src, file_seconds(args), args.warmup,
                log)
    return out


WALL_SOURCE = "h264_1slice"
WALL_FRAMEPES = "h264_1slice_framepes"


def wall_runs(args):
    """(results key, source key, cells): the wall on its source for every
    --cells, then on the same source with its sound a frame per PES; the
    latter are keyed "N framepes"."""
    runs = [(str(n), WALL_SOURCE, n) for n in (int(x) for x in args.cells.split(",") if x)]
    runs += [(f"{n} framepes", WALL_FRAMEPES, n)
             for n in (int(x) for x in args.framepes_cells.split(",") if x)]
    return runs


def run_walls(tools, media, args):
    out = {}
    for key, source, n in wall_runs(args):
        need = 60 * n + 300
        avail = sources.mem_available_mb()
        if avail is not None and avail < need:
            log(f"wall {key}: skipped, {avail:.0f} MB of memory available, {need} MB wanted")
            out[key] = {"skipped": f"{avail:.0f} MB of memory available"}
            continue
        log(f"wall of {n}, {source}")
        guarded(out, key, sources.run_wall, tools, media, sources.BY_KEY[source], n,
                file_seconds(args), args.warmup, log)
    return out


def run_close(tools, args):
    """Closing a cell that is connecting, and the program's end in each
    state of its cell."""
    out = {}
    log("close a cell that is connecting (20 s connect timeout)")
    guarded(out, "cell", ui_cases.close_connecting_cell, tools["srtclient"], log)
    out["exit"] = {}
    for state in ("playing", "connecting", "reconnecting"):
        log(f"close the program's window while its cell is {state}")
        guarded(out["exit"], state, ui_cases.exit_in_state, tools["srtclient"], state, log)
    return out


def run_nodata(tools, args):
    """The source stopped behind a relay that stays up (twice), and the
    relay itself gone (the stream lost)."""
    runs = []
    for what in NODATA_RUNS:
        log(f"{what} stopped while a cell plays through the relay")
        r = {}
        guarded(r, "run", ui_cases.stopped_source, tools["srtclient"], log, what)
        runs.append(r["run"])
    return runs


NODATA_RUNS = ("source", "source", "relay")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("SRTCLIENT_BUILD", os.path.join(ROOT, "build")))
    ap.add_argument("--seconds", type=float, default=22, help="length of each run")
    ap.add_argument("--warmup", type=float, default=10,
                    help="start of the measured window in each run")
    ap.add_argument("--repeats", type=int, default=3, help="side-by-side latency runs per case")
    ap.add_argument("--conditions", default="idle,busy,framepes,noaudio",
                    help="latency cases: idle, busy, framepes (sound a frame per PES), noaudio")
    ap.add_argument("--live-slices", type=int, default=1,
                    help="slices per picture of the live encoders (x264 zerolatency)")
    ap.add_argument("--cells", default="4,9,16,25,36")
    ap.add_argument("--framepes-cells", default="16",
                    help="walls on the same file with its sound a frame per PES")
    ap.add_argument("--sources", default=",".join(s.key for s in sources.SOURCES if s.listed))
    ap.add_argument("--only", default="check,latency,freeze,sources,walls,close,nodata,picture")
    ap.add_argument("--quick", action="store_true", help="one latency run per case, no 4K, "
                    "walls of 4 and 16: a check of the benchmark itself")
    ap.add_argument("--json", default=None)
    args = ap.parse_args()
    if args.quick:
        args.repeats = 1
        args.cells = "4,16"
        args.sources = "h264_1slice,h264_8slice,h264_50"
    build = os.path.abspath(args.build)

    if not in_session():
        env_script = os.path.join(ROOT, "scripts", "test-env")
        os.execv(env_script, [env_script, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    missing = [t for t in PROGRAMS if not shutil.which(t)]
    tools = {n: find_binary(build, n) for n in TOOLS}
    missing += [n for n, p in tools.items() if not p]
    if missing:
        log(f"wall_bench: missing {', '.join(missing)} (ffplay is in the Debian package ffmpeg, "
            f"srt-live-transmit in srt-tools; build the targets {' '.join(TOOLS)} in {build})")
        return 2
    pointer = xscreen.Input()
    pointer.park()
    pointer.close()

    t0 = time.monotonic()
    nice = procs.raise_priority()
    only = set(args.only.split(","))
    media = os.path.join(build, "bench-media")
    results = {"date": time.strftime("%Y-%m-%d %H:%M:%S"), "cores": os.cpu_count(),
               "load_start": os.getloadavg()[0], "args": vars(args), "instrument_nice": nice,
               "commit": subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                        stdout=subprocess.PIPE, text=True).stdout.strip()}
    if only & {"sources", "walls"}:
        keys = set(args.sources.split(","))
        if "walls" in only:
            keys |= {source for _, source, _ in wall_runs(args)}
        for key in sorted(keys):
            sources.make(media, sources.BY_KEY[key], log)
    if "check" in only:
        log("check of the screen reader against a known delay")
        guarded(results, "screen_check", calib.screen_reader)
        log("check of the sound monitor against beeps written at known moments")
        guarded(results, "sound_check", calib.sound_monitor)
        log("sound against picture at arrival, default muxer and a frame per PES")
        results["pes_check"] = {}
        for name, frame_pes in (("default", False), ("framepes", True)):
            guarded(results["pes_check"], name, pes.measure, frame_pes)
        log("the floor's own hold-back: one run without audio at 5 fps")
        guarded(results, "floor_check", live.run, tools, "noaudio", args.seconds, args.warmup,
                args.live_slices, log, 5)
    if "latency" in only:
        results["latency"] = run_latency(tools, args)
    if "freeze" in only:
        guarded(results, "freeze", run_freeze, tools, args)
    if "sources" in only:
        results["sources"] = run_sources(tools, media, args)
    if "walls" in only:
        results["walls"] = run_walls(tools, media, args)
    if "close" in only:
        results["close"] = run_close(tools, args)
    if "nodata" in only:
        results["nodata"] = run_nodata(tools, args)
    if "picture" in only:
        log("picture: colour, pixel shape and interlacing read off the screen")
        guarded(results, "picture", picture.run, tools, media, log)
    results["load_end"] = os.getloadavg()[0]
    results["minutes"] = (time.monotonic() - t0) / 60

    out = args.json or os.path.join(build, "bench-results.json")
    with open(out, "w") as f:
        json.dump(results, f, indent=1)
    print(report.tables(results))
    log(f"figures written to {out} ({results['minutes']:.1f} minutes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Soak run of the real program under source faults.

A 4 x 4 wall plays from local SRT listeners. While it runs, sources are
killed and restarted, paused past the no-data time, restarted with garbage
in front of the stream or with a truncated transport stream, and a few cells
reach their source through a UDP relay that drops and reorders datagrams.
Some cells record meanwhile.

Checked: the program neither crashes nor hangs (its interface reacts to the
pointer, every healthy cell keeps drawing), each cell plays again in time
after its source returns, memory, threads and descriptors stay flat after
warm-up, and every finished recording is read by ffprobe without error.

Runs inside scripts/test-env (an X display, sound server and keyring of its
own):  scripts/test-env python3 tests/soak/soak.py --build build --minutes 10
"""

import argparse
import asyncio
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TITLE = "Lumarro srt client V2.3"
ROWS = COLS = 4
CELLS = ROWS * COLS
RELAY_CELLS = (13, 14, 15)
RECORD_CELLS = (0, 5, 14)
MEDIA = ["h264_aac.ts"] * 9 + ["h265_aac.ts", "h265_aac.ts", "mpeg4_aac.ts", "mpeg4_aac.ts",
                               "h264_only.ts", "h264_only.ts", "h264_aac_44k_mono.ts"]
# After a restart the cell has to be drawing again within this time. A
# source that was away for less than SRT's peer idle time (5 s) leaves the
# caller on a link it does not know is dead yet, so a short blip is allowed
# the link time-out plus one reconnection period on top.
RECOVER_LIMIT = 7.0
BLIP_LIMIT = 13.0
STALL_LIMIT = 4.0   # a healthy cell may not stand still longer than this
EXIT_LIMIT = 2.0    # the program ends this soon after its window closes
UI_LIMIT = 3.0      # the control bar must appear this soon after pointer enter
GROWTH_LIMIT = 0.10
# Resident memory swings by about +-10 % between quiet moments of a faulting
# wall (245-290 MB over one run), so a few minutes cannot tell growth from
# that swing: runs shorter than ten minutes only catch gross growth of it.
SHORT_RSS_LIMIT = 0.25
PARAMSET_NOTE = re.compile(r"missing picture in access unit with size \d+$|\] no frame!$")


def log(msg):
    print("[%7.1f] %s" % (time.monotonic() - T0, msg), flush=True)


T0 = time.monotonic()


# ---------------------------------------------------------------- relay
class Impairer:
    """Drops and reorders datagrams of one direction: a datagram picked for
    reordering is held back and sent after the next one (or after 30 ms)."""

    def __init__(self, rng, drop, reorder, send):
        self.rng, self.drop, self.reorder, self.send = rng, drop, reorder, send
        self.held = None
        self.dropped = self.reordered = self.passed = 0

    def push(self, data):
        r = self.rng.random()
        if r < self.drop:
            self.dropped += 1
            return
        if self.held is None and r < self.drop + self.reorder:
            self.held = data
            self.reordered += 1
            asyncio.get_running_loop().call_later(0.03, self.flush)
            return
        self.passed += 1
        self.send(data)
        self.flush()

    def flush(self):
        if self.held is not None:
            held, self.held = self.held, None
            self.send(held)


class Relay:
    """UDP relay 127.0.0.1:port -> 127.0.0.1:target, one upstream socket per
    caller address (each SRT connection attempt comes from a new port)."""

    def __init__(self, target, rng, drop, reorder):
        self.target, self.rng, self.drop, self.reorder = target, rng, drop, reorder
        self.sessions = {}
        self.front = None
        self.port = 0
        self.stats = {"dropped": 0, "reordered": 0, "passed": 0}

    async def start(self):
        loop = asyncio.get_running_loop()
        relay = self

        class Front(asyncio.DatagramProtocol):
            def datagram_received(self, data, addr):
                relay.from_caller(data, addr)

        self.front, _ = await loop.create_datagram_endpoint(Front, local_addr=("127.0.0.1", 0))
        self.port = self.front.get_extra_info("sockname")[1]
        loop.call_later(10, self.sweep)

    def count(self, imp):
        for k in self.stats:
            self.stats[k] += getattr(imp, k)
            setattr(imp, k, 0)

    def from_caller(self, data, addr):
        s = self.sessions.get(addr)
        if s is None:
            s = {"last": time.monotonic(), "up": None, "queue": []}
            self.sessions[addr] = s
            s["down"] = Impairer(self.rng, self.drop, self.reorder,
                                 lambda d, a=addr: self.front.sendto(d, a))
            s["upimp"] = Impairer(self.rng, self.drop, self.reorder,
                                  lambda d, s=s: s["up"] and s["up"].sendto(d))
            asyncio.ensure_future(self.open_up(addr, s))
        s["last"] = time.monotonic()
        if s["up"] is None:
            s["queue"].append(data)
        else:
            s["upimp"].push(data)

    async def open_up(self, addr, s):
        relay = self

        class Back(asyncio.DatagramProtocol):
            def datagram_received(self, data, _src):
                s["last"] = time.monotonic()
                s["down"].push(data)

            def error_received(self, exc):
                pass  # the listener is away for a moment: SRT retries

        s["up"], _ = await asyncio.get_running_loop().create_datagram_endpoint(
            Back, remote_addr=("127.0.0.1", relay.target))
        for d in s.pop("queue"):
            s["upimp"].push(d)
        s["queue"] = []

    def sweep(self):
        now = time.monotonic()
        for addr, s in list(self.sessions.items()):
            self.count(s["down"])
            self.count(s["upimp"])
            if now - s["last"] > 30:
                if s["up"]:
                    s["up"].close()
                del self.sessions[addr]
        asyncio.get_running_loop().call_later(10, self.sweep)


class RelayThread:
    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def add(self, relay):
        asyncio.run_coroutine_threadsafe(relay.start(), self.loop).result(10)
        return relay

    def stats(self, relays):
        def collect():
            for r in relays:
                for s in r.sessions.values():
                    r.count(s["down"])
                    r.count(s["upimp"])
        self.loop.call_soon_threadsafe(collect)
        time.sleep(0.2)
        total = {"dropped": 0, "reordered": 0, "passed": 0}
        for r in relays:
            for k in total:
                total[k] += r.stats[k]
        return total


# ---------------------------------------------------------------- sources
class Source:
    """One srt_test_listener process on a fixed port, restartable."""

    def __init__(self, exe, media, port=0):
        self.exe, self.media, self.port = exe, media, port
        self.proc = None
        self.held = None          # socket keeping the port while the source is away
        self.connects = []        # monotonic times of callers connecting
        self.lock = threading.Lock()

    def start(self, extra=()):
        if self.held:
            self.held.close()
            self.held = None
        for attempt in range(20):
            args = [self.exe, "--file", self.media, "--port", str(self.port)] + list(extra)
            p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True)
            # A caller that keeps trying the port can be let in before the
            # listener announces its port: its STREAMID line comes first.
            m, early = None, 0
            for line in p.stdout:
                m = re.match(r"PORT (\d+)", line)
                if m:
                    break
                if line.startswith("STREAMID"):
                    early += 1
            if m:
                with self.lock:
                    self.connects += [time.monotonic()] * early
                self.port = int(m.group(1))
                self.proc = p
                threading.Thread(target=self.read, args=(p,), daemon=True).start()
                return
            p.wait()
            time.sleep(0.3)  # port still held by the previous process
        raise RuntimeError("listener does not start on port %d" % self.port)

    def read(self, p):
        for line in p.stdout:
            if line.startswith("STREAMID"):
                with self.lock:
                    self.connects.append(time.monotonic())

    def stop(self, sig=signal.SIGTERM, keep_port=False):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if keep_port:
            self.keep_port()

    def keep_port(self):
        """Binds the source's port until it starts again. The cell's address
        names this port, and a port left free for the seconds a source is
        away can be handed to any socket that binds port 0 meanwhile (a
        caller of the program, the relay, another test on the machine): the
        source could then not come back. Held, it is silent as a source
        that is away is."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind(("127.0.0.1", self.port))
        except OSError:
            sock.close()  # taken already: start() tries on as before
            return
        self.held = sock

    def connects_since(self, t):
        with self.lock:
            return [c for c in self.connects if c >= t]


# ---------------------------------------------------------------- screen
def run(args, timeout=20, **kw):
    return subprocess.run(args, capture_output=True, timeout=timeout, **kw)


def xdotool(*args):
    try:
        return run(["xdotool"] + [str(a) for a in args], timeout=10).stdout.decode().strip()
    except subprocess.TimeoutExpired:
        return ""


class Screen:
    def __init__(self):
        out = run(["xwininfo", "-root"]).stdout.decode()
        self.w = int(re.search(r"Width: (\d+)", out).group(1))
        self.h = int(re.search(r"Height: (\d+)", out).group(1))

    def grab(self):
        r = run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size",
                 "%dx%d" % (self.w, self.h), "-i", os.environ["DISPLAY"], "-frames:v", "1",
                 "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], timeout=30)
        if len(r.stdout) != self.w * self.h * 3:
            return None
        return r.stdout

    def rows(self, img, x0, x1, y0, y1, step=2):
        for y in range(y0, y1, step):
            o = (y * self.w) * 3
            yield img[o + x0 * 3:o + x1 * 3]


def changed_pixels(scr, a, b, rect):
    """Pixels of the band where the test pictures' box moves that differ."""
    x, y, w, h = rect
    x0, x1 = x + int(w * 0.02), x + int(w * 0.72)
    y0, y1 = y + int(h * 0.80), y + int(h * 0.95)
    n = 0
    for ra, rb in zip(scr.rows(a, x0, x1, y0, y1), scr.rows(b, x0, x1, y0, y1)):
        if ra == rb:
            continue
        for i in range(0, len(ra), 6):
            if abs(ra[i] - rb[i]) + abs(ra[i + 1] - rb[i + 1]) + abs(ra[i + 2] - rb[i + 2]) > 60:
                n += 1
    return n


# Width of the coloured border an alarm draws round a cell's picture.
ALARM_BORDER = 4


# A row of the foot with more red than this is an alarm's border strip: the
# record button is a dot about ten pixels across.
BUTTON_ROW_MAX = 30


def red_pixels(scr, img, rect):
    """Pixels of the control bar's red record button in the cell's foot.
    A lost alarm draws a red border round its cell, which is no control bar:
    the strips along the cell's edges are left out, and so is any row that
    is red across (the cells' places here are reckoned from the window's, so
    the top strip of a lost cell below can fall inside this cell's foot; it
    did, and a bar that had gone read as staying)."""
    x, y, w, h = rect
    edge = ALARM_BORDER + 4
    n, first = 0, None
    for yy in range(y + h - 50, y + h - edge):
        o = yy * scr.w * 3
        row, row_first = 0, None
        for xx in range(x + edge, x + min(w, 160)):
            p = o + xx * 3
            if img[p] > 170 and img[p + 1] < 90 and img[p + 2] < 90:
                row += 1
                if row_first is None:
                    row_first = (xx, yy)
        if row > BUTTON_ROW_MAX:
            continue
        n += row
        if first is None and row_first is not None:
            first = row_first
    return n, first


def cell_rects(geometry):
    """Cells of the 4 x 4 wall inside the main window's client area; the
    strip of wall buttons runs along its foot."""
    x, y, w, h = geometry
    wall_h = h - 32
    return [(x + c * w // COLS, y + r * wall_h // ROWS, w // COLS, wall_h // ROWS)
            for r in range(ROWS) for c in range(COLS)]


def window_geometry(wid):
    out = xdotool("getwindowgeometry", wid)
    m = re.search(r"Position: (\d+),(\d+).*Geometry: (\d+)x(\d+)", out, re.S)
    return tuple(int(v) for v in m.groups()) if m else None


# ---------------------------------------------------------------- process
def proc_figures(pid):
    fig = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            if k == "VmRSS":
                fig["rss_kb"] = int(v.split()[0])
            elif k == "Threads":
                fig["threads"] = int(v)
    fig["fds"] = len(os.listdir("/proc/%d/fd" % pid))
    return fig


def write_settings(conf_dir, urls, rec_dir):
    os.makedirs(conf_dir, exist_ok=True)
    lines = ["[General]", "layout_Rows=%d" % ROWS, "layout_Cols=%d" % COLS,
             "videoRenderMode=1", "recordPath=%s" % rec_dir, "recordTime=30", "", "[zones]"]
    for i, url in enumerate(urls):
        r, c = divmod(i, COLS)
        for k, v in (("left", c), ("right", c), ("top", r), ("bottom", r), ("url", url),
                     ("acct", ""), ("pass", "")):
            lines.append("%d\\%s=%s" % (i + 1, k, v))
    lines.append("size=%d" % len(urls))
    with open(os.path.join(conf_dir, "srtclient.conf"), "w") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- faults
class Cell:
    """What the soak knows of one cell: its source and the fault it is in.

    state: "up" (healthy, must keep drawing), "down" (source away),
    "paused" (source holds back its data), "recovering" (source back, the
    cell has until `deadline` to draw again)."""

    def __init__(self, index, source):
        self.index, self.source = index, source
        self.state = "recovering"
        self.since = time.monotonic()
        self.deadline = self.since + 30  # first start: window, decoders, keyframe
        self.fault = "start"
        self.next_fault = None
        self.pause = None            # (pause_at, pause_for) of a pausing restart
        self.still_since = None      # healthy but standing still since
        self.still_grabs = []        # times of the grabs that found it so
        self.restart_at = None
        self.restart_args = ()


class Soak:
    def __init__(self, opt):
        self.opt = opt
        self.rng = random.Random(opt.seed)
        self.failures = []
        self.faults = {}
        self.recover = {}            # fault kind -> recovery times
        self.stalls = []
        self.ui_latency = []
        self.figures = []            # (phase, figures)
        self.media_dir = os.path.join(opt.build, "test-media")
        self.listener = os.path.join(opt.build, "tests/support/srt_listener/srt_test_listener")
        self.program = os.path.join(opt.build, "srtclient")
        self.tmp = tempfile.mkdtemp(prefix="srtclient-soak.")
        self.rec_dir = os.path.join(self.tmp, "rec")
        os.makedirs(self.rec_dir)
        self.hover = None            # cell under the pointer (its bar covers it)
        self.keep = False            # files kept for a look afterwards (a slow exit)
        self.exit_seconds = None
        self.last_sample = self.last_print = 0.0

    def fail(self, msg):
        log("FAIL: " + msg)
        self.failures.append(msg)

    # -- setup
    def start_sources(self):
        self.relays = RelayThread()
        self.relay_list = []
        self.cells = []
        urls = []
        for i in range(CELLS):
            media = self.opt.media or MEDIA[i]
            src = Source(self.listener, os.path.join(self.media_dir, media))
            src.start()
            port = src.port
            if i in RELAY_CELLS:
                relay = self.relays.add(Relay(src.port, random.Random(self.rng.random()),
                                              self.opt.drop, self.opt.reorder))
                self.relay_list.append(relay)
                port = relay.port
            urls.append("srt://127.0.0.1:%d" % port)
            self.cells.append(Cell(i, src))
        write_settings(os.path.join(self.tmp, "config", "lumarrolabs"), urls, self.rec_dir)

    def start_program(self):
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "config")
        # The program's own log, kept with the recordings by --keep: what
        # each player did while a cell stood still is read there.
        env["XDG_STATE_HOME"] = os.path.join(self.tmp, "state")
        env.pop("SRTCLIENT_DEMO_URL", None)
        work = os.path.join(self.tmp, "work")
        os.makedirs(work)
        self.prog_log = os.path.join(work, "program-output.txt")
        with open(self.prog_log, "w") as out:
            self.prog = subprocess.Popen([self.program], env=env, cwd=work,
                                         stdout=out, stderr=subprocess.STDOUT)
        end = time.monotonic() + 30
        self.window = None
        while time.monotonic() < end and not self.window:
            ids = xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).split()
            if ids:
                self.window = ids[-1]
            else:
                time.sleep(0.3)
        if not self.window:
            raise RuntimeError("the main window did not appear")
        time.sleep(1)
        self.rects = cell_rects(window_geometry(self.window))
        self.screen = Screen()
        self.rest = (self.rects[0][0] + 100, self.rects[-1][1] + self.rects[-1][3] + 16)
        xdotool("mousemove", *self.rest)

    # -- fault scheduling
    def plan(self, cell, now):
        lo, hi = self.opt.healthy
        cell.next_fault = now + self.rng.uniform(lo, hi)

    def inject(self, cell, now):
        kind = self.rng.choice(["kill", "kill", "term", "blip", "pause", "garbage", "truncate"])
        self.faults[kind] = self.faults.get(kind, 0) + 1
        cell.fault = kind
        extra = []
        if kind == "garbage":
            extra = ["--garbage", str(self.rng.choice([188 * 3 + 5, 20000, 100000]))]
        elif kind == "truncate":
            size = os.path.getsize(cell.source.media)
            extra = ["--truncate", str(int(size * self.rng.uniform(0.2, 0.8)) | 1)]
        elif kind == "pause":
            cell.pause = (3.0, self.rng.uniform(11, 20))
            extra = ["--pause-at", str(cell.pause[0]), "--pause-for", "%.1f" % cell.pause[1]]
        sig = signal.SIGKILL if kind in ("kill", "blip") else signal.SIGTERM
        down = self.rng.uniform(1, 3) if kind == "blip" else self.rng.uniform(6, 12)
        log("cell %d: %s, source away %.1f s %s" % (cell.index, kind, down, " ".join(extra)))
        cell.source.stop(sig, keep_port=True)
        cell.state, cell.since = "down", now
        cell.restart_at, cell.restart_args = now + down, extra

    def advance(self, cell, now, seen=None):
        """`seen`: start of the last grab pair, which found the cell still."""
        if cell.state == "up" and now >= cell.next_fault and self.active() < self.opt.max_faults \
                and self.faulting:
            self.inject(cell, now)
        elif cell.state == "down" and now >= cell.restart_at:
            cell.source.start(cell.restart_args)
            cell.state, cell.since = "recovering", time.monotonic()
            limit = BLIP_LIMIT if cell.fault == "blip" else RECOVER_LIMIT
            cell.deadline = cell.since + limit
        elif cell.state == "recovering" and (now if seen is None else seen) > cell.deadline:
            self.fail("cell %d did not draw within %.0f s after its source returned (%s)"
                      % (cell.index, cell.deadline - cell.since, cell.fault))
            cell.deadline = now + 3600  # reported once; recovery still measured
        elif cell.state == "paused" and now >= cell.pause_end:
            cell.state, cell.since = "recovering", now
            cell.deadline = now + RECOVER_LIMIT
            cell.fault = "pause"
            cell.pause = None

    def active(self):
        return sum(1 for c in self.cells if c.state != "up")

    def drew(self, cell, t0, t):
        """The cell's picture moved between the grabs at t0 and t."""
        cell.still_since = None
        cell.still_grabs = []
        if cell.state == "recovering" and cell.fault in ("kill", "term", "blip", "garbage",
                                                          "truncate") \
                and not cell.source.connects_since(cell.since):
            # Pictures still queued from the lost source, or a status text:
            # the cell is back only once it called the new source.
            return
        if cell.state == "recovering":
            # Somewhere in the grab pair: the middle, never before the return.
            took = max(0.0, (t0 + t) / 2 - cell.since)
            if cell.fault != "start":
                self.recover.setdefault(cell.fault, []).append(took)
                log("cell %d: drawing again %.1f s after its source returned" % (cell.index, took))
            if cell.pause:
                # Plays until the listener holds back its data.
                conns = cell.source.connects_since(cell.since - 0.5)
                start = conns[0] if conns else cell.since
                cell.state = "prepause"
                cell.pause_from = start + cell.pause[0]
                cell.pause_end = cell.pause_from + cell.pause[1]
            else:
                cell.state = "up"
                self.plan(cell, t)
        elif cell.state == "prepause" and t >= cell.pause_from - 0.5:
            cell.state = "paused"

    def still(self, cell, t, since):
        if cell.state == "prepause" and t >= cell.pause_from - 0.5:
            cell.state = "paused"
        if cell.state not in ("up",):
            return
        if cell.still_since is None:
            cell.still_since = since
            cell.still_grabs = [since, t]
            return
        cell.still_grabs.append(t)
        if t - cell.still_since > STALL_LIMIT:
            self.stalls.append((cell.index, t - cell.still_since))
            # The grabs say whether the screen was watched closely enough
            # to call it still: the test picture's box hides for up to
            # about 1.2 s at a time (on the bars' white, right of the band).
            grabs = cell.still_grabs
            gap = max(b - a for a, b in zip(grabs, grabs[1:]))
            self.fail("healthy cell %d stood still for %.1f s (%d screen grabs, at most "
                      "%.1f s apart)" % (cell.index, t - cell.still_since, len(grabs), gap))
            cell.still_since = None
            cell.still_grabs = []
            # Possibly reconnecting on its own: give it a full recovery.
            cell.state, cell.since, cell.fault = "recovering", t, "stall"
            cell.deadline = t + RECOVER_LIMIT + 5

    # -- checks on the running program
    def alive(self):
        if self.prog.poll() is not None:
            self.fail("the program ended (exit status %s)" % self.prog.returncode)
            return False
        return True

    def sample(self, phase):
        fig = proc_figures(self.prog.pid)
        self.figures.append((phase, time.monotonic(), fig))
        return fig

    def looked_away(self):
        """The screen was not grabbed for a while (recordings started, a
        control bar was checked): a cell seen still before is not known to
        have stood still since, so its stillness is counted afresh from the
        next grab pair. Otherwise a moment of stillness on each side of the
        gap, where the test picture's box leaves the watched band or a
        loaded machine holds the pictures back for a second, reads as one
        stall as long as the whole gap."""
        for c in self.cells:
            c.still_since = None
            c.still_grabs = []

    def watch(self, seconds, faulting):
        """Grabs the screen about once a second and moves every cell along."""
        self.faulting = faulting
        end = time.monotonic() + seconds
        self.looked_away()
        prev, prev_t = self.screen.grab(), time.monotonic()
        next_ui = time.monotonic() + self.opt.ui_every
        while time.monotonic() < end:
            if not self.alive():
                return False
            time.sleep(max(0.0, 1.0 - (time.monotonic() - prev_t)))
            img, t = self.screen.grab(), time.monotonic()
            if img is None or prev is None:
                self.fail("screen grab failed")
                prev, prev_t = img, t
                continue
            for cell, rect in zip(self.cells, self.rects):
                if cell.index == self.hover:
                    continue
                if changed_pixels(self.screen, prev, img, rect) >= 12:
                    self.drew(cell, prev_t, t)
                else:
                    self.still(cell, t, prev_t)
            # In a new order each time, so that the cap on faults at once
            # does not keep picking the first cells.
            for cell in self.rng.sample(self.cells, len(self.cells)):
                self.advance(cell, t, prev_t)
            prev, prev_t = img, t
            if t - self.last_sample >= 5:
                fig = self.sample(self.phase)
                self.last_sample = t
                if t - self.last_print >= 30:
                    log("rss %(rss_kb)d kB, %(threads)d threads, %(fds)d descriptors" % fig)
                    self.last_print = t
            # Not while a cell is due to come back: its recovery is timed
            # from these grabs.
            if t >= next_ui and not any(c.state == "recovering" for c in self.cells):
                self.ui_check()
                next_ui = time.monotonic() + self.opt.ui_every
                self.looked_away()
                prev, prev_t = self.screen.grab(), time.monotonic()
        return True

    def hover_cell(self, index, wait=True):
        """Moves the pointer into a cell and waits for its control bar; the
        bar is made and shown by the interface thread on pointer enter."""
        x, y, w, h = self.rects[index]
        self.hover = index
        xdotool("mousemove", x + w // 2, y + h // 3)
        t0 = time.monotonic()
        while time.monotonic() - t0 < 10:
            img = self.screen.grab()
            if img:
                n, first = red_pixels(self.screen, img, self.rects[index])
                if n >= 20:
                    return time.monotonic() - t0, first
            time.sleep(0.05)
        return None, None

    def leave(self):
        xdotool("mousemove", *self.rest)
        t0 = time.monotonic()
        gone = None
        while time.monotonic() - t0 < 10:
            img = self.screen.grab()
            if img and red_pixels(self.screen, img, self.rects[self.hover])[0] < 20:
                gone = time.monotonic() - t0
                break
            time.sleep(0.1)
        if gone is None:
            self.fail("the control bar of cell %d stayed after the pointer left" % self.hover)
        self.hover = None

    def ui_check(self):
        # A playing cell: a status text over a failed one could be red too.
        up = [c.index for c in self.cells if c.index not in RECORD_CELLS and c.state == "up"]
        if not up:
            return
        index = self.rng.choice(up)
        took, _ = self.hover_cell(index)
        if took is None or took > UI_LIMIT:
            self.fail("the interface did not show cell %d's control bar within %.0f s"
                      % (index, UI_LIMIT))
        else:
            self.ui_latency.append(took)
        self.leave()

    def avi_files(self):
        return sorted(f for f in os.listdir(self.rec_dir) if f.endswith(".avi"))

    def start_recordings(self):
        for index in RECORD_CELLS:
            before = len(self.avi_files())
            took, at = self.hover_cell(index)
            if at is None:
                self.fail("no control bar to record cell %d" % index)
                self.leave()
                continue
            # The red icon's first pixel is the top of its round mark.
            xdotool("mousemove", at[0] + 1, at[1] + 6)
            time.sleep(0.3)
            xdotool("click", "1")
            end = time.monotonic() + 10
            while time.monotonic() < end and len(self.avi_files()) <= before:
                time.sleep(0.2)
            if len(self.avi_files()) <= before:
                self.fail("pressing record on cell %d made no recording" % index)
            else:
                log("cell %d records" % index)
            self.leave()

    def quiet_figures(self, phase, seconds):
        """Figures with every source up and every cell drawing."""
        self.phase = phase + "-settle"
        end = time.monotonic() + 40
        while time.monotonic() < end and self.active():
            if not self.watch(2, faulting=False):
                return None
        self.phase = phase
        start = len(self.figures)
        if not self.watch(seconds, faulting=False):
            return None
        self.sample(phase)
        figs = [f for p, _, f in self.figures[start:] if p == phase]
        return {k: statistics.median(f[k] for f in figs) for k in figs[0]}

    def close_program(self):
        self.log_marks = self.program_log_sizes()
        self.gdb_seconds = 0.0
        closed = self.press_close()
        if not self.wait_exit(10) and self.close_not_received():
            # The window manager gave the key to another window (the main
            # window's thread is idle in its event loop, no close under way):
            # the environment's doing, not the program's. Pressed again.
            log("alt+F4 did not reach the program (active window: %r, its main "
                "thread waits for events); pressed again"
                % xdotool("getactivewindow", "getwindowname"))
            self.log_marks = self.program_log_sizes()
            self.gdb_seconds = 0.0
            closed = self.press_close()
        # While gdb reads the threads the program stands still: that time is
        # the harness's, not the program's.
        if not self.wait_exit(30 + self.gdb_seconds - (time.monotonic() - closed)):
            self.fail("the program did not end within 30 s of closing its window")
            self.report_stuck_program()
            self.prog.send_signal(signal.SIGABRT)
            if not self.wait_exit(20):
                self.prog.kill()
            self.reap()
            self.keep_program_log()
            return
        took = time.monotonic() - closed
        stopped = " (%.1f s of it held by gdb)" % self.gdb_seconds if self.gdb_seconds else ""
        log("program ended %.1f s after its window was closed%s" % (took, stopped))
        self.exit_seconds = took - self.gdb_seconds
        self.reap()
        if self.exit_seconds > EXIT_LIMIT:
            self.keep_program_log()
        if self.prog.returncode != 0:
            self.fail("the program ended with status %d" % self.prog.returncode)

    def wait_exit(self, seconds):
        """Waits until the program has ended, at most `seconds`, without
        reaping it: on a busy machine the kernel can take tens of seconds
        to release an ended process with many threads (its /proc entries
        are dropped then), and that time, spent inside the parent's wait,
        is no part of the program's exit."""
        end = time.monotonic() + max(seconds, 0.1)
        while True:
            if self.prog.returncode is not None:
                return True
            try:
                if os.waitid(os.P_PID, self.prog.pid,
                             os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                    return True
            except ChildProcessError:
                return True
            if time.monotonic() >= end:
                return False
            time.sleep(0.05)

    def reap(self):
        t0 = time.monotonic()
        self.prog.wait()
        took = time.monotonic() - t0
        if took > 1:
            log("releasing the ended program took the kernel %.1f s" % took)

    def program_logs(self):
        """The program's own log files and what it printed."""
        state = os.path.join(self.tmp, "state", "srtclient")
        names = sorted(os.listdir(state)) if os.path.isdir(state) else []
        return [os.path.join(state, n) for n in names if n.endswith(".log")] + [self.prog_log]

    def program_log_sizes(self):
        sizes = {}
        for path in self.program_logs():
            try:
                sizes[path] = os.path.getsize(path)
            except OSError:
                pass
        return sizes

    def keep_program_log(self):
        """A slow or stuck exit: what the program logged from the close on
        is printed (ctest keeps it with the test's output) and its files
        stay on disk."""
        self.keep = True
        for path in self.program_logs():
            try:
                with open(path, "rb") as f:
                    f.seek(self.log_marks.get(path, 0))
                    lines = f.read().decode(errors="replace").splitlines()
            except OSError:
                continue
            print("---- %s from the close on (%d lines) ----" % (path, len(lines)))
            if len(lines) > 400:
                print("\n".join(lines[:100] + ["[... %d lines ...]" % (len(lines) - 400)]
                                + lines[-300:]))
            else:
                print("\n".join(lines))
        sys.stdout.flush()

    def press_close(self):
        # --sync: a key pressed before the focus has moved goes elsewhere.
        xdotool("windowactivate", "--sync", self.window)
        xdotool("key", "alt+F4")
        return time.monotonic()

    def thread_stacks(self, which="all"):
        """Frames of the program's threads as gdb prints them ("Thread" and
        "#n" lines); empty without gdb."""
        if not shutil.which("gdb"):
            return []
        cmd = "thread apply all bt 30" if which == "all" else "thread apply 1 bt 30"
        t0 = time.monotonic()
        try:
            r = run(["gdb", "-p", str(self.prog.pid), "-batch", "-nx",
                     "-ex", "set pagination off", "-ex", cmd], timeout=120)
        except subprocess.TimeoutExpired:
            return ["gdb did not finish"]
        finally:
            self.gdb_seconds = getattr(self, "gdb_seconds", 0.0) + time.monotonic() - t0
        return [l for l in r.stdout.decode(errors="replace").splitlines()
                if l.startswith(("Thread ", "#"))]

    def close_not_received(self):
        """True when the main window is still up and the main thread sits
        idle in its event loop with no close handler on its stack."""
        visible = xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).split()
        if self.window not in visible:
            return False
        frames = self.thread_stacks("main")
        top = " ".join(l for l in frames if re.match(r"#[0-2] ", l))
        text = " ".join(frames)
        return "poll" in top and "closeEvent" not in text and "QEventLoop::exec" in text

    def report_stuck_program(self):
        """Where every thread of the program stands, and the end of what it
        printed: a hang at exit on another machine can then be read off its
        log."""
        frames = self.thread_stacks()
        if frames:
            print("---- threads of the program ----")
            print("\n".join(frames[:1500]))
        try:
            with open(self.prog_log, errors="replace") as f:
                lines = f.read().splitlines()
            print("---- last lines the program printed ----")
            print("\n".join(lines[-60:]))
        except OSError:
            pass
        sys.stdout.flush()

    def check_recordings(self):
        files = self.avi_files()
        bad = []
        self.paramset_notes = 0
        for f in files:
            path = os.path.join(self.rec_dir, f)
            r = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                     "-of", "csv=p=0", path], timeout=60)
            # The recorder writes H.264/H.265 parameter sets as chunks of
            # their own; FFmpeg's decoder notes each such chunk as a unit
            # without a picture. Anything else it says is an error.
            lines = r.stderr.decode(errors="replace").splitlines()
            notes = [l for l in lines if PARAMSET_NOTE.search(l)]
            self.paramset_notes += len(notes)
            other = [l for l in lines if not PARAMSET_NOTE.search(l)]
            if r.returncode != 0 or other or b"video" not in r.stdout:
                bad.append((f, " | ".join(other)[:300] or "exit %d" % r.returncode))
        for f, why in bad:
            self.fail("recording %s is not read cleanly: %s" % (f, why))
        left = [f for f in os.listdir(self.rec_dir) if f.endswith(".idx")]
        if left:
            self.fail("index side files left behind: %s" % " ".join(left))
        return len(files), len(bad)

    # -- the run
    def run(self):
        total = self.opt.minutes * 60
        warm = min(max(total * 0.25, 30), 120)
        self.start_sources()
        self.start_program()
        self.phase = "start"
        log("program %d, window %s, %d cells; waiting for every cell to play"
            % (self.prog.pid, self.window, CELLS))
        self.watch(5, faulting=False)
        self.quiet_figures("first", 3)
        for cell in self.cells:
            if cell.state != "up":
                self.fail("cell %d never played" % cell.index)
        self.start_recordings()
        now = time.monotonic()
        for cell in self.cells:
            self.plan(cell, now - self.rng.uniform(0, self.opt.healthy[0]))
        self.phase = "warm-up"
        if not self.watch(warm, faulting=True):
            return self.report(None, None)
        base = self.quiet_figures("baseline", 15)
        self.phase = "soak"
        ok = base is not None and self.watch(max(total - warm, 30), faulting=True)
        final = self.quiet_figures("final", 15) if ok else None
        self.relay_stats = self.relays.stats(self.relay_list)
        if self.prog.poll() is None:
            self.close_program()
        else:
            self.alive()
        self.recordings = self.check_recordings()
        return self.report(base, final)

    def report(self, base, final):
        for c in self.cells:
            c.source.stop()
        total_conns = sum(len(c.source.connects) for c in self.cells)
        print("\n==== soak report ====")
        print("faults injected: %d  %s" % (sum(self.faults.values()),
              ", ".join("%s %d" % kv for kv in sorted(self.faults.items()))))
        print("caller connections at the sources: %d (%d reconnections)"
              % (total_conns, max(0, total_conns - CELLS)))
        for kind, times in sorted(self.recover.items()):
            print("recovery after %-8s n=%-3d median %.1f s  max %.1f s"
                  % (kind, len(times), statistics.median(times), max(times)))
        if self.ui_latency:
            print("control bar on pointer enter: n=%d median %.2f s max %.2f s"
                  % (len(self.ui_latency), statistics.median(self.ui_latency),
                     max(self.ui_latency)))
        if hasattr(self, "relay_stats"):
            print("relay datagrams: %(passed)d passed, %(dropped)d dropped, "
                  "%(reordered)d reordered" % self.relay_stats)
        if hasattr(self, "recordings"):
            print("recordings: %d files, %d unreadable (%d decoder notes on "
                  "parameter-set chunks)" % (self.recordings + (self.paramset_notes,)))
        if self.exit_seconds is not None:
            print("program ended %.1f s after its window was closed (limit %.0f s)"
                  % (self.exit_seconds, EXIT_LIMIT))
        if base and final:
            for k in ("rss_kb", "threads", "fds"):
                growth = (final[k] - base[k]) / base[k]
                print("%-8s after warm-up %8d  at the end %8d  growth %+.1f %%"
                      % (k, base[k], final[k], growth * 100))
                limit = GROWTH_LIMIT
                if k == "rss_kb" and self.opt.minutes < 10:
                    limit = SHORT_RSS_LIMIT
                if growth >= limit:
                    self.fail("%s grew by %.1f %%" % (k, growth * 100))
        elif not self.failures:
            self.fail("no figures taken")
        print("failures: %d" % len(self.failures))
        for f in self.failures:
            print("  " + f)
        if self.opt.keep or self.keep:
            print("files kept in " + self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)
        return 1 if self.failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "../../build"))
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--drop", type=float, default=0.05)
    ap.add_argument("--reorder", type=float, default=0.05)
    ap.add_argument("--max-faults", type=int, default=4, help="cells in a fault at once")
    ap.add_argument("--healthy", type=float, nargs=2, default=(20, 60),
                    help="seconds a cell plays between faults (range)")
    ap.add_argument("--ui-every", type=float, default=20)
    ap.add_argument("--media", help="one file of the test media for every cell, e.g. "
                    "h264_only.ts (the default is a mix of codecs, with and without sound)")
    ap.add_argument("--keep", action="store_true", help="keep recordings and settings")
    opt = ap.parse_args()
    if opt.seed is None:
        opt.seed = random.randrange(1 << 30)
    opt.build = os.path.abspath(opt.build)
    log("seed %d, %.1f minutes" % (opt.seed, opt.minutes))
    if "DISPLAY" not in os.environ:
        sys.exit("no X display: run inside scripts/test-env")
    soak = Soak(opt)
    try:
        code = soak.run()
    finally:
        if getattr(soak, "prog", None) and soak.prog.poll() is None:
            soak.prog.kill()
        for c in getattr(soak, "cells", []):
            c.source.stop(signal.SIGKILL)
    sys.exit(code)


if __name__ == "__main__":
    main()

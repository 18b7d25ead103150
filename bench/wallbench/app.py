"""The program itself (srtclient), run as a user runs it: a wall of its own
in a private settings folder, its main window and its cells' pictures
found on the screen, driven by pointer and keys through the X server, and
its end timed from the window manager's close.

Also the peer these cases need besides a source: a silent UDP port (an SRT
address where nothing answers) that notes every handshake a caller sends
it, so the benchmark knows from the wire that a connect is under way.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from . import procs, xscreen

# Surfaces are the largest windows in a cell; the control bar, the alarm
# edges and labels are smaller in one direction at least.
MIN_SURFACE = (160, 90)
MIN_MAIN_AREA = 640 * 360
# The settings file the program reads its wall from (QSettings, INI).
SETTINGS = ("lumarrolabs", "srtclient.conf")


def write_wall(config_dir, rows, cols, urls):
    """A wall of rows x cols cells, cell i playing urls[i] ('' for empty),
    in the form the program stores it."""
    folder = os.path.join(config_dir, SETTINGS[0])
    os.makedirs(folder, exist_ok=True)
    lines = ["[General]", f"layout_Rows={rows}", f"layout_Cols={cols}"]
    for i in range(rows * cols):
        url = urls[i] if i < len(urls) else ""
        lines += [f"zones\\{i + 1}\\left={i % cols}", f"zones\\{i + 1}\\right={i % cols}",
                  f"zones\\{i + 1}\\top={i // cols}", f"zones\\{i + 1}\\bottom={i // cols}",
                  f'zones\\{i + 1}\\url="{url}"', f"zones\\{i + 1}\\acct="]
    lines.append(f"zones\\size={rows * cols}")
    with open(os.path.join(folder, SETTINGS[1]), "w") as f:
        f.write("\n".join(lines) + "\n")


class Surface:
    """A cell's picture window: its id and its place on the screen."""

    def __init__(self, window, rect):
        self.window = window
        self.x, self.y, self.w, self.h = rect

    def centre_strip(self):
        """Where the status text is drawn: the middle rows of the cell, clear
        of the alarm edges at its sides: (x, y, w, h)."""
        return self.x + self.w // 10, self.y + self.h // 2 - 12, self.w * 8 // 10, 24

    def top_row(self):
        """A row just inside the cell's top edge, left of the alarm label in
        its middle: where an alarm border shows."""
        return self.x + self.w // 10, self.y + 1, self.w * 3 // 10, 1


class App:
    """srtclient with the given wall, on the caller's X display and sound
    server, with settings and logs in a folder of its own."""

    def __init__(self, binary, urls, rows=1, cols=1, env=None):
        self.dir = tempfile.mkdtemp(prefix="bench-app.")
        config = os.path.join(self.dir, "config")
        write_wall(config, rows, cols, urls)
        e = dict(env or os.environ, XDG_CONFIG_HOME=config,
                 XDG_STATE_HOME=os.path.join(self.dir, "state"))
        e.pop("SRTCLIENT_DEMO_URL", None)
        self.screen = xscreen.Screen()
        self.input = xscreen.Input()
        # Over a cell the pointer brings up its control bar and buttons.
        self.input.park()
        self.program = procs.Program("app", [binary], env=e)
        self.window = None

    def main_window(self, timeout=20.0):
        """The program's largest shown top-level window, once one as large as
        a main window shows (Qt maps small helper windows of its own first)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.program.proc.poll() is None:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.program.pid)], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
            sized = [(g[2] * g[3], w) for w in (int(x) for x in r.stdout.split())
                     if (g := self.screen.geometry(w))]
            if sized and max(sized)[0] >= MIN_MAIN_AREA:
                self.window = max(sized)[1]
                return self.window
            time.sleep(0.1)
        raise RuntimeError("the program's window did not show")

    def surfaces(self, count, timeout=10.0):
        """The picture windows of the first `count` cells, in reading order:
        the shown windows of cell size that hold no other such window."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            rects = []
            for w, depth in self.screen.shown_descendants(self.window):
                g = self.screen.geometry(w)
                if g and g[2] >= MIN_SURFACE[0] and g[3] >= MIN_SURFACE[1]:
                    rects.append((depth, w, g))
            # Deepest first: a cell's own window holds its surface.
            leaves = []
            for _, w, g in sorted(rects, key=lambda x: -x[0]):
                if not any(_inside(g, k) for _, k in leaves):
                    leaves.append((w, g))
            if len(leaves) >= count:
                leaves.sort(key=lambda x: (x[1][1], x[1][0]))
                return [Surface(w, g) for w, g in leaves[:count]]
            time.sleep(0.1)
            # The window first found can be replaced (Qt makes the main
            # window again when the window manager maximises it late).
            self.main_window()
        raise RuntimeError(f"fewer than {count} cells on the screen in window {self.window}: "
                           f"{self.screen.geometry(self.window)}, shown below it "
                           f"{[self.screen.geometry(w) for w, _ in self.screen.shown_descendants(self.window)]}")

    def read(self, rect):
        return self.screen.image(*rect)

    def wait_for(self, rect, test, timeout, period=0.002):
        """The moment a rectangle of the screen first passes `test`, or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            raw = self.read(rect)
            t = time.monotonic()
            if raw and test(raw):
                return t
            time.sleep(period)
        return None

    def close_window(self):
        """Alt+F4 to the focused main window, as a user closes it: the window
        manager asks the program to close. Returns when the key was sent."""
        self.activate()
        self.input.key("Alt_L", "F4")
        return time.monotonic()

    def activate(self, timeout=10.0):
        """Asks the window manager to give the main window the focus and waits
        until it has (a key pressed before that goes elsewhere); asked again
        every second, since a request made while a menu let go of its grab
        can be dropped."""
        end = time.monotonic() + timeout
        asked = 0
        while time.monotonic() < end:
            if time.monotonic() - asked > 1:
                subprocess.run(["xdotool", "windowactivate", str(self.window)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                asked = time.monotonic()
            r = subprocess.run(["xdotool", "getactivewindow"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
            if r.stdout.strip() == str(self.window):
                return True
            time.sleep(0.05)
        raise RuntimeError("the window manager did not give the program's window the focus")

    def wait_end(self, since, timeout=20.0):
        """(window gone, program ended) in seconds after `since`, each None
        when it did not happen within the timeout."""
        gone = ended = None
        end = since + timeout
        while time.monotonic() < end and ended is None:
            t = time.monotonic()
            if gone is None and not self.screen.viewable(self.window):
                gone = t - since
            if self.program.proc.poll() is not None:
                ended = t - since
            time.sleep(0.002)
        return gone, ended

    def close(self):
        rc = self.program.stop(wait=5)
        self.input.close()
        self.screen.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return rc


def _inside(outer, inner):
    """Whether rectangle inner (x, y, w, h) lies within outer."""
    return (outer[0] <= inner[0] and outer[1] <= inner[1] and
            inner[0] + inner[2] <= outer[0] + outer[2] and
            inner[1] + inner[3] <= outer[1] + outer[3])


class SilentPort(threading.Thread):
    """A UDP port on 127.0.0.1 that reads what callers send and never
    answers: an SRT caller's connect to it waits for its whole timeout,
    sending a handshake every 250 ms; `packets` holds their arrival times."""

    def __init__(self, port=0):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.url = f"srt://127.0.0.1:{self.port}"
        self.packets = []
        self._quit = threading.Event()
        self.start()

    def run(self):
        while not self._quit.is_set():
            try:
                self.sock.recv(2048)
            except socket.timeout:
                continue
            except OSError:
                break
            self.packets.append(time.monotonic())

    def calling(self, within=0.5):
        """Whether a caller sent a handshake in the last `within` seconds."""
        return bool(self.packets) and time.monotonic() - self.packets[-1] <= within

    def wait_calling(self, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.calling():
                return True
            time.sleep(0.05)
        return False

    def close(self):
        self._quit.set()
        self.join(2)
        self.sock.close()

"""The measured programs: starting them side by side, finding and placing
their windows, and sampling their CPU time and memory from /proc."""
import os
import re
import signal
import subprocess
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
# The instrument (this process, the feed, the listener) may run at a raised
# priority (see raise_priority); what is measured runs at the normal one.
NORMAL = 0


def raise_priority():
    """Raises this process and whatever it starts but the measured programs
    and the sound servers to nice -10, when allowed: on a shared, loaded
    machine the load should fall on the measured programs alike, not on the
    source or the clock that times them. Returns the niceness in force."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)
    except OSError:
        pass
    return os.getpriority(os.PRIO_PROCESS, 0)


def normal_priority():
    """preexec_fn of a measured program: back to the normal niceness."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, NORMAL)
    except OSError:
        pass


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except (OSError, IndexError, ValueError):
        return None


def thread_group(name):
    """A thread's kind from its name: numbered workers of one kind
    ("SRT:RcvQ:w3", "llvmpipe-7") count together."""
    return re.sub(r"([:-]w?\d+)+$", "", name) or name


def thread_cpu_seconds(pid):
    """CPU seconds of the process's threads so far, summed per kind."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            fields = tail.split()
            kind = thread_group(head.split("(", 1)[1])
            out[kind] = out.get(kind, 0.0) + (int(fields[11]) + int(fields[12])) / CLK_TCK
        except (OSError, IndexError, ValueError):
            continue
    return out


def memory_kb(pid):
    """(RSS, PSS) in kB from smaps_rollup: PSS shares each shared page among
    the processes that map it, so a sum over processes counts it once."""
    rss = pss = None
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except (OSError, ValueError):
        pass
    return rss, pss


class Program:
    """One measured process. Its output goes to files, read at the end: a
    pipe nobody reads while it runs fills, and every thread of the program
    that prints then blocks. stdout=PIPE is for a reader of our own, as
    are the pipes in pass_fds (write ends the program is given, closed
    here once it has them)."""

    def __init__(self, name, cmd, env=None, stdout=None, pass_fds=()):
        self.name = name
        self.out = tempfile.TemporaryFile("w+b")
        self.err = tempfile.NamedTemporaryFile("w+b", prefix="bench-err.")
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=stdout if stdout is not None else self.out,
                                     stderr=self.err, bufsize=0, preexec_fn=normal_priority,
                                     pass_fds=pass_fds)
        for fd in pass_fds:
            os.close(fd)
        self.started = time.monotonic()
        self.window = None
        self.cpu = []          # (t, cpu seconds)
        self.memory = []       # (t, rss kB, pss kB)
        self.threads = []      # (t, {thread kind: cpu seconds})
        self.output = ""
        self.errors = ""

    @property
    def pid(self):
        return self.proc.pid

    def sample_cpu(self, t):
        c = cpu_seconds(self.pid)
        if c is not None:
            self.cpu.append((t, c))

    def sample_memory(self, t):
        rss, pss = memory_kb(self.pid)
        if rss is not None:
            self.memory.append((t, rss, pss))
        threads = thread_cpu_seconds(self.pid)
        if threads:
            self.threads.append((t, threads))

    def cpu_between(self, a, b):
        """CPU seconds per second over [a, b] from the samples nearest."""
        inside = [s for s in self.cpu if a <= s[0] <= b]
        if len(inside) < 2 or inside[-1][0] <= inside[0][0]:
            return None
        return (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0])

    def threads_between(self, a, b):
        """CPU seconds per second of each kind of thread over [a, b]; a
        thread that ended inside the window is left out."""
        inside = [s for s in self.threads if a <= s[0] <= b]
        if len(inside) < 2 or inside[-1][0] <= inside[0][0]:
            return None
        (t0, first), (t1, last) = inside[0], inside[-1]
        return {k: round((v - first.get(k, 0.0)) / (t1 - t0), 3) for k, v in last.items()}

    def memory_between(self, a, b):
        """Median (RSS, PSS) in MB over [a, b]."""
        inside = sorted(s[1:] for s in self.memory if a <= s[0] <= b)
        if not inside:
            return None, None
        mid = inside[len(inside) // 2]
        return mid[0] / 1024, (mid[1] or 0) / 1024

    def stderr_text(self):
        with open(self.err.name, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self, sig=signal.SIGTERM, wait=20):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(wait)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.seek(0)
        self.output = self.out.read().decode(errors="replace")
        self.errors = self.stderr_text()
        self.out.close()
        self.err.close()
        return self.proc.returncode


def stop_all(programs, patient=("ours", "wall")):
    """Ends every program; ours end by themselves and print their figures
    first, so they are given longer."""
    for p in programs.values():
        p.stop(wait=20 if p.name in patient else 10)


def find_window(pid):
    """The visible top-level window of a process, or None (xdotool)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ids = [int(x) for x in r.stdout.split()]
    return ids[-1] if ids else None


def place_window(window, x, y):
    subprocess.run(["xdotool", "windowmove", str(window), str(x), str(y)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class WindowOf:
    """A callable for ScreenWatch: the window of a program once it shows,
    moved to (x, y) the first time it is found."""

    def __init__(self, program, x, y):
        self.program, self.x, self.y = program, x, y
        self.window = None

    def __call__(self):
        if self.window is None and self.program.proc.poll() is None:
            w = find_window(self.program.pid)
            if w:
                place_window(w, self.x, self.y)
                self.window = w
                self.program.window = w
        return self.window

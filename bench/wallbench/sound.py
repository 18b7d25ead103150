"""Sound servers of the benchmark's own: one PulseAudio daemon with a null
sink per receiver, so that every receiver starts on a sound server in the
state the case asks for (idle, or already playing a stream of silence) and
its sound can be recorded apart from the others' at the sink's monitor."""
import os
import shutil
import subprocess
import tempfile
import threading
import time

from .procs import normal_priority

RATE = 48000


class SoundServer:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="bench-pulse.")
        self.socket = os.path.join(self.dir, "native")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.dir)
        env.pop("PULSE_SERVER", None)
        # Not on the session bus: the name there belongs to the session's own server.
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.dir}/no-bus"
        self.log = open(os.path.join(self.dir, "log"), "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--log-target=stderr",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={self.socket}",
             "--load=module-null-sink sink_name=bench rate=48000 channels=2"],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
            preexec_fn=normal_priority)
        self.env = {"PULSE_SERVER": f"unix:{self.socket}", "PULSE_SINK": "bench"}
        self._keeper = None
        self._zero = None
        end = time.monotonic() + 15
        while time.monotonic() < end:
            if subprocess.run(["pactl", "info"], env=dict(os.environ, **self.env),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                subprocess.run(["pactl", "set-default-sink", "bench"], env=dict(os.environ, **self.env),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                return
            time.sleep(0.1)
        self.log.flush()
        with open(os.path.join(self.dir, "log"), "rb") as f:
            tail = f.read()[-500:].decode(errors="replace")
        raise RuntimeError(f"a PulseAudio server of the benchmark did not start: {tail}")

    def client_env(self):
        return dict(os.environ, **self.env)

    def start_playing(self):
        """A stream of silence, as any desktop playing sound has."""
        self._zero = open("/dev/zero", "rb")
        self._keeper = subprocess.Popen(
            ["pacat", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=2",
             "--latency-msec=20"], stdin=self._zero, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, env=self.client_env(), preexec_fn=normal_priority)

    def stop_playing(self):
        if self._keeper:
            self._keeper.terminate()
            self._keeper.wait()
            self._zero.close()
            self._keeper = self._zero = None

    def monitor(self):
        return Monitor(self)

    def close(self):
        self.stop_playing()
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def timed_reads(read, frame):
    """(moment read, data) for every read() until the end, in whole
    frames of `frame` bytes (a part frame waits for the next read)."""
    pending = b""
    while True:
        data = read()
        t = time.monotonic()
        if not data:
            return
        data = pending + data
        usable = len(data) // frame * frame
        pending = data[usable:]
        if usable:
            yield t, data[:usable]


class Onsets:
    """The onset of every beep in a run of samples: the first sample above a
    quarter of the beep's level after at least half a second below it."""

    LEVEL = 4000         # the beep is 16000

    def __init__(self):
        self.onsets = []
        self.onset_samples = []    # the onsets' places in all samples added
        self._last_loud = float("-inf")
        self._added = 0

    def add(self, samples, at):
        """samples: the next block; at(i): the moment of its sample i
        (at(len) the block's end). Returns whether the block had sound."""
        count = len(samples)
        first = self._added
        self._added += count
        if not count:
            return False
        loud = max(max(samples), -min(samples)) > self.LEVEL
        if loud:
            # Sample by sample only in a block with sound in it: the
            # benchmark's own threads must not take the time of the feed's.
            for i in range(count):
                if abs(samples[i]) > self.LEVEL:
                    t = at(i)
                    if t - self._last_loud > 0.5:
                        self.onsets.append(t)
                        self.onset_samples.append(first + i)
                    break
            self._last_loud = at(count)
        return loud


class Monitor(threading.Thread):
    """Records the sink's monitor (what the sink played, as it played it)
    and notes the onset of every beep (Onsets). The time of a sample is the
    moment its block was read less the time the rest of the block lasts."""

    BLOCK = 240          # samples, 5 ms

    def __init__(self, server):
        super().__init__(daemon=True)
        self.detector = Onsets()
        self.onsets = self.detector.onsets
        self.blocks = []     # (t, loud) per block: how continuous the sound was
        self.proc = subprocess.Popen(
            ["parec", "-d", "bench.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=5", "--process-time-msec=5"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=server.client_env(),
            bufsize=0)
        self.start()

    def run(self):
        for t, data in timed_reads(lambda: self.proc.stdout.read(self.BLOCK * 2), 2):
            samples = memoryview(data).cast("h")
            count = len(samples)
            self.blocks.append((t, self.detector.add(samples, lambda i: t - (count - i) / RATE)))

    def loud_share(self, a, b):
        """Share of the recorded blocks in [a, b] with sound in them."""
        inside = [loud for t, loud in self.blocks if a <= t <= b]
        return sum(inside) / len(inside) if inside else None

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.join(2)


class DecodedSound(threading.Thread):
    """A decoder's sound, 16-bit stereo PCM on the pipe fd: the onset of
    every beep (Onsets, left channel) at the moment the decoded sound
    holding it was read, i.e. when it left the decoder. Nothing plays it:
    the moment is when a player could have it ready, before any output."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.detector = Onsets()
        self.onsets = self.detector.onsets
        self.onset_samples = self.detector.onset_samples
        self.blocks = []     # (moment read, index of its first sample)
        self._count = 0
        self.start()

    def run(self):
        try:
            for t, data in timed_reads(lambda: os.read(self.fd, 65536), 4):
                self.blocks.append((t, self._count))
                self._count += len(data) // 4
                self.detector.add(memoryview(data).cast("h")[::2], lambda i: t)
        finally:
            os.close(self.fd)

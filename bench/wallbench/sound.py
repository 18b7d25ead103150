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


class Monitor(threading.Thread):
    """Records the sink's monitor (what the sink played, as it played it)
    and notes the onset of every beep: the first sample above a quarter of
    the beep's level after at least half a second below it. The time of a
    sample is the moment its block was read less the time the rest of the
    block lasts."""

    BLOCK = 240          # samples, 5 ms
    LEVEL = 4000         # the beep is 16000

    def __init__(self, server):
        super().__init__(daemon=True)
        self.onsets = []
        self.blocks = []     # (t, loud) per block: how continuous the sound was
        self.proc = subprocess.Popen(
            ["parec", "-d", "bench.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=5", "--process-time-msec=5"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=server.client_env(),
            bufsize=0)
        self.start()

    def run(self):
        last_loud = 0
        pending = b""
        while True:
            data = self.proc.stdout.read(self.BLOCK * 2)
            t = time.monotonic()
            if not data:
                break
            data = pending + data
            usable = len(data) // 2 * 2
            pending = data[usable:]
            samples = memoryview(data[:usable]).cast("h")
            count = len(samples)
            if not count:
                continue
            loud = max(max(samples), -min(samples)) > self.LEVEL
            self.blocks.append((t, loud))
            if not loud:
                continue
            # Sample by sample only in a block with sound in it: the
            # benchmark's own threads must not take the time of the feed's.
            for i in range(count):
                if abs(samples[i]) > self.LEVEL:
                    at = t - (count - i) / RATE
                    if at - last_loud > 0.5:
                        self.onsets.append(at)
                    last_loud = at
                    break
            last_loud = t

    def loud_share(self, a, b):
        """Share of the recorded blocks in [a, b] with sound in them."""
        inside = [loud for t, loud in self.blocks if a <= t <= b]
        return sum(inside) / len(inside) if inside else None

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.join(2)

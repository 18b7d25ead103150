"""A live source for every receiver: one picture generator, one encoder and
one SRT listener per receiver, all fed the same picture at the same moment.

    generator (ffmpeg lavfi, band drawn) -> this process, paced to the frame
    rate, each frame stamped with time.monotonic() -> one queue per receiver
    -> its encoder (ffmpeg, raw pictures and PCM on two pipes, x264, MPEG-TS
    on UDP) -> srt-live-transmit (SRT listener) -> the receiver.

The relay drops what arrives before its caller connects, as a live encoder
does: a receiver starts on the live picture, not on a backlog. The stamp of
frame n is the moment it left this process for every encoder; a receiver's
latency for n is when n first showed on the screen (or left the decoder)
minus that stamp, so it holds encoding, the network and the receiver. A
queue may hold the frames back a fixed time first (the known delay that
checks the method). The sound is silence with a 1 kHz beep at every flash
of the band, written as PCM of the frame's own length, so picture and sound
are in step in the source.
"""
import array
import math
import os
import queue
import socket
import subprocess
import threading
import time

from . import band

RATE = 48000
LATENCY_MS = 120
# Muxer options for one AAC frame per PES. A payload size of 0 is raised to
# the muxer's minimum of 170 bytes, and the feed's silence encodes to AAC
# frames of 10-20 bytes, so with that alone it still gathers several frames
# of silence (up to 300 ms) into a PES; a muxing delay of 0 makes it send
# every frame as it comes. It also puts the PCR on the DTS instead of 0.7 s
# ahead of it, which none of the receivers here schedules by.
FRAME_PES = ["-pes_payload_size", "0", "-muxdelay", "0"]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def x264_args(fps, bitrate_k, slices):
    """x264 tuned for live (zerolatency: no B-frames, no look-ahead), a key
    frame every second, `slices` slices per picture (one per encoder
    thread, as x264 makes them with this tune). The fastest preset: five
    encoders share a loaded machine with the receivers, and one that falls
    behind would be counted as latency of its receiver."""
    return ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
            "-threads", str(slices), "-x264-params", f"slices={slices}",
            "-g", str(round(fps)), "-keyint_min", str(round(fps)), "-sc_threshold", "0",
            "-b:v", f"{bitrate_k}k", "-maxrate", f"{bitrate_k}k",
            "-bufsize", f"{bitrate_k // 2}k", "-pix_fmt", "yuv420p"]


class _Output:
    """One encoder and its relay. Pictures and sound go to the encoder from
    a thread each: ffmpeg reads its two inputs in turns while it starts, and
    one writer for both would block on the one it is not reading."""

    def __init__(self, feed, delay_s, audio, devnull):
        self.delay_s = delay_s
        self.udp = free_port()
        self.port = free_port()
        self.url = f"srt://127.0.0.1:{self.port}"
        self.drops = []        # stamps of the frames the encoder was not given
        self.relay = subprocess.Popen(
            ["srt-live-transmit", "-q", f"udp://127.0.0.1:{self.udp}",
             f"srt://:{self.port}?mode=listener&latency={LATENCY_MS}"],
            stdin=subprocess.DEVNULL, stdout=devnull, stderr=devnull)
        quick = ["-probesize", "32", "-analyzeduration", "0"]
        cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"] + quick + \
              ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{feed.width}x{feed.height}",
               "-r", str(feed.fps), "-i", "pipe:0"]
        video_r, video_w = os.pipe()
        fds = [video_r]
        if audio:
            audio_r, audio_w = os.pipe()
            fds.append(audio_r)
            cmd += quick + ["-f", "s16le", "-ar", str(RATE), "-ac", "2", "-i", f"pipe:{audio_r}"]
        cmd += ["-map", "0:v"] + (["-map", "1:a", "-c:a", "aac", "-b:a", "128k"] if audio else [])
        cmd += x264_args(feed.fps, feed.bitrate_k, feed.slices)
        # ffmpeg's muxer gathers sound into PES of about 2930 bytes (180-360 ms
        # of AAC) and sends each once full, so a moment's sound comes that
        # long after its picture. Live contribution encoders send a PES per
        # frame or two; frame_pes asks the muxer for one AAC frame per PES.
        if audio and feed.frame_pes:
            cmd += FRAME_PES
        cmd += ["-flush_packets", "1", "-f", "mpegts", f"udp://127.0.0.1:{self.udp}?pkt_size=1316"]
        self.encoder = subprocess.Popen(cmd, stdin=video_r, stdout=devnull, stderr=devnull,
                                        pass_fds=fds[1:])
        for fd in fds:
            os.close(fd)
        self.writers = [_Writer(video_w, delay_s, 0)]
        if audio:
            self.writers.append(_Writer(audio_w, delay_s, 1))

    def put(self, stamp, frame, pcm, limit):
        # An encoder that cannot keep up loses frames rather than building a
        # backlog the receivers would be blamed for; the loss is counted.
        if self.writers is None:
            return
        if self.writers[0].queue.qsize() > limit:
            self.drops.append(stamp)
            return
        for w in self.writers:
            w.queue.put((stamp, (frame, pcm)[w.part]))

    def stop_encoder(self):
        """The source ends; the relay stays up with its caller connected."""
        if self.writers is None:
            return
        for w in self.writers:
            w.queue.put(None)
        self.encoder.terminate()
        for w in self.writers:
            w.close()
        self.writers = None
        _reap(self.encoder)

    def close(self):
        self.relay.terminate()
        self.stop_encoder()
        _reap(self.relay)


def _reap(p):
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


class _Writer:
    """Writes what it is given to a pipe at its stamp plus the delay."""

    def __init__(self, fd, delay_s, part):
        self.fd, self.delay_s, self.part = fd, delay_s, part
        self.queue = queue.Queue()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            item = self.queue.get()
            if item is None:
                break
            stamp, data = item
            wait = stamp + self.delay_s - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            view = memoryview(data)
            try:
                while view:
                    view = view[os.write(self.fd, view):]
            except OSError:
                break

    def close(self):
        """After the encoder was told to end: a write blocked in the pipe
        then fails."""
        self.queue.put(None)
        self.thread.join(5)
        os.close(self.fd)


class LiveFeed:
    """outputs: one (delay in seconds) per receiver. stamps[n] is when frame
    n went out; beeps are at the frames where the band flashes."""

    def __init__(self, outputs, width=1280, height=720, fps=25, audio=True,
                 bitrate_k=3000, slices=1, frame_pes=False):
        self.width, self.height, self.fps = width, height, fps
        self.frame_pes = frame_pes
        self.bitrate_k, self.slices, self.audio = bitrate_k, slices, audio
        self.stamps = []
        self._quit = threading.Event()
        self._devnull = open(os.devnull, "wb")
        self.outputs = [_Output(self, d, audio, self._devnull) for d in outputs]
        self.generator = subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
             "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate={fps}",
             "-vf", band.drawbox_chain(width, height, fps),
             "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"],
            stdout=subprocess.PIPE, stderr=self._devnull, bufsize=0)
        self._pcm = self._sound()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    @property
    def urls(self):
        return [o.url for o in self.outputs]

    def _sound(self):
        """PCM of each frame of one flash period: the beep, then silence."""
        period, length = band.flash_frames(self.fps)
        per_frame = round(RATE / self.fps)
        chunks = []
        for k in range(period):
            a = array.array("h")
            for i in range(per_frame):
                s = 0
                if k < length:
                    s = int(16000 * math.sin(2 * math.pi * 1000 * (k * per_frame + i) / RATE))
                a.extend((s, s))
            chunks.append(a.tobytes())
        return chunks

    def _read_frame(self, size):
        buf = bytearray()
        while len(buf) < size:
            part = self.generator.stdout.read(size - len(buf))
            if not part:
                return None
            buf += part
        return bytes(buf)

    def _run(self):
        size = self.width * self.height * 3 // 2
        t0 = time.monotonic() + 0.2
        limit = 2 * self.fps
        n = 0
        while not self._quit.is_set():
            frame = self._read_frame(size)
            if frame is None:
                break
            due = t0 + n / self.fps
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            stamp = time.monotonic()
            self.stamps.append(stamp)
            pcm = self._pcm[n % len(self._pcm)]
            for o in self.outputs:
                o.put(stamp, frame, pcm, limit)
            n += 1

    def stop_source(self):
        """Every encoder ends, as a source that stopped sending, while the
        relays stay up and keep their callers connected: what a receiver
        behind a relay sees when the camera or encoder upstream fails."""
        self._quit.set()
        self.thread.join(5)
        for o in self.outputs:
            o.stop_encoder()

    def stop_relays(self):
        """Every relay ends, so its caller loses the stream (SRT tells it the
        peer closed), while the source goes on."""
        for o in self.outputs:
            o.relay.terminate()
            _reap(o.relay)

    def dropped(self, a=0.0, b=float("inf")):
        """Frames each encoder was not given between a and b."""
        return [sum(1 for t in o.drops if a <= t <= b) for o in self.outputs]

    def close(self):
        self._quit.set()
        self.generator.terminate()
        self.thread.join(5)
        try:
            self.generator.wait(5)
        except subprocess.TimeoutExpired:
            self.generator.kill()
        for o in self.outputs:
            o.close()
        self._devnull.close()

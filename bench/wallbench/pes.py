"""Where a live source's sound is against its picture when it reaches a
receiver: the start of every PES as it arrives behind the relay, with its
PTS. A player that keeps its picture in step with its sound holds each
picture until the sound of the same moment is there, so the sound's lag at
arrival is latency no player can take back. It also shows whether the
frame-per-PES source is one: AAC at 48 kHz is 46.9 frames a second."""
import os
import select
import subprocess
import time

from . import feed, sound
from .live import spread

AAC_FRAMES_PER_S = feed.RATE / 1024
TS = 188
CLOCK = 90000


def pes_start(packet):
    """(stream id, PTS in 90 kHz) of a PES that begins in this TS packet,
    or None: no packet start, no payload, no PTS. Reads inside the packet
    only."""
    if len(packet) != TS or packet[0] != 0x47 or not packet[1] & 0x40:
        return None
    control = (packet[3] >> 4) & 3
    if not control & 1:
        return None
    at = 4 + (1 + packet[4] if control & 2 else 0)
    pes = packet[at:]
    if len(pes) < 14 or pes[:3] != b"\0\0\1" or not pes[7] & 0x80:
        return None
    h = pes[9:14]
    pts = ((h[0] >> 1) & 7) << 30 | h[1] << 22 | (h[2] >> 1) << 15 | h[3] << 7 | h[4] >> 1
    return pes[3], pts


def kind(stream_id):
    if 0xE0 <= stream_id <= 0xEF:
        return "video"
    if 0xC0 <= stream_id <= 0xDF:
        return "audio"
    return None


def arrivals(url, seconds):
    """[(moment, "video" or "audio", PTS)] of the PES that began in what
    an SRT caller (srt-live-transmit to a pipe) got from url in `seconds`."""
    rx = subprocess.Popen(["srt-live-transmit", "-q", f"{url}?latency={feed.LATENCY_MS}",
                           "file://con"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    fd = rx.stdout.fileno()
    out = []
    end = time.monotonic() + seconds

    def read():
        # A relay that sends nothing for two seconds has ended the run.
        return os.read(fd, 65536) if select.select([fd], [], [], 2.0)[0] else b""
    try:
        for t, data in sound.timed_reads(read, TS):
            if t > end:
                break
            for i in range(0, len(data), TS):
                p = pes_start(data[i:i + TS])
                if p and kind(p[0]):
                    out.append((t, kind(p[0]), p[1]))
    finally:
        rx.terminate()
        rx.wait(5)
    return out


def audio_lags(records):
    """Seconds each audio PES arrived after the picture of its PTS: the
    arrival of the last picture at or before that PTS plus the media time
    between the two."""
    video = [(pts, t) for t, k, pts in records if k == "video"]
    lags, i = [], 0
    for t, k, pts in records:
        if k != "audio":
            continue
        while i + 1 < len(video) and video[i + 1][0] <= pts:
            i += 1
        if video and video[i][0] <= pts and pts - video[i][0] < CLOCK:
            lags.append(t - (video[i][1] + (pts - video[i][0]) / CLOCK))
    return lags


def measure(frame_pes, seconds=8.0):
    """One live source as the latency runs make it, one caller behind its
    relay for `seconds`."""
    source = feed.LiveFeed([0], audio=True, frame_pes=frame_pes)
    try:
        time.sleep(2.0)
        load = os.getloadavg()[0]
        records = arrivals(source.urls[0], seconds)
    finally:
        source.close()
    audio = [r for r in records if r[1] == "audio"]
    span = (audio[-1][0] - audio[0][0]) if len(audio) > 1 else 0
    per_s = (len(audio) - 1) / span if span else None
    return {"frame_pes": frame_pes, "load": load, "audio_pes": len(audio),
            "video_pes": sum(1 for r in records if r[1] == "video"),
            "audio_pes_per_s": per_s,
            "aac_frames_per_pes": AAC_FRAMES_PER_S / per_s if per_s else None,
            "audio_after_picture_ms": spread(audio_lags(records))}

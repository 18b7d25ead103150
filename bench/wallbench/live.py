"""Source-to-screen latency, side by side: our player, ffplay with its
low-latency flags on SDL's software renderer and on its default one, and
the decoding floor (ffmpeg with the same flags, no display), each on its own
identical live source, started at the same moment, each player on a sound
server of its own in the state the case asks for."""
import os
import signal
import statistics
import subprocess
import threading
import time

from . import band, feed, procs, sound, watch

SRC_W, SRC_H, FPS = 1280, 720, 25
WIN_W, WIN_H = 608, 342
KNOWN_DELAY_S = 0.2
LOW_DELAY = ["-fflags", "nobuffer", "-flags", "low_delay"]
SOFTWARE_SDL = {"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0"}


def ffplay_cmd(url, title, w=WIN_W, h=WIN_H, low_delay=True):
    flags = LOW_DELAY + ["-framedrop"] if low_delay else []
    return ["ffplay", "-hide_banner", "-loglevel", "error", "-nostats"] + flags + \
        ["-x", str(w), "-y", str(h), "-window_title", title, url]


def floor_cmd(url, width, height, sound_fd=None):
    """Decoding alone: the band rows of every picture to stdout and, given
    sound_fd, the decoded sound as 16-bit PCM to that pipe, each written as
    it leaves its decoder."""
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"] + LOW_DELAY + \
        ["-i", url, "-map", "0:v:0", "-vf", watch.floor_filter(width, height),
         "-fps_mode", "passthrough", "-f", "rawvideo", "-flush_packets", "1", "pipe:1"]
    if sound_fd is not None:
        cmd += ["-map", "0:a:0", "-c:a", "pcm_s16le", "-f", "s16le", "-flush_packets", "1",
                f"pipe:{sound_fd}"]
    return cmd


def percentile(values, p):
    if not values:
        return None
    v = sorted(values)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]


def spread(values, scale=1000.0):
    """median, p10, p90 (scaled: seconds to ms)."""
    if not values:
        return {"median": None, "p10": None, "p90": None, "samples": 0}
    return {"median": statistics.median(values) * scale, "p10": percentile(values, 0.1) * scale,
            "p90": percentile(values, 0.9) * scale, "samples": len(values)}


def latency_figures(track, stamps, started, a, b):
    """Latency of every picture that first showed within [a, b], the share
    of the pictures sent in [a, b - 1.5 s] that showed at all, and the time
    from the start to the first picture."""
    first_seen = first_seen_times(track)
    lat, early = [], 0
    for v, t in first_seen.items():
        if a <= t <= b and v < len(stamps):
            d = t - stamps[v]
            if d < 0:
                early += 1      # shown before it was sent: a misreading
            else:
                lat.append(d)
    sent = [n for n, s in enumerate(stamps) if a <= s <= b - 1.5]
    shown = sum(1 for n in sent if n in first_seen)
    out = {"latency_ms": spread(lat), "misread": early,
           "shown_pct": 100.0 * shown / len(sent) if sent else None,
           "unreadable": track.unreadable, "readings": track.readings,
           "first_picture_s": track.changes[0][0] - started if track.changes else None}
    return out


def flash_pairs(track, beeps, stamps, a, b, fps):
    """[(picture latency, sound latency)] in seconds for each flash in
    [a, b]: the first picture shown with the flash block white less its
    stamp, and its beep's onset less the stamp of the flash's first frame.
    A beep belongs to the latest flash frame sent before it (sound later
    than two seconds would be misread)."""
    period, _ = band.flash_frames(fps)
    heard = {}
    for t in beeps:
        ks = [k for k in range(0, len(stamps), period) if stamps[k] <= t]
        if ks:
            heard.setdefault(ks[-1], t - stamps[ks[-1]])
    out = []
    for t, v in track.flashes:
        if v is None or not a <= t <= b or v >= len(stamps):
            continue
        k = v - v % period
        if k in heard:
            out.append((t - stamps[v], heard[k]))
    return out


def av_offsets(track, beeps, stamps, a, b, fps=FPS):
    """Picture minus sound, in ms, for each flash in [a, b]: the flash's
    source-to-screen latency less its beep's source-to-monitor latency.
    Positive: the picture comes late."""
    pairs = flash_pairs(track, beeps, stamps, a, b, fps)
    out = [(p - s) * 1000 for p, s in pairs]
    return {"offsets_ms": [round(x) for x in out],
            "median_ms": statistics.median(out) if out else None,
            "audio_latency_ms": statistics.median(s for _, s in pairs) * 1000 if pairs else None}


DELIVERY_GAP_S = 0.003


def sound_lags(heard, stamps, a, b, fps=FPS):
    """For each delivery of decoded sound read in [a, b] (blocks read less
    than DELIVERY_GAP_S apart: what one PES held), how long after its
    first sample left the source it left the decoder, in seconds: the
    sound a player must wait for. A sample's moment at the source comes
    from the nearest beep: its onset is the first sample of its flash
    frame's sound, and the sound runs at RATE from there."""
    period, _ = band.flash_frames(fps)
    anchors = []
    for t, j in zip(heard.onsets, heard.onset_samples):
        ks = [k for k in range(0, len(stamps), period) if stamps[k] <= t]
        if ks:
            anchors.append((j, stamps[ks[-1]]))
    lags, last = [], None
    for t, first in heard.blocks:
        new, last = last is None or t - last > DELIVERY_GAP_S, t
        if not new or not a <= t <= b or not anchors:
            continue
        j, sent = min(anchors, key=lambda x: abs(x[0] - first))
        if abs(j - first) < period / fps * feed.RATE:
            lags.append(t - (sent + (first - j) / feed.RATE))
    return lags


def sync_floor(track, heard, stamps, a, b, fps=FPS):
    """The floor with its sound (heard: its DecodedSound). Per flash, when
    its picture and its beep's onset left the decoders: a player keeping
    the two in step shows the flash no earlier than the later of them (the
    sync floor), and the beep's lag behind the picture there is the
    source's own. A player that plays its sound without gaps at one delay
    must also wait for the sound that came latest, so the lag of every
    delivery of sound is given too (sound_lags); the steady sync floor is
    the later of the picture floor and that lag, medians both."""
    pairs = flash_pairs(track, heard.onsets, stamps, a, b, fps)
    return {"picture_ms": spread([p for p, _ in pairs]), "sound_ms": spread([s for _, s in pairs]),
            "sync_ms": spread([max(p, s) for p, s in pairs]),
            "gap_ms": spread([s - p for p, s in pairs]),
            "deliveries_ms": spread(sound_lags(heard, stamps, a, b, fps))}


NAMES = ["ours", "ffplay-sw", "ffplay", "floor", "floor+delay"]
PLAYERS = NAMES[:3]
FLOORS = NAMES[3:]


def start_floor(name, url, width, height, audio):
    """A floor and the readers of its pipes: (program, picture watch,
    decoded sound or None)."""
    fds, heard = (), None
    if audio:
        r, w = os.pipe()
        fds = (w,)
    prog = procs.Program(name, floor_cmd(url, width, height, w if audio else None),
                         stdout=subprocess.PIPE, pass_fds=fds)
    if audio:
        heard = sound.DecodedSound(r)
    return prog, watch.PipeWatch(name, prog.proc.stdout, width, height), heard


def start_receivers(tools, urls, servers, seconds, audio):
    """Every receiver at once: the players in windows side by side, each on
    its own sound server, and the two floors on pipes."""
    programs = {
        "ours": procs.Program(
            "ours", [tools["srtplay"], urls["ours"], f"{WIN_W}x{WIN_H}", "--seconds", str(seconds)],
            env=servers["ours"].client_env()),
        "ffplay-sw": procs.Program(
            "ffplay-sw", ffplay_cmd(urls["ffplay-sw"], "bench ffplay-sw"),
            env=dict(servers["ffplay-sw"].client_env(), **SOFTWARE_SDL)),
        "ffplay": procs.Program(
            "ffplay", ffplay_cmd(urls["ffplay"], "bench ffplay"),
            env=servers["ffplay"].client_env())}
    pipes, decoded = {}, {}
    for n in FLOORS:
        programs[n], pipes[n], heard = start_floor(n, urls[n], SRC_W, SRC_H, audio)
        if heard:
            decoded[n] = heard
    screen = watch.ScreenWatch({
        n: (procs.WindowOf(programs[n], 20 + 640 * i, 40), SRC_W, SRC_H)
        for i, n in enumerate(PLAYERS)})
    return programs, pipes, screen, decoded


def run(tools, condition, seconds, warmup, slices, log, fps=FPS, freeze_at=None):
    """One side-by-side run. condition: idle, busy (sound servers already
    playing), framepes (idle, the sources' sound sent one AAC frame per PES)
    or noaudio (the sources have no sound). freeze_at: seconds
    after the start at which every player's sound server is stopped
    (SIGSTOP) for FREEZE_S."""
    audio = condition != "noaudio"
    servers = {n: sound.SoundServer() for n in PLAYERS}
    source = None
    programs, monitors, decoded = {}, {}, {}
    screen = pipes = freezer = None
    try:
        if condition == "busy":
            for s in servers.values():
                s.start_playing()
        source = feed.LiveFeed([0, 0, 0, 0, KNOWN_DELAY_S], SRC_W, SRC_H, fps, audio=audio,
                               slices=slices, frame_pes=condition == "framepes")
        time.sleep(2.0)
        if audio:
            monitors = {n: servers[n].monitor() for n in PLAYERS}
        load = os.getloadavg()[0]
        started = time.monotonic()
        programs, pipes, screen, decoded = start_receivers(
            tools, dict(zip(NAMES, source.urls)), servers, seconds, audio)
        if freeze_at is not None:
            # Aimed at freeze_at from the start of the receivers, which
            # themselves took a while to start.
            frozen = {}
            freezer = threading.Timer(freeze_at - (time.monotonic() - started), freeze,
                                      [list(servers.values()), frozen])
            freezer.start()
        sample(programs, started, seconds - 0.5)
        ended = time.monotonic()
        if freezer:
            freezer.join()
    finally:
        procs.stop_all(programs)
        for x in [screen] + list(monitors.values()) + [source] + list(servers.values()):
            if x:
                x.close()
    tracks = dict(screen.tracks)
    tracks.update({n: w.track for n, w in pipes.items()})
    for d in decoded.values():
        d.join(5)
    res = figures(programs, tracks, monitors, decoded, source.stamps, started, started + warmup,
                  ended, fps)
    res.update({"condition": condition, "fps": fps, "load": load, "load_end": os.getloadavg()[0],
                "screen_rounds_per_s": screen.rounds / (ended - started), "slices": slices,
                "encoder_drops": source.dropped(started + warmup, ended)})
    if freeze_at is not None:
        res["freeze"] = {"at_s": freeze_at, "for_s": frozen["until"] - frozen["at"],
                         "late_ms": 1000 * (frozen["at"] - started - freeze_at)}
        for n in PLAYERS:
            res["receivers"][n]["freeze"] = freeze_figures(tracks[n], source.stamps,
                                                           frozen["at"], frozen["until"], ended)
    d = res["receivers"]
    log(f"  {condition}: " + ", ".join(
        f"{n} {fmt(d[n]['latency_ms']['median'], '{:.0f}')} ms" for n in NAMES))
    return res


def figures(programs, tracks, monitors, decoded, stamps, started, a, b, fps):
    res = {"window_s": b - a, "receivers": {}}
    for n in NAMES:
        p = programs[n]
        r = latency_figures(tracks[n], stamps, started, a, b)
        r["cpu_per_s"] = p.cpu_between(a, b)
        r["rss_mb"], r["pss_mb"] = p.memory_between(a, b)
        if n in monitors:
            r["av"] = av_offsets(tracks[n], monitors[n].onsets, stamps, a, b, fps)
        if n in decoded:
            r["sync"] = sync_floor(tracks[n], decoded[n], stamps, a, b, fps)
            picture, sound = r["latency_ms"]["median"], r["sync"]["deliveries_ms"]["median"]
            if picture is not None and sound is not None:
                r["sync"]["steady_ms"] = max(picture, sound)
        res["receivers"][n] = r
    res["receivers"]["ours"]["probe"] = parse_srtplay(programs["ours"].output)
    d = res["receivers"]
    if d["floor"]["latency_ms"]["median"] is not None and d["floor+delay"]["latency_ms"]["median"]:
        res["known_delay_measured_ms"] = (d["floor+delay"]["latency_ms"]["median"] -
                                          d["floor"]["latency_ms"]["median"])
    syncs = [get_sync(d[n]) for n in FLOORS]
    if None not in syncs:
        res["known_delay_sync_ms"] = syncs[1] - syncs[0]
    return res


def get_sync(receiver):
    """A floor's sync-floor median in ms, or None."""
    return (receiver.get("sync") or {}).get("sync_ms", {}).get("median")


def freeze_figures(track, stamps, f0, f1, ended):
    """Latency before the stop [f0, f1], the worst during it and in the 3 s
    after, and the median from 3 s after it to the end."""
    return {"before_ms": spread(window_latencies(track, stamps, f0 - 4, f0))["median"],
            "during_max_ms": 1000 * max(window_latencies(track, stamps, f0, f1 + 3), default=0),
            "after_3s_ms": spread(window_latencies(track, stamps, f1 + 3, ended))["median"]}


FREEZE_S = 2.0


def freeze(servers, moments):
    """Stops the sound servers for FREEZE_S, as a stalled sound system does.
    moments gets "at" (the first was stopped) and "until" (the last was
    continued): the timer that calls this wakes late on a loaded machine,
    and the figures are taken around the stop as it was."""
    moments["at"] = time.monotonic()
    for s in servers:
        s.proc.send_signal(signal.SIGSTOP)
    time.sleep(max(0.0, moments["at"] + FREEZE_S - time.monotonic()))
    for s in servers:
        s.proc.send_signal(signal.SIGCONT)
    moments["until"] = time.monotonic()


def first_seen_times(track):
    """{picture number: when it first showed}."""
    seen = {}
    for t, v in track.changes:
        seen.setdefault(v, t)
    return seen


def window_latencies(track, stamps, a, b):
    """Latencies in seconds of the pictures that first showed in [a, b]."""
    return [t - stamps[v] for v, t in first_seen_times(track).items()
            if a <= t <= b and v < len(stamps) and t >= stamps[v]]


def sample(programs, started, seconds):
    """CPU of every program every 250 ms, memory every 2 s, for `seconds`."""
    last_mem = 0
    while True:
        t = time.monotonic()
        if t - started > seconds:
            break
        for p in programs.values():
            p.sample_cpu(t)
        if t - last_mem >= 2:
            last_mem = t
            for p in programs.values():
                p.sample_memory(t)
        time.sleep(0.25)
    t = time.monotonic()
    for p in programs.values():
        p.sample_cpu(t)


def parse_srtplay(text):
    keys = {"frames received": "received", "frames decoded": "decoded",
            "frames drawn": "drawn", "frames dropped": "dropped",
            "frames repeated": "repeated", "frames late": "late",
            "units dropped": "units_dropped", "pictures replaced within 4 ms": "brief",
            "audio frames": "audio_frames",
            "audio silence bytes": "audio_silence_bytes", "audio underruns": "audio_underruns",
            "audio dropped live": "audio_dropped_live", "audio dropped ms": "audio_dropped_ms",
            "srt packets received": "srt_received", "srt packets lost": "srt_lost",
            "srt packets retransmitted": "srt_retransmitted", "srt packets dropped": "srt_dropped",
            "played ms": "played_ms", "first picture ms": "first_picture_ms",
            "latency median ms": "latency_median_ms", "latency p95 ms": "latency_p95_ms"}
    out = {}
    for line in text.splitlines():
        k, _, v = line.partition(":")
        if k.strip() in keys:
            try:
                out[keys[k.strip()]] = float(v)
            except ValueError:
                pass
    return out


def fmt(v, spec="{:.2f}"):
    return "-" if v is None else spec.format(v)

"""The tables of a benchmark run, in Markdown, each figure with its budget."""
import statistics

RECEIVERS = [("ours", "ours (srtplay)"), ("ffplay-sw", "ffplay, software renderer"),
             ("ffplay", "ffplay, default renderer"), ("floor", "decoding floor (ffmpeg)")]
CONDITIONS = [("idle", "idle sound server"), ("busy", "sound server already playing"),
              ("framepes", "idle sound server, sound sent a frame per PES"),
              ("noaudio", "stream without audio")]


def med(values):
    v = [x for x in values if x is not None]
    return statistics.median(v) if v else None


def f(v, spec="{:.0f}"):
    return "-" if v is None else spec.format(v)


def get(d, *path):
    for p in path:
        if not isinstance(d, dict) or p not in d:
            return None
        d = d[p]
    return d


def span(a, b):
    return "-" if a is None or b is None else f"{a:.0f}-{b:.0f}"


def each_run(values, spec="{:.0f}"):
    """The median of the runs followed by every run's own figure, in run
    order: "628 (641, 628, 574)". A figure that holds steady within a run can
    still differ between runs, and the median alone hides that."""
    v = list(values)
    if len(v) < 2:
        return f(med(v), spec)
    return f"{f(med(v), spec)} ({', '.join(f(x, spec) for x in v)})"


def ratio(a, b):
    return a / b if a is not None and b else None


def loads(runs):
    v = [r["load"] for r in runs if r.get("load") is not None]
    return f"{min(v):.1f}-{max(v):.1f}" if v else "-"


def check_table(res):
    lines = ["### Method checks", "",
             "| check | known | measured |", "|---|---|---|"]
    c = res.get("screen_check") or {}
    if c.get("median_ms") is not None:
        lines.append(f"| screen reader, window drawn by the benchmark | {f(c['known_delay_ms'])} ms | "
                     f"median {f(c['median_ms'], '{:.1f}')} ms, p10-p90 {f(c['p10_ms'], '{:.1f}')}-"
                     f"{f(c['p90_ms'], '{:.1f}')} ms ({f(c['rounds_per_s'])} readings/s) |")
    delays = [get(r, "known_delay_measured_ms") for runs in (res.get("latency") or {}).values()
              for r in runs]
    delays = [d for d in delays if d is not None]
    sc = res.get("sound_check") or {}
    if sc.get("median_ms") is not None:
        lines.append(f"| sound monitor, beeps written by pacat (20 ms buffer) to a server already playing | "
                     f"0 ms + the buffer | median {f(sc['median_ms'], '{:.1f}')} ms of "
                     f"{', '.join(f(x) for x in sc['heard_after_ms'])} ms |")
    fc = get(res, "floor_check", "receivers")
    if fc:
        def m(k):
            return lat_median(fc[k])
        at25 = [r["receivers"] for r in get(res, "latency", "noaudio") or [] if "receivers" in r]
        lines.append(
            f"| the floor's own hold-back: 5 fps live source without audio, ours / ffplay-sw / floor | - | "
            f"{f(m('ours'))} / {f(m('ffplay-sw'))} / {f(m('floor'))} ms; floor minus ours "
            f"{f(None if m('ours') is None or m('floor') is None else m('floor') - m('ours'))} ms at 5 fps, "
            f"{f(med(None if lat_median(d['ours']) is None or lat_median(d['floor']) is None else lat_median(d['floor']) - lat_median(d['ours']) for d in at25))} ms at 25 fps |")
    if delays:
        lines.append(f"| feed held back, floor minus floor | 200 ms | {', '.join(f(d) for d in delays)} ms |")
    syncs = [get(r, "known_delay_sync_ms") for runs in (res.get("latency") or {}).values()
             for r in runs]
    syncs = [d for d in syncs if d is not None]
    if syncs:
        lines.append(f"| feed held back, sync floor minus sync floor | 200 ms | "
                     f"{', '.join(f(d) for d in syncs)} ms |")
    for name, label in (("default", "default muxer"), ("framepes", "a frame per PES")):
        p = get(res, "pes_check", name)
        if p and p.get("audio_pes_per_s"):
            lag = p["audio_after_picture_ms"]
            lines.append(
                f"| live source's sound at arrival, {label} (load {p['load']:.1f}) | "
                f"{'46.9 audio PES/s (one per AAC frame)' if name == 'framepes' else '-'} | "
                f"{p['audio_pes_per_s']:.1f} audio PES/s ({p['aac_frames_per_pes']:.1f} AAC frames each); "
                f"sound after its picture median {f(lag['median'])} ms, p10-p90 {span(lag['p10'], lag['p90'])} ms |")
    return lines if len(lines) > 4 else []


def lat_median(x):
    """A receiver's latency median, unless most of what it showed could not
    be read (a broken picture): a handful of lucky readings is no figure."""
    if x.get("readings") and x["unreadable"] > x["readings"] / 2:
        return None
    return get(x, "latency_ms", "median")


def latency_tables(res):
    lat = res.get("latency")
    if not lat:
        return []
    lines = ["### Source-to-screen latency, side by side on identical live sources", ""]
    slices = next((r.get("slices") for runs in lat.values() for r in runs if "slices" in r), None)
    lines.append(f"720p25 x264 zerolatency, {slices} slice{'s' if slices != 1 else ''} per picture, "
                 f"1 s GOP, 3 Mbit/s, SRT latency 120 ms; windows 608x342. Median of "
                 f"{max(len(v) for v in lat.values())} runs per condition, each run's own median after it in "
                 f"brackets, in run order (p10/p90: median of the runs').")
    lines += ["", "| condition | receiver | median ms | p10-p90 ms | shown % | unreadable % | "
              "first picture s | A/V ms (picture late +), per start | CPU s/s | RSS MB | PSS MB | load |",
              "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for cond, label in CONDITIONS:
        runs = [r for r in lat.get(cond, []) if "receivers" in r]
        if not runs:
            lines.append(f"| {label} | (no run) |||||||||||")
            continue
        for key, name in RECEIVERS:
            rs = [r["receivers"][key] for r in runs]
            ok = [x for x in rs if lat_median(x) is not None]
            av = [get(x, "av", "median_ms") for x in ok]
            unread = med([100 * x["unreadable"] / x["readings"] if x.get("readings") else None
                          for x in rs])
            lines.append(
                f"| {label} | {name} | {each_run(lat_median(x) for x in rs)} | "
                f"{span(med(get(x, 'latency_ms', 'p10') for x in ok), med(get(x, 'latency_ms', 'p90') for x in ok))} | "
                f"{f(med(x.get('shown_pct') for x in rs), '{:.1f}')} | "
                f"{f(unread, '{:.1f}') if key != 'floor' else '-'} | "
                f"{f(med(x.get('first_picture_s') for x in rs), '{:.2f}')} | "
                f"{', '.join(f(a) for a in av) if any(a is not None for a in av) else '-'} | "
                f"{f(med(x.get('cpu_per_s') for x in rs), '{:.3f}')} | "
                f"{f(med(x.get('rss_mb') for x in rs))} | {f(med(x.get('pss_mb') for x in rs))} | "
                f"{loads(runs)} |")
    lines += ["", "| condition | ours minus floor, ms (budget <= 60) | ours / ffplay-sw latency | "
              "A/V ours, worst start (budget +-40 ms) | A/V ffplay-sw, worst start | "
              "CPU ours / ffplay-sw (same renderer) | CPU ours / ffplay (default renderer) | "
              "CPU ours / floor |", "|---|---|---|---|---|---|---|---|"]
    for cond, label in CONDITIONS:
        runs = [r for r in lat.get(cond, []) if "receivers" in r]
        if not runs:
            continue

        def per_run(fn):
            return med(fn(r["receivers"]) for r in runs)

        def lat_of(d, k):
            return lat_median(d[k])

        def worst(k):
            v = [get(r["receivers"], k, "av", "median_ms") for r in runs
                 if lat_median(r["receivers"][k]) is not None]
            v = [x for x in v if x is not None]
            return max(v, key=abs) if v else None
        diff = per_run(lambda d: None if lat_of(d, "ours") is None or lat_of(d, "floor") is None
                       else lat_of(d, "ours") - lat_of(d, "floor"))
        lines.append(
            f"| {label} | {f(diff)} | {f(per_run(lambda d: ratio(lat_of(d, 'ours'), lat_of(d, 'ffplay-sw'))), '{:.2f}')} | "
            f"{f(worst('ours'))} | {f(worst('ffplay-sw'))} | "
            f"{f(per_run(lambda d: ratio(d['ours']['cpu_per_s'], d['ffplay-sw']['cpu_per_s'])), '{:.2f}')} | "
            f"{f(per_run(lambda d: ratio(d['ours']['cpu_per_s'], d['ffplay']['cpu_per_s'])), '{:.2f}')} | "
            f"{f(per_run(lambda d: ratio(d['ours']['cpu_per_s'], d['floor']['cpu_per_s'])), '{:.2f}')} |")
    return lines


def less(a, b):
    return None if a is None or b is None else a - b


def sync_table(res):
    """The players against the floor with its sound: per flash (its picture
    and its beep out of the decoders) and steady (the sound's late
    deliveries too). Figures per run, the median of the runs."""
    lat = res.get("latency")
    if not lat:
        return []
    lines = ["### Against the sync floor (the decoding floor with its sound; no sound output in it)", "",
             "| condition | floor, picture ms | beep out of the decoder ms | sound out of the decoder, "
             "earliest of each delivery, median (p90) ms | sound after picture at the decoder, beep / "
             "deliveries ms | "
             "sync floor, per flash / steady ms | ours ms | ffplay-sw ms | ffplay ms | ours minus sync "
             "floor, per flash / steady | ffplay-sw minus sync floor | ffplay minus sync floor | load |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for cond, label in CONDITIONS:
        runs = [r for r in lat.get(cond, []) if get(r, "receivers", "floor", "sync")]
        if not runs:
            continue

        def of(fn):
            return med(fn(r["receivers"]) for r in runs)

        def sync(d, *key):
            return get(d, "floor", "sync", *key)

        def minus(k):
            return (f"{f(of(lambda d: less(lat_median(d[k]), sync(d, 'sync_ms', 'median'))))} / "
                    f"{f(of(lambda d: less(lat_median(d[k]), sync(d, 'steady_ms'))))}")
        lines.append(
            f"| {label} | {each_run(lat_median(r['receivers']['floor']) for r in runs)} | "
            f"{f(of(lambda d: sync(d, 'sound_ms', 'median')))} | "
            f"{f(of(lambda d: sync(d, 'deliveries_ms', 'median')))} "
            f"({f(of(lambda d: sync(d, 'deliveries_ms', 'p90')))}) | "
            f"{f(of(lambda d: sync(d, 'gap_ms', 'median')))} / "
            f"{f(of(lambda d: less(sync(d, 'deliveries_ms', 'median'), lat_median(d['floor']))))} | "
            f"{f(of(lambda d: sync(d, 'sync_ms', 'median')))} / {f(of(lambda d: sync(d, 'steady_ms')))} | "
            f"{each_run(lat_median(r['receivers']['ours']) for r in runs)} | "
            f"{each_run(lat_median(r['receivers']['ffplay-sw']) for r in runs)} | "
            f"{each_run(lat_median(r['receivers']['ffplay']) for r in runs)} | {minus('ours')} | {minus('ffplay-sw')} | "
            f"{minus('ffplay')} | {loads(runs)} |")
    return lines


def freeze_table(res):
    fr = res.get("freeze")
    if not fr or "receivers" not in fr:
        return []
    lines = [f"### Sound server stopped (SIGSTOP) for {f(get(fr, 'freeze', 'for_s'))} s, "
             f"{f(get(fr, 'freeze', 'at_s'))} s into a run (load {fr['load']:.1f})", "",
             "| receiver | latency before, median ms | worst during and 3 s after | "
             "from 3 s after the end, median ms (budget: as before) |", "|---|---|---|---|"]
    for key, name in RECEIVERS[:3]:
        x = get(fr, "receivers", key, "freeze") or {}
        lines.append(f"| {name} | {f(x.get('before_ms'))} | {f(x.get('during_max_ms'))} | "
                     f"{f(x.get('after_3s_ms'))} |")
    return lines


def sources_table(res):
    src = res.get("sources")
    if not src:
        return []
    lines = ["### Real sources, side by side (one connection each to the listener fixture)", "",
             "| source | shown on screen %, ours / ffplay-sw (budget >= 99) | out of order, ours / ffplay | "
             "ours received / decoded / drawn (late, pushed out, replaced within 4 ms) | "
             "ours receive-to-present median ms | "
             "first picture s, ours / ffplay | sound %, ours / ffplay | CPU s/s ours / ffplay-sw / floor | "
             "CPU ours / ffplay-sw | PSS MB ours / ffplay | load |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for key, r in src.items():
        if "receivers" not in r:
            lines.append(f"| {key} | {r.get('error', 'no figures')} |||||||||")
            continue
        o, p, fl = r["receivers"]["ours"], r["receivers"]["ffplay-sw"], r["receivers"]["floor"]
        pr = o.get("probe") or {}
        lines.append(
            f"| {r['label']} | {f(o['shown_pct'], '{:.1f}')} / {f(p['shown_pct'], '{:.1f}')} | "
            f"{o['out_of_order']} / {p['out_of_order']} | "
            f"{f(pr.get('received'))} / {f(pr.get('decoded'))} / {f(pr.get('drawn'))} "
            f"({f(pr.get('late'))}, {f(pr.get('dropped'))}, {f(pr.get('brief'))}) | "
            f"{f(pr.get('latency_median_ms'))} | "
            f"{f(o.get('first_picture_s'), '{:.2f}')} / {f(p.get('first_picture_s'), '{:.2f}')} | "
            f"{f(o.get('sound_pct'), '{:.1f}')} / {f(p.get('sound_pct'), '{:.1f}')} | "
            f"{f(o['cpu_per_s'], '{:.2f}')} / {f(p['cpu_per_s'], '{:.2f}')} / {f(fl['cpu_per_s'], '{:.2f}')} | "
            f"{f(ratio(o['cpu_per_s'], p['cpu_per_s']), '{:.2f}')} | "
            f"{f(o['pss_mb'])} / {f(p['pss_mb'])} | {r['load']:.1f} |")
    for key, r in src.items():
        by_thread = get(r, "receivers", "ours", "cpu_by_thread")
        if by_thread:
            lines += ["", f"Ours, CPU by thread, {r['label']}, s/s: {thread_shares(by_thread)}."]
    one, many = get(src, "h264_1slice", "receivers", "ours"), get(src, "h264_8slice", "receivers", "ours")
    if one and many:
        pr = many.get("probe") or {}
        lines += ["", f"8 slices against one slice: CPU ours {f(ratio(many['cpu_per_s'], one['cpu_per_s']), '{:.2f}')}x "
                  f"(budget <= 1.10), decoded {f(pr.get('decoded'))} for {f(pr.get('received'))} "
                  f"pictures received (budget: equal)."]
    return lines


def lost_shares(cells):
    """Where the wall's undrawn pictures went, over all cells of the steady
    window: never decoded, skipped as late, pushed out of a full queue."""
    received = sum(c.get("steady_received", 0) for c in cells)
    if not received or "steady_late" not in cells[0]:
        return "-"
    undecoded = max(0, received - sum(c["steady_decoded"] for c in cells))
    late = sum(c["steady_late"] for c in cells)
    pushed = sum(c["steady_dropped"] for c in cells)
    return " / ".join(f"{100 * x / received:.1f}" for x in (undecoded, late, pushed))


def thread_shares(by_thread, least=0.01):
    """The kinds of thread that took CPU, most first."""
    items = sorted(((v, k) for k, v in by_thread.items() if v >= least), reverse=True)
    return ", ".join(f"{k} {v:.2f}" for v, k in items) or "-"


def sound_waits(walls):
    """Under the table: where the sound the pictures wait for was, medians
    of the cells (decoded and queued for the output, written to it and not
    yet heard), beside the receive-to-present time."""
    lines = []
    for key, r in walls.items():
        cells = get(r, "probe", "cell_stats") or []
        if not cells or "sound_held_ms_median" not in cells[0]:
            continue
        n, _, variant = key.partition(" ")
        what = "a frame per PES" if variant == "framepes" else "the default muxer"
        lines += ["", f"{n} cells, {what}: receive-to-present {f(med(c['latency_median_ms'] for c in cells))} ms; "
                  f"the sound it waits for, medians of the cells: queued decoded "
                  f"{f(med(c['sound_queued_ms_median'] for c in cells))} ms, in the output "
                  f"{f(med(c['sound_held_ms_median'] for c in cells))} ms (load {r['load']:.1f})."]
    return lines


def walls_table(res):
    walls = res.get("walls")
    if not walls:
        return []
    lines = ["### The wall (wall_probe: the real wall widget and cells, 1920x1080), H.264 720p25 + AAC per cell,"
             " started on an idle sound server", "",
             "| cells | sound in the file | shown on screen %, fewest cell | drawn % (engine), fewest cell (budget >= 99 at 16) | "
             "pictures not drawn, % of received: not decoded / late / pushed out | "
             "receive-to-present median ms (budget <= 80 at 16) | first picture after the key frame s, worst cell "
             "(budget <= 1.2 at 16) | CPU s/s | RSS MB | PSS MB | UI answer max ms | load |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    per = {}
    for key, r in walls.items():
        n, _, variant = key.partition(" ")
        sound = "a frame per PES" if variant == "framepes" else "default muxer (8 frames a PES)"
        if "cpu_per_s" not in r:
            lines.append(f"| {n} | {sound} | {r.get('skipped') or r.get('error', 'no figures')} ||||||||||")
            continue
        cells = get(r, "probe", "cell_stats") or []
        drawn = [100 * c["steady_drawn"] / c["steady_received"] for c in cells if c["steady_received"]]
        lat = med(c["latency_median_ms"] for c in cells)
        # Files begin one frame after a key frame: the first one is sent
        # 24 frames after the caller connected.
        first = max((c["first_picture_ms"] for c in cells), default=None)
        first = None if first is None or first < 0 else first / 1000 - 24 / 25
        shown = [v for v in r["shown_pct_per_cell"] if v is not None]
        if not variant:
            per[int(n)] = (r.get("rss_mb"), r.get("pss_mb"))
        lines.append(
            f"| {n} | {sound} | {f(min(shown) if shown else None, '{:.1f}')} | {f(min(drawn) if drawn else None, '{:.1f}')} | "
            f"{lost_shares(cells)} | {f(lat)} | {f(first, '{:.2f}')} | {f(r['cpu_per_s'], '{:.2f}')} | {f(r.get('rss_mb'))} | "
            f"{f(r.get('pss_mb'))} | {f(get(r, 'probe', 'ui_answer_ms', 'max'), '{:.1f}')} | {r['load']:.1f} |")
    lines += sound_waits(walls)
    biggest = max((n for n in per if walls[str(n)].get("cpu_by_thread")), default=None)
    if biggest is not None:
        lines += ["", f"CPU by thread at {biggest} cells, s/s: "
                  f"{thread_shares(walls[str(biggest)]['cpu_by_thread'])}."]
    ns = sorted(n for n in per if per[n][0])
    if len(ns) >= 2:
        a, b = ns[0], ns[-1]
        lines += ["", f"Added per playing cell ({a} to {b} cells): RSS {f((per[b][0] - per[a][0]) / (b - a), '{:.1f}')} MB "
                  f"(budget <= 20), PSS {f((per[b][1] - per[a][1]) / (b - a), '{:.1f}')} MB."]
    return lines


def close_table(res):
    c = res.get("close")
    if not c:
        return []
    cell = c.get("cell") or {}
    load = f"{cell['load']:.1f}" if "load" in cell else "-"
    lines = ["### Closing a cell that is connecting, and the program's end (srtclient, read off the screen)",
             "", "From the moment the X server had the user's action to the first reading of the screen "
             "that shows its effect.", "",
             "| action, the cell connecting to an address where nothing answers (20 s connect timeout) | "
             "ms | budget | load |", "|---|---|---|---|"]
    if "error" in cell:
        lines.append(f"| {cell['error']} | - | - | - |")
    else:
        lines += [
            f"| check: the same right-click with the program stopped (SIGSTOP) for "
            f"{f(cell.get('check_stopped_ms'))} ms | {f(cell.get('check_menu_ms'))} | "
            f">= {f(cell.get('check_stopped_ms'))} | {load} |",
            f"| right-click on the cell: its menu drawn on the screen | {f(cell.get('menu_ms'))} | - | {load} |",
            f"| Close Video: the cell's status text gone"
            f"{'' if cell.get('cell_in_place', True) else ' (the cell had moved: no figure)'} | "
            f"{f(cell.get('close_ms') if cell.get('cell_in_place', True) else None)} | <= 100 | {load} |",
            f"| a click on the next cell {f(cell.get('probe_after_ms'))} ms after the close: its selection "
            f"frame shown | "
            f"{f(cell.get('probe_ms'))} | <= 100 | {load} |",
            f"| handshakes the address got after the close (the connect given up) | "
            f"{f(cell.get('handshakes_after_close'))} | 0 | {load} |"]
    for i, m in enumerate(cell.get("missed") or []):
        lines.append(f"| click on Close Video {i + 1} did not take (tried again; the figures are from "
                     f"the one that took): {m['seen']} | - | - | {load} |")
    lines += ["", "| cell's state when the window is closed (alt+F4) | state seen | window gone ms | "
              "program ended ms (budget <= 2000) | exit code | load |", "|---|---|---|---|---|---|"]
    for state, r in (c.get("exit") or {}).items():
        if "error" in r:
            lines.append(f"| {state} | {r['error']} |||||")
            continue
        lines.append(f"| {state} | {'yes' if r.get('in_state') else 'no'} | {f(r.get('window_gone_ms'))} | "
                     f"{f(r.get('exit_ms'))} | {f(r.get('exit_code'))} | {r['load']:.1f} |")
    return lines


def nodata_table(res):
    runs = res.get("nodata")
    if not runs:
        return []
    lines = ["### A source stopped behind a relay that stays up, and the relay gone (srtclient, one cell, "
             "read off the screen)", "",
             "| what stopped | last picture after the stop, ms | status text after the last picture, ms "
             "(budget <= 2000) | alarm border after the last picture, ms | border colour | load |",
             "|---|---|---|---|---|---|"]
    for r in runs:
        what = {"source": "the source (relay up)", "relay": "the relay (stream lost)"}.get(
            r.get("stopped"), "-")
        if "error" in r:
            lines.append(f"| {what} | {r['error']} |||||")
            continue
        colour = r.get("border_colour")
        lines.append(f"| {what} | {f(r.get('last_picture_after_stop_ms'))} | {f(r.get('text_after_last_ms'))} | "
                     f"{f(r.get('border_after_last_ms'))} | {','.join(map(str, colour)) if colour else '-'} | "
                     f"{r['load']:.1f} |")
    return lines


def picture_table(res):
    pic = res.get("picture")
    if not pic:
        return []
    if "error" in pic:
        return ["### Picture read off the screen", "", pic["error"]]
    lines = [f"### Picture read off the screen (one cell of srtclient against ffplay on the same software "
             f"renderer in a window of the cell's size; load {pic['load']:.1f})", "",
             "| stream | player | drawn w x h | aspect (budget 1.78) | colour in the middle "
             "(budget within 3 of 255,0,0) | combing, levels (budget: as progressive) | bar shown %, places |",
             "|---|---|---|---|---|---|---|"]
    for key, r in pic.items():
        if not isinstance(r, dict) or "label" not in r:
            continue
        for who in ("ours", "ffplay-sw"):
            x = r.get(who)
            if x is None:
                continue
            rect, rgb = x.get("rect"), x.get("rgb")
            size = f"{rect[2]} x {rect[3]}" if rect else "-"
            colour = f"{','.join(map(str, rgb))} ({x.get('off_levels')} off)" if rgb else "-"
            lines.append(
                f"| {r['label']} | {who} | {size} | {f(x.get('aspect'), '{:.3f}')} | {colour} | "
                f"{f(x.get('combing'), '{:.2f}')} | "
                f"{f(x.get('lit_pct'), '{:.1f}')}, {f(x.get('bar_places'))} |")
    return lines


def headline(res):
    """The same-renderer CPU ratio over every side-by-side latency run, and
    the source-to-screen figures against the floor."""
    runs = [r["receivers"] for runs in (res.get("latency") or {}).values() for r in runs
            if "receivers" in r]
    if not runs:
        return []
    cpu = med(ratio(d["ours"]["cpu_per_s"], d["ffplay-sw"]["cpu_per_s"]) for d in runs)
    cpu_gl = med(ratio(d["ours"]["cpu_per_s"], d["ffplay"]["cpu_per_s"]) for d in runs)
    parts = []
    for cond, label in CONDITIONS:
        rs = [r["receivers"] for r in res["latency"].get(cond, []) if "receivers" in r]
        steady = med(get(d, "floor", "sync", "steady_ms") for d in rs)
        parts.append(f"{label} {f(med(lat_median(d['ours']) for d in rs))} ms "
                     f"(floor {f(med(lat_median(d['floor']) for d in rs))}"
                     f"{'' if steady is None else f', steady sync floor {steady:.0f}'}, "
                     f"ffplay {f(med(lat_median(d['ffplay-sw']) for d in rs))})")
    return [f"**Headline:** CPU ours / ffplay on the same (software) renderer {f(cpu, '{:.2f}')} "
            f"(on ffplay's default renderer {f(cpu_gl, '{:.2f}')}), median of {len(runs)} side-by-side "
            f"runs. Source-to-screen median: {'; '.join(parts)}.", ""]


def tables(res):
    head = [f"Benchmark of {res.get('commit')} on {res.get('date')}: {res.get('cores')} cores, "
            f"load average {res.get('load_start', 0):.1f} at the start, "
            f"{res.get('load_end', 0):.1f} at the end, {res.get('minutes', 0):.1f} minutes.", ""]
    out = head + headline(res) + check_table(res) + [""] + latency_tables(res) + [""] + \
        sync_table(res) + [""] + freeze_table(res) + [""] + sources_table(res) + [""] + \
        walls_table(res) + [""] + close_table(res) + [""] + nodata_table(res) + [""] + \
        picture_table(res)
    return "\n".join(out)

"""The program's answers to the user, read off the screen: closing a cell
that is still connecting, ending the program in each state of its cells,
and a source that stopped behind a relay that stays up.

Every figure is from the real program (srtclient with a wall of its own),
driven through the X server as a user drives it, and timed by what the
screen shows: the moment an action was handed to the X server to the first
reading of the screen that shows its effect.
"""
import collections
import os
import signal
import time

from . import app, feed, live, pixels, watch

CONNECT_TIMEOUT_MS = 20000
# The source's pictures, so the band reader knows where to look.
SRC_W, SRC_H, FPS = 1280, 720, 25
# Where Close Video is in the cell's menu: its first item, below the frame.
FIRST_ITEM_DY = 12
# The probe after the close waits this long, so that it lands while the
# closed player is being taken down.
PROBE_AFTER_S = 0.02


def slow_url(url):
    return f"{url}?conntimeo={CONNECT_TIMEOUT_MS}"


def since(t, t0):
    return None if t is None or t0 is None else (t - t0) * 1000


def shows_picture(raw):
    return pixels.dark_share(raw) < 0.5


# How far from the right-click a menu's corner may be (Qt puts it at the
# pointer, moved in when it would not fit on the screen).
MENU_NEAR = 16


def open_menu(a, before, point, timeout=3.0):
    """The menu a right-click at `point` opened, once it is drawn: a window
    shown since `before` (a set of ids) that the program placed itself
    (override-redirect) next to the point. Other top-levels can show at any
    moment (a cell's alarm edges and label are windows of their own that the
    window manager maps) and are not the menu; a menu is mapped before the
    program paints it, and a click on it then can be lost. Returns a Menu
    whose moments are None when not seen."""
    end = time.monotonic() + timeout
    mapped = rect = window = None
    while time.monotonic() < end:
        if rect is None:
            for w in a.screen.children(a.screen.root):
                if w in before or not a.screen.shown_popup(w):
                    continue
                g = a.screen.geometry(w)
                if g and _near(g, point, MENU_NEAR):
                    mapped, rect, window = time.monotonic(), g, w
                    break
        if rect is not None:
            raw = a.read(rect)
            t = time.monotonic()
            if raw and pixels.dark_share(raw) < 0.5:
                return Menu(mapped, t, rect, window)
            if not a.screen.viewable(window):
                mapped = rect = window = None
        time.sleep(0.002)
    return Menu(mapped, None, rect, window)


# mapped, drawn: moments (monotonic s); rect: (x, y, w, h) on the screen.
Menu = collections.namedtuple("Menu", "mapped drawn rect window")


def _near(rect, point, margin):
    x, y, w, h = rect
    return (x - margin <= point[0] <= x + w + margin and
            y - margin <= point[1] <= y + h + margin)


def shown_top_levels(a):
    return {w for w in a.screen.children(a.screen.root) if a.screen.viewable(w)}


def close_connecting_cell(binary, log):
    """A 2x2 wall whose first cell connects to an address where nothing
    answers, with a 20 s connect timeout. Through its menu (right-click,
    Close Video) the cell is closed; right after, the next cell is clicked.
    Figures: menu shown after the right-click, status text gone after the
    close, the next cell's selection frame after its click, and the last
    handshake the silent address got (the connect given up)."""
    silent = app.SilentPort()
    a = app.App(binary, [slow_url(silent.url)], rows=2, cols=2)
    res = {"connect_timeout_ms": CONNECT_TIMEOUT_MS, "load": os.getloadavg()[0]}
    try:
        close_steps(a, silent, res, log)
    except Exception as e:  # noqa: BLE001 - the figures taken so far are kept
        res["error"] = f"{type(e).__name__}: {e}"
    finally:
        res["exit_code"] = a.close()
        silent.close()
    log(f"  close while connecting: menu {fmt(res.get('menu_ms'))} ms, status cleared "
        f"{fmt(res.get('close_ms'))} ms, next click {fmt(res.get('probe_ms'))} ms"
        f"{missed_note(res)}")
    return res


def missed_note(res):
    n = len(res.get("missed") or [])
    return f" (the click that took came after {n} that did not)" if n else ""


# Attempts at Close Video before the case gives up; each one that missed is
# noted in the figures.
CLOSE_TRIES = 3


def close_steps(a, silent, res, log):
    """The steps of close_connecting_cell; each figure goes into res as it
    is taken."""
    a.main_window()
    first, second = a.surfaces(4)[:2]
    res["connecting_shown"] = a.wait_for(first.centre_strip(), pixels.status_text, 10) is not None
    time.sleep(1.0)
    res["calling_at_close"] = silent.wait_calling(2.0)
    res["check_stopped_ms"], res["check_menu_ms"] = stalled_menu(a, first)
    res["missed"] = []
    for _ in range(CLOSE_TRIES):
        # Two right-clicks in a row would be a double click (full screen).
        time.sleep(1.0)
        t_close = close_and_probe(a, silent, first, second, res)
        if t_close is not None:
            break
        log(f"  the click on Close Video did not take: {res['missed'][-1]['seen']}; again")
    else:
        raise RuntimeError(f"Close Video did not take in {CLOSE_TRIES} tries")
    # The text is gone because the cell was closed, not because it went
    # elsewhere (full screen, a new layout).
    res["cell_in_place"] = a.screen.geometry(first.window) == (first.x, first.y, first.w, first.h)
    time.sleep(1.0)
    late = [t for t in silent.packets if t > t_close]
    res["handshakes_after_close"] = len(late)
    res["last_handshake_after_close_ms"] = since(late[-1], t_close) if late else None
    gone, ended = a.wait_end(a.close_window())
    res["exit_window_gone_ms"], res["exit_ms"] = since(gone, 0), since(ended, 0)


# The frame a selected cell is drawn with.
SELECTED = (170, 85, 255)
# A close that took has cleared the text well within this; one that has not
# by then, with the connect still sending handshakes, did not take.
CLOSE_WAIT_S = 5


def close_and_probe(a, silent, cell, other, res):
    """Close Video through the cell's menu, and 20 ms later a click on the
    other cell. Returns the moment the X server had the click on Close
    Video when it took: the cell's status text went. When the text stayed
    and the connect went on (handshakes still arriving), the click missed:
    what was seen goes into res["missed"] and None is returned. A close that
    took but left its text on the screen is the program's fault and is
    given as such (no figure), not tried again."""
    t_close, menu = close_by_menu(a, cell, res)
    # The text can go before the probe's click: the screen is read while
    # waiting for it too, or the figure could not be under the probe's delay.
    cleared = a.wait_for(cell.centre_strip(), no_text, PROBE_AFTER_S)
    time.sleep(max(0.0, t_close + PROBE_AFTER_S - time.monotonic()))
    shown_at_probe = a.screen.viewable(menu.window)
    frame = (other.x, other.y - 1, other.w, 1)
    a.input.click(other.x + other.w // 2, other.y + other.h // 3)
    t_probe = time.monotonic()
    is_selected = (lambda r: pixels.mean_colour(r) == SELECTED)
    # Both read in one loop: read one after the other, the second could only
    # be seen once the first was.
    seen = first_moments(a, {"cleared": (cell.centre_strip(), no_text),
                             "selected": (frame, is_selected)}, CLOSE_WAIT_S, {"cleared": cleared})
    cleared, selected = seen["cleared"], seen["selected"]
    if cleared is None and silent.calling():
        res["missed"].append({
            "menu": menu.rect, "seen": "status text still shown and handshakes still arriving "
            f"{CLOSE_WAIT_S} s after the click, the menu {'still' if shown_at_probe else 'no longer'} "
            f"shown when the next cell was clicked {since(t_probe, t_close):.0f} ms after it"})
        if a.screen.viewable(menu.window):
            a.input.key("Escape")
        return None
    res["close_ms"] = since(cleared, t_close)
    res["probe_ms"] = since(selected, t_probe)
    res["probe_after_ms"] = since(t_probe, t_close)
    return t_close


def first_moments(a, watched, timeout, known, period=0.002):
    """{name: the moment its rectangle first passed its test, or None}, for
    watched {name: (rect, test)}, every rectangle read in each round; names
    whose moment is in `known` (not None) are not read again."""
    seen = {k: known.get(k) for k in watched}
    end = time.monotonic() + timeout
    while time.monotonic() < end and None in seen.values():
        for k, (rect, test) in watched.items():
            if seen[k] is None:
                raw = a.read(rect)
                t = time.monotonic()
                if raw and test(raw):
                    seen[k] = t
        time.sleep(period)
    return seen


def no_text(raw):
    return pixels.red_pixels(raw) == 0


def close_by_menu(a, cell, res):
    """Right-click on the cell, then Close Video in its menu once the menu is
    drawn; returns (when the X server had the click on Close Video, the
    Menu)."""
    before = shown_top_levels(a)
    point = (cell.x + 40, cell.y + 40)
    a.input.click(*point, button=3)
    t_right = time.monotonic()
    menu = open_menu(a, before, point)
    res["menu_mapped_ms"] = since(menu.mapped, t_right)
    res["menu_ms"] = since(menu.drawn, t_right)
    if menu.drawn is None:
        raise RuntimeError("the cell's menu did not show" if menu.mapped is None else
                           "the cell's menu was mapped but not drawn")
    x, y, w, _ = menu.rect
    a.input.click(x + w // 2, y + FIRST_ITEM_DY)
    return time.monotonic(), menu


def stalled_menu(a, cell):
    """The method's check: the same right-click with the program stopped
    (SIGSTOP) for a known time must read as at least that long. The menu
    is then closed with Escape."""
    before = shown_top_levels(a)
    point = (cell.x + 40, cell.y + 120)
    os.kill(a.program.pid, signal.SIGSTOP)
    try:
        a.input.click(*point, button=3)
        t_right = time.monotonic()
        time.sleep(CHECK_STOP_S)
    finally:
        os.kill(a.program.pid, signal.SIGCONT)
    menu = open_menu(a, before, point)
    if menu.window is not None:
        a.input.key("Escape")
        end = time.monotonic() + 3
        while time.monotonic() < end and a.screen.viewable(menu.window):
            time.sleep(0.01)
    return CHECK_STOP_S * 1000, since(menu.drawn, t_right)


CHECK_STOP_S = 0.25


def exit_in_state(binary, state, log):
    """The program with one cell in `state` (playing, connecting or
    reconnecting) closed through the window manager: when its window went
    from the screen, when the program ended."""
    res = {"state": state, "load": os.getloadavg()[0]}
    peers = []
    try:
        if state == "connecting":
            peers.append(app.SilentPort())
            url = slow_url(peers[0].url)
        else:
            peers.append(feed.LiveFeed([0], SRC_W, SRC_H, FPS))
            url = slow_url(peers[0].urls[0])
            time.sleep(1.0)
        a = app.App(binary, [url])
        try:
            a.main_window()
            res.update(reach_state(a, a.surfaces(1)[0], state, peers))
            res["in_state"] = all(res[k] for k in ("shown", "calling") if k in res)
            gone, ended = a.wait_end(a.close_window())
            res["window_gone_ms"], res["exit_ms"] = since(gone, 0), since(ended, 0)
        finally:
            res["exit_code"] = a.close()
    finally:
        for p in peers:
            p.close()
    log(f"  exit while {state}: window gone {fmt(res.get('window_gone_ms'))} ms, "
        f"program ended {fmt(res.get('exit_ms'))} ms (in that state: {res.get('in_state')})")
    return res


def reach_state(a, cell, state, peers):
    """Waits until the cell is in `state`, as the screen and the wire show
    it: {"shown": the screen showed it, "calling": a connect is under way
    (not for playing)}. peers[0] is what the cell calls."""
    if state == "connecting":
        shown = a.wait_for(cell.centre_strip(), pixels.status_text, 10) is not None
        time.sleep(1.0)
        return {"shown": shown, "calling": peers[0].wait_calling(3.0)}
    playing = a.wait_for(cell.centre_strip(), shows_picture, 15) is not None
    time.sleep(2.0)
    if state == "playing":
        return {"shown": playing}
    # The source's relay goes away and nothing answers at its address any
    # more: the cell loses the stream, waits, and connects again with its
    # 20 s timeout. The close comes while that connect is under way.
    source = peers.pop(0)
    port = source.outputs[0].port
    source.close()
    peers.append(app.SilentPort(port))
    return {"shown": playing, "calling": peers[-1].wait_calling(15.0)}


def stopped_source(binary, log, what="source"):
    """One cell plays a live source through a relay (srt-live-transmit);
    the source stops and the relay stays up with the cell connected (what
    "source"), or the relay ends and the cell loses the stream (what
    "relay"). From the last picture on the screen: the status text shown
    (red on black in the cell's middle) and an alarm border shown (one
    colour along the cell's top edge)."""
    source = feed.LiveFeed([0], SRC_W, SRC_H, FPS)
    res = {"load": os.getloadavg()[0], "stopped": what}
    reader = None
    try:
        time.sleep(1.0)
        a = app.App(binary, [source.urls[0]])
        try:
            a.main_window()
            cell = a.surfaces(1)[0]
            reader = watch.ScreenWatch({"cell": (cell.window, SRC_W, SRC_H)})
            res["playing"] = a.wait_for(cell.centre_strip(), shows_picture, 15) is not None
            time.sleep(4.0)
            t_stop = time.monotonic()
            source.stop_source() if what == "source" else source.stop_relays()
            res.update(watch_stall(a, cell, t_stop, reader.tracks["cell"]))
        finally:
            if reader:
                reader.close()
            a.close()
    finally:
        source.close()
    log(f"  {what} stopped: status text {fmt(res.get('text_after_last_ms'))} ms and alarm border "
        f"{fmt(res.get('border_after_last_ms'))} ms after the last picture")
    return res


def watch_stall(a, cell, t_stop, track, timeout=12.0):
    """Reads the cell's middle and top edge from the source's stop until the
    status text and an alarm border showed; their moments from the last
    change of the band (the last picture) the reader saw before the text."""
    text = border = None
    colour = None
    end = t_stop + timeout
    while time.monotonic() < end and (text is None or border is None):
        t = time.monotonic()
        if text is None and pixels.status_text(a.read(cell.centre_strip()) or b""):
            text = t
        if border is None:
            colour = pixels.border_colour(a.read(cell.top_row()) or b"")
            if colour:
                border = t
        time.sleep(0.002)
    before = [c for c in track.changes if c[0] <= (text or end)]
    last = before[-1][0] if before else None
    return {"last_picture_after_stop_ms": since(last, t_stop),
            "text_after_last_ms": since(text, last), "border_after_last_ms": since(border, last),
            "border_colour": colour, "pictures_read": len(track.changes)}


def fmt(v):
    return live.fmt(v, "{:.0f}")

"""Reading pixels off the X screen, and acting on it as a user, with libX11
and libXtst through ctypes.

The benchmark times what the user sees: it reads one row of pixels of each
watched window from the root window (the screen as shown, after every
program has drawn) several hundred times a second. An XGetImage is one
request answered by the server as a whole, so a row never mixes two
pictures. Standard library only: no Xlib binding is needed.
"""
import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.POINTER(XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
_x11.XGetGeometry.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int,
                                       ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Window)]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
# A window that goes away between two requests must not end the benchmark
# (Xlib's default handler exits the process).
_x11.XSetErrorHandler(_ERROR_HANDLER)


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
_x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class Screen:
    """One connection to the X server. Not shared between threads: each
    thread that reads the screen opens its own."""

    def __init__(self, display=None):
        self.dpy = _x11.XOpenDisplay(display.encode() if display else None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display")
        self.root = _x11.XDefaultRootWindow(self.dpy)

    def close(self):
        if self.dpy:
            _x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def geometry(self, window):
        """(x, y, width, height) of a window's inside on the screen, or None."""
        root = Window()
        x, y = ctypes.c_int(), ctypes.c_int()
        w, h, b, d = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not _x11.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(x),
                                 ctypes.byref(y), ctypes.byref(w), ctypes.byref(h),
                                 ctypes.byref(b), ctypes.byref(d)):
            return None
        ax, ay, child = ctypes.c_int(), ctypes.c_int(), Window()
        if not _x11.XTranslateCoordinates(self.dpy, window, self.root, 0, 0, ctypes.byref(ax),
                                          ctypes.byref(ay), ctypes.byref(child)):
            return None
        return ax.value, ay.value, w.value, h.value

    def row(self, x, y, width):
        """The BGRX bytes of `width` pixels of screen row y from x, or None
        when the server refused (off screen)."""
        return self.image(x, y, width, 1)

    def image(self, x, y, w, h):
        """The BGRX bytes of a w x h rectangle of the screen, row after row, or
        None when the server refused it (off screen)."""
        img = _x11.XGetImage(self.dpy, self.root, x, y, w, h, ALL_PLANES, ZPIXMAP)
        if not img:
            return None
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError("the benchmark reads 24-bit screens only")
            if im.bytes_per_line == 4 * w:
                return ctypes.string_at(im.data, 4 * w * h)
            line = im.bytes_per_line
            raw = ctypes.string_at(im.data, line * h)
            return b"".join(raw[r * line:r * line + 4 * w] for r in range(h))
        finally:
            _x11.XDestroyImage(img)

    def attributes(self, window):
        """The window's XWindowAttributes, or None when it is gone."""
        attrs = XWindowAttributes()
        if not _x11.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs)):
            return None
        return attrs

    def viewable(self, window):
        """Whether a window is shown (mapped, and its ancestors too)."""
        attrs = self.attributes(window)
        return attrs is not None and attrs.map_state == IS_VIEWABLE

    def shown_popup(self, window):
        """Whether a window is shown and was placed by its program past the
        window manager (override-redirect): what menus and tooltips are,
        unlike a program's other top-level windows, which the window manager
        maps and places."""
        attrs = self.attributes(window)
        return attrs is not None and attrs.map_state == IS_VIEWABLE and bool(attrs.override_redirect)

    def children(self, window):
        root, parent = Window(), Window()
        kids, n = ctypes.POINTER(Window)(), ctypes.c_uint()
        if not _x11.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(kids), ctypes.byref(n)):
            return []
        try:
            return [kids[i] for i in range(n.value)]
        finally:
            if kids:
                _x11.XFree(kids)

    def shown_descendants(self, window):
        """Every shown window below `window`, depth first: [(id, depth)]."""
        out = []

        def walk(w, depth):
            for c in self.children(w):
                if self.viewable(c):
                    out.append((c, depth))
                    walk(c, depth + 1)
        walk(window, 1)
        return out


class Input:
    """Pointer and keyboard events through the XTest extension, as the X
    server delivers a user's: each call is flushed before it returns, so the
    moment it returns is when the server had the event."""

    def __init__(self, display=None):
        self.screen = Screen(display)

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.screen.dpy, -1, x, y, 0)
        _x11.XSync(self.screen.dpy, 0)

    def park(self):
        """The pointer to the screen's bottom right corner, clear of the
        windows the benchmark reads (a pointer over a player's window can
        bring up its controls)."""
        _, _, w, h = self.screen.geometry(self.screen.root)
        self.move(w - 1, h - 1)

    def click(self, x, y, button=1):
        dpy = self.screen.dpy
        _xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
        _xtst.XTestFakeButtonEvent(dpy, button, 1, 0)
        _xtst.XTestFakeButtonEvent(dpy, button, 0, 0)
        _x11.XSync(dpy, 0)

    def key(self, *names):
        """A chord such as key("Alt_L", "F4"): pressed in order, released in
        the reverse order."""
        dpy = self.screen.dpy
        codes = [_x11.XKeysymToKeycode(dpy, _x11.XStringToKeysym(n.encode())) for n in names]
        for c in codes:
            _xtst.XTestFakeKeyEvent(dpy, c, 1, 0)
        for c in reversed(codes):
            _xtst.XTestFakeKeyEvent(dpy, c, 0, 0)
        _x11.XSync(dpy, 0)

    def close(self):
        self.screen.close()


_x11.XCreateSimpleWindow.restype = Window
_x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                                     ctypes.c_ulong, ctypes.c_ulong]
_x11.XMapWindow.argtypes = [ctypes.c_void_p, Window]
_x11.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]
_x11.XCreateGC.restype = ctypes.c_void_p
_x11.XCreateGC.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_void_p]
_x11.XFreeGC.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
_x11.XFillRectangle.argtypes = [ctypes.c_void_p, Window, ctypes.c_void_p, ctypes.c_int,
                                ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Painter:
    """A plain window of our own that fills rectangles black or white: the
    known picture source that checks the screen reader."""

    def __init__(self, x, y, w, h, display=None):
        self.screen = Screen(display)
        dpy = self.screen.dpy
        self.window = _x11.XCreateSimpleWindow(dpy, self.screen.root, x, y, w, h, 0, 0, 0)
        _x11.XMapWindow(dpy, self.window)
        self.gc = _x11.XCreateGC(dpy, self.window, 0, None)
        _x11.XSync(dpy, 0)

    def fill(self, rects):
        """rects: (x, y, w, h, white); drawn, then waited for."""
        dpy = self.screen.dpy
        for x, y, w, h, white in rects:
            _x11.XSetForeground(dpy, self.gc, 0xFFFFFF if white else 0)
            _x11.XFillRectangle(dpy, self.window, self.gc, x, y, w, h)
        _x11.XSync(dpy, 0)

    def close(self):
        _x11.XFreeGC(self.screen.dpy, self.gc)
        _x11.XDestroyWindow(self.screen.dpy, self.window)
        self.screen.close()

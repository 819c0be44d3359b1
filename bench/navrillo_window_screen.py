"""The screen side of bench/navrillo_window.mjs: watches pixels of the X display straight through
Xlib (one row of pixels per look, far quicker than a screenshot) and resizes the window, answering
with wall-clock times in milliseconds so that they compare with the page's own clock. Commands on
stdin, one per line, each answered with one line:
  seen X Y W on|off TIMEOUT_MS   -> "ready", then "at MS" once the row's last pixel (X+W-1, Y) is
                                    (on) or is not (off) the native view's colour, else "timeout"
  edge X Y W RIGHT TIMEOUT_MS WINDOW WW WH [MY]
                                 -> asks the window for the size WW x WH, "ready", then "at MS"
                                    once the native colour on the row ends exactly at
                                    x = RIGHT - 1, else "timeout"; with MY, "at MS web MS2",
                                    MS2 being when the page's marker (pure green, drawn by the web
                                    engine) on row MY began exactly at x = RIGHT
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")
root = x11.XDefaultRootWindow(dpy)
Z_PIXMAP, ALL_PLANES = 2, 0xFFFFFFFF


def row(x, y, w):
    """The row's pixels as (r, g, b), read from a 24-bit display's 32-bit pixels."""
    img = x11.XGetImage(dpy, root, x, y, w, 1, ALL_PLANES, Z_PIXMAP)
    if not img:
        return []
    data = ctypes.string_at(img.contents.data, w * 4)
    x11.XFree(img.contents.data)
    x11.XFree(img)
    return [(data[i + 2], data[i + 1], data[i]) for i in range(0, len(data), 4)]


def native(p):
    r, g, b = p
    return r > 200 and g < 60 and b > 200


def marker(p):
    r, g, b = p
    return r < 40 and g > 220 and b < 40


def first_marker(pixels):
    for i, p in enumerate(pixels):
        if marker(p):
            return i
    return -1


def now_ms():
    return time.time() * 1000.0


def until(check, timeout_ms):
    print("ready", flush=True)
    end = now_ms() + timeout_ms
    while now_ms() < end:
        if check():
            return f"at {now_ms():.3f}"
        # The display serves one client at a time: a look without pause would starve the window.
        time.sleep(0.002)
    return "timeout"


def last_native(pixels):
    for i in range(len(pixels) - 1, -1, -1):
        if native(pixels[i]):
            return i
    return -1


for line in sys.stdin:
    cmd, *a = line.split()
    if cmd == "seen":
        x, y, w, state, timeout = int(a[0]), int(a[1]), int(a[2]), a[3], float(a[4])
        want = state == "on"
        answer = until(lambda: (lambda p: bool(p) and native(p[-1]) == want)(row(x, y, w)), timeout)
    elif cmd == "edge":
        x, y, w, right, timeout = int(a[0]), int(a[1]), int(a[2]), int(a[3]), float(a[4])
        x11.XResizeWindow(dpy, int(a[5], 0), int(a[6]), int(a[7]))
        x11.XSync(dpy, 0)
        if len(a) > 8:
            # Both edges, each timed when first seen in place: the native view's and the page's.
            my, seen = int(a[8]), {}
            def both():
                t = now_ms()
                if "native" not in seen and x + last_native(row(x, y, w)) == right - 1:
                    seen["native"] = t
                if "web" not in seen and x + first_marker(row(x, my, w)) == right:
                    seen["web"] = t
                return len(seen) == 2
            answer = until(both, timeout)
            if answer.startswith("at "):
                answer = f"at {seen['native']:.3f} web {seen['web']:.3f}"
        else:
            answer = until(lambda: x + last_native(row(x, y, w)) == right - 1, timeout)
    else:
        answer = f"unknown command {cmd}"
    print(answer, flush=True)

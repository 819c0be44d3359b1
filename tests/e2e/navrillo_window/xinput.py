"""Real X input through the XTEST extension, as a user's mouse and keyboard produce it (no extra
package: libX11 and libXtst are the display's own libraries). On $DISPLAY:
  xinput.py click X Y        move the pointer there and press and release the left button
  xinput.py key ctrl+a       press a key with modifiers (ctrl, shift, alt) and release it
  xinput.py type TEXT        type lower-case letters, digits and spaces
Also a module (click, key, type_text), with the display's mapped top-level windows and the close
request a window manager's close button sends (WM_DELETE_WINDOW), for a screen without one."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("xinput: cannot open the display")

MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}
NAMES = {" ": "space", "+": "plus", ".": "period", ",": "comma"}


def keycode(name):
    sym = x11.XStringToKeysym(NAMES.get(name, name).encode())
    code = x11.XKeysymToKeycode(dpy, sym) if sym else 0
    if not code:
        sys.exit(f"xinput: no key for {name!r}")
    return code


def key(combo):
    *mods, last = combo.split("+") if combo != "+" else ["+"]
    held = [keycode(MODIFIERS[m]) for m in mods]
    for c in held:
        xtst.XTestFakeKeyEvent(dpy, c, True, 0)
    code = keycode(last)
    xtst.XTestFakeKeyEvent(dpy, code, True, 0)
    xtst.XTestFakeKeyEvent(dpy, code, False, 0)
    for c in reversed(held):
        xtst.XTestFakeKeyEvent(dpy, c, False, 0)
    x11.XSync(dpy, 0)


def click(x, y, button=1):
    xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
    x11.XSync(dpy, 0)
    xtst.XTestFakeButtonEvent(dpy, button, True, 0)
    xtst.XTestFakeButtonEvent(dpy, button, False, 0)
    x11.XSync(dpy, 0)


def move(x, y):
    xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
    x11.XSync(dpy, 0)


def type_text(text):
    for ch in text:
        key(ch)


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]


def windows():
    """The mapped top-level windows, bottom to top: (id, x, y, width, height, override_redirect)."""
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x11.XQueryTree(dpy, x11.XDefaultRootWindow(dpy), ctypes.byref(root), ctypes.byref(parent),
                   ctypes.byref(children), ctypes.byref(count))
    out = []
    for i in range(count.value):
        a = XWindowAttributes()
        if x11.XGetWindowAttributes(dpy, children[i], ctypes.byref(a)) and a.map_state == 2:  # IsViewable
            out.append((children[i], a.x, a.y, a.width, a.height, bool(a.override_redirect)))
    if children:
        x11.XFree(children)
    return out


def close(window):
    """Asks the window to close, as a window manager's close button does."""
    e = XEvent()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = window
    e.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", False)
    e.xclient.format = 32
    e.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", False)
    x11.XSendEvent(dpy, window, False, 0, ctypes.byref(e))
    x11.XSync(dpy, 0)


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    if command == "click":
        click(int(args[0]), int(args[1]))
    elif command == "key":
        key(args[0])
    elif command == "type":
        type_text(args[0])
    else:
        sys.exit(f"xinput: unknown command {command}")
    x11.XCloseDisplay(dpy)

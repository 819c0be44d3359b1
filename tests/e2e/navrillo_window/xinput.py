"""Real X input through the XTEST extension, as a user's mouse and keyboard produce it (no extra
package: libX11 and libXtst are the display's own libraries). On $DISPLAY:
  xinput.py click X Y        move the pointer there and press and release the left button
  xinput.py key ctrl+a       press a key with modifiers (ctrl, shift, alt) and release it
  xinput.py type TEXT        type lower-case letters, digits and spaces"""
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


command, *args = sys.argv[1:]
if command == "click":
    x, y = int(args[0]), int(args[1])
    xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
    x11.XSync(dpy, 0)
    xtst.XTestFakeButtonEvent(dpy, 1, True, 0)
    xtst.XTestFakeButtonEvent(dpy, 1, False, 0)
elif command == "key":
    key(args[0])
elif command == "type":
    for ch in args[0]:
        key(ch)
else:
    sys.exit(f"xinput: unknown command {command}")
x11.XSync(dpy, 0)
x11.XCloseDisplay(dpy)

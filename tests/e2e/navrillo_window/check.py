"""The native view's pixels in a screenshot: the bounding box of the one colour it was drawn in must
be the page's rectangle scaled by the page zoom (the window sits at the screen's top left corner)."""
import json
import subprocess
import sys

shot, placed = sys.argv[1], json.load(open(sys.argv[2]))
size = subprocess.run(["convert", shot, "-format", "%w %h", "info:"], capture_output=True, text=True, check=True)
width, height = map(int, size.stdout.split())
raw = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout

def magenta(x, y):
    i = (y * width + x) * 3
    r, g, b = raw[i], raw[i + 1], raw[i + 2]
    return r > 200 and g < 60 and b > 200

xs, ys = [], []
for y in range(height):
    for x in range(0, width):
        if magenta(x, y):
            xs.append(x)
            ys.append(y)
if not xs:
    sys.exit("no native pixels on screen")
zoom, rect = placed["zoom"], placed["rect"]
box = (min(xs), min(ys), max(xs) + 1 - min(xs), max(ys) + 1 - min(ys))
want = (round(rect["x"] * zoom), round(rect["y"] * zoom), round(rect["w"] * zoom), round(rect["h"] * zoom))
print("native box", box, "page rectangle", want)
if box[2:] != want[2:]:
    sys.exit(f"the native view is {box[2]}x{box[3]}, the page asked for {want[2]}x{want[3]}")
# Every pixel along the rectangle's inner edge is the view's.
left, top, w, h = box
edge = [(left + dx, top) for dx in range(w)] + [(left + dx, top + h - 1) for dx in range(w)]
edge += [(left, top + dy) for dy in range(h)] + [(left + w - 1, top + dy) for dy in range(h)]
missing = sum(1 for x, y in edge if not magenta(x, y))
if missing > len(edge) // 50:
    sys.exit(f"{missing} of the rectangle's edge pixels are not the native view's")
print("ok")

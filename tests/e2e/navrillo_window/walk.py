"""Every control of Navrillo's native views, used as a person uses them: the controls are found the way
assistive technology finds them (AT-SPI), each is clicked at its centre with real X input, and after
each click the process must be alive, answer within a second, and show that something happened (its
accessible tree changed: a window, menu or popover shown, a name, state or value changed; a file in
the scratch folder; a program started through the desktop seam). What a click opened is walked in
turn and then dismissed (Escape, else the close request a window manager sends). The page's own web
content is not walked here: the page drives the web view.
  /usr/bin/python3 walk.py dump PID AWAY_X AWAY_Y AT_X AT_Y   what is on screen, one accessible a line
  /usr/bin/python3 walk.py walk PID VIEW SETTINGS    walks, prints one JSON line a control
  /usr/bin/python3 walk.py figures PID SETTINGS      the ribbon's CPU and network figures under load
SETTINGS is a JSON object: scratch (folder), desktop_log (file), shots (folder), screen ([w, h]),
away and at (a point on the page, then one in the native view: see Windows.focus_native), keys
(pressed in the view first), done (keys walked already), depth (clicks deep), seconds (the view's time),
fresh (paths where the view looks, "/" ending a folder's: before a refresh of the native view is
clicked, the first one not there yet is made, for the refresh to show).
Run on the session bus the app uses (DBUS_SESSION_BUS_ADDRESS) and its DISPLAY."""
import json
import os
import re
import subprocess
import sys
import time

import gi

sys.dont_write_bytecode = True
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xinput  # noqa: E402

R = Atspi.Role
S = Atspi.StateType
CONTROLS = {R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.MENU_ITEM, R.CHECK_MENU_ITEM,
            R.RADIO_MENU_ITEM, R.PAGE_TAB, R.COMBO_BOX, R.LINK}
# Item views: their rows are data, not controls; only how many there are counts as a change.
COLLECTIONS = {R.TABLE, R.TREE_TABLE, R.LIST, R.TREE, R.TREE_ITEM}
WEB = {R.DOCUMENT_WEB, R.DOCUMENT_FRAME}
TRANSIENT = {R.TOOL_TIP}

# The controls left alone on purpose, with the reason: they act outside the scratch folder or on the
# machine itself. Each is (pattern, the views it holds in or None for all, reason), matched against
# the control's name (case-insensitive, whole words). The folders above the scratch folder (the
# breadcrumbs "/", "tmp", ...) are left alone too: past them the walk's clicks would act elsewhere.
INERT = [
    (r"sign out|log out", None, "ends the signed-in session the walk runs in"),
    (r"quit|force quit|kill|terminate|end process", None, "signals a real process of this machine"),
    (r"wi-?fi|panic|airplane|disconnect (all|network)", None, "switches this machine's network off"),
    (r"shut ?down|restart|reboot|sleep|log ?off", None, "acts on this machine"),
    (r"eject|unmount|format|erase", None, "acts on a real volume of this machine"),
    (r"empty trash", None, "empties the Trash of every volume"),
    (r"start sharing", None, "serves the files to the local network, beyond 127.0.0.1"),
    (r"home|applications", {"files"}, "a sidebar place outside the scratch folder"),
    (r"delete", {"server files"}, "deletes in the test account's home on the server"),
]
# Figures in names (sizes, percentages, counts) change on their own: a control is known without them,
# and without what follows its name's first comma or dot ("CPU, 15 cores · 282 processes" is "CPU",
# also while it reads "CPU" alone before its first figures).
FIGURES = re.compile(r"\d+([.,:]\d+)*")


def stable(text):
    return FIGURES.sub("#", re.split(r",\s| · ", text)[0])
INERT_RE = [(re.compile(rf"\b({p})\b", re.I), views, why) for p, views, why in INERT]


def say(**kw):
    print(json.dumps(kw), flush=True)


def desktop():
    Atspi.set_timeout(1000, 15000)
    return Atspi.get_desktop(0)


def app_of(pid):
    d = desktop()
    for i in range(d.get_child_count()):
        a = d.get_child_at_index(i)
        try:
            if a is not None and a.get_process_id() == pid:
                return a
        except Exception:  # noqa: BLE001 an application going away answers nothing
            pass
    return None


def states(node):
    s = node.get_state_set()
    return {n: s.contains(getattr(S, n.upper())) for n in
            ("showing", "enabled", "checked", "selected", "expanded", "pressed", "focused", "sensitive")}


def label(n):
    return n["name"] or n["desc"]


class Node(dict):
    pass


class Windows:
    """What of the app is on screen, as assistive technology learns it. The application's children
    leave out pop-ups (menus, popovers), and the web view's accessible shows only its web content,
    not the native view laid over it as its child widget: both are found from the events of what
    inside them changes, by following each event's source up to its window."""

    EVENTS = ("object:state-changed:showing", "object:state-changed:focused", "window:",
              "object:children-changed")

    def __init__(self, app):
        self.app = app
        self.native = None
        self.popups = {}
        self.events = []
        self.listener = Atspi.EventListener.new(lambda e: self.events.append(e.source))
        for t in self.EVENTS:
            self.listener.register(t)
        self.ctx = GLib.MainContext.default()

    def pump(self, seconds=0.0):
        end = time.time() + seconds
        while True:
            while self.ctx.iteration(False):
                pass
            if time.time() >= end:
                break
            time.sleep(0.02)
        events, self.events = self.events, []
        seen = set()
        for source in events:
            try:
                if source is None or source.path in seen:
                    continue
                seen.add(source.path)
                chain = []
                n = source
                while n is not None and len(chain) < 64:
                    chain.append(n)
                    n = n.get_parent()
                if len(chain) < 2 or chain[-1].get_role() != R.APPLICATION:
                    continue
                if any(c.get_role() in WEB for c in chain):
                    continue  # the page's own content
                top = chain[-2]
                if top.get_role() == R.FRAME and top.get_index_in_parent() == 0:
                    # ..., the native view, the web view, the main window, the application; the
                    # web view's own focus holder is as deep and as large as the window.
                    if len(chain) >= 5 and not same_box(chain[-4], top):
                        self.native = chain[-4]
                elif top.get_index_in_parent() < 0:
                    self.popups[top.path] = top
            except Exception:  # noqa: BLE001 a source already gone
                continue

    def focus_native(self, away, at):
        """A click on the page at `away`, then into the native view at `at`: the native view takes
        the keyboard focus, and the event of that leads to it."""
        self.native = None
        xinput.click(*away)
        self.pump(0.3)
        xinput.click(*at)
        end = time.time() + 8
        while self.native is None and time.time() < end:
            self.pump(0.1)
        return self.native

    def roots(self):
        """(tag, accessible) of each window on screen: the native view, pop-ups, other windows."""
        self.pump()
        out = []
        if self.native is not None:
            out.append(("native", self.native))
        for i in range(1, self.app.get_child_count()):
            w = self.app.get_child_at_index(i)
            try:
                if w.get_state_set().contains(S.SHOWING):
                    out.append((f"{w.get_role().value_nick}:{w.get_name() or ''}", w))
            except Exception:  # noqa: BLE001
                continue
        for path, w in list(self.popups.items()):
            try:
                if w.get_state_set().contains(S.SHOWING) and w.get_extents(Atspi.CoordType.SCREEN).width > 0:
                    out.append(("popup", w))
                    continue
            except Exception:  # noqa: BLE001
                pass
            del self.popups[path]
        return out


def same_box(a, b):
    ea, eb = a.get_extents(Atspi.CoordType.SCREEN), b.get_extents(Atspi.CoordType.SCREEN)
    return (ea.x, ea.y, ea.width, ea.height) == (eb.x, eb.y, eb.width, eb.height)


def snapshot(windows, prune=True):
    """Every showing accessible of the app's windows, as dicts. Controls are keyed by their window,
    the nearest named control above them, their role and name, and their ordinal among equals;
    anything else by its place in the tree."""
    out = []
    ordinals = {}

    def visit(acc, key, depth, window, owner):
        try:
            role = acc.get_role()
            name = acc.get_name() or ""
            desc = acc.get_description() or ""
            st = states(acc)
        except Exception:  # noqa: BLE001 a node removed while read
            return
        if prune and not st["showing"]:
            return
        if role in WEB or role in TRANSIENT:
            return
        try:
            e = acc.get_extents(Atspi.CoordType.SCREEN)
            box = (e.x, e.y, e.width, e.height)
        except Exception:  # noqa: BLE001
            box = (0, 0, 0, 0)
        count = acc.get_child_count()
        if role in CONTROLS:
            # The help text first: a name may carry figures or a state ("Measuring…").
            tag = f"{window}|{owner}|{role.value_nick}:{stable(desc or name)}"
            k = ordinals.get(tag, 0)
            ordinals[tag] = k + 1
            key = f"{tag}#{k}"
            owner = stable(desc or name) or owner
        text = ""
        if role in (R.TEXT, R.ENTRY, R.SPIN_BUTTON, R.PASSWORD_TEXT) or role == R.LABEL and not name:
            try:
                if acc.is_text():
                    text = Atspi.Text.get_text(acc, 0, min(Atspi.Text.get_character_count(acc), 200))
            except Exception:  # noqa: BLE001
                text = ""
        value = ""
        try:
            if acc.is_value():
                value = str(Atspi.Value.get_current_value(acc))
        except Exception:  # noqa: BLE001
            pass
        n = Node(key=key, role=role.value_nick, r=role, name=name, desc=desc, st=st, box=box, count=count,
                 text=text, value=value, depth=depth, window=window, acc=acc)
        out.append(n)
        if role in COLLECTIONS:
            row = first_row(acc, count)
            if row is not None:
                # A right click on its first row: the context menu is a control of its own.
                tag = f"{window}|{owner}|context:{FIGURES.sub('#', name)}"
                k = ordinals.get(tag, 0)
                ordinals[tag] = k + 1
                out.append(Node(key=f"{tag}#{k}", role="context menu", r=R.POPUP_MENU, name=f"context menu of {name or role.value_nick}",
                                desc="", st=dict(st, enabled=True), box=row, count=0, text="", value="",
                                depth=depth + 1, window=window, acc=acc, button=3))
            return
        for i in range(count):
            try:
                c = acc.get_child_at_index(i)
            except Exception:  # noqa: BLE001
                continue
            visit(c, f"{key}/{i}", depth + 1, window, owner)

    popup = 0
    for tag, w in windows.roots():
        if tag == "popup":
            tag = f"popup{popup}"
            popup += 1
        visit(w, tag, 0, tag, "")
    return out


def first_row(acc, count):
    """The extents of the item view's first row of data (a cell, not a header), or None."""
    for i in range(min(count, 12)):
        try:
            c = acc.get_child_at_index(i)
            if c.get_role() in (R.TABLE_CELL, R.TREE_ITEM, R.LIST_ITEM) and not c.get_role() == R.TABLE_COLUMN_HEADER:
                e = c.get_extents(Atspi.CoordType.SCREEN)
                if e.width > 1 and e.height > 1:
                    return (e.x, e.y, e.width, e.height)
        except Exception:  # noqa: BLE001
            continue
    return None


def controls(nodes, screen):
    sw, sh = screen
    out = []
    for n in nodes:
        if n["r"] not in CONTROLS and not n.get("button") or not n["st"]["showing"] or not n["st"]["enabled"]:
            continue
        x, y, w, h = n["box"]
        if w <= 1 or h <= 1 or x + w / 2 < 0 or y + h / 2 < 0 or x + w / 2 >= sw or y + h / 2 >= sh:
            continue
        out.append(n)
    return out


def signature(nodes, volatile):
    sig = {}
    for n in nodes:
        if n["key"] in volatile:
            continue
        st = n["st"]
        sig[n["key"]] = (n["name"], n["text"], n["value"], n["count"] if n["r"] in COLLECTIONS else None,
                         st["checked"], st["selected"], st["expanded"], st["pressed"], st["enabled"])
    return sig


def diff(a, b):
    out = []
    for k in b.keys() - a.keys():
        out.append(f"shown {k.rsplit('/', 1)[-1]}")
    for k in a.keys() - b.keys():
        out.append(f"hidden {k.rsplit('/', 1)[-1]}")
    for k in a.keys() & b.keys():
        if a[k] != b[k]:
            out.append(f"changed {k.rsplit('/', 1)[-1]}: {a[k]} -> {b[k]}")
    return out


def tree_files(folder):
    seen = {}
    for root, dirs, files in os.walk(folder):
        for f in dirs + files:
            p = os.path.join(root, f)
            try:
                s = os.lstat(p)
                seen[p] = (s.st_size, s.st_mtime_ns, s.st_mode)
            except OSError:
                pass
    return seen


def dead(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] in "ZX"
    except OSError:
        return True


def inert_reason(name, view, scratch):
    for pattern, views, why in INERT_RE:
        if (views is None or view in views) and pattern.search(name):
            return why
    above = ["/"] + [p for p in os.path.dirname(scratch).split("/") if p]
    if name in above:
        return "a folder above the scratch folder, where the walk's other clicks would act elsewhere"
    return None


def shows_what_is_shown(n):
    """Whether the control is the checked one of an exclusive group (a tab or segment already
    selected, read as a checked radio button): clicking it again shows what is already shown."""
    try:
        return n["r"] == R.RADIO_BUTTON and n["acc"].get_state_set().contains(S.CHECKED)
    except Exception:  # noqa: BLE001 a node removed while read
        return False


REFRESH = re.compile(r"\brefresh\b", re.I)


def shoot(path):
    subprocess.run(["import", "-window", "root", path], check=False, timeout=20)


class Walk:
    """One view's walk: every control reachable from what is on screen now, what each opens walked
    in turn up to `depth` clicks deep. Results go out as JSON lines, one a control."""

    def __init__(self, pid, view, cfg):
        self.pid, self.view, self.cfg = pid, view, cfg
        self.app = None
        end = time.time() + 30
        while self.app is None and time.time() < end:
            self.app = app_of(pid)
            if self.app is None:
                time.sleep(0.5)
        if self.app is None:
            raise SystemExit(f"no accessible application of process {pid}")
        self.wins = Windows(self.app)
        if self.wins.focus_native(cfg["away"], cfg["at"]) is None:
            raise SystemExit("the native view never took the keyboard focus")
        self.screen = tuple(cfg.get("screen", (1400, 900)))
        for combo in cfg.get("keys", []):
            xinput.key(combo)
            time.sleep(0.3)
        self.volatile = set()
        # Walked before the window was started again.
        self.visited = set(cfg.get("done", []))
        self.shots = 0
        self.ended = False

    def snap(self):
        return snapshot(self.wins)

    def learn_volatile(self, seconds=2.5):
        """What changes with nobody touching it (figures, clocks) says nothing about a click."""
        a = signature(self.snap(), set())
        time.sleep(seconds)
        b = signature(self.snap(), set())
        self.volatile |= {k for k in a.keys() & b.keys() if a[k] != b[k]}

    def state(self, nodes=None):
        nodes = self.snap() if nodes is None else nodes
        return (signature(nodes, self.volatile), tree_files(self.cfg["scratch"]), self.desktop_lines(),
                tuple(self.windows()))

    def desktop_lines(self):
        try:
            with open(self.cfg["desktop_log"]) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def answers(self):
        """None when the window answers an accessibility call within a second, else why not."""
        start = time.time()
        try:
            self.wins.native.get_extents(Atspi.CoordType.SCREEN)
        except Exception as e:  # noqa: BLE001
            return f"the window did not answer within 1 s ({e})"
        took = time.time() - start
        return None if took <= 1.0 else f"the window took {took:.1f} s to answer"

    def settle(self, before, seconds=1.6):
        """The state once the click's effect has landed: polled until it differs from `before` and
        holds still, within `seconds`."""
        end = time.time() + seconds
        last = None
        while True:
            time.sleep(0.25)
            now = self.state()
            if now != before and now == last:
                return now
            if time.time() > end:
                return now
            last = now

    def windows(self):
        return [w[0] for w in xinput.windows()]

    def dismiss(self, base_windows):
        """Closes what the click opened: Escape, then the window manager's close request."""
        for _ in range(3):
            extra = [w for w in self.windows() if w not in base_windows]
            if not extra:
                return
            xinput.key("Escape")
            time.sleep(0.3)
        for w in [w for w in self.windows() if w not in base_windows]:
            xinput.close(w)
        time.sleep(0.4)

    def find(self, nodes, key):
        for n in nodes:
            if n["key"] == key:
                return n
        return None

    def reach(self, path, target):
        """Clicks along `path` (keys of controls that open what the next one is in) until `target`
        is on screen (a view may keep what was open in it); the key of the first one of the path
        that is not there, else None."""
        for key in path:
            n = None
            end = time.time() + 2
            while n is None and time.time() < end:
                now = controls(self.snap(), self.screen)
                if self.find(now, target) is not None:
                    return None
                n = self.find(now, key)
                if n is None:
                    time.sleep(0.2)
            if n is None:
                return key
            self.click(n)
            time.sleep(0.35)
        return None

    def click(self, n):
        x, y, w, h = n["box"]
        # A row at its name, not in the middle of the row's columns.
        cx = x + min(w // 2, 60) if n.get("button") else x + w // 2
        xinput.click(cx, y + h // 2, n.get("button", 1))

    def report(self, n, outcome, detail=""):
        say(view=self.view, control=label(n) or f"unnamed {n['role']}", role=n["role"], outcome=outcome,
            detail=detail, where=n["key"])

    def run(self):
        self.learn_volatile()
        base_windows = self.windows()
        queue = []  # (path, key, node at discovery)
        retried = set()

        def discover(nodes, path, only_new_of=None):
            found = []
            for n in controls(nodes, self.screen):
                if path and n["window"] == "native":
                    continue  # shown in place: found again from the view itself
                if n["key"] in self.visited or any(q[1] == n["key"] for q in queue):
                    continue
                if only_new_of is not None and n["key"] in only_new_of:
                    continue
                found.append((path, n["key"], n))
            # What a click opened is walked next, while what opens it is still as it was.
            queue[0:0] = found if path else []
            if not path:
                queue.extend(found)

        discover(self.snap(), [])
        budget_end = time.time() + self.cfg.get("seconds", 150)
        while queue and not self.ended:
            path, key, found = queue.pop(0)
            if key in self.visited:
                continue
            self.visited.add(key)
            if time.time() > budget_end:
                self.report(found, "unwalked", "the view's time ran out before this control")
                continue
            why = inert_reason(label(found), self.view, self.cfg["scratch"])
            if why:
                self.report(found, "inert", why)
                continue
            missing = self.reach(path, key) if path else None
            if missing:
                self.report(found, "unreached", f"what opens it did not open again: {missing}")
                self.dismiss(base_windows)
                continue
            nodes = self.snap()
            n = self.find(controls(nodes, self.screen), key)
            if n is None:
                if key not in retried:
                    # Hidden by a control walked before it (a collapsed panel): once more at the end.
                    retried.add(key)
                    self.visited.discard(key)
                    queue.append((path, key, found))
                else:
                    self.report(found, "unreached", "no longer on screen")
                self.dismiss(base_windows)
                continue
            before_keys = {m["key"] for m in nodes}
            before = self.state(nodes)
            # A refresh shows only what changed since the view last looked: something new where the
            # view looks, made after the state above was taken. It reads again (a server's folders
            # over SSH, the cloud folders off the main thread), so what it shows may take longer
            # to land than an answer in place; the window's answer is still held to a second.
            refresh = n["window"] == "native" and REFRESH.search(label(n)) and self.make_fresh()
            self.click(n)
            # Away from the control, so that its tooltip does not count as what the click showed.
            xinput.move(self.screen[0] - 2, self.screen[1] - 2)
            try:
                after = self.settle(before, 6 if refresh else 1.6)
            except Exception as e:  # noqa: BLE001 the application went away while read
                if not dead(self.pid):
                    time.sleep(1)
                if dead(self.pid):
                    self.report(n, "fatal", "the process ended")
                else:
                    self.report(n, "fatal", f"the window stopped answering ({e})")
                self.ended = True
                break
            if dead(self.pid):
                self.report(n, "fatal", "the process ended")
                self.ended = True
                break
            late = self.answers()
            if late:
                self.report(n, "fatal", late)
                self.ended = True
                break
            seen = diff(before[0], after[0])
            files = sorted(set(before[1].items()) ^ set(after[1].items()))
            started = after[2][len(before[2]):]
            shown = len(set(after[3]) - set(before[3]))
            if shown:
                seen.append(f"{shown} window(s) shown")
            if not seen and not files and not started and shows_what_is_shown(n):
                self.report(n, "ok", "the selected one of its group: shows what is already shown")
            elif not seen and not files and not started:
                self.report(n, "dead", "nothing changed: no window, menu or value, no file, no program")
                self.shoot(n)
            else:
                what = seen[:3] + [f"file {f[0]}" for f in files[:2]] + [f"started {s}" for s in started[:2]]
                self.report(n, "ok", "; ".join(what))
            now = self.snap()
            opened = [w for w in self.windows() if w not in base_windows]
            if opened and self.shots < self.cfg.get("max_shots", 12):
                self.shoot(n)
            if opened and len(path) + 1 < self.cfg.get("depth", 3):
                discover(now, path + [key], only_new_of=before_keys)
            self.dismiss(base_windows)
            if not opened:
                # In place: what it showed joins the view; the view is the new starting point.
                discover(self.snap(), [])
        for path, key, found in queue:
            if key not in self.visited:
                self.report(found, "unwalked", "the walk stopped before this control")

    def make_fresh(self):
        """Makes the first of the view's `fresh` paths not there yet (a folder where it ends in
        "/", else a file); whether there was one."""
        for path in self.cfg.get("fresh", []):
            if os.path.exists(path.rstrip("/")):
                continue
            if path.endswith("/"):
                os.makedirs(path)
            else:
                with open(path, "w") as f:
                    f.write("written before a refresh\n")
            return True
        return False

    def shoot(self, n):
        self.shots += 1
        name = re.sub(r"[^A-Za-z0-9]+", "-", f"walk-{self.view}-{self.shots:02d}-{label(n)}")[:80]
        shoot(os.path.join(self.cfg["shots"], f"{name}.png"))


def figure(text, word):
    """The figure after `word` in an accessible name ("CPU 12.5% · Memory 40%", "Network, ↓ 7 bytes/s
    ↑ 1 KB/s"), or None while it has none."""
    m = re.search(rf"{word}[,:]?\s*([^·]*)", text)
    if not m or not re.search(r"\d", m.group(1)):
        return None
    return m.group(1).strip()


def watch(read, word, seconds):
    """The readings of the figure, every quarter second for `seconds`; stops at the first change."""
    seen = []
    end = time.time() + seconds
    while time.time() < end:
        value = figure(read(), word)
        if value is not None and (not seen or seen[-1] != value):
            seen.append(value)
            if len(seen) > 1:
                break
        time.sleep(0.25)
    return seen


def network_counters():
    """(received, sent) bytes of every interface but loopback, as the machine's network figure
    counts them ("lo" and any name starting with it are left out)."""
    rx = tx = 0
    with open("/proc/net/dev") as f:
        for line in f.read().splitlines()[2:]:
            name, _, fields = line.partition(":")
            if not fields or name.strip().startswith("lo"):
                continue
            v = fields.split()
            rx += int(v[0])
            tx += int(v[8])
    return rx, tx


class Counters:
    """/proc/net/dev's non-loopback counters, read every tenth of a second in the background."""

    def __init__(self):
        import threading
        self.samples = [(time.time(), *network_counters())]
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.1):
            self.samples.append((time.time(), *network_counters()))

    def close(self):
        self.stop.set()
        self.thread.join()

    def bounds(self, since, until, shortest=0.9):
        """The least and greatest rates (down, up) in bytes per second over the windows of at least
        `shortest` seconds between `since` and `until`: a rate measured by the window over any such
        window lies between them."""
        s = [x for x in self.samples if since <= x[0] <= until]
        lo, hi = [float("inf")] * 2, [0.0] * 2
        for i, a in enumerate(s):
            for b in s[i + 1:]:
                if b[0] - a[0] < shortest:
                    continue
                for k in (0, 1):
                    r = (b[k + 1] - a[k + 1]) / (b[0] - a[0])
                    lo[k], hi[k] = min(lo[k], r), max(hi[k], r)
        return lo, hi, (s[-1][1] - s[0][1], s[-1][2] - s[0][2]) if s else (0, 0)


UNITS = {"byte": 1, "bytes": 1, "KB": 1e3, "MB": 1e6, "GB": 1e9, "TB": 1e12}


def rates(text):
    """The (down, up) bytes per second of a reading "↓ 1.2 MB/s   ↑ 0 bytes/s", or None."""
    found = re.findall(r"([↓↑])\s*([\d.,]+)\s*(bytes?|KB|MB|GB|TB)/s", text)
    got = {arrow: float(number.replace(",", ".")) * UNITS[unit] for arrow, number, unit in found}
    return (got["↓"], got["↑"]) if len(got) == 2 else None


def agrees(reading, lo, hi, moved):
    """Whether a shown rate fits the counters: exactly 0 where they did not move at all, else
    within the rates of their windows, widened by the rounding of what is shown (whole kilobytes,
    a tenth of a megabyte) and a quarter for where the window's own samples fell."""
    if moved == 0:
        return reading == 0
    slack = max(1000.0, 0.25 * hi)
    return lo - slack <= reading <= hi + slack


def figures(pid, cfg):
    """The ribbon's CPU figure under a busy loop (it must change within 6 s), and the network figure
    of its system popover. The network figure leaves out the loopback interface, and a test may send
    traffic only to 127.0.0.1, so no traffic of a test can move it: what is proved instead is that
    within 6 s of the popover opening it leaves its measuring state and reads a rate, and that the
    rate agrees with /proc/net/dev's non-loopback counters over the same time (0 on an idle machine
    is then a correct reading)."""
    counters = Counters()
    try:
        figures_with(pid, cfg, counters)
    finally:
        counters.close()


def figures_with(pid, cfg, counters):
    walk = Walk(pid, "ribbon", cfg)
    ribbon = None
    for n in controls(walk.snap(), walk.screen):
        if n["window"] == "native" and n["desc"] == "System":
            ribbon = n
    if ribbon is None:
        say(view="ribbon", control="System", role="push-button", outcome="dead", where="native",
            detail="the ribbon's system button is not on screen")
        return
    busy = subprocess.Popen(["sh", "-c", "end=$(($(date +%s) + 7)); while [ $(date +%s) -lt $end ]; do :; done"])
    try:
        seen = watch(lambda: ribbon["acc"].get_name() or "", "CPU", 6)
    finally:
        busy.kill()
        busy.wait()
    say(view="ribbon", control="CPU figure", role="label", where=ribbon["key"],
        outcome="ok" if len(seen) > 1 else "dead",
        detail=f"under a busy loop it read {seen}" if seen else f"it read {ribbon['acc'].get_name()!r} for 6 s")
    tile = None
    for _ in range(2):  # a click may only close what was open
        opened = time.time()
        walk.click(ribbon)
        end = time.time() + 3
        while tile is None and time.time() < end:
            time.sleep(0.3)
            for n in controls(walk.snap(), walk.screen):
                if n["window"] != "native" and (n["name"] or "").startswith("Network"):
                    tile = n
        if tile is not None:
            break
    if tile is None:
        say(view="ribbon", control="Network figure", role="label", where="popup", outcome="dead",
            detail="the system popover shows no network tile")
    else:
        reading, read_at = None, None
        end = opened + 6
        while reading is None and time.time() < end:
            name = tile["acc"].get_name() or ""
            reading, read_at = rates(name), time.time()
            if reading is None:
                time.sleep(0.25)
        if reading is None:
            say(view="ribbon", control="Network figure", role="label", where=tile["key"], outcome="dead",
                detail=f"6 s after the popover opened it read {tile['acc'].get_name()!r}")
        else:
            # The window measured over some time before it showed the rate, within the counters'
            # samples (taken since before the CPU check).
            lo, hi, moved = counters.bounds(counters.samples[0][0], read_at)
            fits = [agrees(reading[k], lo[k], hi[k], moved[k]) for k in (0, 1)]
            say(view="ribbon", control="Network figure", role="label", where=tile["key"],
                outcome="ok" if all(fits) else "dead",
                detail=f"it read {name!r} {read_at - opened:.1f} s after opening; the non-loopback counters "
                       f"moved {moved[0]} bytes down and {moved[1]} up, at {lo[0]:.0f}-{hi[0]:.0f} and "
                       f"{lo[1]:.0f}-{hi[1]:.0f} bytes/s")
    walk.dismiss([w for w in walk.windows() if w == walk.windows()[0]])


def dump(pid, away, at):
    app = app_of(pid)
    if app is None:
        sys.exit(f"no accessible application of process {pid}")
    wins = Windows(app)
    wins.focus_native(away, at)
    for n in snapshot(wins):
        st = "".join(k[0] for k, v in n["st"].items() if v)
        print(f"{'  ' * n['depth']}{n['role']} {n['name']!r} {n['desc']!r} [{st}] {n['box']} n={n['count']} "
              f"{n['text']!r} {n['value']}")


if __name__ == "__main__":
    if sys.argv[1] == "walk":
        Walk(int(sys.argv[2]), sys.argv[3], json.loads(sys.argv[4])).run()
    elif sys.argv[1] == "figures":
        figures(int(sys.argv[2]), json.loads(sys.argv[3]))
    elif sys.argv[1] == "dump":
        a = [int(v) for v in sys.argv[3:7]]
        dump(int(sys.argv[2]), a[0:2], a[2:4])

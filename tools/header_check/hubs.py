#!/usr/bin/env python3
"""Groups the header checks of one library around precompiled "hub" headers.

A header check compiles one header alone; nearly all of its time goes on parsing the project's
heavy headers under it (the runtime, the store, Asio), again for every header. A hub is a header
that a checked header reaches through its own includes: compiling the check with the hub
precompiled gives the same result as compiling the header alone, since the header includes the
hub itself, so nothing the check exists to find is hidden, while the hub is parsed once per group
instead of once per header. A header is never its own hub.

The weight of a hub is what its includes pull in: the project headers it reaches, and the
libraries it reaches, which cost far more than a project header. Hubs are picked greedily, the one
saving the most parsing first; a hub that fewer than MIN_GROUP headers would share is not worth
its own precompiled header, nor is a light one (MIN_WEIGHT), and those headers compile on their own
as before.

   hubs.py ROOT HEADER...   prints "HEADER|HUB" lines, HUB relative to ROOT ("-" for none)
"""
import pathlib
import re
import sys

MIN_GROUP = 3
# A hub lighter than this parses about as fast as its precompiled form loads.
MIN_WEIGHT = 20
INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]', re.M)
# Library headers that parse in seconds, not milliseconds: counted like this many project headers.
HEAVY = {"boost/": 40, "Q": 30, "nlohmann/": 15, "fmt/": 5, "libssh/": 5, "freerdp/": 10,
         "openssl/": 3, "curl/": 2}


def library_weight(name):
    for prefix, weight in HEAVY.items():
        if name.startswith(prefix):
            return weight
    return 1


def main(argv):
    root = pathlib.Path(argv[1]).resolve()
    checked = [pathlib.Path(h).resolve() for h in argv[2:]]
    direct = {}

    def includes(path):
        if path not in direct:
            quoted, angled = [], set()
            try:
                text = path.read_text(errors="replace")
            except OSError:
                text = ""
            for kind, name in INCLUDE.findall(text):
                if kind == '"':
                    for base in (path.parent, root):
                        candidate = (base / name).resolve()
                        if candidate.is_file():
                            quoted.append(candidate)
                            break
                    else:
                        angled.add(name)
                else:
                    angled.add(name)
            direct[path] = (quoted, angled)
        return direct[path]

    closures = {}

    def closure(path):
        # Every project header reached from path (path included) and every library header named.
        if path not in closures:
            seen, libs, todo = {path}, set(), [path]
            while todo:
                quoted, angled = includes(todo.pop())
                libs |= angled
                for q in quoted:
                    if q not in seen:
                        seen.add(q)
                        todo.append(q)
            closures[path] = (seen, libs)
        return closures[path]

    def weight(path):
        seen, libs = closure(path)
        return len(seen) + sum(library_weight(name) for name in libs)

    hubs = {}
    for h in checked:
        for p in closure(h)[0]:
            # A hub must lie below the root: its include is written relative to it.
            if p != h and root in p.parents and weight(p) >= MIN_WEIGHT:
                hubs.setdefault(p, set()).add(h)
    assigned = {}
    while True:
        best, best_saving = None, 0
        for p, users in hubs.items():
            free = [h for h in users if h not in assigned]
            if len(free) < MIN_GROUP:
                continue
            saving = (len(free) - 1) * weight(p)
            if saving > best_saving or (saving == best_saving and best is not None and str(p) < str(best)):
                best, best_saving = p, saving
        if best is None:
            break
        for h in hubs[best]:
            assigned.setdefault(h, best)
    # A heavier hub under some of those headers pays for its own precompiled header once it saves
    # more parsing than it costs: move them there while that holds.
    while True:
        best, best_gain = None, 0
        for q, users in hubs.items():
            movers = [h for h in users if h in assigned and weight(q) > weight(assigned[h])]
            if len(movers) < MIN_GROUP or q in set(assigned.values()):
                continue
            gain = sum(weight(q) - weight(assigned[h]) for h in movers) - weight(q)
            if gain > best_gain:
                best, best_gain = q, gain
        if best is None:
            break
        for h in hubs[best]:
            if h in assigned and weight(best) > weight(assigned[h]):
                assigned[h] = best
    for h in checked:
        hub = assigned.get(h)
        print("%s|%s" % (h, hub.relative_to(root) if hub else "-"))


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""The header-check grouping gives a header only a hub that its own includes reach, never itself,
and leaves alone the headers that share no heavy header with enough others."""
import pathlib
import subprocess
import sys
import tempfile

HUBS = pathlib.Path(__file__).with_name("hubs.py")

TREE = {
    # A heavy hub, two levels under most headers.
    "util/runtime.hpp": '#include <boost/asio.hpp>\n#include "util/base.hpp"\n',
    "util/base.hpp": "#include <string>\n",
    "a/one.hpp": '#include "util/runtime.hpp"\n',
    "a/two.hpp": '#include "a/one.hpp"\n',
    "a/three.hpp": '#include "../a/one.hpp"\n#include "util/base.hpp"\n',
    "a/four.hpp": '#include "util/runtime.hpp"\n',
    # Reaches only the light base header, which it shares with nothing heavy enough.
    "b/alone.hpp": '#include "util/base.hpp"\n#include <vector>\n',
    # Includes from its own folder first, as the compiler does.
    "b/near.hpp": '#include "alone.hpp"\n',
    # Two headers that only reach each other: each would be the other's hub, a group of one each.
    "c/x.hpp": '#include "c/y.hpp"\n#include <boost/asio.hpp>\n',
    "c/y.hpp": "#include <map>\n",
}


def closure(root, rel):
    seen, todo = set(), [root / rel]
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        for line in path.read_text().splitlines():
            if line.startswith('#include "'):
                name = line.split('"')[1]
                for base in (path.parent, root):
                    if (base / name).resolve().is_file():
                        todo.append((base / name).resolve())
                        break
    return seen


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp).resolve()
        for rel, text in TREE.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        headers = [str(root / rel) for rel in TREE]
        out = subprocess.run([sys.executable, str(HUBS), str(root)] + headers,
                             check=True, capture_output=True, text=True).stdout
        assigned = {}
        for line in out.splitlines():
            header, hub = line.split("|")
            assigned[str(pathlib.Path(header).relative_to(root))] = hub
        failures = []
        if sorted(assigned) != sorted(TREE):
            failures.append("not every header was assigned: %s" % sorted(assigned))
        for rel, hub in assigned.items():
            if hub == "-":
                continue
            if hub == rel:
                failures.append("%s is its own hub" % rel)
            elif (root / hub).resolve() not in closure(root, rel):
                failures.append("%s got %s, which its includes do not reach" % (rel, hub))
        expected = {"a/one.hpp": "util/runtime.hpp", "a/two.hpp": "util/runtime.hpp",
                    "a/four.hpp": "util/runtime.hpp", "a/three.hpp": "util/runtime.hpp",
                    "b/alone.hpp": "-", "c/x.hpp": "-", "c/y.hpp": "-", "util/runtime.hpp": "-"}
        for rel, hub in expected.items():
            if assigned.get(rel) != hub:
                failures.append("%s: expected hub %s, got %s" % (rel, hub, assigned.get(rel)))
        if failures:
            print("\n".join(failures))
            sys.exit(1)
        print("ok: %d headers" % len(assigned))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The layer check on small trees: each case is a tree of src/ and navrillo/ files and whether the
check must pass. An include that climbs with "..", one that names a module above its own, and a
Navrillo folder that includes a later one must each fail; an include that the file's own folder
resolves is that folder's file."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check.py")
NAVRILLO_CMAKE = "set(NAVRILLO_LAYERS foundation tools panes\n  embedding)\n"

CASES = [
    ("downward includes and a header beside its file", True, {
        "src/util/result.hpp": "",
        "src/ssh/detail/channel.hpp": '#include "util/result.hpp"\n',
        "src/ssh/session.cpp": '#include "detail/channel.hpp"\n#include "ssh/session.hpp"\n#include "nlohmann/json.hpp"\n',
        "src/ssh/session.hpp": "",
        "navrillo/foundation/app_state.hpp": "",
        "navrillo/panes/pane_view.cpp": '#include "foundation/app_state.hpp"\n#include "pane_view.moc"\n',
    }),
    ("a climbing include into the command layer", False, {
        "src/lib/command_table.hpp": "",
        "src/ssh/session.cpp": '#include "../lib/command_table.hpp"\n',
    }),
    ("a climbing include in angle brackets", False, {
        "src/lib/command_table.hpp": "",
        "src/ssh/session.cpp": '#include <../lib/command_table.hpp>\n',
    }),
    ("an include of a module above in angle brackets", False, {
        "src/lib/command_table.hpp": "",
        "src/ssh/session.cpp": '#include <lib/command_table.hpp>\n#include <fmt/format.h>\n',
    }),
    ("an include of a module above", False, {
        "src/lib/command_table.hpp": "",
        "src/ssh/session.cpp": '#include "lib/command_table.hpp"\n',
    }),
    ("a folder of the module named like a module above is the module's own", True, {
        "src/lib/command_table.hpp": "",
        "src/ssh/lib/command_table.hpp": "",
        "src/ssh/session.cpp": '#include "lib/command_table.hpp"\n',
    }),
    ("a Navrillo folder including a later one", False, {
        "navrillo/panes/pane_view.hpp": "",
        "navrillo/foundation/app_state.cpp": '#include "panes/pane_view.hpp"\n',
    }),
    ("a Navrillo folder climbing into a later one", False, {
        "navrillo/panes/pane_view.hpp": "",
        "navrillo/foundation/app_state.cpp": '#include "../panes/pane_view.hpp"\n',
    }),
    ("a Navrillo folder that the build does not list", False, {
        "navrillo/gadgets/gadget.cpp": "",
    }),
]


def run(files: dict) -> int:
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        (root / "src").mkdir()
        (root / "navrillo").mkdir()
        (root / "navrillo/CMakeLists.txt").write_text(NAVRILLO_CMAKE)
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return subprocess.run([sys.executable, str(CHECK), str(root / "src"), str(root / "navrillo")],
                              capture_output=True, text=True).returncode


def main() -> int:
    failed = 0
    for what, passes, files in CASES:
        rc = run(files)
        if (rc == 0) != passes:
            print(f"FAILED: {what}: the check exited {rc}")
            failed += 1
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

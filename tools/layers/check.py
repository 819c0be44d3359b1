#!/usr/bin/env python3
"""Checks that the core's modules include only modules below them.

Each module of src/ has a rank; a file may include headers of its own module and of modules with
a lower rank. The build splits the same modules into libraries whose include paths stop upward
includes between libraries; this check also keeps the order inside a library. A module missing
from the table fails the check, so a new module is placed on purpose.
"""
import pathlib
import re
import sys

RANK = {
    # ground
    "util": 0,
    "platform": 1, "models": 1, "pdf": 1, "assets": 1,
    "passwords": 2, "vault": 2, "store": 2, "session": 2, "known_hosts": 2,
    # services
    "logs": 3, "mail": 4, "ai": 4, "http": 3,
    "applejwt": 3, "cloudflare": 4, "rdap": 4, "gdrive": 4, "siwa": 5, "tickets": 5, "organization_cloud": 5,
    # remote sessions and files, and work over SSH
    "ssh": 3, "sftp": 4, "vnc": 4, "rdp": 4, "native_files": 5, "navrillo": 6,
    "poll": 4, "docker": 4, "diag": 4, "patch": 4, "pve": 4, "pve_management": 5, "support": 5,
    # modules that join services and remote work
    "scheduler": 7, "teamnet": 7, "backup": 7,
    # commands
    "invoke_access": 8, "security": 7, "lib": 9, "bridge": 10,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Headers outside src/ that every module may include, by the name they are included as, with their
# place beside src/: the C entry points shared with the native module. Each must include no header
# of either tree in turn, so that including it opens nothing else.
SHARED = {"navrillo_abi.h": "navrillo/embedding/abi.h"}


def module_of(rel: pathlib.PurePath) -> str:
    return rel.parts[0] if len(rel.parts) > 1 else rel.stem


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        rel = path.relative_to(src)
        mod = module_of(rel)
        if mod not in RANK:
            problems.append(f"{rel}: module '{mod}' has no place in tools/layers/check.py")
            continue
        for inc in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if inc in SHARED:
                continue
            target = pathlib.PurePath(inc)
            other = module_of(target)
            if other == mod or other not in RANK and not (src / target).exists():
                continue  # a header of this module, or a system header written with quotes
            if other not in RANK:
                problems.append(f"{rel}: includes '{inc}' of unplaced module '{other}'")
            elif RANK[other] >= RANK[mod]:
                problems.append(f"{rel}: '{mod}' includes '{inc}', which is not below it")
    for name, place in SHARED.items():
        for inc in INCLUDE.findall((src.parent / place).read_text(encoding="utf-8", errors="replace")):
            problems.append(f"{place}: the shared header '{name}' includes '{inc}', which is no system header")
    for p in problems:
        print(p)
    print(f"{len(problems)} layering problem(s)" if problems else "layers: every include goes downward")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

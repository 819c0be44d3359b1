#!/usr/bin/env python3
"""Checks that the core's modules and Navrillo's folders include only what lies below them.

Each module of src/ has a rank; a file may include headers of its own module and of modules with
a lower rank. Navrillo's folders are stacked in the order navrillo/CMakeLists.txt builds them
(NAVRILLO_LAYERS): a folder may include its own headers and those of the folders before it. The
builds split the same modules into libraries whose include paths stop upward includes between
libraries; this check also keeps the order inside a library. A module missing from the table
fails the check, so a new module is placed on purpose.

A quoted include is resolved as the compiler does: against the including file's own folder first,
then against the tree's root. An include that climbs with ".." is refused outright, since it can
reach any module from any include root. An include in angle brackets that names a module of the
tree is held to the same order.
   check.py [SRC [NAVRILLO]]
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
    # local sign-in, below the team network that signs a joined account in
    "sign_in": 6,
    # modules that join services and remote work
    "scheduler": 7, "teamnet": 7, "backup": 7,
    # commands
    "invoke_access": 8, "security": 7, "lib": 9, "bridge": 10,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# An include in angle brackets skips the including file's folder but reaches the same include
# roots, so one that names a module of the tree is held to the same order.
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
# Headers that every module of both trees may include, by the name they are included as, with
# their place in the checkout: the C entry points shared with the native module. Each must include
# no header of either tree in turn, so that including it opens nothing else.
SHARED = {"navrillo_abi.h": "navrillo/embedding/abi.h"}
SOURCES = (".hpp", ".cpp", ".h")


def module_of(rel: pathlib.PurePath) -> str:
    return rel.parts[0] if len(rel.parts) > 1 else rel.stem


def navrillo_ranks(navrillo: pathlib.Path) -> dict:
    """The folders of NAVRILLO_LAYERS in navrillo/CMakeLists.txt, ranked in their build order."""
    text = (navrillo / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"set\(NAVRILLO_LAYERS\s+([^)]*)\)", text)
    if not found:
        raise SystemExit("navrillo/CMakeLists.txt sets no NAVRILLO_LAYERS")
    return {name: rank for rank, name in enumerate(found.group(1).split())}


def check_tree(root: pathlib.Path, rank: dict, where: str) -> list:
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(root)
        if len(rel.parts) == 1 and where == "navrillo/":
            continue  # files beside the folders (none hold code today)
        mod = module_of(rel)
        if mod not in rank:
            problems.append(f"{where}{rel}: module '{mod}' has no place in tools/layers/check.py")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        includes = [(inc, True) for inc in INCLUDE.findall(text)] + [(inc, False) for inc in ANGLED.findall(text)]
        for inc, quoted in includes:
            if inc in SHARED:
                continue
            written = pathlib.PurePath(inc)
            if ".." in written.parts:
                problems.append(f"{where}{rel}: includes '{inc}', which climbs out of its folder")
                continue
            if not quoted and (len(written.parts) == 1 or module_of(written) not in rank):
                continue  # a system or library header (<poll.h> is no module's)
            beside = path.parent / written
            if quoted and beside.is_file():
                target = beside.resolve().relative_to(root.resolve()) if beside.resolve().is_relative_to(
                    root.resolve()) else None
                if target is None:
                    problems.append(f"{where}{rel}: includes '{inc}', which lies outside {where}")
                    continue
            elif (root / written).is_file():
                target = written
            else:
                other = module_of(written)
                if other in rank and other != mod:
                    problems.append(f"{where}{rel}: includes '{inc}', which does not exist")
                continue  # a system or library header written with quotes
            other = module_of(target)
            if other == mod:
                continue
            if other not in rank:
                problems.append(f"{where}{rel}: includes '{inc}' of unplaced module '{other}'")
            elif rank[other] >= rank[mod]:
                problems.append(f"{where}{rel}: '{mod}' includes '{inc}', which is not below it")
    return problems


def main() -> int:
    here = pathlib.Path(__file__).resolve().parents[2]
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here / "src"
    navrillo = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else here / "navrillo"
    problems = check_tree(src, RANK, "src/")
    if navrillo.is_dir():
        problems += check_tree(navrillo, navrillo_ranks(navrillo), "navrillo/")
    for name, place in SHARED.items():
        shared = navrillo.parent / place
        if shared.is_file():
            for inc in INCLUDE.findall(shared.read_text(encoding="utf-8", errors="replace")):
                problems.append(f"{place}: the shared header '{name}' includes '{inc}', which is no system header")
    for p in problems:
        print(p)
    print(f"{len(problems)} layering problem(s)" if problems else "layers: every include goes downward")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

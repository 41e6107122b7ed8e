"""Fails when a source file includes a header from a layer above its own.

core/ is the bottom; engine/ may use core/; report/ may use engine/ and core/;
cli/ may use all three; peek/ and tally/ are programs of their own above
report/, and nothing else may include them. Run from the repository root or
with the root as the first argument.
"""
import pathlib
import re
import sys

ALLOWED = {
    "core": {"core"},
    "engine": {"core", "engine"},
    "report": {"core", "engine", "report"},
    "cli": {"core", "engine", "report", "cli"},
    "peek": {"core", "engine", "report", "peek"},
    "tally": {"core", "engine", "report", "tally"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def violations(root):
    found = []
    for layer, allowed in ALLOWED.items():
        folder = root / layer
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".hpp", ".cpp", ".in"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for target in INCLUDE.findall(text):
                top = target.split("/", 1)[0]
                if "/" in target and top in ALLOWED and top not in allowed:
                    found.append(f"{path.relative_to(root)} includes {target}")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = violations(root)
    for line in found:
        print(line)
    if not any((root / layer).is_dir() for layer in ALLOWED):
        print(f"no source folders under {root}")
        return 1
    print(f"{len(found)} layering violations")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

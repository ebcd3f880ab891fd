#!/usr/bin/env python3
"""Checks the one direction of dependency between the core's modules on the
compiled objects, so that it holds whatever the headers declare.
Usage: check_layers.py OBJECT..."""

import pathlib
import subprocess
import sys

# Each module and the modules above it, which it must not reach. The symbols
# that an object uses but does not define are compared with the strong
# definitions of the modules above.
FORBIDDEN = {
    "base": ["value", "json", "url", "csv", "http", "parsing", "eval", "umap", "execution"],
    "value": ["json", "url", "csv", "http", "parsing", "eval", "umap", "execution"],
    "json": ["url", "csv", "http", "parsing", "eval", "umap", "execution"],
    "url": ["csv", "http", "parsing", "eval", "umap", "execution"],
    "csv": ["http", "parsing", "eval", "umap", "execution"],
    "http": ["parsing", "eval", "umap", "execution"],
    "parsing": ["eval", "umap", "execution", "csv", "http"],
    "umap": ["csv", "http", "parsing", "eval", "execution"],
    "eval": ["execution", "csv", "http"],
}


def module_of(path):
    # .../src/<module>/<file>.o, whatever the folders above it are called.
    parts = pathlib.PurePath(path).parts
    return parts[-2] if len(parts) >= 3 and parts[-3] == "src" else None


def symbols(objects):
    """(object, mangled name, nm type) of every symbol of the objects."""
    out = subprocess.run(["nm", "-A", "--format=posix", *objects], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        # "object: name type [value size]"; mangled names hold no spaces.
        where, _, rest = line.rpartition(": ")
        fields = rest.split()
        if len(fields) >= 2:
            yield where, fields[0], fields[1]


def demangled(name):
    return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip() or name


def main(objects):
    modules = set(FORBIDDEN) | {m for above in FORBIDDEN.values() for m in above}
    by_module = {obj: module_of(obj) for obj in objects}
    defined = {}
    undefined = {}
    for obj, name, kind in symbols([obj for obj, module in by_module.items() if module in modules]):
        module = by_module.get(obj)
        if kind == "U":
            undefined.setdefault(module, {}).setdefault(name, obj)
        elif kind in "TDBR":
            defined.setdefault(module, {})[name] = obj
    if not defined.get("parsing") or not defined.get("eval") or not defined.get("execution"):
        print("the objects of parsing, eval and execution were not all given")
        return 1
    problems = []
    for module, above in FORBIDDEN.items():
        for name, user in sorted(undefined.get(module, {}).items()):
            for higher in above:
                if name in defined.get(higher, {}):
                    problems.append(f"{module} uses {higher}: {demangled(name)}\n  in {user}\n  defined in {defined[higher][name]}")
    print("\n".join(problems) if problems else "the core's modules depend one way")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Installs the build into a fresh prefix and runs the installed programs.

`cmake --install BUILD --prefix PREFIX` must put vl-engine and vl-lsp into
PREFIX/bin. The installed vl-engine runs the demo query (examples/sales.vl)
and must print what the built one prints; the installed vl-lsp must answer an
initialize request and end at the end of its input.

Usage: check_install.py --cmake CMAKE --build DIR --root DIR --engine BUILT_ENGINE
"""

import argparse
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

TIMEOUT_SECONDS = 60
ELAPSED = re.compile(rb'"elapsedMs":[0-9.eE+-]+')


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=TIMEOUT_SECONDS, **kwargs)


def frame(message) -> bytes:
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", required=True, type=Path)
    parser.add_argument("--engine", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="vorlent-install-") as prefix:
        done = run([args.cmake, "--install", args.build, "--prefix", prefix])
        if done.returncode != 0:
            print(done.stdout.decode() + done.stderr.decode(), file=sys.stderr)
            return 1
        bin_dir = Path(prefix) / "bin"
        installed = sorted(p.name for p in bin_dir.iterdir()) if bin_dir.is_dir() else []
        if installed != ["vl-engine", "vl-lsp"]:
            print(f"{bin_dir} holds {installed}, expected vl-engine and vl-lsp", file=sys.stderr)
            return 1

        demo = ["stream", "--query", "examples/sales.vl"]
        built = run([args.engine] + demo, cwd=args.root)
        ours = run([str(bin_dir / "vl-engine")] + demo, cwd=args.root)
        if ours.returncode != 0 or ELAPSED.sub(b"", ours.stdout) != ELAPSED.sub(b"", built.stdout):
            print("the installed vl-engine does not run the demo as the built one does:", file=sys.stderr)
            print(ours.stdout.decode("utf-8", "replace")[:2000] + ours.stderr.decode("utf-8", "replace"),
                  file=sys.stderr)
            return 1

        session = frame({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"capabilities": {}}})
        lsp = run([str(bin_dir / "vl-lsp")], input=session)
        if lsp.returncode != 0 or b'"completionProvider"' not in lsp.stdout:
            print(f"the installed vl-lsp ended with {lsp.returncode} and wrote {lsp.stdout!r}", file=sys.stderr)
            return 1
    lines = built.stdout.count(b"\n")
    print(f"installed vl-engine and vl-lsp run from PREFIX/bin; the demo gives {lines} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())

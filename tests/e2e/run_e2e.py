#!/usr/bin/env python3
"""Runs vl-engine over fixture folders and compares what it prints.

Each folder under the cases directory is one fixture:

  args             one command line per line (shell-style words; '#' starts a
                   comment line). Every line is run and must give the same
                   outputs, so help forms that print one text share a folder.
                   Bytes that are not UTF-8 are passed through unchanged. A
                   file without any command line runs the program once
                   without arguments.
  expected_stdout  standard output, byte for byte, with the number of every
                   "elapsedMs" replaced by ELAPSED (only when it is written as
                   a floating-point number, so a malformed one still shows)
  expected_stderr  standard error, byte for byte
  expected_status  the exit status
  read_lines       optional: read only this many lines of standard output and
                   then close it, as `| head -N` does

The program runs with the fixture folder as its working directory, so
relative paths in arguments, queries and error messages stay short and stable.

Usage: run_e2e.py --engine PATH [--cases DIR] [--only NAME] [--update]
"""

import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys
import threading
from pathlib import Path

TIMEOUT_SECONDS = 120  # a hang is a failure, not a measurement
ELAPSED = re.compile(rb'"elapsedMs":(-?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)')


def mask_elapsed(stdout: bytes) -> bytes:
    def replace(match):
        number = match.group(1)
        if b"." in number or b"e" in number.lower():
            return b'"elapsedMs":ELAPSED'
        return match.group(0)

    return ELAPSED.sub(replace, stdout)


def command_lines(case: Path):
    text = (case / "args").read_bytes().decode("utf-8", "surrogateescape")
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        yield [word.encode("utf-8", "surrogateescape") for word in shlex.split(line)]


def environment():
    env = dict(os.environ)
    env["TZ"] = "UTC"
    env["LC_ALL"] = "C"
    return env


def run_to_end(engine: str, argv, cwd: Path):
    done = subprocess.run(
        [engine.encode()] + argv,
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=TIMEOUT_SECONDS,
        env=environment(),
    )
    return done.returncode, done.stdout, done.stderr


def run_closing_early(engine: str, argv, cwd: Path, lines: int):
    """Reads `lines` lines of standard output, then closes the pipe."""
    proc = subprocess.Popen(
        [engine.encode()] + argv,
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=environment(),
    )
    stderr_chunks = []
    drain = threading.Thread(target=lambda: stderr_chunks.append(proc.stderr.read()))
    drain.start()
    fd = proc.stdout.fileno()
    received = b""
    while received.count(b"\n") < lines:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        received += chunk
    proc.stdout.close()
    try:
        status = proc.wait(timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise
    drain.join()
    kept = b"".join(line for line in received.splitlines(keepends=True)[:lines])
    return status, kept, b"".join(stderr_chunks)


def visible_lines(data: bytes):
    """Lines with their ends shown, so trailing blanks and missing line feeds
    are visible in a diff."""
    text = data.decode("utf-8", "backslashreplace")
    out = []
    for line in text.splitlines(keepends=True):
        if line.endswith("\n"):
            out.append(line[:-1] + "$\n")
        else:
            out.append(line + "  (no line feed at the end)\n")
    return out


def diff(name: str, expected: bytes, actual: bytes) -> str:
    return "".join(
        difflib.unified_diff(
            visible_lines(expected), visible_lines(actual), f"expected_{name}", f"actual {name}"
        )
    )


def check_case(engine: str, case: Path, update: bool):
    """Returns a list of failure descriptions, empty when the case passes."""
    failures = []
    read_lines = case / "read_lines"
    lines = int(read_lines.read_text().strip()) if read_lines.exists() else None
    runs = list(command_lines(case)) or [[]]
    for argv in runs:
        shown = shlex.join(word.decode("utf-8", "backslashreplace") for word in argv)
        try:
            if lines is None:
                status, stdout, stderr = run_to_end(engine, argv, case)
            else:
                status, stdout, stderr = run_closing_early(engine, argv, case, lines)
        except subprocess.TimeoutExpired:
            failures.append(f"vl-engine {shown}: no exit within {TIMEOUT_SECONDS} s")
            continue
        stdout = mask_elapsed(stdout)
        if update:
            (case / "expected_stdout").write_bytes(stdout)
            (case / "expected_stderr").write_bytes(stderr)
            (case / "expected_status").write_text(f"{status}\n")
            update = False  # the first command line defines the fixture
        expected_status = int((case / "expected_status").read_text().strip())
        problems = []
        if status != expected_status:
            problems.append(f"exit status {status}, expected {expected_status}")
        for name, actual in (("stdout", stdout), ("stderr", stderr)):
            expected = (case / f"expected_{name}").read_bytes()
            if actual != expected:
                problems.append(f"{name} differs:\n{diff(name, expected, actual)}")
        if problems:
            failures.append(f"vl-engine {shown}\n" + "\n".join(problems))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", required=True, help="path of the vl-engine program")
    parser.add_argument("--cases", default=str(Path(__file__).parent / "cases"), help="folder of fixture folders")
    parser.add_argument("--only", help="run only the fixture of this name")
    parser.add_argument("--update", action="store_true", help="rewrite the expected files from the first run")
    options = parser.parse_args()

    engine = os.path.abspath(options.engine)
    cases = sorted(p for p in Path(options.cases).iterdir() if p.is_dir())
    if options.only:
        cases = [p for p in cases if p.name == options.only]
    if not cases:
        print(f"no fixtures found in {options.cases}", file=sys.stderr)
        return 1

    passed = failed = 0
    for case in cases:
        failures = check_case(engine, case, options.update)
        if failures:
            failed += 1
            print(f"FAIL {case.name}")
            for failure in failures:
                print("  " + failure.replace("\n", "\n  "))
        else:
            passed += 1
            print(f"ok   {case.name}")
    print(f"e2e: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

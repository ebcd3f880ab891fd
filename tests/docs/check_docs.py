#!/usr/bin/env python3
"""Runs the examples of the user documents and compares what they show.

Three kinds of example are checked in each Markdown file given:

  ```console blocks   Every line that starts with "$ " is a command, run by bash
                      in a copy of the examples directory (in its tour/
                      folder) with the built vl-engine first on PATH; the lines
                      after it, up to the next command, are its standard output
                      and standard error together. The number of every
                      "elapsedMs" is masked on both sides.
  <!-- file: PATH --> right before a fenced block: the block must be the
                      content of PATH (relative to the project root), so a
                      query shown is the query that runs.
  <!-- expression-table -->
                      right before a Markdown table whose first two columns
                      hold `expression` and `result`: each expression is run as
                      `SOURCE [expression]` in the tour folder and must give
                      exactly the compact JSON text of the result column.

A document may name another folder for its commands and tables with a line
"<!-- examples-directory: examples/NAME -->"; the default is examples/tour.

Fenced blocks of any other kind are prose, not run (an HTTP source, say).
Links to files of the project, and to headings with "#anchor", must lead
somewhere.

With --update the console outputs of the documents are rewritten with what
the program prints (check the diff before committing it).

Usage: check_docs.py --engine PATH --root DIR [--update] DOC.md...
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

TIMEOUT_SECONDS = 60  # a hang is a failure
ELAPSED = re.compile(r'"elapsedMs":-?[0-9][0-9.eE+-]*')
FENCE = re.compile(r"^(```+)\s*([\w-]*)\s*$")
FILE_MARKER = re.compile(r"^<!--\s*file:\s*(\S+)\s*-->$")
DIRECTORY_MARKER = re.compile(r"^<!--\s*examples-directory:\s*examples/(\S+)\s*-->$", re.M)
TABLE_MARKER = re.compile(r"^<!--\s*expression-table\s*-->$")
CODE_CELL = re.compile(r"^`(.*)`$")


@dataclass
class Block:
    line: int  # 1-based line of the opening fence
    info: str
    lines: list
    marker: str  # the non-blank line before the fence, stripped


@dataclass
class Table:
    line: int
    rows: list  # (line, expression, result)


def mask(text: str) -> str:
    return ELAPSED.sub('"elapsedMs":ELAPSED', text)


def parse_markdown(text: str):
    lines = text.split("\n")
    blocks, tables = [], []
    previous = ""
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = FENCE.match(line)
        if fence:
            ticks, info = fence.group(1), fence.group(2)
            start = i
            body = []
            i += 1
            while i < len(lines) and lines[i].rstrip() != ticks:
                body.append(lines[i])
                i += 1
            if i == len(lines):
                raise SystemExit(f"line {start + 1}: fenced block is never closed")
            blocks.append(Block(start + 1, info, body, previous))
            previous = ""
            i += 1
            continue
        if TABLE_MARKER.match(line.strip()):
            i += 1
            while i < len(lines) and not lines[i].strip():
                i += 1
            table = Table(i + 1, [])
            header_seen = False
            while i < len(lines) and lines[i].lstrip().startswith("|"):
                cells = [c.strip() for c in split_row(lines[i])]
                if not header_seen or set(cells[0]) <= set("-: "):
                    header_seen = True
                    i += 1
                    continue
                expression, result = (CODE_CELL.match(c) for c in cells[:2])
                if not expression or not result:
                    raise SystemExit(f"line {i + 1}: expression table row needs `expression` | `result`")
                table.rows.append((i + 1, unescape_cell(expression.group(1)), unescape_cell(result.group(1))))
                i += 1
            if not table.rows:
                raise SystemExit(f"line {table.line}: expression-table marker without a table")
            tables.append(table)
            previous = ""
            continue
        if line.strip():
            previous = line.strip()
        i += 1
    return blocks, tables


def split_row(line: str):
    # Cells are split at "|" outside backticks; "\|" stands for a literal bar.
    cells, current, in_code = [], "", False
    body = line.strip()
    body = body[1:] if body.startswith("|") else body
    body = body[:-1] if body.endswith("|") and not body.endswith("\\|") else body
    k = 0
    while k < len(body):
        ch = body[k]
        if ch == "\\" and k + 1 < len(body) and body[k + 1] == "|":
            current += "\\|"
            k += 2
            continue
        if ch == "`":
            in_code = not in_code
        if ch == "|" and not in_code:
            cells.append(current)
            current = ""
        else:
            current += ch
        k += 1
    cells.append(current)
    return cells


def unescape_cell(text: str) -> str:
    return text.replace("\\|", "|")


def console_commands(block: Block):
    commands = []
    for offset, line in enumerate(block.lines):
        if line.startswith("$ "):
            commands.append([block.line + 1 + offset, line[2:], []])
        elif commands:
            commands[-1][2].append(line)
        elif line.strip():
            raise SystemExit(f"line {block.line + 1 + offset}: console block must start with a '$ ' command")
    return commands


def run_shell(command: str, cwd: Path, env) -> str:
    try:
        done = subprocess.run(["bash", "-c", command], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return f"<timed out after {TIMEOUT_SECONDS} seconds>\n"
    return done.stdout.decode("utf-8", "replace")


def show_difference(where: str, what: str, expected: str, actual: str) -> str:
    diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                "shown in the document", "produced", n=2)
    return f"{where}: {what}\n" + "".join(diff)


def heading_anchors(text: str):
    # Anchors as Markdown renderers make them from headings: lower case, blanks
    # to "-", and everything but letters, digits, "-" and "_" dropped.
    anchors = set()
    in_fence = False
    for line in text.split("\n"):
        if FENCE.match(line):
            in_fence = not in_fence
        elif not in_fence and line.startswith("#"):
            title = line.lstrip("#").strip().lower().replace(" ", "-")
            anchors.add(re.sub(r"[^\w-]", "", title))
    return anchors


def check_links(doc: Path, text: str):
    failures = []
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (doc.parent / path) if path else doc
        if not linked.exists():
            failures.append(f"{doc.name}: link to {target}: {path} does not exist\n")
        elif anchor and anchor not in heading_anchors(linked.read_text(encoding="utf-8")):
            failures.append(f"{doc.name}: link to {target}: no heading makes #{anchor}\n")
    return failures


def check_document(doc: Path, root: Path, workdir: Path, engine: Path, env, update=False):
    text = doc.read_text(encoding="utf-8")
    failures = check_links(doc, text)
    checked = 0
    blocks, tables = parse_markdown(text)
    rewritten = {}  # first body line (0-based) of a console block -> its new body
    for block in blocks:
        where = f"{doc.name}:{block.line}"
        marker = FILE_MARKER.match(block.marker)
        if marker:
            path = root / marker.group(1)
            shown = "\n".join(block.lines) + "\n"
            actual = path.read_text(encoding="utf-8") if path.is_file() else f"<{marker.group(1)} does not exist>\n"
            checked += 1
            if shown != actual:
                failures.append(show_difference(where, f"block differs from {marker.group(1)}", shown, actual))
        if block.info == "console":
            body = []
            for line, command, output in console_commands(block):
                expected = "\n".join(output).rstrip("\n")
                expected = expected + "\n" if expected else ""
                actual = run_shell(command, workdir, env)
                checked += 1
                body += ["$ " + command] + (output if mask(expected) == mask(actual) else actual.splitlines())
                if mask(expected) != mask(actual):
                    failures.append(show_difference(f"{doc.name}:{line}", f"$ {command}", mask(expected), mask(actual)))
            rewritten[block.line] = (len(block.lines), body)
    for table in tables:
        query = workdir / "expression-table.vl"
        query.write_text("SOURCE " + ", ".join(f"[{expression}]" for _, expression, _ in table.rows) + "\n",
                         encoding="utf-8")
        done = subprocess.run([str(engine), "stream", "--query", query.name, "--batch-size", "1"], cwd=workdir,
                              env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_SECONDS)
        query.unlink()
        lines = done.stdout.decode("utf-8", "replace").splitlines()
        batches = [line for line in lines if line.startswith('{"type":"batch"')]
        if done.returncode != 0 or len(batches) != len(table.rows):
            failures.append(f"{doc.name}:{table.line}: the table's expressions did not run, one row each\n"
                            + done.stderr.decode("utf-8", "replace"))
            continue
        for (line, expression, result), batch in zip(table.rows, batches):
            produced = re.sub(r'^\{"type":"batch","start":[0-9]+,"rows":\[', "", batch)[:-2]
            checked += 1
            if produced != result:
                failures.append(f"{doc.name}:{line}: {expression}\n  shown:    {result}\n  produced: {produced}\n")
    if update and failures:
        lines = text.split("\n")
        for start in sorted(rewritten, reverse=True):
            length, body = rewritten[start]
            lines[start:start + length] = body
        doc.write_text("\n".join(lines), encoding="utf-8")
    return checked, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True, type=Path)
    parser.add_argument("--root", required=True, type=Path)
    parser.add_argument("--update", action="store_true")
    parser.add_argument("docs", nargs="+", type=Path)
    args = parser.parse_args()
    root = args.root.resolve()
    engine = args.engine.resolve()

    env = dict(os.environ)
    env["PATH"] = f"{engine.parent}{os.pathsep}{env.get('PATH', '')}"
    env["TZ"] = "UTC"
    env["LC_ALL"] = "C.UTF-8"

    total, failures = 0, []
    with tempfile.TemporaryDirectory(prefix="vorlent-docs-") as temp:
        # A fresh copy for every document keeps one document's runs from
        # seeing files that another one's commands left behind.
        for doc in args.docs:
            copy = Path(temp) / doc.stem / "examples"
            shutil.copytree(root / "examples", copy)
            directory = DIRECTORY_MARKER.search((root / doc).read_text(encoding="utf-8"))
            workdir = copy / (directory.group(1) if directory else "tour")
            checked, failed = check_document(root / doc, root, workdir, engine, env, args.update)
            total += checked
            failures += failed
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"documented examples: {total} checked, {len(failures)} differ from the program")
    return 1 if failures or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())

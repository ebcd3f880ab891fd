#!/usr/bin/env python3
"""Field sampling in the language server against the engine, and the memory the
server keeps once idle.

A document names a nested query file that builds and drops a large array per
row; `vl-engine fields` over the same document is the yardstick. The server is
timed as built and with jemalloc's default decay settings (through MALLOC_CONF,
which overrides the built-in ones), and its resident memory is read right after
the completion and again once it has been idle for a while.

Usage: bench/lsp_sampling_memory.py [BUILD_DIR] [--rows N ...] [--runs R]
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import tempfile
import time

IDLE_SECONDS = 1.5  # longer than the server's idle threshold


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def lsp_completion(server, document, env):
    """Seconds for one completion, RSS after it and RSS after an idle pause."""
    proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def read():
        header = b""
        while not header.endswith(b"\r\n\r\n"):
            header += proc.stdout.read(1)
        return json.loads(proc.stdout.read(int(header.split(b":")[1].split(b"\r")[0])))

    uri = document.as_uri()
    proc.stdin.write(frame({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"capabilities": {}}}))
    proc.stdin.flush()
    read()
    proc.stdin.write(frame({"jsonrpc": "2.0", "method": "initialized", "params": {}}))
    proc.stdin.write(frame({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                            "params": {"textDocument": {"uri": uri, "languageId": "vorlent", "version": 1,
                                                        "text": document.read_text()}}}))
    start = time.perf_counter()
    proc.stdin.write(frame({"jsonrpc": "2.0", "id": 1, "method": "textDocument/completion",
                            "params": {"textDocument": {"uri": uri}, "position": {"line": 0, "character": 0}}}))
    proc.stdin.flush()
    reply = read()
    seconds = time.perf_counter() - start
    busy = rss_kib(proc.pid)
    time.sleep(IDLE_SECONDS)
    idle = rss_kib(proc.pid)
    proc.stdin.close()
    proc.wait()
    fields = [item["label"] for item in reply["result"] if item["detail"] == "Source field"]
    assert fields == ["c", "n"], fields
    return seconds, busy, idle


def engine_fields(engine, document):
    start = time.perf_counter()
    out = subprocess.run([engine, "fields", "--query", str(document)], capture_output=True, check=True).stdout
    seconds = time.perf_counter() - start
    assert json.loads(out) == ["c", "n"], out
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-release")
    parser.add_argument("--rows", type=int, nargs="+", default=[100, 200])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    server, engine = build / "lsp" / "vl-lsp", build / "engine" / "vl-engine"
    built = dict(os.environ)
    built.pop("MALLOC_CONF", None)
    defaults = dict(built, MALLOC_CONF="dirty_decay_ms:10000,muzzy_decay_ms:0")

    print("%5s  %-34s %9s %12s %12s" % ("rows", "program", "median s", "RSS busy MiB", "RSS idle MiB"))
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        for rows in args.rows:
            nested = folder / ("nested%d.vl" % rows)
            nested.write_text("SOURCE RANGE(1, %d)\nMAP n = $, c = COUNT(RANGE(1, 1000000))\n" % rows)
            document = folder / ("doc%d.vl" % rows)
            document.write_text("SOURCE '%s'\n" % nested.name)
            times = [engine_fields(engine, document) for _ in range(args.runs)]
            print("%5d  %-34s %9.3f" % (rows, "vl-engine fields", statistics.median(times)))
            for label, env in (("vl-lsp completion (as built)", built),
                               ("vl-lsp completion (jemalloc decay)", defaults)):
                runs = [lsp_completion(server, document, env) for _ in range(args.runs)]
                print("%5d  %-34s %9.3f %12.1f %12.1f" % (
                    rows, label, statistics.median(r[0] for r in runs),
                    statistics.median(r[1] for r in runs) / 1024, statistics.median(r[2] for r in runs) / 1024))


if __name__ == "__main__":
    main()

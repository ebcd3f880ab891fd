#!/usr/bin/env python3
"""Runs the README's HTTP examples against a local stand-in for their API.

The README shows its HTTP sources with a made-up address and no output. Each
```vl block after a "<!-- http-example -->" marker is taken as it stands, its
https://api.example.com is pointed at a server on 127.0.0.1, and vl-engine runs
it. The test checks that the requests are the ones the README describes (the
offsets 0, 100, 200 in the query string with the header given; the cursors in
the JSON body) and that the rows are the API's records, so the paging options
shown are ones the engine understands.

Usage: check_http_examples.py --engine PATH --readme README.md
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

TIMEOUT_SECONDS = 60
MADE_UP = "https://api.example.com"

ORDERS = [{"id": n, "status": "open" if n % 3 == 0 else "closed"} for n in range(1, 251)]
SEARCH_PAGES = {None: ([{"name": "pen"}, {"name": "pencil"}], "c2"),
                "c2": ([{"name": "pen case"}], "c3"),
                "c3": ([{"name": "pen holder"}], None)}


class Api(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = []

    def log_message(self, *args):
        pass

    def answer(self, payload):
        data = json.dumps(payload).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length)) if length else None
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        Api.requests.append({"method": self.command, "path": url.path, "query": query, "body": body,
                             "authorization": self.headers.get("Authorization")})
        if url.path == "/v1/orders":
            offset, limit = int(query.get("offset", 0)), int(query.get("limit", 10))
            self.answer({"items": ORDERS[offset:offset + limit], "total": len(ORDERS)})
        elif url.path == "/v1/search":
            results, following = SEARCH_PAGES[(body or {}).get("cursor")]
            self.answer({"results": results, "next": following})
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    do_GET = do_POST = do_PUT = handle_any


def examples(readme: Path):
    text = readme.read_text(encoding="utf-8")
    return re.findall(r"<!--\s*http-example\s*-->\s*\n```vl\n(.*?\n)```", text, re.S)


def run_example(engine: Path, query_text: str, base: str):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    with tempfile.TemporaryDirectory(prefix="vorlent-http-docs-") as temp:
        query = Path(temp) / "q.vl"
        query.write_text(query_text.replace(MADE_UP, base), encoding="utf-8")
        done = subprocess.run([str(engine), "stream", "--query", str(query)], env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS)
    rows = []
    for line in done.stdout.decode().splitlines():
        message = json.loads(line)
        if message["type"] == "batch":
            rows += message["rows"]
    return done.returncode, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True, type=Path)
    parser.add_argument("--readme", required=True, type=Path)
    args = parser.parse_args()

    found = examples(args.readme)
    if len(found) != 2 or any(MADE_UP not in q for q in found):
        print(f"expected the offset and the cursor example, each with {MADE_UP}; found {len(found)}",
              file=sys.stderr)
        return 1
    offset_query, cursor_query = found

    server = ThreadingHTTPServer(("127.0.0.1", 0), Api)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    problems = []
    try:
        Api.requests = []
        status, rows = run_example(args.engine, offset_query, base)
        sent = [(r["path"], r["query"].get("offset"), r["authorization"]) for r in Api.requests]
        wanted = [("/v1/orders", str(o), "Bearer my-token") for o in (0, 100, 200)]
        if sent != wanted:
            problems.append(f"offset example sent {sent}, expected {wanted}")
        open_orders = [o for o in ORDERS if o["status"] == "open"]
        if status != 0 or rows != open_orders:
            problems.append(f"offset example: status {status}, {len(rows)} rows, expected {len(open_orders)}")

        Api.requests = []
        status, rows = run_example(args.engine, cursor_query, base)
        sent = [(r["method"], r["body"]) for r in Api.requests]
        wanted = [("POST", {"query": "pens"}), ("POST", {"query": "pens", "cursor": "c2"}),
                  ("POST", {"query": "pens", "cursor": "c3"})]
        if sent != wanted:
            problems.append(f"cursor example sent {sent}, expected {wanted}")
        results = [item for key in (None, "c2", "c3") for item in SEARCH_PAGES[key][0]]
        if status != 0 or rows != results:
            problems.append(f"cursor example: status {status}, rows {rows}, expected {results}")
    finally:
        server.shutdown()

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print("README HTTP examples: offset and cursor paging requests and rows as described")
    return 0


if __name__ == "__main__":
    sys.exit(main())

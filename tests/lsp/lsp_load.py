#!/usr/bin/env python3
"""vl-lsp under load: one session over pipes with 10,000 mixed messages after
initialize, written by one thread while another reads the replies.

Every request must be answered exactly once, notifications never; each
completion must be the exact reply for the document text left by the
messages before it (tasks run in arrival order), cancelled ones either
"Canceled" or that same reply; the server must exit with status 0 and an
empty standard error, and its resident memory must stay flat.

Nothing is refused for load: with 4 tasks running and 100 waiting the server
stops reading until a place frees up, so the writer here simply blocks; any
error reply that the plan does not expect fails the test.

Usage: lsp_load.py path/to/vl-lsp [--no-rss-check]
(--no-rss-check for sanitizer builds, whose quarantine keeps freed memory.)
"""

import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import threading
import time

from lsp_sessions import (INITIALIZE_RESULT, completion_params, did_change, did_close, did_open, error, frame,
                          items, notification, request, result)

MESSAGES = 10_000
CHECKPOINT = 2_000
# Documents are replaced, never accumulated: RSS after the checkpoint may only
# wobble with the allocator, far below what keeping the texts would add.
RSS_GROWTH_LIMIT = 32 << 20
SEED = 1
DOCUMENTS = 6  # the last one is never opened

DATA_FIELDS = ["id", "name", "city", "amount", "SUM"]
OTHER_FIELDS = ["sku", "price", "qty"]

# Document variants: the text's first lines and the fields a completion offers.
VARIANTS = [
    ("SOURCE 'data.csv'\nMAP id, name\n", DATA_FIELDS),
    ("SOURCE 'sub/other.csv'\nFILTER price\n", OTHER_FIELDS),
    # The second SOURCE line does not parse, so the first one still counts.
    ("SOURCE 'data.csv'\nSOURCE 'sub/other.csv',\n", DATA_FIELDS),
    # A call is not looked into: keywords only.
    ("SOURCE OPEN('data.csv')\nMAP id\n", []),
    ("MAP x\nSORT_BY x DESC\n", []),
]

QUIET_NOTIFICATIONS = [
    ("initialized", {}),
    ("$/setTrace", {"value": "off"}),
    ("workspace/didChangeConfiguration", {"settings": {}}),
    ("vorlent/whatever", {"x": [1, 2]}),
    ("$/cancelRequest", {"id": "never-sent"}),
]


class Replies:
    """Reads framed replies on its own thread; signals when a given id arrives."""

    def __init__(self, stream):
        self.stream = stream
        self.bodies = []
        self.lock = threading.Condition()
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while True:
                header = b""
                while not header.endswith(b"\r\n\r\n"):
                    byte = self.stream.read(1)
                    if not byte:
                        if header:
                            raise AssertionError("output ended inside a header: %r" % header)
                        return
                    header += byte
                if not header.startswith(b"Content-Length: "):
                    raise AssertionError("unexpected header %r" % header)
                body = self.stream.read(int(header[len(b"Content-Length: "):-4]))
                with self.lock:
                    self.bodies.append(body)
                    self.lock.notify_all()
        except Exception as e:  # reported by the test, not lost on this thread
            with self.lock:
                self.error = e
                self.lock.notify_all()

    def wait_for(self, id_json, timeout=60):
        needle = (',"id":%s}' % id_json).encode()
        with self.lock:
            seen = 0
            deadline = time.monotonic() + timeout
            while True:
                for body in self.bodies[seen:]:
                    if body.endswith(needle):
                        return
                seen = len(self.bodies)
                if self.error or time.monotonic() > deadline:
                    raise AssertionError("no reply for id %s (%s)" % (id_json, self.error))
                self.lock.wait(deadline - time.monotonic())

    def count(self):
        with self.lock:
            return len(self.bodies)


def vm_rss(pid):
    for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS for %d" % pid)


class Plan:
    """The messages, and for every request id the replies that are acceptable."""

    def __init__(self, folder):
        self.rng = random.Random(SEED)
        self.uris = [pathlib.Path(folder, "doc%d.vl" % i).as_uri() for i in range(DOCUMENTS)]
        self.fields = {}  # uri -> fields offered while the document is stored
        self.expected = {}  # id (JSON text) -> list of acceptable reply bodies
        self.next_id = 0
        self.recent = []  # ids of the latest requests, cancel targets
        self.edits = 0

    def new_id(self):
        self.next_id += 1
        # Numbers and strings alike; both are echoed as sent.
        return self.next_id if self.next_id % 3 else "r%d" % self.next_id

    def add_request(self, method, params, reply):
        id = self.new_id()
        self.expected[json.dumps(id)] = [reply(id)]
        self.recent = (self.recent + [id])[-8:]
        return request(id, method, params)

    def text(self):
        """A variant padded to 0 to 64 KiB: texts kept after the checkpoint would add some 60 MiB."""
        head, fields = self.rng.choice(VARIANTS)
        self.edits += 1
        padding = "-- padding line of a document being edited\n" * self.rng.randint(0, 1500)
        return head + padding + "-- edit %d\n" % self.edits, fields

    def completion(self, uri):
        fields = self.fields.get(uri)
        return self.add_request("textDocument/completion", completion_params(uri, 1, self.rng.randint(0, 9)),
                                lambda id: result(id, items(fields or [])))

    def message(self):
        roll = self.rng.random()
        uri = self.rng.choice(self.uris[:-1])
        if roll < 0.35:
            return self.completion(self.rng.choice(self.uris))
        if roll < 0.55:
            text, fields = self.text()
            self.fields[uri] = fields
            return did_change(uri, text)
        if roll < 0.60:
            text, fields = self.text()
            self.fields[uri] = fields
            return did_open(uri, text)
        if roll < 0.63:
            self.fields.pop(uri, None)
            return did_close(uri)
        if roll < 0.68:
            return self.add_request("vorlent/runQuery", {"uri": uri},
                                    lambda id: error(id, -32601, "Method not found", "vorlent/runQuery"))
        if roll < 0.73:
            return self.add_request("textDocument/hover", completion_params(uri),
                                    lambda id: error(id, -32601, "Method not found"))
        if roll < 0.83 and self.recent:
            target = self.rng.choice(self.recent)
            self.expected[json.dumps(target)].append(error(target, -32800, "Canceled"))
            return notification("$/cancelRequest", {"id": target})
        return notification(*self.rng.choice(QUIET_NOTIFICATIONS))


def main():
    server = os.path.abspath(sys.argv[1])
    check_rss = "--no-rss-check" not in sys.argv[2:]
    with tempfile.TemporaryDirectory() as folder:
        pathlib.Path(folder, "data.csv").write_text(",".join(DATA_FIELDS) + "\n1,a,Oslo,3,4\n")
        pathlib.Path(folder, "sub").mkdir()
        pathlib.Path(folder, "sub", "other.csv").write_text(";".join(OTHER_FIELDS) + "\nx;1;2\n")
        plan = Plan(folder)
        bodies, requests_before = [], [1]  # requests sent before message i, initialize included
        for _ in range(MESSAGES):
            bodies.append(plan.message())
            requests_before.append(len(plan.expected) + 1)

        started = time.monotonic()
        proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        replies = Replies(proc.stdout)
        stderr = []
        drain = threading.Thread(target=lambda: stderr.append(proc.stderr.read()), daemon=True)
        drain.start()

        def send(*messages):
            proc.stdin.write(b"".join(frame(m) for m in messages))
            proc.stdin.flush()

        def settled_rss(marker):
            """RSS once every message before the marker request has been handled."""
            id = "checkpoint-%d" % marker
            plan.expected[json.dumps(id)] = [result(id, items())]
            send(request(id, "textDocument/completion", completion_params(plan.uris[-1])))
            replies.wait_for(json.dumps(id))
            return vm_rss(proc.pid)

        # Until the reply to initialize is out, other requests are refused.
        plan.expected["0"] = [result(0, INITIALIZE_RESULT)]
        send(request(0, "initialize", {"capabilities": {}}))
        replies.wait_for("0")
        send(notification("initialized", {}))
        most_waiting = 0
        for start in range(0, MESSAGES, 100):
            send(*bodies[start:start + 100])
            most_waiting = max(most_waiting, requests_before[start + 100] - replies.count())
            if start + 100 == CHECKPOINT:
                rss_checkpoint = settled_rss(CHECKPOINT)
        rss_end = settled_rss(MESSAGES)
        plan.expected['"bye"'] = [result("bye", "null")]
        # "exit" cancels what is still queued, so it waits for the reply.
        send(request("bye", "shutdown"))
        replies.wait_for('"bye"')
        send(notification("exit"))
        proc.stdin.close()
        status = proc.wait(timeout=60)
        replies.thread.join(timeout=60)
        drain.join(timeout=60)
        elapsed = time.monotonic() - started

    failures = []
    if replies.error:
        failures.append("reading replies failed: %s" % replies.error)
    answered = {}
    for body in replies.bodies:
        reply = json.loads(body)
        key = json.dumps(reply.get("id"))
        answered.setdefault(key, []).append(body.decode())
    for key, got in answered.items():
        if key not in plan.expected:
            failures.append("reply to an id that was never a request: %s" % got[0][:200])
        elif len(got) != 1:
            failures.append("id %s answered %d times" % (key, len(got)))
        elif got[0] not in plan.expected[key]:
            failures.append("id %s: unexpected reply %s" % (key, got[0][:300]))
    missing = [key for key in plan.expected if key not in answered]
    if missing:
        failures.append("%d requests never answered, e.g. %s" % (len(missing), missing[:5]))
    completions_with_fields = sum(b'"detail":"Source field"' in body for body in replies.bodies)
    cancelled = sum(b'"code":-32800' in body for body in replies.bodies)
    if completions_with_fields == 0:
        failures.append("no completion offered a source field")
    if status != 0:
        failures.append("exit status %d" % status)
    if stderr and stderr[0]:
        failures.append("standard error: %r" % stderr[0][:300])
    growth = rss_end - rss_checkpoint
    if check_rss and growth > RSS_GROWTH_LIMIT:
        failures.append("RSS grew by %.1f MiB after %d messages" % (growth / 2**20, CHECKPOINT))

    print("messages %d, requests %d, replies %d (cancelled %d, with source fields %d), %.2f s" %
          (MESSAGES, len(plan.expected), len(replies.bodies), cancelled, completions_with_fields, elapsed))
    print("VmRSS after %d messages %.1f MiB, after %d %.1f MiB; at most %d requests awaited a reply" %
          (CHECKPOINT, rss_checkpoint / 2**20, MESSAGES, rss_end / 2**20, most_waiting))
    for failure in failures[:20]:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

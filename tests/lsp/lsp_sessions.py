#!/usr/bin/env python3
"""Scripted LSP sessions over pipes against the built vl-lsp, compared byte
for byte. Usage: lsp_sessions.py path/to/vl-lsp [unittest options]"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

SERVER = None

KEYWORDS = ["SOURCE", "MAP", "FILTER", "OR", "GROUP_BY", "SUM", "ARRAY", "MINDATE", "MAXDATE", "COUNT",
            "GETDATE", "TODAY", "ADDDATE", "CROSSJOIN", "CONCAT", "BASE64", "UMAP", "MAP_MANY", "SORT_BY"]

INITIALIZE_RESULT = ('{"capabilities":{"completionProvider":{"triggerCharacters":[","," "]},'
                     '"textDocumentSync":1}}')

NO_PARAMS = object()


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def frame(body):
    data = body.encode() if isinstance(body, str) else body
    return b"Content-Length: %d\r\n\r\n" % len(data) + data


def request(id, method, params=NO_PARAMS):
    message = {"jsonrpc": "2.0", "id": id, "method": method}
    if params is not NO_PARAMS:
        message["params"] = params
    return compact(message)


def notification(method, params=NO_PARAMS):
    message = {"jsonrpc": "2.0", "method": method}
    if params is not NO_PARAMS:
        message["params"] = params
    return compact(message)


def result(id, value_json):
    return '{"jsonrpc":"2.0","result":%s,"id":%s}' % (value_json, compact(id))


def error(id, code, message, data=None):
    extra = ',"data":%s' % compact(data) if data is not None else ""
    return '{"jsonrpc":"2.0","error":{"code":%d,"message":%s%s},"id":%s}' % (
        code, compact(message), extra, compact(id))


def items(fields=()):
    keyword_items = ['{"detail":"Vorlent keyword","kind":14,"label":%s}' % compact(k) for k in KEYWORDS]
    field_items = ['{"detail":"Source field","kind":5,"label":%s}' % compact(f) for f in fields]
    return "[" + ",".join(keyword_items + field_items) + "]"


def completion_params(uri, line=0, character=0, context=None):
    params = {"textDocument": {"uri": uri}, "position": {"line": line, "character": character}}
    if context is not None:
        params["context"] = context
    return params


def did_open(uri, text, version=1):
    return notification("textDocument/didOpen",
                        {"textDocument": {"uri": uri, "languageId": "vorlent", "version": version, "text": text}})


def did_change(uri, *texts, with_ranges=False):
    changes = []
    for text in texts:
        change = {"text": text}
        if with_ranges:
            change["range"] = {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 3}}
            change["rangeLength"] = 3
        changes.append(change)
    return notification("textDocument/didChange",
                        {"textDocument": {"uri": uri, "version": 2}, "contentChanges": changes})


def did_close(uri):
    return notification("textDocument/didClose", {"textDocument": {"uri": uri}})


class Session:
    """One server process; messages go out in one write per send()."""

    def __init__(self, preexec_fn=None):
        self.proc = subprocess.Popen([SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=preexec_fn)

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, *bodies):
        self.send_raw(b"".join(frame(b) for b in bodies))

    def read_message(self):
        """One framed reply, exactly as written."""
        header = b""
        while not header.endswith(b"\r\n\r\n"):
            byte = self.proc.stdout.read(1)
            if not byte:
                raise AssertionError("output ended inside a header: %r" % header)
            header += byte
        length = int(header[len(b"Content-Length: "):-4])
        return header + self.proc.stdout.read(length)

    def expect(self, test, *bodies):
        for body in bodies:
            test.assertEqual(self.read_message(), frame(body))

    def initialize(self, test, params=None):
        self.send(request(0, "initialize", params if params is not None else {"capabilities": {}}))
        self.expect(test, result(0, INITIALIZE_RESULT))
        self.send(notification("initialized", {}))

    def close(self):
        """Ends the input; returns what was still written, stderr and the status."""
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        err = self.proc.stderr.read()
        status = self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return rest, err, status

    def finish(self, test, *bodies):
        """Ends the input and expects exactly these replies, then status 0."""
        rest, err, status = self.close()
        test.assertEqual(rest, b"".join(frame(b) for b in bodies))
        test.assertEqual(err, b"")
        test.assertEqual(status, 0)


def run_whole(data):
    """Runs the server over the whole input at once."""
    proc = subprocess.run([SERVER], input=data, capture_output=True)
    return proc.stdout, proc.stderr, proc.returncode


class Lifecycle(unittest.TestCase):
    def test_initialize_reply_is_fixed_whatever_the_params(self):
        for params in ({"capabilities": {}},
                       {"processId": 17, "rootUri": "file:///tmp", "clientInfo": {"name": "ed"},
                        "initializationOptions": {"anything": [1, 2]}, "trace": "off",
                        "capabilities": {"textDocument": {"completion": {"completionItem": {"snippetSupport": True}}},
                                         "general": {"positionEncodings": ["utf-16"]}}}):
            with self.subTest(params=params):
                out, err, status = run_whole(frame(request(1, "initialize", params)))
                self.assertEqual(out, frame(result(1, INITIALIZE_RESULT)))
                self.assertEqual((err, status), (b"", 0))

    def test_requests_before_initialize_and_dropped_notifications(self):
        with tempfile.TemporaryDirectory() as d:
            pathlib.Path(d, "data.csv").write_text("id,name\n1,a\n")
            uri = pathlib.Path(d, "q.vl").as_uri()
            s = Session()
            s.send(request(1, "textDocument/completion", completion_params(uri)),
                   request("two", "shutdown"),
                   request(3, "textDocument/hover", completion_params(uri)),
                   did_open(uri, "SOURCE 'data.csv'"))
            s.expect(self, error(1, -32002, "Server not initialized"), error("two", -32002, "Server not initialized"),
                     error(3, -32002, "Server not initialized"))
            s.initialize(self)
            # The didOpen before initialize was dropped: the text is empty.
            s.send(request(4, "textDocument/completion", completion_params(uri)))
            s.finish(self, result(4, items()))

    def test_second_initialize_and_requests_after_shutdown(self):
        s = Session()
        s.initialize(self)
        s.send(request(1, "initialize", {"capabilities": {}}))
        s.expect(self, error(1, -32600, "Invalid request"))
        s.send(request(2, "shutdown"))
        s.expect(self, result(2, "null"))
        s.send(request(3, "shutdown"), request(4, "textDocument/completion", completion_params("file:///q.vl")),
               request(5, "initialize", {"capabilities": {}}), request(6, "no/such/method"),
               did_open("file:///q.vl", "x"))
        s.expect(self, *(error(i, -32600, "Invalid request") for i in (3, 4, 5, 6)))
        s.send(notification("exit"))
        s.finish(self)

    def test_exit_without_shutdown_ends_with_status_0_and_writes_nothing_more(self):
        s = Session()
        s.initialize(self)
        s.send(did_open("file:///q.vl", "SOURCE 'x.csv'"), notification("exit"))
        s.finish(self)

    def test_messages_after_exit_are_not_handled(self):
        s = Session()
        s.initialize(self)
        s.send_raw(frame(notification("exit")) + frame(request(2, "shutdown")) + b"Content-Length: 3\r\n\r\n{{{")
        s.finish(self)

    def test_exit_with_an_id_is_refused_and_serving_goes_on(self):
        s = Session()
        s.initialize(self)
        s.send(request(1, "exit"), request(2, "shutdown"))
        s.expect(self, error(1, -32600, "Invalid request"), result(2, "null"))
        s.send(request("x", "exit", {}), notification("exit"), request(3, "shutdown"))
        s.finish(self, error("x", -32600, "Invalid request"))

    def test_exit_before_initialize_cancels_it(self):
        out, err, status = run_whole(frame(request(1, "initialize", {"capabilities": {}})) +
                                     frame(notification("exit")))
        self.assertEqual(out, frame(error(1, -32800, "Canceled")))
        self.assertEqual((err, status), (b"", 0))

    def test_exit_cancels_requests_still_queued(self):
        s = Session()
        s.initialize(self)
        s.send(request(1, "textDocument/completion", completion_params("file:///q.vl")), request(2, "shutdown"),
               notification("exit"), request(3, "shutdown"))
        s.finish(self, error(1, -32800, "Canceled"), error(2, -32800, "Canceled"))

    def test_end_of_input_with_a_completion_queued_still_answers_it(self):
        s = Session()
        s.initialize(self)
        s.send(did_open("file:///w/q.vl", "MAP x"), request(1, "textDocument/completion",
                                                           completion_params("file:///w/q.vl")))
        s.finish(self, result(1, items()))

    def test_empty_input_ends_quietly(self):
        self.assertEqual(run_whole(b""), (b"", b"", 0))

    def test_nothing_is_sent_unasked(self):
        s = Session()
        s.initialize(self)
        s.send(did_open("file:///nowhere/q.vl", "SOURCE 'missing.csv'"), did_close("file:///nowhere/q.vl"))
        s.finish(self)


class Errors(unittest.TestCase):
    def test_methods_without_a_handler(self):
        s = Session()
        s.initialize(self)
        s.send(request(1, "textDocument/hover", completion_params("file:///q.vl")),
               request(2, "textDocument/definition", completion_params("file:///q.vl")),
               request(3, "vorlent/runQuery", {"x": 1}),
               request("4", "workspace/unknown"),
               request(5, "textDocument/didSave", {"textDocument": {"uri": "file:///q.vl"}}),
               notification("textDocument/formatting", {}),
               notification("vorlent/whatever", {}))
        s.finish(self, error(1, -32601, "Method not found"), error(2, -32601, "Method not found"),
                 error(3, -32601, "Method not found", "vorlent/runQuery"),
                 error("4", -32601, "Method not found", "workspace/unknown"),
                 error(5, -32600, "Invalid request"))

    def test_missing_and_ill_formed_params(self):
        s = Session()
        s.initialize(self)
        s.send(request(1, "textDocument/completion"),
               request(2, "textDocument/completion", None),
               request(3, "textDocument/completion", {"textDocument": {"uri": "file:///q.vl"}}),
               request(4, "textDocument/completion", {"textDocument": {"uri": "q.vl"},
                                                      "position": {"line": 0, "character": 0}}),
               request(5, "shutdown", {"now": True}))
        s.finish(self, error(1, -32602, "Missing params field"), error(2, -32602, "Missing params field"),
                 error(3, -32602, "missing field `position`"),
                 error(4, -32602, "invalid value at `textDocument.uri`: relative URL without a base"),
                 error(5, -32602, "invalid type: expected no params, found an object"))

    def test_cancel_request_sent_right_behind_it(self):
        s = Session()
        s.initialize(self)
        s.send(request(1, "textDocument/completion", completion_params("file:///q.vl")),
               notification("$/cancelRequest", {"id": 1}),
               notification("$/cancelRequest", {"id": 99}),
               request(2, "shutdown"))
        s.finish(self, error(1, -32800, "Canceled"), result(2, "null"))

    def test_an_id_in_progress_cannot_be_used_again(self):
        s = Session()
        s.initialize(self)
        s.send(request(1, "textDocument/completion", completion_params("file:///q.vl")),
               request(1, "textDocument/completion", completion_params("file:///q.vl")))
        s.finish(self, result(1, items()), error(1, -32600, "Invalid request"))

    def test_undecodable_messages_get_one_reply_with_a_null_id_then_the_end(self):
        init = frame(request(1, "initialize", {"capabilities": {}}))
        after = frame(request(9, "shutdown"))
        cases = {
            "three header fields": (b"Content-Length: 2\r\nX-A: 1\r\nX-B: 2\r\n\r\n{}", -32700),
            "no Content-Length": (b"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}", -32700),
            "lower-case field name": (b"content-length: 2\r\n\r\n{}", -32700),
            "charset not accepted": (b"Content-Length: 2\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{}",
                                     -32700),
            "no charset": (b"Content-Length: 2\r\nContent-Type: application/json\r\n\r\n{}", -32700),
            "not JSON": (frame("{\"jsonrpc\":"), -32700),
            "not UTF-8": (frame(b'{"jsonrpc":"2.0","method":"\xff"}'), -32700),
            "JSON of the wrong shape": (frame("[1,2]"), -32600),
            "wrong version": (frame('{"jsonrpc":"1.0","id":2,"method":"shutdown"}'), -32600),
        }
        for name, (bad, code) in cases.items():
            with self.subTest(name):
                out, err, status = run_whole(init + bad + after)
                message = "Parse error" if code == -32700 else "Invalid request"
                self.assertEqual(out, frame(result(1, INITIALIZE_RESULT)) + frame(error(None, code, message)))
                self.assertEqual((err, status), (b"", 0))

    def test_a_partial_message_at_the_end_of_input(self):
        for tail in (b"Content-Length: 10\r\n\r\n{}", b"Content-Len"):
            with self.subTest(tail=tail):
                out, err, status = run_whole(frame(request(1, "shutdown")) + tail)
                self.assertEqual(out, frame(error(1, -32002, "Server not initialized")) +
                                 frame(error(None, -32700, "Parse error")))
                self.assertEqual((err, status), (b"", 0))

    def test_a_message_arriving_in_pieces(self):
        s = Session()
        data = frame(request(1, "initialize", {"capabilities": {}}))
        for piece in (data[:7], data[7:30], data[30:]):
            s.send_raw(piece)
        s.expect(self, result(1, INITIALIZE_RESULT))
        s.finish(self)


class Workspace:
    """A temporary directory holding a query document and its sources."""

    def __init__(self):
        self.dir = pathlib.Path(tempfile.mkdtemp())

    def cleanup(self):
        shutil.rmtree(self.dir)

    def write(self, name, text):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(text.encode() if isinstance(text, str) else text)
        return path

    def uri(self, name):
        return (self.dir / name).as_uri()

    def rewrite_keeping_stamp(self, name, text):
        """New content of the same size, with the old modification time put back."""
        path = self.dir / name
        before = path.stat()
        data = text.encode()
        assert len(data) == before.st_size, "the rewrite must keep the size"
        path.write_bytes(data)
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


class WorkspaceSession(unittest.TestCase):
    """An initialized server and a directory for documents and sources."""

    def setUp(self):
        self.ws = Workspace()
        self.s = Session()
        self.s.initialize(self)
        self.next_id = 100

    def tearDown(self):
        self.s.finish(self)
        self.ws.cleanup()

    def open(self, name, text):
        self.s.send(did_open(self.ws.uri(name), text))

    def assertCompletes(self, uri, fields=(), **kwargs):
        """A URI, or the name of a document in the workspace."""
        if ":" not in uri:
            uri = self.ws.uri(uri)
        self.next_id += 1
        self.s.send(request(self.next_id, "textDocument/completion", completion_params(uri, **kwargs)))
        self.assertEqual(self.s.read_message(), frame(result(self.next_id, items(fields))))


class Completion(WorkspaceSession):

    def test_keywords_first_wherever_the_cursor_and_whatever_the_trigger(self):
        self.ws.write("data.csv", "id,name\n1,a\n")
        uri = self.ws.uri("q.vl")
        self.s.send(did_open(uri, "SOURCE 'data.csv'\nFILTER id\n"))
        for kwargs in ({}, {"line": 1, "character": 7}, {"line": 40, "character": 1000},
                       {"context": {"triggerKind": 2, "triggerCharacter": ","}}, {"context": {"triggerKind": 1}}):
            with self.subTest(**kwargs):
                self.assertCompletes(uri, ["id", "name"], **kwargs)

    def test_csv_header_fields_in_file_order(self):
        cases = [("id,name,id\n1,a,2\n", ["id", "name", "id"]),
                 # A field named like a keyword is offered as both.
                 ("SUM,b\n1,2\n", ["SUM", "b"])]
        for n, (content, fields) in enumerate(cases):
            with self.subTest(content=content):
                self.ws.write("data%d.csv" % n, content)
                self.open("q%d.vl" % n, "SOURCE 'data%d.csv'" % n)
                self.assertCompletes("q%d.vl" % n, fields)

    def test_json_and_nested_query_sources(self):
        self.ws.write("rows.json", '[{"b":1,"a":{"c":2}},{"a":3,"d":[{"e":null}]}]')
        self.ws.write("people.csv", "name,age\nx,1\n")
        self.ws.write("nested.vl", "SOURCE OPEN('people.csv')\n")
        self.s.send(did_open(self.ws.uri("j.vl"), "SOURCE 'rows.json'"),
                    did_open(self.ws.uri("n.vl"), "SOURCE 'nested.vl'"))
        self.assertCompletes(self.ws.uri("j.vl"), ["a", "b", "c", "d", "e"])
        self.assertCompletes(self.ws.uri("n.vl"), ["age", "name"])

    def test_a_source_in_a_sub_directory_and_the_last_source_line(self):
        self.ws.write("sub/data.csv", "x,y\n")
        self.ws.write("other.csv", "z\n")
        uri = self.ws.uri("q.vl")
        self.s.send(did_open(uri, "SOURCE 'other.csv'\n-- comment\nSOURCE 'sub/data.csv', 'other.csv'\nMAP x\n"))
        self.assertCompletes(uri, ["x", "y"])

    def test_sources_that_give_no_fields(self):
        self.ws.write("data.csv", "id,name\n1,a\n")
        texts = ["SOURCE OPEN('data.csv')",
                 "SOURCE data.csv",
                 "SOURCE 'data.csv'\nSOURCE OPEN('data.csv')",
                 "MAP x",
                 "",
                 "SOURCE 'missing.csv'"]
        for n, text in enumerate(texts):
            with self.subTest(text=text):
                uri = self.ws.uri("q%d.vl" % n)
                self.s.send(did_open(uri, text))
                self.assertCompletes(uri)

    def test_a_document_that_is_not_open_uses_no_file_on_disk(self):
        self.ws.write("data.csv", "id\n")
        self.ws.write("q.vl", "SOURCE 'data.csv'\n")
        self.assertCompletes(self.ws.uri("q.vl"))
        self.s.send(did_open(self.ws.uri("q.vl"), "SOURCE 'data.csv'"))
        self.assertCompletes(self.ws.uri("q.vl"), ["id"])
        self.s.send(did_close(self.ws.uri("q.vl")))
        self.assertCompletes(self.ws.uri("q.vl"))

    def test_uris_that_name_no_local_file(self):
        self.ws.write("data.csv", "id\n")
        path = str(self.ws.dir / "q.vl")
        for uri in ("file://example.com" + path, "file://127.0.0.1" + path, "untitled:Untitled-1",
                    "http://example.com" + path):
            with self.subTest(uri=uri):
                self.s.send(did_open(uri, "SOURCE '%s/data.csv'" % self.ws.dir))
                self.assertCompletes(uri)
        # A host of "localhost", and any scheme, name a local file.
        for uri in ("file://localhost" + path, "http://localhost" + path):
            with self.subTest(uri=uri):
                self.s.send(did_open(uri, "SOURCE 'data.csv'"))
                self.assertCompletes(uri, ["id"])

    def test_percent_escapes_in_the_uri_reach_the_file(self):
        self.ws.write("my data/data.csv", "id\n")
        self.s.send(did_open(self.ws.uri("my data/q.vl").replace("my%20data", "my%20dat%61"), "SOURCE 'data.csv'"))
        # Another spelling of the same URI names the same document.
        self.assertCompletes(self.ws.uri("my data/q.vl"), ["id"])

    def test_did_change_edge_cases(self):
        self.ws.write("a.csv", "a\n")
        self.ws.write("b.csv", "b\n")
        self.ws.write("c.csv", "c\n")
        uri = self.ws.uri("q.vl")
        self.s.send(did_open(uri, "SOURCE 'a.csv'"), did_change(uri))
        self.assertCompletes(uri, ["a"])
        self.s.send(did_change(uri, "SOURCE 'b.csv'", "MAP x", "SOURCE 'c.csv'", with_ranges=True))
        self.assertCompletes(uri, ["c"])
        self.s.send(did_open(uri, "SOURCE 'b.csv'"), did_open(uri, "SOURCE 'a.csv'"))
        self.assertCompletes(uri, ["a"])
        # Never opened: the change is stored all the same.
        fresh = self.ws.uri("fresh.vl")
        self.s.send(did_change(fresh, "SOURCE 'b.csv'"))
        self.assertCompletes(fresh, ["b"])
        # Closing a document that is not open changes nothing.
        self.s.send(did_close(self.ws.uri("other.vl")))
        self.assertCompletes(fresh, ["b"])

    def test_an_edit_just_before_the_completion_is_used(self):
        self.ws.write("a.csv", "a\n")
        self.ws.write("b.csv", "b\n")
        uri = self.ws.uri("q.vl")
        self.ws.write("q.vl", "SOURCE 'a.csv'")
        self.s.send(did_open(uri, "SOURCE 'a.csv'"), did_change(uri, "SOURCE 'b.csv'"),
                    request(1, "textDocument/completion", completion_params(uri)))
        self.s.expect(self, result(1, items(["b"])))


class SourcesThatAreNotRegularFiles(WorkspaceSession):
    """Opening or reading such a source could block the whole server, or take
    its own input; completion offers no fields for it and goes on."""

    def test_pipes_and_the_servers_own_input_give_no_fields(self):
        os.mkfifo(self.ws.dir / "pipe.csv")
        os.mkfifo(self.ws.dir / "pipe.json")
        os.symlink(self.ws.dir / "pipe.csv", self.ws.dir / "link.csv")
        self.ws.write("data.csv", "id\n")
        texts = ["SOURCE 'pipe.csv'", "SOURCE 'pipe.json'", "SOURCE 'link.csv'", "SOURCE '/dev/stdin'"]
        # A blocked server would never answer: the watchdog ends it, and the
        # missing reply fails the test.
        watchdog = threading.Timer(60, self.s.proc.kill)
        watchdog.start()
        try:
            for n, text in enumerate(texts):
                with self.subTest(text=text):
                    self.open("q%d.vl" % n, text)
                    # The message right behind the completion must reach the
                    # server, not the sampling of "/dev/stdin".
                    self.s.send(request(1, "textDocument/completion", completion_params(self.ws.uri("q%d.vl" % n))),
                                request(2, "textDocument/completion", completion_params(self.ws.uri("d.vl"))),
                                did_open(self.ws.uri("d.vl"), "SOURCE 'data.csv'"),
                                request(3, "textDocument/completion", completion_params(self.ws.uri("d.vl"))))
                    self.s.expect(self, result(1, items()), result(2, items()), result(3, items(["id"])))
                    self.s.send(did_close(self.ws.uri("d.vl")))
        finally:
            watchdog.cancel()

    def test_a_nested_query_reading_dev_stdin_does_not_take_the_servers_input(self):
        # The nested file is regular and runs in full; its own source reads
        # nothing, so it gives one null row and no columns.
        self.ws.write("nested.vl", "SOURCE OPEN('/dev/stdin')\n")
        self.ws.write("data.csv", "id\n")
        self.open("n.vl", "SOURCE 'nested.vl'")
        self.open("d.vl", "SOURCE 'data.csv'")
        watchdog = threading.Timer(60, self.s.proc.kill)
        watchdog.start()
        try:
            self.s.send(request(1, "textDocument/completion", completion_params(self.ws.uri("n.vl"))),
                        request(2, "textDocument/completion", completion_params(self.ws.uri("d.vl"))))
            self.s.expect(self, result(1, items()), result(2, items(["id"])))
        finally:
            watchdog.cancel()


class FieldCache(WorkspaceSession):

    def test_unchanged_size_and_time_keep_the_cached_names(self):
        self.ws.write("data.csv", "aa,bb\n")
        self.open("q.vl", "SOURCE 'data.csv'")
        self.assertCompletes("q.vl", ["aa", "bb"])
        self.ws.rewrite_keeping_stamp("data.csv", "cc,dd\n")
        self.assertCompletes("q.vl", ["aa", "bb"])

    def test_a_new_size_or_a_new_time_samples_again(self):
        path = self.ws.write("data.csv", "aa,bb\n")
        self.open("q.vl", "SOURCE 'data.csv'")
        self.assertCompletes("q.vl", ["aa", "bb"])
        self.ws.write("data.csv", "aa,bb,cc\n")
        self.assertCompletes("q.vl", ["aa", "bb", "cc"])
        # Same size, but a modification time that differs in nanoseconds only.
        stamp = path.stat()
        path.write_text("xx,yy,zz\n")
        os.utime(path, ns=(stamp.st_atime_ns, stamp.st_mtime_ns + 1))
        self.assertCompletes("q.vl", ["xx", "yy", "zz"])

    def test_a_missing_source_is_not_cached(self):
        self.open("q.vl", "SOURCE 'later.csv'")
        self.assertCompletes("q.vl")
        self.ws.write("later.csv", "k\n")
        self.assertCompletes("q.vl", ["k"])

    def test_a_failed_sample_is_cached_until_the_file_changes(self):
        self.ws.write("empty.json", "")
        os.mkdir(self.ws.dir / "dir.json")
        self.open("q.vl", "SOURCE 'dir.json'")
        self.assertCompletes("q.vl")
        # The JSON source holds no key: sampling succeeds with no names.
        self.open("e.vl", "SOURCE 'empty.json'")
        self.assertCompletes("e.vl")
        # A nested query with a syntax error fails; once fixed with the same
        # size and time, the failure is still what the cache holds.
        path = self.ws.write("nested.vl", 'SOURCE {"a":1},\n')
        self.open("n.vl", "SOURCE 'nested.vl'")
        self.assertCompletes("n.vl")
        self.ws.rewrite_keeping_stamp("nested.vl", 'SOURCE {"a":1} \n')
        self.assertCompletes("n.vl")
        os.utime(path, ns=(path.stat().st_atime_ns, path.stat().st_mtime_ns + 10**9))
        self.assertCompletes("n.vl", ["a"])

    def test_documents_share_an_entry_by_resolved_path_only(self):
        self.ws.write("data.csv", "aa,bb\n")
        self.open("one.vl", "SOURCE 'data.csv'")
        self.assertCompletes("one.vl", ["aa", "bb"])
        self.ws.rewrite_keeping_stamp("data.csv", "cc,dd\n")
        # Same resolved path: the entry that one.vl filled.
        self.open("two.vl", "-- another document\nSOURCE 'data.csv'")
        self.assertCompletes("two.vl", ["aa", "bb"])
        # Another spelling of the path is another entry.
        self.open("three.vl", "SOURCE './data.csv'")
        self.assertCompletes("three.vl", ["cc", "dd"])

    def test_the_time_and_size_are_those_of_the_file_a_link_points_to(self):
        self.ws.write("real.csv", "aa,bb\n")
        os.symlink(self.ws.dir / "real.csv", self.ws.dir / "link.csv")
        self.open("q.vl", "SOURCE 'link.csv'")
        self.assertCompletes("q.vl", ["aa", "bb"])
        self.ws.write("real.csv", "aa,bb,cc\n")
        self.assertCompletes("q.vl", ["aa", "bb", "cc"])


class SmallStack(unittest.TestCase):
    def test_completion_runs_the_deepest_nested_chain_under_a_small_stack_limit(self):
        import resource

        def small_stack():
            # Also the default stack of every thread the server starts.
            resource.setrlimit(resource.RLIMIT_STACK, (256 << 10, 256 << 10))

        ws = Workspace()
        self.addCleanup(ws.cleanup)
        # 32 files, the most that may execute at once: each passes the rows of
        # the next through ARRAY calls nested to the value limit, so only the
        # whole chain gives the last file's field.
        files = 32
        for i in range(1, files):
            ws.write("n%d.vl" % i, "SOURCE " + "ARRAY(" * 254 + "OPEN('n%d.vl')" % (i + 1) + ")" * 254 + "\n")
        ws.write("n%d.vl" % files, "SOURCE {deep: 1}\n")
        session = Session(preexec_fn=small_stack)
        session.initialize(self)
        session.send(did_open(ws.uri("q.vl"), "SOURCE 'n1.vl'"),
                     request(1, "textDocument/completion", completion_params(ws.uri("q.vl"))))
        session.expect(self, result(1, items(["deep"])))
        session.finish(self)


def can_limit_threads():
    return os.geteuid() == 0 and hasattr(os, "setresuid")


class StartUp(unittest.TestCase):
    @unittest.skipUnless(can_limit_threads(), "needs root to run the server as another user")
    def test_a_runtime_that_cannot_start_its_threads_exits_with_101(self):
        import resource

        def no_more_threads():
            # The process itself is the one task this user may have.
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
            os.setgroups([])
            os.setresgid(65534, 65534, 65534)
            os.setresuid(65534, 65534, 65534)

        # A leak checker would need a thread of its own at exit.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        proc = subprocess.run([SERVER], input=frame(request(1, "initialize", {"capabilities": {}})),
                              capture_output=True, preexec_fn=no_more_threads, env=env)
        if proc.returncode == 0:
            self.skipTest("the user's process limit is not enforced here")
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stdout, b"")
        self.assertRegex(proc.stderr.decode(), r"^Failed building the Runtime: .+ \(os error \d+\)\n$")


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

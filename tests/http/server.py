#!/usr/bin/env python3
"""Recording HTTP(S) server for the HTTP source tests.

Listens on 127.0.0.1 on a free port and prints that port on one line. Every
request is appended to the log file as one JSON line before it is answered:
{"method", "target", "version", "headers": [[name, value], ...], "body",
"raw_body"}: "body" is the JSON read from the body, or its text when it is not
JSON, or null when there is none. Header values are shown as the UTF-8 reading
of their bytes. The server stops when its
standard input closes, so it never outlives the test that started it.

Routes (all answers are JSON unless said otherwise):
  /echo[?next=JSON]            the request record, plus "next" when given
  /status/N                    status N with {"error":"gone"}
  /html                        500 with an HTML page
  /empty                       200 with an empty body
  /slow-head?ms=N              waits N ms before the response head
  /slow-body?ms=N              sends the head, waits N ms, then the body
  /offset?total=T&size=S       {"items": [...], "total": T}; the offset comes
      [&shape=array]           from the query parameter "offset", else from
      [&fail_at=O]             the body member named by "body_at" (dotted,
      [&body_at=a.b]           default "offset"); shape=array answers the bare
                               items; fail_at answers that page with /html
  /cursor?chain=b,c,null       page i answers {"items":[i+1],"next":chain[i]};
                               "null" is null, "-" leaves "next" out, "~2" is
                               the number 2; the page is found from the cursor
                               received in the query parameter "cursor" or the
                               body member "cursor"
  /cursor?endless=1[&until=N]  "next" is the received cursor plus one, as a
        [&shape=list]          text, and null from page N on; shape=list
                               makes it ["after", n] and reads n from there
  /redirect?code=N[&to=URL]    status N with that Location (default: itself)
  /big?bytes=N[&close=1]       a JSON text of about N bytes; close=1 sends it
                               without a length, ended by closing
  /framing?length=L[&length=M] {"a":1} (7 bytes) under one Content-Length
         [&early=E]            line per "length" given, as written, and
                               then the connection closes; early=E sends a
                               103 head declaring E before it
A request in absolute form (proxy style) is answered {"proxied": target}
without contacting anyone; CONNECT is logged and refused with 502.
"""

import argparse
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()


def walk(value, dotted):
    for segment in dotted.split("."):
        if not isinstance(value, dict) or segment not in value:
            return None
        value = value[segment]
    return value


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in separate writes; with Nagle's algorithm the body
    # would wait for the client's delayed acknowledgement on every request.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def record(self, body_bytes):
        headers = [[name, value.encode("latin-1").decode("utf-8", "backslashreplace")]
                   for name, value in self.headers.items()]
        text = body_bytes.decode("utf-8", "backslashreplace")
        try:
            body = json.loads(text) if text else None
        except ValueError:
            body = text
        entry = {"method": self.command, "target": self.path, "version": self.request_version,
                 "headers": headers, "body": body, "raw_body": text}
        with LOG_LOCK:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        return entry

    def send(self, status, payload, content_type="application/json", close=False):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        entry = self.record(self.rfile.read(length) if length else b"")
        if self.command == "CONNECT":
            self.send(502, {"error": "no tunnels here"}, close=True)
            return
        if self.path.startswith("http://") or self.path.startswith("https://"):
            self.send(200, {"proxied": self.path})
            return
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        route = getattr(self, "route_" + url.path.strip("/").split("/")[0].replace("-", "_"), None)
        if route is None:
            self.send(404, {"error": "no route " + url.path})
        else:
            route(url, query, entry)

    do_GET = do_POST = do_PUT = do_CONNECT = handle_any

    def route_echo(self, url, query, entry):
        answer = dict(entry)
        if "next" in query:
            answer["next"] = json.loads(query["next"])
        self.send(200, answer)

    def route_status(self, url, query, entry):
        self.send(int(url.path.split("/")[2]), {"error": "gone"})

    def route_html(self, url, query, entry):
        self.send(500, b"<html><body><h1>Internal Server Error</h1></body></html>", "text/html")

    def route_empty(self, url, query, entry):
        self.send(200, b"")

    def route_slow_head(self, url, query, entry):
        time.sleep(int(query["ms"]) / 1000)
        self.send(200, {"ok": True})

    def route_slow_body(self, url, query, entry):
        data = b'{"ok":true}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        time.sleep(int(query["ms"]) / 1000)
        self.wfile.write(data)

    def route_offset(self, url, query, entry):
        if "offset" in query:
            offset = int(query["offset"])
        else:
            offset = walk(entry["body"], query.get("body_at", "offset")) or 0
        if "fail_at" in query and int(query["fail_at"]) == offset:
            self.route_html(url, query, entry)
            return
        total, size = int(query["total"]), int(query["size"])
        items = list(range(offset, min(offset + size, total)))
        self.send(200, items if query.get("shape") == "array" else {"items": items, "total": total})

    def route_cursor(self, url, query, entry):
        cursor = query.get("cursor")
        if cursor is None and isinstance(entry["body"], dict):
            cursor = entry["body"].get("cursor")
        if "endless" in query:
            as_list = query.get("shape") == "list"
            n = int((cursor[1] if as_list and cursor else cursor) or 0) + 1
            last = "until" in query and n >= int(query["until"])
            next_cursor = ["after", n] if as_list else str(n)
            self.send(200, {"items": [n], "next": None if last else next_cursor})
            return
        chain = query["chain"].split(",")
        texts = [step.lstrip("~") for step in chain]
        index = 0 if cursor is None else texts.index(str(cursor)) + 1
        page = {"items": [index + 1]}
        step = chain[index]
        if step == "null":
            page["next"] = None
        elif step.startswith("~"):
            page["next"] = int(step[1:])
        elif step != "-":
            page["next"] = step
        self.send(200, page)

    def route_redirect(self, url, query, entry):
        self.send_response(int(query["code"]))
        self.send_header("Location", query.get("to", self.path))
        self.send_header("Content-Length", "5")
        self.end_headers()
        self.wfile.write(b"moved")

    def route_big(self, url, query, entry):
        text = json.dumps("x" * int(query["bytes"])).encode()
        self.send(200, text, close=query.get("close") == "1")

    def route_framing(self, url, query, entry):
        if "early" in query:
            self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nContent-Length: " + query["early"].encode() + b"\r\n\r\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        for name, value in urllib.parse.parse_qsl(url.query, keep_blank_values=True):
            if name == "length":
                self.send_header("Content-Length", value)
        self.end_headers()
        self.wfile.write(b'{"a":1}')
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up on a slow answer are part of the tests.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.log_path = args.log
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def stop_when_stdin_closes():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The vendor's update server as tests see it: an HTTPS server that serves a fixture tree, answers
per path as the test programmed it, and records every request it gets.

Programmed answers live in a JSON file that the test rewrites (by rename) whenever it programs a
path; it is read again for every request, so a change applies to the next request. The file maps a
path (with or without its query) to an answer:
  {"status": 200, "headers": [["Name", "value"], ...], "body": "...", "delay_ms": 0,
   "redirect": "", "no_answer": false, "chunked": false}
Every request is appended to the record file as one JSON line, flushed before the answer goes out:
  {"method": "POST", "path": "/a?b=c", "headers": [["Name", "value"], ...], "body": "..."}
Texts that stand for bytes (bodies, paths, header values) hold one character per byte, the
character's code point being the byte's value, so any bytes travel through JSON unchanged.

Standard library only: the tests run it with the machine's python3.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


def bytes_to_text(data):
    return data.decode("latin-1")


def text_to_bytes(text):
    return text.encode("latin-1")


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, method, path, headers, body):
        line = json.dumps({"method": method, "path": path, "headers": headers,
                           "body": bytes_to_text(body)}, ensure_ascii=True) + "\n"
        with self.lock:
            with open(self.path, "a", encoding="ascii") as out:
                out.write(line)
                out.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.1: keep-alive, and "Expect: 100-continue" is answered before a large body is sent.
    protocol_version = "HTTP/1.1"
    server_version = "update-server"

    def version_string(self):
        return self.server_version

    def __getattr__(self, name):
        # Every method is recorded and may be programmed, not only the ones the tree serves.
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), format % args))

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size_line = self.rfile.readline()
                size = int(size_line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    # Trailer lines up to the empty line.
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        return self.rfile.read(int(length))

    def answer(self):
        body = self.read_body()
        self.server.recorder.add(self.command, self.path, list(self.headers.items()), body)
        try:
            programs = self.server.programs()
        except (OSError, ValueError) as err:
            self.send_bytes(500, [], ("bad program file: %s\n" % err).encode())
            return
        program = programs.get(self.path)
        if program is None:
            program = programs.get(self.path.split("?", 1)[0])
        if program is not None:
            self.programmed(program)
        else:
            self.from_tree()

    def programmed(self, program):
        if program.get("no_answer"):
            # Accept, read the request, and never reply: the client's time-out must end it.
            threading.Event().wait()
        delay_ms = program.get("delay_ms", 0)
        if delay_ms > 0:
            time.sleep(delay_ms / 1000.0)
        status = program.get("status", 0)
        headers = [(name, value) for name, value in program.get("headers", [])]
        redirect = program.get("redirect", "")
        if redirect:
            status = status or 302
            headers.append(("Location", redirect))
        status = status or 200
        if not any(name.lower() == "content-type" for name, _ in headers):
            headers.append(("Content-Type", "text/plain; charset=utf-8"))
        if program.get("chunked"):
            self.send_chunked(status, headers, text_to_bytes(program.get("body", "")))
            return
        self.send_bytes(status, headers, text_to_bytes(program.get("body", "")))

    def send_chunked(self, status, headers, body):
        # No Content-Length: the body in chunks of at most 1000 bytes, then the last chunk.
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for start in range(0, len(body), 1000):
            piece = body[start:start + 1000]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def from_tree(self):
        path = self.tree_file()
        if path is None:
            self.send_bytes(404, [("Content-Type", "text/plain; charset=utf-8")],
                            b"404 page not found\n")
            return
        # Streamed in fixed-size writes, so a large file never sits in memory whole.
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if self.command == "HEAD":
                return
            while True:
                piece = f.read(65536)
                if not piece:
                    break
                self.wfile.write(piece)
        self.wfile.flush()

    def tree_file(self):
        root = self.server.root
        if not root:
            return None
        raw = text_to_bytes(self.path).split(b"?", 1)[0]
        parts = [p for p in urllib.parse.unquote_to_bytes(raw).split(b"/") if p not in (b"", b".")]
        if b".." in parts:
            return None
        path = os.path.join(os.fsencode(root), *parts) if parts else os.fsencode(root)
        return path if os.path.isfile(path) else None

    def send_bytes(self, status, headers, body):
        # A programmed Content-Length replaces the true one; a body shorter than it then ends
        # the connection, which the client sees as a failed read.
        declared = None
        self.send_response(status)
        for name, value in headers:
            if name.lower() == "content-length":
                declared = value
            self.send_header(name, value)
        if declared is None:
            self.send_header("Content-Length", str(len(body)))
        elif declared.strip() != str(len(body)):
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, root, program_path, recorder):
        self.context = context
        self.root = root
        self.program_path = program_path
        self.recorder = recorder
        super().__init__(address, Handler)

    def programs(self):
        try:
            with open(self.program_path, "r", encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that never speaks TLS
        # holds up nobody else.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError) as err:
            sys.stderr.write("TLS handshake with %s failed: %s\n" % (client_address[0], err))
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        err = sys.exc_info()[1]
        sys.stderr.write("connection from %s ended: %r\n" % (client_address[0], err))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", default="")
    parser.add_argument("--program", required=True)
    parser.add_argument("--record", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # Listening starts last: once the port accepts, the server is ready.
    server = Server((args.address, args.port), context, args.root, args.program,
                    Recorder(args.record))
    sys.stderr.write("serving on %s:%d\n" % (args.address, args.port))
    server.serve_forever()


if __name__ == "__main__":
    main()

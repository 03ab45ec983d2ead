#!/usr/bin/python3
"""A small HTTP proxy on the loopback for tests.

CONNECT requests are tunnelled to their target; any other request is answered 501. Every request
is recorded before it is answered, as one JSON line in the record file:
  {"line": "CONNECT host:443 HTTP/1.1", "proxy_authorization": "Basic ..."}
(texts hold one character per byte). With --login USER:PASSWORD a request must carry exactly that
login as basic proxy authorisation, else it gets 407. Once the proxy accepts, the port it listens
on is written to the port file.

Standard library only: the tests run it with the machine's python3.
"""

import argparse
import base64
import json
import os
import socket
import sys
import threading

MAX_HEAD = 64 * 1024


class Proxy:
    def __init__(self, record_path, login):
        self.record_path = record_path
        self.expected = None
        if login:
            self.expected = "Basic " + base64.b64encode(login.encode("latin-1")).decode("ascii")
        self.lock = threading.Lock()

    def record(self, line, authorization):
        text = json.dumps({"line": line, "proxy_authorization": authorization},
                          ensure_ascii=True) + "\n"
        with self.lock:
            with open(self.record_path, "a", encoding="ascii") as out:
                out.write(text)
                out.flush()

    def handle(self, client):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk or len(head) > MAX_HEAD:
                    return
                head += chunk
            head, rest = head.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            request_line = lines[0]
            authorization = ""
            for header in lines[1:]:
                name, _, value = header.partition(":")
                if name.strip().lower() == "proxy-authorization" and not authorization:
                    authorization = value.strip()
            self.record(request_line, authorization)

            parts = request_line.split(" ")
            if len(parts) != 3 or parts[0] != "CONNECT":
                client.sendall(b"HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
                return
            if self.expected is not None and authorization != self.expected:
                client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                               b"Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                               b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            host, _, port = parts[1].rpartition(":")
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            except (OSError, ValueError) as err:
                sys.stderr.write("cannot reach %s: %s\n" % (parts[1], err))
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
                return
            upstream.settimeout(None)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            relay = threading.Thread(target=pump, args=(upstream, client), daemon=True)
            relay.start()
            pump(client, upstream)
            relay.join()
            upstream.close()
        except OSError as err:
            sys.stderr.write("connection ended: %r\n" % (err,))
        finally:
            client.close()


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--login", default="")
    args = parser.parse_args()

    proxy = Proxy(args.record, args.login)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port_file = args.port_file
    with open(port_file + ".tmp", "w", encoding="ascii") as out:
        out.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    sys.stderr.write("proxy on 127.0.0.1:%d\n" % listener.getsockname()[1])
    while True:
        client, _ = listener.accept()
        threading.Thread(target=proxy.handle, args=(client,), daemon=True).start()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""An HTTP server that misbehaves on purpose, for the fetch tests.

Usage: faultserver.py PORT

  /ok/N            200 with N bytes and their length
  /status/N        status N with a small error page
  /loop            redirects to itself forever
  /redirect?to=U   302 to U (any scheme)
  /tofile          302 to file:///etc/hostname
  /drop            announces 100000 bytes, sends 50000, closes
  /slow            announces 1000 bytes, sends one a second
  /nolength/N      N bytes, no length, end marked by closing
  /shortlength     announces 10 bytes, sends 100
  /garbage         an answer that is not HTTP
  /badheaders      a status line followed by broken header lines
  /hang            reads the request and never answers
  /headers         200 with the request line and header lines as body
  /trickle         announces 10000 bytes, sends two a second (for 10 min)
  /endless         no length, sends without end (stops after 1 GiB)
  /endlesslength   announces 8 GiB and sends (stops after 1 GiB)
  /trickle/F/G     for the file G: trickles as /trickle when G is F, else 404
  /endless/F/G     the same with an endless body
  /rangeshifted/N  206 for a Range request, but with the part one byte later
  /rangelong/N     206 for a Range request, with the part asked for and 100 bytes more
  /cutonce/N       the first time: ignores the range, announces all N bytes and sends
                   3/8 of them as 0xAA, then closes; afterwards: honours ranges
"""
import socketserver
import sys
import time
import urllib.parse


def body_of(n):
    return bytes(i % 251 for i in range(n))


class Handler(socketserver.BaseRequestHandler):
    seen = set()  # paths of /cutonce/ already answered once

    def send(self, data):
        self.request.sendall(data)

    def answer(self, status, body, headers=()):
        head = "HTTP/1.1 %d Status\r\n" % status
        for h in headers:
            head += h + "\r\n"
        head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
        self.send(head.encode() + body)

    def handle(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            data += chunk
            if len(data) > 65536:
                return
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
        lines = head.split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) < 2:
            return
        url = urllib.parse.urlsplit(parts[1])
        path, query = url.path, urllib.parse.parse_qs(url.query)
        try:
            self.route(path, query, lines)
        except (BrokenPipeError, ConnectionResetError):
            pass

    @staticmethod
    def asked_range(request_lines, size):
        first, last = 0, size - 1
        for line in request_lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "range" and "=" in value:
                a, _, b = value.split("=", 1)[1].strip().partition("-")
                first, last = int(a), min(int(b), size - 1) if b else size - 1
        return first, last

    def trickle(self):
        self.send(b"HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n")
        for _ in range(1200):
            self.send(b"t")
            time.sleep(0.5)

    def endless(self, head):
        self.send(head)
        chunk = body_of(65536)
        for _ in range(16384):
            self.send(chunk)

    def route(self, path, query, request_lines):
        parts = path.split("/")
        if len(parts) == 4 and parts[1] in ("trickle", "endless"):
            if parts[2] != parts[3]:
                self.answer(404, b"not here")
            elif parts[1] == "trickle":
                self.trickle()
            else:
                self.endless(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        elif path == "/trickle":
            self.trickle()
        elif path == "/endless":
            self.endless(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        elif path == "/endlesslength":
            self.endless(b"HTTP/1.1 200 OK\r\nContent-Length: 8589934592\r\n\r\n")
        elif path.startswith("/cutonce/") and path not in Handler.seen:
            Handler.seen.add(path)
            n = int(path.split("/")[2])
            self.send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
            self.send(b"\xaa" * (n * 3 // 8))
        elif path.startswith("/cutonce/"):
            body = body_of(int(path.split("/")[2]))
            first, last = self.asked_range(request_lines, len(body))
            self.answer(206, body[first:last + 1],
                        ["Content-Range: bytes %d-%d/%d" % (first, last, len(body))])
        elif path.startswith("/rangeshifted/") or path.startswith("/rangelong/"):
            body = body_of(int(path.split("/")[2]))
            first, last = self.asked_range(request_lines, len(body))
            if path.startswith("/rangeshifted/"):
                first, last = first + 1, min(last + 1, len(body) - 1)
            else:
                last = min(last + 100, len(body) - 1)
            self.answer(206, body[first:last + 1],
                        ["Content-Range: bytes %d-%d/%d" % (first, last, len(body))])
        elif path.startswith("/ok/"):
            self.answer(200, body_of(int(path[4:])))
        elif path.startswith("/status/"):
            self.answer(int(path[8:]), b"<html><body>error page</body></html>")
        elif path == "/loop":
            self.answer(302, b"", ["Location: /loop"])
        elif path == "/redirect":
            self.answer(302, b"", ["Location: " + query["to"][0]])
        elif path == "/tofile":
            self.answer(302, b"", ["Location: file:///etc/hostname"])
        elif path == "/drop":
            self.send(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body_of(50000))
        elif path == "/slow":
            self.send(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")
            for _ in range(1000):
                self.send(b"s")
                time.sleep(1)
        elif path.startswith("/nolength/"):
            self.send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_of(int(path[10:])))
        elif path == "/shortlength":
            self.send(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" +
                      body_of(100))
        elif path == "/garbage":
            self.send(b"\x00\xff\xfe garbage \x01\x02\r\n\r\nmore garbage")
        elif path == "/badheaders":
            self.send(b"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\x00\x01 broken\r\n\r\nbody")
        elif path == "/hang":
            while self.request.recv(4096):
                pass
        elif path == "/headers":
            self.answer(200, "\n".join(request_lines).encode("latin-1"))
        else:
            self.answer(404, b"not here")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    with Server(("127.0.0.1", int(sys.argv[1])), Handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()

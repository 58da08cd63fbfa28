#!/usr/bin/env python3
"""Small UDP services for the internet on one machine (netlab.py, for the NAT
tests and the internet benches):

  udpservices.py stun ADDRESS PORT SECONDS
      answers STUN binding requests as a server on the internet would. The
      mapped address it puts in an answer is text only: 203.0.113.x, a
      documentation address, with x the asker's last byte, and the asker's
      own port. Nothing is ever sent to it. miniupnpd takes this for a
      public address in front of a full-cone NAT and then maps ports.
  udpservices.py echo ADDRESS PORT SECONDS
      sends every datagram back to its sender.
  udpservices.py probe ADDRESS PORT COUNT INTERVAL
      sends COUNT small datagrams INTERVAL s apart to an echo service and
      prints one round-trip time per line in ms ("lost" for none in 2 s).

Every service ends after SECONDS, and answers at most 100000 datagrams.
"""
import select
import socket
import struct
import sys
import time

MAX_DATAGRAMS = 100000


def stun_answer(request, sender):
    # A binding request: type 0x0001, length, magic cookie, transaction id.
    if len(request) < 20 or request[0:2] != b"\x00\x01":
        return None
    host, port = sender
    last = int(host.split(".")[3])
    mapped = struct.pack("!BBH4s", 0, 1, port, bytes([203, 0, 113, last]))
    attribute = struct.pack("!HH", 0x0001, len(mapped)) + mapped  # MAPPED-ADDRESS
    return struct.pack("!HH", 0x0101, len(attribute)) + request[4:20] + attribute


def serve(kind, address, port, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, port))
    end = time.monotonic() + seconds
    for _ in range(MAX_DATAGRAMS):
        left = end - time.monotonic()
        if left <= 0:
            break
        r, _, _ = select.select([s], [], [], left)
        if not r:
            continue
        data, sender = s.recvfrom(2048)
        answer = stun_answer(data, sender) if kind == "stun" else data
        if answer is not None:
            s.sendto(answer, sender)


def probe(address, port, count, interval):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.connect((address, port))
    sent = {}
    rtts = {}
    start = time.monotonic()
    for seq in range(count):
        due = start + seq * interval
        # Answers arriving while waiting for the next send.
        while True:
            left = due - time.monotonic()
            r, _, _ = select.select([s], [], [], max(0, left))
            if r:
                data = s.recv(64)
                n = struct.unpack("!I", data[:4])[0]
                if n in sent and n not in rtts:
                    rtts[n] = (time.monotonic() - sent[n]) * 1000
            if left <= 0:
                break
        sent[seq] = time.monotonic()
        s.send(struct.pack("!I", seq) + b"." * 60)
    end = time.monotonic() + 2
    while len(rtts) < count and time.monotonic() < end:
        r, _, _ = select.select([s], [], [], max(0, end - time.monotonic()))
        if r:
            data = s.recv(64)
            n = struct.unpack("!I", data[:4])[0]
            if n in sent and n not in rtts:
                rtts[n] = (time.monotonic() - sent[n]) * 1000
    for seq in range(count):
        print("%.1f" % rtts[seq] if seq in rtts else "lost")


def main(argv):
    if len(argv) == 4 and argv[0] in ("stun", "echo"):
        serve(argv[0], argv[1], int(argv[2]), float(argv[3]))
    elif len(argv) == 5 and argv[0] == "probe":
        probe(argv[1], int(argv[2]), min(int(argv[3]), 10000), float(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/env python3
"""The namespace lab itself (tests/support/netlab.py): routers that keep the
player's port or give each flow a new one, drop what nobody asked for until a
port is forwarded, count the bytes between homes; miniupnpd that learns its
address over STUN and maps a port asked for over NAT-PMP; shaped links that
carry no more than their rate; and every namespace and process gone after
close() and after SIGTERM.

usage: netlab_test.py [CASE...]   (runs as root; exit 77: skipped)
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
from netlab import wait_for  # noqa: E402

UDP_PORT = 7000
TCP_PORT = 7001

# A STUN binding request from a given source port; prints the port the
# answerer saw (its MAPPED-ADDRESS).
STUN_ASK = r"""
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("", int(sys.argv[2])))
s.settimeout(3)
s.sendto(b"\x00\x01\x00\x00\x21\x12\xa4\x42" + b"mirel-netlab", (sys.argv[1], 3478))
print(struct.unpack("!H", s.recv(2048)[26:28])[0])
"""

# A NAT-PMP request for a UDP mapping of the asker's port; prints the
# result code (0: mapped).
NATPMP_ASK = r"""
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
port = int(sys.argv[2])
s.sendto(struct.pack("!BBHHHI", 0, 1, 0, port, port, 600), (sys.argv[1], 5351))
print(struct.unpack("!BBH", s.recv(64)[:4])[2])
"""

# Receives one TCP connection; prints its bytes and the seconds from the
# first to the last.
TCP_RECEIVE = r"""
import socket, sys, time
s = socket.socket()
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1)
s.settimeout(30)
c, _ = s.accept()
c.settimeout(30)
total, first = 0, None
while True:
    data = c.recv(65536)
    if not data:
        break
    if first is None:
        first = time.monotonic()
    total += len(data)
print(total, time.monotonic() - first)
"""

TCP_SEND = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
s.sendall(b"x" * int(sys.argv[3]))
s.close()
"""


def answered(host, address, port, count=3):
    """How many of count datagrams from host to an echo at address:port came back."""
    out = host.run(sys.executable, netlab.UDP_SERVICES, "probe", address, str(port), str(count),
                   "0.1", timeout=30).stdout.split()
    return count - out.count("lost")


def start_echo_on(host, port):
    host.spawn([sys.executable, netlab.UDP_SERVICES, "echo", host.address, str(port), "120"])
    if not wait_for(lambda: host.listens(port), 5):
        raise AssertionError("the echo did not start in " + host.ns)


def gone(pid):
    """The process has ended (a zombie of another parent counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# --- ports kept or new -------------------------------------------------------

def port_case(nat, kept_at_least, kept_at_most):
    """Three flows from the player to the STUN answerer, each from a source
    port of its own: how many of them keep that port outside."""
    with netlab.Lab("ports") as lab:
        lab.start_stun()
        _, player = lab.home("a", nat=nat)
        kept = 0
        for port in (40001, 40002, 40003):
            seen = int(player.run(sys.executable, "-c", STUN_ASK, netlab.BRIDGE_ADDRESS, str(port),
                                  timeout=10).stdout)
            kept += seen == port
        print("  %s: %d of 3 flows kept their port" % (nat, kept))
        if not kept_at_least <= kept <= kept_at_most:
            raise AssertionError("%d of 3 flows kept their port behind a %s router" % (kept, nat))


# --- what comes in unasked ---------------------------------------------------

def forward_case():
    """An echo behind router b: neither a public host nor a player behind
    router a reaches it until b forwards its port; a's natpeers counts only
    the flow that came up, a's counter every byte sent."""
    with netlab.Lab("forward") as lab:
        public = lab.public_host("www")
        ra, a = lab.home("a")
        rb, b = lab.home("b")
        start_echo_on(b, UDP_PORT)
        ra.count_to("to_b", rb.address)
        before = {"public": answered(public, rb.address, UDP_PORT),
                  "a": answered(a, rb.address, UDP_PORT)}
        counted_before, peers_before = ra.counter("to_b"), ra.nat_peer_bytes()
        rb.forward(UDP_PORT, UDP_PORT)
        after = {"public": answered(public, rb.address, UDP_PORT),
                 "a": answered(a, rb.address, UDP_PORT)}
        peers_after = ra.nat_peer_bytes()
        print("  answered before the forward %s, after %s; natpeers %s then %s; counter %d" %
              (before, after, peers_before, peers_after, counted_before))
        if any(before.values()):
            raise AssertionError("unasked datagrams got through router b: %s" % before)
        if after != {"public": 3, "a": 3}:
            raise AssertionError("the forwarded port did not answer: %s" % after)
        if counted_before < 3 * 64:
            raise AssertionError("a's counter saw %d bytes of 3 datagrams" % counted_before)
        if peers_before.get(rb.address, 0) != 0:
            raise AssertionError("natpeers counted a flow that never came up: %s" % peers_before)
        if peers_after.get(rb.address, 0) < 64:
            raise AssertionError("natpeers missed the flow to router b: %s" % peers_after)


# --- miniupnpd ---------------------------------------------------------------

def miniupnpd_case(nat, upnp, natpmp):
    """miniupnpd finds the public address through STUN (the router's own
    queries are not translated, so it sees no NAT in front of it), and maps a
    port asked for over NAT-PMP when it serves NAT-PMP."""
    with netlab.Lab("upnp") as lab:
        router, player = lab.home("a", nat=nat, upnp=upnp, natpmp=natpmp)
        enabled = wait_for(lambda: "Port forwarding is now enabled" in router.miniupnpd_log(),
                           20, 0.2)
        log = router.miniupnpd_log()
        if not enabled or "full-cone" not in log or "203.0.113." not in log:
            raise AssertionError("miniupnpd did not take a public address:\n" + log[-2000:])
        if ("HTTP listening" in log) != upnp:
            raise AssertionError("miniupnpd's UPnP is %s, asked %s:\n%s" %
                                 ("on" if not upnp else "off", upnp, log[-2000:]))
        code = player.run(sys.executable, "-c", NATPMP_ASK, router.lan_address, "45000",
                          timeout=10, check=False)
        mapped = router.mappings()
        print("  NAT-PMP answer %r, mappings %d" % (code.stdout.strip(), mapped))
        if natpmp and (code.stdout.strip() != "0" or mapped != 1 or
                       "dport 45000" not in router.mapping_rules()):
            raise AssertionError("no NAT-PMP mapping (answer %r):\n%s\n%s" %
                                 (code.stdout.strip(), router.mapping_rules(), log[-2000:]))
        if not natpmp and mapped:
            raise AssertionError("a mapping without NAT-PMP:\n" + router.mapping_rules())


# --- shaped links ------------------------------------------------------------

def shaped_case(direction, kib):
    """1 MiB over TCP across a link shaped to kib KiB/s one way: it takes no
    less than the link's rate allows (a burst of a few packets aside)."""
    size = 1 << 20
    with netlab.Lab("shape") as lab:
        up, down = (kib, None) if direction == "up" else (None, kib)
        router, player = lab.home("a", up_kib=up, down_kib=down, tcp="reno")
        public = lab.public_host("www")
        if direction == "up":
            sender, receiver, target = player, public, public.address
        else:
            router.forward(TCP_PORT, TCP_PORT)
            sender, receiver, target = public, player, router.address
        listener = receiver.spawn([sys.executable, "-c", TCP_RECEIVE, receiver.address,
                                   str(TCP_PORT)], stdout=subprocess.PIPE, text=True)
        if not wait_for(lambda: receiver.listens(TCP_PORT, "tcp"), 5):
            raise AssertionError("the receiver did not start")
        sender.run(sys.executable, "-c", TCP_SEND, target, str(TCP_PORT), str(size), timeout=60)
        out, _ = listener.communicate(timeout=60)
        total, seconds = out.split()
        rate = int(total) / float(seconds) / 1024
        congestion = player.run("sysctl", "-n", "net.ipv4.tcp_congestion_control").stdout.strip()
        print("  %s %d KiB/s: %.0f KiB/s; the player's TCP %s" % (direction, kib, rate,
                                                                   congestion))
        if int(total) != size:
            raise AssertionError("%s bytes of %d arrived" % (total, size))
        if rate > kib * 1.1:
            raise AssertionError("%.0f KiB/s across a link of %d KiB/s" % (rate, kib))
        if rate < kib * 0.5:
            raise AssertionError("%.0f KiB/s across a link of %d KiB/s" % (rate, kib))
        if congestion != "reno":
            raise AssertionError("the player's TCP is %s, not reno" % congestion)


# Sends unpaced for 2 s (so the window grows as it would on a long path),
# then paced by the kernel at argv[3] bytes a second, writing a quarter
# second's bytes at a time for 8 s, as a rate-limited uploader does.
TCP_PACED_SEND = r"""
import socket, sys, time
rate = int(sys.argv[3])
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
end = time.monotonic() + 2
while time.monotonic() < end:
    s.send(b"x" * 65536)
s.setsockopt(socket.SOL_SOCKET, 47, rate)  # SO_MAX_PACING_RATE
print("paced", flush=True)
end = time.monotonic() + 8
while time.monotonic() < end:
    start = time.monotonic()
    s.sendall(b"x" * (rate // 4))
    time.sleep(max(0.0, 0.25 - (time.monotonic() - start)))
s.close()
"""


def backlog(router):
    """Bytes in the queue of the router's outside link now."""
    out = router.run("tc", "-s", "-j", "qdisc", "show", "dev", "wan").stdout
    return max(q.get("backlog", 0) for q in json.loads(out))


def paced_case():
    """A sender paced well below its uplink adds no standing queue at the
    router: its segments leave at the pacing rate, not in bursts of 64 KB
    (what Linux sends to a peer under a millisecond away, which every peer
    in the lab would be without the lab's setting)."""
    rate, kib = 160 * 1000, 256
    with netlab.Lab("pace") as lab:
        router, player = lab.home("a", up_kib=kib, tcp="reno")
        public = lab.public_host("www")
        listener = public.spawn([sys.executable, "-c", TCP_RECEIVE, public.address,
                                 str(TCP_PORT)], stdout=subprocess.DEVNULL)
        if not wait_for(lambda: public.listens(TCP_PORT, "tcp"), 5):
            raise AssertionError("the receiver did not start")
        sender = player.spawn([sys.executable, "-c", TCP_PACED_SEND, public.address,
                               str(TCP_PORT), str(rate)], stdout=subprocess.PIPE, text=True)
        if sender.stdout.readline().strip() != "paced":
            raise AssertionError("the sender did not start")
        # What the unpaced seconds queued drains first.
        time.sleep(2)
        samples = []
        end = time.monotonic() + 5
        while time.monotonic() < end:
            samples.append(backlog(router))
            time.sleep(0.05)
        sender.wait(timeout=30)
        listener.wait(timeout=30)
        print("  paced at %d B/s over %d KiB/s: the router's queue at most %d bytes "
              "(%d samples)" % (rate, kib, max(samples), len(samples)))
        # A few packets aside (the link lets 8 KiB pass at once); 64 KB
        # bursts queue 20-45 KB here.
        if max(samples) > 10000:
            raise AssertionError("a queue of %d bytes at the router" % max(samples))


# --- removal -----------------------------------------------------------------

def build_and_hold(lab, report):
    """A lab with something of every kind running: a public host, a home
    with miniupnpd, the echo, an adopted child, and a process that left its
    parent. Writes their pids and namespaces to report, then waits."""
    public = lab.public_host("www")
    _, player = lab.home("a", upnp=True)
    lab.start_echo()
    child = subprocess.Popen(player.argv(["sleep", "60"]))
    lab.adopt(child.pid)
    public.run("sh", "-c", "sleep 60 >/dev/null 2>&1 &")
    pids = [p.pid for p in lab.processes] + [child.pid]
    stray = public.run("ip", "netns", "pids", public.ns).stdout.split()
    pids += [int(p) for p in stray]
    report.write(json.dumps({"pids": pids, "namespaces": list(lab.namespaces),
                             "folder": lab.folder}) + "\n")
    report.flush()


def removal_case(stop):
    """close() at the end of the block, or SIGTERM to a program in the block:
    afterwards no namespace, process or folder of the lab is left."""
    if stop == "close":
        out = os.pipe()
        with netlab.Lab("close") as lab:
            with os.fdopen(out[1], "w") as w:
                build_and_hold(lab, w)
        with os.fdopen(out[0]) as r:
            held = json.loads(r.readline())
    else:
        p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--hold"],
                             stdout=subprocess.PIPE, text=True)
        try:
            held = json.loads(p.stdout.readline() or "{}")
            p.send_signal(signal.SIGTERM)
            code = p.wait(30)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        if not held:
            raise AssertionError("the lab did not come up")
        if code != 143:
            raise AssertionError("the program ended with %d on SIGTERM" % code)
    listed = subprocess.run(["ip", "netns", "list"], text=True, stdout=subprocess.PIPE).stdout
    left = [ns for ns in held["namespaces"] if ns in listed.split()]
    running = [pid for pid in held["pids"] if not wait_for(lambda: gone(pid), 2)]
    print("  %d namespaces and %d processes were running" % (len(held["namespaces"]),
                                                             len(held["pids"])))
    if len(held["pids"]) < 5:
        raise AssertionError("the lab ran %d processes, not 5" % len(held["pids"]))
    if left or running or os.path.exists(held["folder"]):
        raise AssertionError("left after %s: namespaces %s, processes %s, folder %s" % (
            stop, left, running, os.path.exists(held["folder"])))


def hold():
    # SIGTERM as the lab leaves it: SystemExit with 143.
    with netlab.Lab("hold") as lab:
        build_and_hold(lab, sys.stdout)
        time.sleep(60)


CASES = {
    "preserving_router_keeps_every_port": lambda: port_case("preserve", 3, 3),
    # A new port for each flow: one might hit its own by chance.
    "random_router_gives_each_flow_a_new_port": lambda: port_case("random", 0, 1),
    "unasked_dropped_until_forwarded": forward_case,
    "miniupnpd_upnp_and_natpmp": lambda: miniupnpd_case("preserve", True, True),
    "miniupnpd_natpmp_only": lambda: miniupnpd_case("preserve", False, True),
    "miniupnpd_upnp_only": lambda: miniupnpd_case("preserve", True, False),
    "miniupnpd_behind_random_ports": lambda: miniupnpd_case("random", True, True),
    "shaped_uplink": lambda: shaped_case("up", 256),
    "shaped_downlink": lambda: shaped_case("down", 1024),
    "paced_sender_leaves_no_queue": paced_case,
    "close_removes_everything": lambda: removal_case("close"),
    "sigterm_removes_everything": lambda: removal_case("sigterm"),
}


def main():
    reason = netlab.unmet(("nft", "miniupnpd", "tc"))
    if reason:
        print("SKIP: " + reason)
        return 77
    return netlab.run_cases(CASES, sys.argv[1:] or list(CASES))


if __name__ == "__main__":
    if sys.argv[1:] == ["--hold"]:
        hold()
    else:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        sys.exit(main())

#!/usr/bin/env python3
"""Players behind home routers, with our engine, in network namespaces
(tests/support/netlab.py): two players behind two masquerading routers that
drop what nobody inside asked for exchange pieces over uTP through the holes
their own dials punch; a router running miniupnpd gets a port mapping (UPnP
IGD or NAT-PMP) from the engine, which the engine removes when it quits; and
a TCP upload across a slow home uplink keeps its queue short yet uses most of
it.

usage: nat_test.py ENGINE [CASE...]   (runs as root; exit 77: skipped)
"""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import netlab  # noqa: E402
from netlab import wait_for  # noqa: E402

TITLE = re.compile(rb"\x1b\]0;(\d+)% Up: (\d+\.\d\d) MB @ (\d+\.\d\d) kB/s "
                   rb"Down: (\d+\.\d\d) MB @ (\d+\.\d\d) kB/s \| ([^\x07]*)\x07")
TRACKER_PORT = 6969
FILE_SIZE = 6 << 20
UPLINK_KIB = 256
# Enough for the uplink to stay busy until the probes end.
SHAPED_FILE_SIZE = 12 << 20


class Engine:
    """Our engine in a namespace, in a pty of its own; titles read as they come."""

    def __init__(self, host, exe, args, env=None):
        self.master, slave = pty.openpty()
        self.process = host.spawn([exe] + args, stdin=slave, stdout=slave, stderr=slave,
                                  env=env)
        os.close(slave)
        self.output = b""
        self.titles = []
        self.uploaded_mb = 0.0

    def pump(self, seconds=0.05):
        end = time.monotonic() + seconds
        while True:
            r, _, _ = select.select([self.master], [], [], max(0, end - time.monotonic()))
            if r:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                self.output += data
                for m in TITLE.finditer(data):
                    self.titles.append(m.group(6).decode())
                    self.uploaded_mb = float(m.group(2))
            if time.monotonic() >= end:
                return

    def seeding(self):
        self.pump(0)
        return any("eeding" in t for t in self.titles)

    def quit(self, seconds=15):
        """Types q until the engine has ended; its exit code, None if it did not."""
        end = time.monotonic() + seconds
        while self.process.poll() is None and time.monotonic() < end:
            try:
                os.write(self.master, b"q")
            except OSError:
                pass
            self.pump(0.1)
        code = self.process.poll()
        os.close(self.master)
        return code

    def tail(self):
        return self.output[-1500:].decode(errors="replace").replace("\r", "\n")


def engine_env(mapping_allowed):
    env = dict(os.environ)
    # Inside the lab the engine's router is the lab's own: the harness's
    # fence against this machine's router does not apply there.
    if mapping_allowed:
        env.pop("MIREL_ENGINE_NO_PORT_MAPPING", None)
    return env


def make_swarm(lab, tracker_host, size=FILE_SIZE):
    """Content, metainfo and opentracker on the public side."""
    folder = os.path.join(lab.folder, "swarm")
    os.makedirs(folder)
    os.chmod(lab.folder, 0o755)
    os.chmod(folder, 0o755)
    content = os.path.join(folder, "Mirel Setup.exe")
    with open(content, "wb") as f:
        f.write(os.urandom(size))
    torrent = os.path.join(folder, "mirelS.setup.exe.torrent")
    subprocess.run(["mktorrent", "-l", "16", "-a",
                    "http://%s:%d/announce" % (tracker_host.address, TRACKER_PORT),
                    "-o", torrent, content], check=True, stdout=subprocess.DEVNULL)
    info = subprocess.run(["python3", "-c", INFO_HASH, torrent], check=True, text=True,
                          stdout=subprocess.PIPE).stdout.strip()
    whitelist = os.path.join(folder, "whitelist")
    with open(whitelist, "w") as f:
        f.write(info + "\n")
    os.chmod(whitelist, 0o644)
    tracker_host.spawn(["opentracker", "-i", tracker_host.address, "-p", str(TRACKER_PORT),
                        "-P", str(TRACKER_PORT), "-w", whitelist],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
    probe = ("import sys, urllib.request; sys.exit(b'5:peers' not in urllib.request.urlopen("
             "sys.argv[1], timeout=2).read())")
    url = ("http://%s:%d/announce?info_hash=%s&peer_id=-MT0001-readinessprb&port=1"
           "&uploaded=0&downloaded=0&left=0&compact=1" %
           (tracker_host.address, TRACKER_PORT,
            urllib.parse.quote(bytes.fromhex(info))))
    if not wait_for(lambda: tracker_host.run("python3", "-c", probe, url,
                                             check=False).returncode == 0, 15, 0.3):
        raise RuntimeError("opentracker did not come up")
    return content, torrent


INFO_HASH = r"""
import hashlib, sys
data = open(sys.argv[1], "rb").read()
def skip(i):
    c = data[i:i + 1]
    if c == b"i":
        return data.index(b"e", i) + 1
    if c in (b"l", b"d"):
        i += 1
        while data[i:i + 1] != b"e":
            i = skip(i)
        return i + 1
    colon = data.index(b":", i)
    return colon + 1 + int(data[i:colon])
i = 1
while data[i:i + 1] != b"e":
    key_end = skip(i)
    value_end = skip(key_end)
    if data[data.index(b":", i) + 1:key_end] == b"info":
        print(hashlib.sha1(data[key_end:value_end]).hexdigest())
    i = value_end
"""


def player_args(torrent, target, extra=()):
    return ["--responsefile", torrent, "--saveas", target, "--max_uploads", "10",
            "--min_uploads", "3", "--display_interval", "0.5"] + list(extra)


# --- two players behind NAT --------------------------------------------------

def exchange_case(exe, extra, expect_exchange):
    """The seed box and the tracker on the public side; two players behind
    port-preserving routers. The seed's upload is held low, so each player's
    pieces come from the other when the two can reach each other."""
    with netlab.Lab("nat") as lab:
        public = lab.public_host("tracker")
        content, torrent = make_swarm(lab, public)
        homes = [lab.home("a"), lab.home("b")]
        ra, rb = homes[0][0], homes[1][0]
        ra.count_to("to_other", rb.address)
        rb.count_to("to_other", ra.address)
        seed = Engine(public, exe, ["--responsefile", torrent, "--saveas", content,
                                    "--check_hashes", "0", "--seed", "1", "--max_upload_rate",
                                    "384", "--display_interval", "0.5"], engine_env(False))
        if not wait_for(seed.seeding, 20):
            raise AssertionError("the seed did not start: " + seed.tail())
        players = []
        for i, (router, player) in enumerate(homes):
            target = os.path.join(lab.folder, "player%d.bin" % i)
            players.append((Engine(player, exe, player_args(torrent, target, extra),
                                   engine_env(True)), target))
        done = wait_for(lambda: all(e.seeding() for e, _ in players), 150, 0.2)
        to_b, to_a = ra.counter("to_other"), rb.counter("to_other")
        for e, _ in players:
            e.quit()
        seed.quit()
        if not done:
            raise AssertionError("the players did not complete within 150 s: %s\n---\n%s" %
                                 (players[0][0].tail(), players[1][0].tail()))
        data = open(content, "rb").read()
        for e, target in players:
            if open(target, "rb").read() != data:
                raise AssertionError("a player's file differs")
        print("  bytes from home a to home b %d, from b to a %d" % (to_b, to_a))
        if expect_exchange:
            # Both ways: each one sent the other pieces, far past the 480
            # bytes of handshakes that get through without uTP. How the seed
            # splits the file between them varies with the machine's load
            # (a slow, sanitized engine gets fewer pieces of its own to pass
            # on), so the bar is a thirty-second of the file each way.
            if to_b < FILE_SIZE // 32 or to_a < FILE_SIZE // 32:
                raise AssertionError("the players behind NAT did not exchange pieces: "
                                     "%d and %d bytes" % (to_b, to_a))
        elif to_b + to_a > 64 * 1024:
            raise AssertionError("data flowed between the players without uTP: %d and %d bytes"
                                 % (to_b, to_a))


# --- a mapping on a router with miniupnpd -----------------------------------

def mapping_case(exe, upnp, natpmp, said):
    """said: what miniupnpd's log must show of the protocol used, made and removed."""
    with netlab.Lab("map") as lab:
        public = lab.public_host("tracker")
        content, torrent = make_swarm(lab, public)
        router, player = lab.home("a", upnp=upnp, natpmp=natpmp)
        port = 6881 + os.getpid() % 1000
        target = os.path.join(lab.folder, "player.bin")
        engine = Engine(player, exe, player_args(torrent, target,
                                                 ["--minport", str(port), "--maxport",
                                                  str(port + 10)]), engine_env(True))

        def mapped():
            rules = router.mapping_rules()
            return ("dport %d" % port) in rules and ("%s" % player.address) in rules

        made = wait_for(mapped, 30, 0.3)
        rules = router.mapping_rules()
        quit_at = time.monotonic()
        code = engine.quit(20)
        ended = time.monotonic() - quit_at
        removed = wait_for(lambda: not mapped(), 5, 0.2)
        # The whole log: miniupnpd's verbose lines can push the mapping's
        # own line out of any tail.
        log = router.miniupnpd_log()
        if not made:
            raise AssertionError("no mapping of port %d on the router:\n%s\n%s\n%s" %
                                 (port, rules, log[-2500:], engine.tail()))
        print("  mapped: " + " | ".join(l.strip() for l in rules.splitlines()
                                        if "dport" in l))
        print("  the engine ended %.1f s after q" % ended)
        if code is None:
            raise AssertionError("the engine did not end within 20 s of q")
        print("  " + "\n  ".join(l for l in log.splitlines() if "apping" in l or "NAT-PMP" in l
                                  or "PCP" in l)[-1500:])
        if not removed:
            raise AssertionError("the mapping stayed after the engine ended:\n%s\n%s" %
                                 (router.mapping_rules(), log[-2500:]))
        for words in said:
            if words not in log:
                raise AssertionError("miniupnpd's log lacks %r:\n%s" % (words, log[-2500:]))
        # Both protocols (nft shows the IP protocol number): TCP for peers,
        # UDP for uTP.
        if "0x6 th dport %d " % port not in rules or "0x11 th dport %d " % port not in rules:
            raise AssertionError("not both TCP and UDP were mapped:\n" + rules)


def router_gone_case(exe, upnp, natpmp):
    """The router stops answering after the mapping was made: the engine still
    ends soon after q (the host gives it 10 s), leaving the mapping to expire."""
    with netlab.Lab("map") as lab:
        public = lab.public_host("tracker")
        content, torrent = make_swarm(lab, public)
        router, player = lab.home("a", upnp=upnp, natpmp=natpmp)
        target = os.path.join(lab.folder, "player.bin")
        engine = Engine(player, exe, player_args(torrent, target), engine_env(True))
        made = wait_for(lambda: "dport" in router.mapping_rules(), 30, 0.3)
        router.drop_from_home()
        quit_at = time.monotonic()
        code = engine.quit(20)
        ended = time.monotonic() - quit_at
        if not made:
            raise AssertionError("no mapping on the router:\n" + engine.tail())
        print("  the engine ended %.1f s after q" % ended)
        if code is None or ended > 9:
            raise AssertionError("the engine took %.1f s to end without its router" % ended)


def start_aria2c(lab, torrent):
    """aria2c (TCP only) on a public host of its own, fetching the torrent."""
    host = lab.public_host("aria2")
    out = os.path.join(lab.folder, "aria2")
    os.makedirs(out)
    host.spawn(["aria2c", "--dir=" + out, "--listen-port=6881", "--seed-time=0",
                "--bt-enable-lpd=false", "--enable-dht=false", "--enable-dht6=false",
                "--enable-peer-exchange=false", "--summary-interval=0",
                "--console-log-level=warn", torrent],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def shaped_upload_case(exe):
    """A player with the whole file behind a home router whose uplink is
    256 KiB/s with a 400 ms queue, and aria2c (TCP only) on the public side
    fetching from it: the player's TCP upload must keep that queue short (a
    small probe across the uplink waits little more than when idle) yet use
    most of the uplink. An upload without a limit fills the queue (some 400
    ms added); the fixed limit of 64 kB/s uses a quarter of the uplink."""
    with netlab.Lab("tcp") as lab:
        public = lab.public_host("tracker")
        content, torrent = make_swarm(lab, public, SHAPED_FILE_SIZE)
        lab.start_echo()
        # A home computer's TCP backs off on loss only (this machine's bbr
        # would keep the queue short by itself).
        router, home = lab.home("up", up_kib=UPLINK_KIB, up_latency_ms=400, tcp="reno")
        # aria2c first, so the player finds it in the tracker's first answer
        # and dials it (over TCP, once its uTP dial times out).
        start_aria2c(lab, torrent)
        if not wait_for(lambda: b"incompletei1e" in scrape(public, torrent), 20, 0.3):
            raise AssertionError("aria2c did not announce in 20 s")
        idle, _ = netlab.probe_rtts(home, 20)
        player = Engine(home, exe, player_args(torrent, content, ["--check_hashes", "0"]),
                        engine_env(False))

        def uploaded():
            player.pump(0.05)
            return player.uploaded_mb

        if not wait_for(lambda: uploaded() > 0, 40, 0.1):
            raise AssertionError("aria2c fetched nothing in 40 s: " + player.tail())
        # Time to find the uplink's rate, then 10 s of probes.
        end = time.monotonic() + 8
        while time.monotonic() < end:
            player.pump(0.1)
        sent0, t0 = router.tx_bytes("wan"), time.monotonic()
        busy, _ = netlab.probe_rtts(home, 50)
        use = (router.tx_bytes("wan") - sent0) / ((time.monotonic() - t0) * UPLINK_KIB * 1024)
        left = SHAPED_FILE_SIZE - uploaded() * 1048576
        player.quit()
        added = busy[len(busy) // 2] - idle[len(idle) // 2]
        print("  round trip idle %.0f ms, uploading median %.0f ms, p95 %.0f ms; uplink use "
              "%.0f %%" % (idle[len(idle) // 2], busy[len(busy) // 2],
                           busy[len(busy) * 95 // 100], 100 * use))
        if left < 256 * 1024:
            raise AssertionError("the upload ended before the probes did")
        if added > 150:
            raise AssertionError("the upload over TCP added %.0f ms to the uplink's round trip "
                                 "(median)" % added)
        if use < 0.7:
            raise AssertionError("the upload over TCP used %.0f %% of the uplink" % (100 * use))


def scrape(tracker_host, torrent):
    info = subprocess.run(["python3", "-c", INFO_HASH, torrent], check=True, text=True,
                          stdout=subprocess.PIPE).stdout.strip()
    url = "http://%s:%d/scrape?info_hash=%s" % (tracker_host.address, TRACKER_PORT,
                                                urllib.parse.quote(bytes.fromhex(info)))
    code = ("import sys, urllib.request; "
            "sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1], timeout=2).read())")
    return subprocess.run(tracker_host.argv(["python3", "-c", code, url]), check=False,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def tcp_upload_case(exe, extra, most_kib_s, least_kib_s):
    """A player with the whole file, on the public side, and aria2c (TCP only)
    fetching from it: the player's upload over TCP to a peer on the internet
    at its rate (without uTP no limit applies)."""
    with netlab.Lab("tcp") as lab:
        public = lab.public_host("tracker")
        content, torrent = make_swarm(lab, public)
        player_host = lab.public_host("player")
        player = Engine(player_host, exe, player_args(torrent, content,
                                                      ["--check_hashes", "0"] + extra),
                        engine_env(False))
        if not wait_for(player.seeding, 20):
            raise AssertionError("the player did not start: " + player.tail())
        start_aria2c(lab, torrent)

        def uploaded():
            player.pump(0.05)
            return player.uploaded_mb

        # From the first title that shows an upload (titles come every 0.5 s)
        # for 8 s, or until the whole file is up.
        if not wait_for(lambda: uploaded() > 0, 40, 0.1):
            raise AssertionError("aria2c fetched nothing in 40 s: " + player.tail())
        first = time.monotonic()
        wait_for(lambda: uploaded() * 1048576 >= FILE_SIZE - 65536, 8, 0.1)
        rate = uploaded() * 1024 / (time.monotonic() - first + 0.5)
        player.quit()
        print("  upload to aria2c over TCP: %.0f KiB/s" % rate)
        if most_kib_s is not None and rate > most_kib_s:
            raise AssertionError("TCP upload at %.0f KiB/s, above %d" % (rate, most_kib_s))
        if least_kib_s is not None and rate < least_kib_s:
            raise AssertionError("TCP upload at %.0f KiB/s, below %d" % (rate, least_kib_s))


def mapping_off_case(exe):
    """--port_mapping 0: the router is never asked."""
    with netlab.Lab("mapoff") as lab:
        public = lab.public_host("tracker")
        content, torrent = make_swarm(lab, public)
        router, player = lab.home("a", upnp=True)
        target = os.path.join(lab.folder, "player.bin")
        engine = Engine(player, exe, player_args(torrent, target, ["--port_mapping", "0"]),
                        engine_env(True))
        asked = wait_for(lambda: "dport" in router.mapping_rules(), 8, 0.3)
        engine.quit()
        if asked:
            raise AssertionError("a mapping was made with --port_mapping 0:\n" +
                                 router.mapping_rules())


CASES = {
    "tcp_upload_keeps_the_uplink_queue_short": shaped_upload_case,
    "tcp_uploads_unheld_without_utp": lambda exe: tcp_upload_case(exe, ["--utp", "0"], None,
                                                                  400),
    "exchange_over_utp": lambda exe: exchange_case(exe, [], True),
    "no_exchange_without_utp": lambda exe: exchange_case(exe, ["--utp", "0"], False),
    "upnp_mapping_made_and_removed": lambda exe: mapping_case(
        exe, True, False, ["AddPortMapping: ext port", "DeletePortMapping: external port"]),
    # libtorrent speaks NAT-PMP's successor PCP, which miniupnpd serves on
    # the same port.
    "natpmp_mapping_made_and_removed": lambda exe: mapping_case(
        exe, False, True, ["PCP MAP: added mapping", "mapping removed"]),
    "no_mapping_when_turned_off": mapping_off_case,
    "ends_in_time_when_the_upnp_router_is_gone": lambda exe: router_gone_case(exe, True, False),
    "ends_in_time_when_the_natpmp_router_is_gone": lambda exe: router_gone_case(exe, False, True),
}


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    reason = netlab.unmet(("nft", "miniupnpd", "opentracker", "mktorrent"))
    if reason:
        print("SKIP: " + reason)
        return 77
    return netlab.run_cases(CASES, sys.argv[2:] or list(CASES), sys.argv[1])


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

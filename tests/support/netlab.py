"""The internet as players meet it, on one machine, for tests and benches.

A hub namespace holds a bridge: the public side. Public hosts (tracker, seed
box) hang on it; each home is a router namespace on the bridge (its outside,
"wan") and a player namespace behind it (its inside, "lan"). Routers
masquerade with nftables and drop what nobody inside asked for; some keep the
player's source port ("preserve"), some give each flow a new one ("random");
some run miniupnpd (UPnP IGD and NAT-PMP), which learns its outside address
from a small STUN answerer on the public side, as a router on the internet
would. Links can be shaped with tbf.

Addresses come only from 198.18.0.0/15: the public side is 198.18.0.0/16
(hub .1, public hosts from .10), home N is 198.19.N.0/24 (router .1, player
.2). Nothing touches the machine's own interfaces. Every namespace carries
the lab's prefix and is removed by close() (also on SIGTERM, via the caller's
try/finally), every process the lab started is stopped by its process id.
Needs root, iproute2 and nftables; miniupnpd for homes with upnp=True.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

PUBLIC_NET = "198.18.0"
HOME_NET = "198.19.%d"
# What the STUN answerer tells the routers their outside address is. Only
# text in the answer: nothing is ever sent to it (documentation range).
STUN_MAPPED_ADDRESS = "203.0.113.%d"
STUN_PORT = 3478


def _run(*argv, check=True, input=None):
    return subprocess.run(list(argv), check=check, input=input, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class Host:
    """One namespace with one address that peers reach it at."""

    def __init__(self, lab, ns, address):
        self.lab = lab
        self.ns = ns
        self.address = address

    def argv(self, argv):
        return ["ip", "netns", "exec", self.ns] + list(argv)

    def run(self, *argv, check=True, input=None):
        return _run(*self.argv(argv), check=check, input=input)

    def spawn(self, argv, **popen):
        """A process in this namespace, stopped by close() if still running."""
        p = subprocess.Popen(self.argv(argv), start_new_session=True, **popen)
        self.lab.processes.append(p)
        return p

    def shape(self, device, rate_kbit, queue_ms=100):
        """tbf on the device's egress: rate in kbit/s, the queue as deep as
        queue_ms at that rate."""
        limit = max(3000, rate_kbit * 1000 // 8 * queue_ms // 1000)
        self.run("tc", "qdisc", "replace", "dev", device, "root", "tbf", "rate",
                 "%dkbit" % rate_kbit, "burst", "4kb", "limit", str(limit))


class Router(Host):
    def __init__(self, lab, ns, address, lan_address, index):
        super().__init__(lab, ns, address)
        self.lan_address = lan_address
        self.index = index

    def counter(self, name):
        """Bytes counted by the named nftables counter of this router."""
        out = self.run("nft", "list", "counter", "inet", "home", name).stdout
        for word, value in zip(out.split(), out.split()[1:]):
            if word == "bytes":
                return int(value)
        raise RuntimeError("no counter %s in %s" % (name, self.ns))

    def count_to(self, name, address):
        """A counter of the bytes this home sends to address (through the router)."""
        self.run("nft", "add", "counter", "inet", "home", name)
        self.run("nft", "insert", "rule", "inet", "home", "forward", "iifname", "lan",
                 "ip", "daddr", address, "counter", "name", name)

    def mapping_rules(self):
        """miniupnpd's port forwards, as its nftables chain lists them."""
        return self.run("nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd",
                        check=False).stdout


class Lab:
    def __init__(self, prefix=None):
        self.prefix = prefix or "mlab%d" % os.getpid()
        self.namespaces = []
        self.processes = []
        self.folder = tempfile.mkdtemp(prefix=self.prefix + "-")
        self.public_hosts = 0
        self.homes = 0
        self.stun = None
        self.hub = self._namespace("hub")
        self.hub_host = Host(self, self.hub, PUBLIC_NET + ".1")
        self.hub_host.run("ip", "link", "add", "br0", "type", "bridge")
        self.hub_host.run("ip", "link", "set", "br0", "up")

    # --- plumbing ----------------------------------------------------------

    def _namespace(self, name):
        ns = "%s-%s" % (self.prefix, name)
        _run("ip", "netns", "add", ns)
        self.namespaces.append(ns)
        _run("ip", "-n", ns, "link", "set", "lo", "up")
        return ns

    def _link(self, ns_a, dev_a, ns_b, dev_b):
        """A veth pair between two namespaces, made in a's and moved over."""
        tmp = "v%x" % (len(self.namespaces) * 4096 + int(time.monotonic() * 1000) % 4096)
        _run("ip", "-n", ns_a, "link", "add", dev_a, "type", "veth", "peer", "name", tmp)
        _run("ip", "-n", ns_a, "link", "set", tmp, "netns", ns_b)
        _run("ip", "-n", ns_b, "link", "set", tmp, "name", dev_b)
        _run("ip", "-n", ns_a, "link", "set", dev_a, "up")
        _run("ip", "-n", ns_b, "link", "set", dev_b, "up")

    def _attach_to_hub(self, ns, dev):
        port = "p%d" % (len(self.namespaces))
        self._link(self.hub, port, ns, dev)
        _run("ip", "-n", self.hub, "link", "set", port, "master", "br0")

    # --- the public side ---------------------------------------------------

    def public_host(self, name):
        """A host on the public side (a tracker, a seed box, a public player)."""
        self.public_hosts += 1
        address = "%s.%d" % (PUBLIC_NET, 9 + self.public_hosts)
        ns = self._namespace(name)
        self._attach_to_hub(ns, "eth0")
        _run("ip", "-n", ns, "addr", "add", address + "/16", "dev", "eth0")
        _run("ip", "-n", ns, "route", "add", "default", "dev", "eth0")
        return Host(self, ns, address)

    def start_stun(self):
        """The STUN answerer the routers ask for their outside address."""
        if self.stun is None:
            self.stun = self.public_host("stun")
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "netlab.py")
            self.stun.spawn(["python3", script, "stun", self.stun.address, str(STUN_PORT)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Answering once it is bound.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                out = self.stun.run("ss", "-Hlun", "sport", "= :%d" % STUN_PORT).stdout
                if out.strip():
                    break
                time.sleep(0.05)
        return self.stun

    # --- homes -------------------------------------------------------------

    def home(self, name, nat="preserve", upnp=False, natpmp=None):
        """A router and a player behind it. nat: "preserve" keeps the
        player's source ports, "random" gives each flow a new one. upnp /
        natpmp: miniupnpd on the router serves UPnP IGD / NAT-PMP (natpmp
        defaults to upnp). Returns (router, player)."""
        self.homes += 1
        n = self.homes
        lan = HOME_NET % n
        wan_address = "%s.%d" % (PUBLIC_NET, 100 + n)
        rns = self._namespace(name + "-router")
        pns = self._namespace(name)
        self._attach_to_hub(rns, "wan")
        self._link(rns, "lan", pns, "eth0")
        _run("ip", "-n", rns, "addr", "add", wan_address + "/16", "dev", "wan")
        _run("ip", "-n", rns, "addr", "add", lan + ".1/24", "dev", "lan")
        _run("ip", "-n", rns, "route", "add", "default", "dev", "wan")
        _run("ip", "netns", "exec", rns, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        _run("ip", "-n", pns, "addr", "add", lan + ".2/24", "dev", "eth0")
        _run("ip", "-n", pns, "route", "add", "default", "via", lan + ".1")
        router = Router(self, rns, wan_address, lan + ".1", n)
        player = Host(self, pns, lan + ".2")
        masquerade = "masquerade" + (" fully-random" if nat == "random" else "")
        # What nobody inside asked for is dropped, on the router itself too
        # (but the answers to its own queries, and the inside's UPnP and
        # NAT-PMP requests). miniupnpd's chains are where it adds forwards.
        rules = """
table inet home {
    chain forward {
        type filter hook forward priority -10; policy drop;
        ct state established,related accept
        iifname "lan" oifname "wan" accept
        ct status dnat accept
    }
    chain input {
        type filter hook input priority 0; policy drop;
        ct state established,related accept
        iifname "lo" accept
        iifname "lan" accept
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        oifname "wan" %s
    }
}
table inet filter {
    chain forward {
        type filter hook forward priority 0; policy accept;
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 90; policy accept;
        jump postrouting_miniupnpd
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
""" % masquerade
        router.run("nft", "-f", "-", input=rules)
        if natpmp is None:
            natpmp = upnp
        if upnp or natpmp:
            self._miniupnpd(router, upnp, natpmp)
        return router, player

    def _miniupnpd(self, router, upnp, natpmp):
        stun = self.start_stun()
        folder = os.path.join(self.folder, router.ns)
        os.makedirs(folder)
        conf = os.path.join(folder, "miniupnpd.conf")
        router.lease_file = os.path.join(folder, "leases")
        with open(conf, "w") as f:
            f.write("\n".join([
                "ext_ifname=wan",
                "listening_ip=lan",
                "port=0",
                "enable_upnp=%s" % ("yes" if upnp else "no"),
                "enable_natpmp=%s" % ("yes" if natpmp else "no"),
                "ext_perform_stun=yes",
                "ext_stun_host=%s" % stun.address,
                "ext_stun_port=%d" % STUN_PORT,
                "secure_mode=yes",
                "system_uptime=no",
                "notify_interval=60",
                "clean_ruleset_interval=0",
                "lease_file=%s" % router.lease_file,
                "upnp_table_name=filter",
                "upnp_nat_table_name=filter",
                "upnp_forward_chain=miniupnpd",
                "upnp_nat_chain=prerouting_miniupnpd",
                "upnp_nat_postrouting_chain=postrouting_miniupnpd",
                "uuid=3a1c7e5e-9d2b-4c6e-8f11-%012d" % router.index,
                "allow 1024-65535 %s.0/24 1024-65535" % (HOME_NET % router.index),
                "deny 0-65535 0.0.0.0/0 0-65535",
                ""]))
        router.log = os.path.join(folder, "miniupnpd.log")
        router.miniupnpd = router.spawn(
            ["miniupnpd", "-d", "-f", conf, "-P", os.path.join(folder, "pid")],
            stdout=open(router.log, "w"), stderr=subprocess.STDOUT)
        # Ready once it listens for NAT-PMP or UPnP on the inside.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            out = router.run("ss", "-Hlnu", check=False).stdout
            if ":5351" in out or ":1900" in out:
                return
            if router.miniupnpd.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("miniupnpd did not start in %s: %s" %
                           (router.ns, open(router.log).read()[-2000:]))

    # --- the end -----------------------------------------------------------

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.processes):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(5)
        self.processes = []
        for ns in reversed(self.namespaces):
            _run("ip", "netns", "del", ns, check=False)
        self.namespaces = []
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def leftover_namespaces(prefix):
    out = _run("ip", "netns", "list").stdout
    return [line.split()[0] for line in out.splitlines() if line.startswith(prefix + "-")]


# --- the STUN answerer -------------------------------------------------------

def stun_answer(request, source, mapped):
    """A STUN binding success for a binding request (RFC 5389), with
    MAPPED-ADDRESS and XOR-MAPPED-ADDRESS naming mapped and the request's
    source port; None for anything else."""
    if len(request) < 20:
        return None
    kind, _, cookie = struct.unpack("!HHI", request[:8])
    if kind != 0x0001:
        return None
    tid = request[8:20]
    port = source[1]
    ip = socket.inet_aton(mapped)
    attrs = struct.pack("!HHBBH4s", 0x0001, 8, 0, 1, port, ip)
    xport = port ^ (0x2112A442 >> 16)
    xip = bytes(a ^ b for a, b in zip(ip, struct.pack("!I", 0x2112A442)))
    attrs += struct.pack("!HHBBH4s", 0x0020, 8, 0, 1, xport, xip)
    return struct.pack("!HHI", 0x0101, len(attrs), cookie) + tid + attrs


def serve_stun(address, port, seconds=3600):
    """Answers binding requests for a bounded time. Each router (by its
    outside address) is told a documentation address of its own."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, port))
    s.settimeout(1)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            data, source = s.recvfrom(2048)
        except socket.timeout:
            continue
        last = int(source[0].split(".")[-1]) % 250 + 1
        answer = stun_answer(data, source, STUN_MAPPED_ADDRESS % last)
        if answer and source[0].startswith("198.1"):
            s.sendto(answer, source)


if __name__ == "__main__":
    import sys
    if len(sys.argv) == 4 and sys.argv[1] == "stun":
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        serve_stun(sys.argv[2], int(sys.argv[3]))
    else:
        print("usage: netlab.py stun ADDRESS PORT", file=sys.stderr)
        sys.exit(2)

"""The internet as players meet it, on one machine, in network namespaces
(runs as root):

  - a "public" namespace holds a bridge; every public host (a namespace of
    its own) hangs on it by a veth, and so does every home router's outside;
  - a home is a namespace behind a router namespace that masquerades with
    nftables and drops what comes in unasked; the masquerade keeps the
    player's port, or gives each flow a new one (fully-random); a router may
    run miniupnpd (UPnP IGD and NAT-PMP), which finds its address on the
    internet through a STUN answerer on the public side;
  - each link to the bridge is shaped with tbf on both ends: the far end's
    egress is the link's download, the near end's its upload.

Addresses come only from 198.18.0.0/15 and live only in these namespaces:
the bridge is 198.18.0.1/16, public hosts take 198.18.0.0/16, a router's
outside 198.18.2.x, the home behind router x the network 198.19.x.0/24.
Nothing touches the machine's own interfaces. close() stops every process
started in a namespace (by its id) and removes every namespace; use it in a
finally, or as a context manager.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The STUN answerer, the echo and the probe, shared with the NAT tests.
UDP_SERVICES = os.path.join(HERE, "..", "..", "tests", "support", "udpservices.py")
BRIDGE_ADDRESS = "198.18.0.1"
STUN_PORT = 3478
ECHO_PORT = 7
ROUTER_NET = "198.18.2.0/24"


def sh(argv, input=None):
    r = subprocess.run(argv, input=input, text=True, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), r.stderr.strip()))
    return r.stdout


def router_address(index):
    return "198.18.2.%d" % (index + 1)


def home_address(index):
    return "198.19.%d.2" % (index + 1)


class Internet:
    def __init__(self, tag="inet"):
        self.prefix = "mirel-%s-%d-" % (tag, os.getpid())
        self.namespaces = []
        self.procs = []      # Popen objects started in a namespace
        self.pids = []       # other processes started in a namespace
        self.ports = 0
        self.routers = {}    # router namespace -> dict(upnp=, random=, index=)
        self.folder = None
        try:
            self.public = self.namespace("public")
            sh(["ip", "-n", self.public, "link", "add", "br0", "type", "bridge"])
            sh(["ip", "-n", self.public, "addr", "add", BRIDGE_ADDRESS + "/16", "dev", "br0"])
            sh(["ip", "-n", self.public, "link", "set", "br0", "up"])
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def namespace(self, name):
        ns = self.prefix + name
        self.namespaces.append(ns)
        sh(["ip", "netns", "add", ns])
        sh(["ip", "-n", ns, "link", "set", "lo", "up"])
        return ns

    def argv(self, ns, argv):
        """argv run inside namespace ns."""
        return ["ip", "netns", "exec", ns] + list(argv)

    def spawn(self, ns, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(self.argv(ns, argv), start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def adopt(self, pid):
        """A process started elsewhere in one of our namespaces (a pty child)."""
        self.pids.append(pid)

    @staticmethod
    def shape(ns, dev, kib, latency_ms):
        # Queue of latency_ms at the rate; bursts of a few packets.
        sh(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", dev, "root", "tbf",
            "rate", "%dkibps" % kib, "burst", "%d" % max(8192, kib * 1024 // 100),
            "latency", "%dms" % latency_ms])

    def link(self, ns, dev, address, up_kib=None, down_kib=None, up_latency_ms=400,
             down_latency_ms=100):
        """A veth from ns (named dev, with address/16) to the bridge."""
        self.ports += 1
        port = "p%d" % self.ports
        sh(["ip", "-n", ns, "link", "add", dev, "type", "veth", "peer", "name", port,
            "netns", self.public])
        sh(["ip", "-n", self.public, "link", "set", port, "master", "br0"])
        sh(["ip", "-n", self.public, "link", "set", port, "up"])
        sh(["ip", "-n", ns, "addr", "add", address + "/16", "dev", dev])
        sh(["ip", "-n", ns, "link", "set", dev, "up"])
        if up_kib:
            self.shape(ns, dev, up_kib, up_latency_ms)
        if down_kib:
            self.shape(self.public, port, down_kib, down_latency_ms)

    @staticmethod
    def congestion(ns, tcp):
        sh(["ip", "netns", "exec", ns, "sysctl", "-q", "-w",
            "net.ipv4.tcp_congestion_control=" + tcp])

    def add_host(self, name, address, up_kib=None, down_kib=None, up_latency_ms=400,
                 tcp=None):
        """A public host: a namespace on the bridge. Returns the namespace.
        tcp names its TCP congestion control (the machine's by default)."""
        ns = self.namespace(name)
        self.link(ns, "eth0", address, up_kib, down_kib, up_latency_ms)
        if tcp:
            self.congestion(ns, tcp)
        return ns

    def add_home(self, name, index, upnp=False, random_ports=False, up_kib=None,
                 down_kib=None, up_latency_ms=400, tcp="reno"):
        """A home behind router number index (0..253). Returns the home's
        namespace; the router's is self.router_of(home). The home's TCP backs
        off on loss only, as a home computer's does (Windows and most Linux
        use cubic; this kernel lets a namespace pick reno or bbr only)."""
        router = self.namespace(name + "-router")
        home = self.namespace(name)
        if tcp:
            self.congestion(home, tcp)
        self.link(router, "wan", router_address(index), up_kib, down_kib, up_latency_ms)
        lan = "198.19.%d.1" % (index + 1)
        sh(["ip", "-n", router, "link", "add", "lan", "type", "veth", "peer", "name", "eth0",
            "netns", home])
        sh(["ip", "-n", router, "addr", "add", lan + "/24", "dev", "lan"])
        sh(["ip", "-n", router, "link", "set", "lan", "up"])
        sh(["ip", "-n", home, "addr", "add", home_address(index) + "/24", "dev", "eth0"])
        sh(["ip", "-n", home, "link", "set", "eth0", "up"])
        # The home's way out is its router; the router itself knows only the
        # bridge's network and its home, so nothing leaves the bench.
        sh(["ip", "-n", home, "route", "add", "default", "via", lan])
        sh(["ip", "netns", "exec", router, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"])
        masquerade = "masquerade fully-random" if random_ports else "masquerade"
        # Only the home's traffic is translated: the router's own (miniupnpd
        # asking STUN for its address) leaves from its outside address as is,
        # or miniupnpd would take itself for a router behind another NAT.
        # Bytes a player sends to another router's outside (another player
        # behind NAT) over a connection that came up (an answer was seen) are
        # counted per destination in natpeers, at the source.
        sh(["ip", "netns", "exec", router, "nft", "-f", "-"], input="""
table inet filter {
  set natpeers { type ipv4_addr; size 1024; flags dynamic; counter; }
  chain input {
    type filter hook input priority 0; policy drop;
    ct state established,related accept
    iifname "lo" accept
    iifname "lan" accept
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    iifname "lan" oifname "wan" ip daddr %s ct state established update @natpeers { ip daddr }
    ct state established,related accept
    iifname "lan" oifname "wan" accept
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    jump postrouting_miniupnpd
    ip saddr %s oifname "wan" %s
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
}
""" % (ROUTER_NET, "198.19.%d.0/24" % (index + 1), masquerade))
        self.routers[router] = {"index": index, "upnp": upnp, "random": random_ports,
                                "home": home}
        if upnp:
            self.start_miniupnpd(router, index)
        return home

    def forward(self, home, first, last):
        """Ports first..last of the router's outside to the same ports of its
        home, TCP and UDP, as a user who forwarded them by hand."""
        router = self.router_of(home)
        index = self.routers[router]["index"]
        sh(["ip", "netns", "exec", router, "nft", "-f", "-"], input="""
add rule inet filter prerouting iifname "wan" meta l4proto { tcp, udp } th dport %d-%d dnat ip to %s
insert rule inet filter forward ct status dnat accept
""" % (first, last, home_address(index)))

    @staticmethod
    def router_of(home):
        return home + "-router"

    def work_folder(self):
        if not self.folder:
            self.folder = tempfile.mkdtemp(prefix="mirel-internet-", dir="/tmp")
        return self.folder

    def start_stun(self, seconds=7200):
        """The STUN answerer on the bridge; call before the first router with
        UPnP."""
        if not getattr(self, "stun", None):
            self.stun = self.spawn(self.public, [sys.executable, UDP_SERVICES, "stun",
                                                 BRIDGE_ADDRESS, str(STUN_PORT), str(seconds)])
            time.sleep(0.3)

    def start_echo(self, seconds=7200):
        if not getattr(self, "echo", None):
            self.echo = self.spawn(self.public, [sys.executable, UDP_SERVICES, "echo",
                                                 BRIDGE_ADDRESS, str(ECHO_PORT), str(seconds)])
            time.sleep(0.3)

    def start_miniupnpd(self, router, index):
        self.start_stun()
        folder = self.work_folder()
        conf = os.path.join(folder, "miniupnpd-%d.conf" % index)
        with open(conf, "w") as f:
            f.write("ext_ifname=wan\n"
                    "listening_ip=lan\n"
                    "port=0\n"
                    "enable_natpmp=yes\n"
                    "enable_upnp=yes\n"
                    "ext_perform_stun=yes\n"
                    "ext_stun_host=%s\n"
                    "ext_stun_port=%d\n"
                    "secure_mode=yes\n"
                    "system_uptime=no\n"
                    "notify_interval=60\n"
                    "clean_ruleset_interval=600\n"
                    "upnp_table_name=filter\n"
                    "upnp_nat_table_name=filter\n"
                    "upnp_forward_chain=miniupnpd\n"
                    "upnp_nat_chain=prerouting_miniupnpd\n"
                    "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                    "uuid=3b5e0a4c-6a10-4c1e-9a00-%012d\n"
                    "allow 1024-65535 198.19.0.0/16 1024-65535\n"
                    "deny 0-65535 0.0.0.0/0 0-65535\n" % (BRIDGE_ADDRESS, STUN_PORT, index))
        log = open(os.path.join(folder, "miniupnpd-%d.log" % index), "w")
        self.spawn(router, ["miniupnpd", "-4", "-d", "-f", conf, "-P",
                            os.path.join(folder, "miniupnpd-%d.pid" % index)],
                   stdout=log, stderr=subprocess.STDOUT)
        log.close()

    def miniupnpd_log(self, router):
        index = self.routers[router]["index"]
        try:
            with open(os.path.join(self.work_folder(), "miniupnpd-%d.log" % index)) as f:
                return f.read()
        except OSError:
            return ""

    def mappings(self, router):
        """Port mappings the router holds now (rules miniupnpd put in)."""
        out = sh(["ip", "netns", "exec", router, "nft", "-j", "list", "chain", "inet",
                  "filter", "prerouting_miniupnpd"])
        return sum(1 for item in json.loads(out)["nftables"] if "rule" in item)

    def nat_peer_bytes(self, router):
        """{destination router address: bytes} sent from this router's home."""
        out = sh(["ip", "netns", "exec", router, "nft", "-j", "list", "set", "inet", "filter",
                  "natpeers"])
        result = {}
        for item in json.loads(out)["nftables"]:
            if "set" not in item:
                continue
            for elem in item["set"].get("elem", []):
                e = elem.get("elem", elem)
                if isinstance(e, dict) and "val" in e:
                    result[e["val"]] = e.get("counter", {}).get("bytes", 0)
        return result

    def stop(self, p):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def close(self):
        for p in reversed(self.procs):
            self.stop(p)
        self.procs = []
        for pid in self.pids:
            try:
                # Only a child not yet reaped is still ours to stop.
                if os.waitpid(pid, os.WNOHANG)[0] == 0:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        self.pids = []
        for ns in reversed(self.namespaces):
            # Whatever still runs in our namespace was started by us.
            r = subprocess.run(["ip", "netns", "pids", ns], text=True, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
            for pid in r.stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        self.namespaces = []
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

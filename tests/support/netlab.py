"""The internet as players meet it, on one machine, in network namespaces, for
the NAT tests and the internet benches (runs as root; iproute2, nftables, and
miniupnpd for routers that map ports):

  - the "public" namespace holds a bridge (198.18.0.1/16): the public side.
    Every public host (a tracker, a seed box, a public player) is a namespace
    of its own on it, by a veth; so is every home router's outside ("wan");
  - a home is a player's namespace behind a router namespace (its inside,
    "lan") that masquerades with nftables and drops what nobody inside asked
    for; the masquerade keeps the player's source port, or gives each flow a
    new one (fully-random); a router may run miniupnpd (UPnP IGD, NAT-PMP),
    which learns its outside address from a STUN answerer on the bridge, as
    a router on the internet would;
  - a link to the bridge can be shaped with tbf on both ends: the bridge's
    end egress is the link's download, the host's end its upload; a
    namespace can pick its own TCP congestion control.

Addresses come only from 198.18.0.0/15 and live only in these namespaces: the
public side is 198.18.0.0/16 (public hosts from 198.18.0.10 unless given),
router i's outside 198.18.2.(i+1), its home 198.19.(i+1).0/24 (router .1,
player .2). The STUN answers name 203.0.113.x, a documentation address, as
text only: nothing is ever sent to it. Nothing touches the machine's own
interfaces. close() stops every process started in a namespace (by its id),
and any other left in one, and removes every namespace; use the lab as a
context manager (or close it in a finally). A program that left SIGTERM as
it was gets it turned into SystemExit (status 143), so that close() runs
then too.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The STUN answerer, the echo and the probe.
UDP_SERVICES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "udpservices.py")
BRIDGE_ADDRESS = "198.18.0.1"
ROUTER_NET = "198.18.2.0/24"
STUN_PORT = 3478
ECHO_PORT = 7
# How long the STUN answerer and the echo run at the most.
SERVICE_SECONDS = 7200
# The prefixes of the labs this process made, for leftover_namespaces().
_prefixes = set()


def _run(argv, input=None, check=True, timeout=None):
    r = subprocess.run(list(argv), input=input, text=True, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), r.stderr.strip()))
    return r


def _exit_on_sigterm(*_):
    sys.exit(143)


def router_address(index):
    return "198.18.2.%d" % (index + 1)


def home_network(index):
    return "198.19.%d.0/24" % (index + 1)


def home_address(index):
    return "198.19.%d.2" % (index + 1)


def wait_for(predicate, seconds, step=0.1):
    """True once predicate() is, False when seconds have passed first."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def _wait_listening(host, port, process, seconds):
    """True once something in host listens on UDP port; False when process
    ends first or the time is up."""
    wait_for(lambda: host.listens(port) or process.poll() is not None, seconds, 0.05)
    return host.listens(port)


class Host:
    """One namespace with the address its peers reach it at."""

    def __init__(self, lab, ns, address):
        self.lab = lab
        self.ns = ns
        self.address = address

    def argv(self, argv):
        """argv run inside this namespace."""
        return ["ip", "netns", "exec", self.ns] + list(argv)

    def run(self, *argv, check=True, input=None, timeout=None):
        return _run(self.argv(argv), input=input, check=check, timeout=timeout)

    def spawn(self, argv, **popen):
        """A process in this namespace, in a session of its own; close()
        stops it if it still runs."""
        for stream in ("stdin", "stdout", "stderr"):
            popen.setdefault(stream, subprocess.DEVNULL)
        p = subprocess.Popen(self.argv(argv), start_new_session=True, **popen)
        self.lab.processes.append(p)
        return p

    def listens(self, port, proto="udp"):
        """Whether something in this namespace listens on port."""
        flags = "-Hlun" if proto == "udp" else "-Hltn"
        return bool(self.run("ss", flags, "sport", "= :%d" % port, check=False).stdout.strip())

    def shape(self, device, kib, latency_ms):
        """tbf on the device's egress: kib KiB/s, a queue of latency_ms at
        that rate, bursts of a few packets."""
        self.run("tc", "qdisc", "replace", "dev", device, "root", "tbf", "rate",
                 "%dkibps" % kib, "burst", "%d" % max(8192, kib * 1024 // 100),
                 "latency", "%dms" % latency_ms)

    def congestion(self, tcp):
        """This namespace's TCP congestion control (this kernel lets a
        namespace pick reno or bbr)."""
        self.run("sysctl", "-q", "-w", "net.ipv4.tcp_congestion_control=" + tcp)

    def tx_bytes(self, device="eth0"):
        out = self.run("ip", "-s", "-j", "link", "show", "dev", device).stdout
        return json.loads(out)[0]["stats64"]["tx"]["bytes"]


class Router(Host):
    """A home's router: outside "wan" on the bridge, inside "lan"."""

    def __init__(self, lab, ns, index, home):
        super().__init__(lab, ns, router_address(index))
        self.index = index
        self.lan_address = "198.19.%d.1" % (index + 1)
        self.home = home
        self.upnp = False
        self.log = os.path.join(lab.folder, ns + "-miniupnpd.log")

    def count_to(self, name, address):
        """A counter of every byte the home sends to address."""
        self.run("nft", "add", "counter", "inet", "filter", name)
        self.run("nft", "insert", "rule", "inet", "filter", "forward", "iifname", "lan",
                 "ip", "daddr", address, "counter", "name", name)

    def counter(self, name):
        out = self.run("nft", "-j", "list", "counter", "inet", "filter", name).stdout
        for item in json.loads(out)["nftables"]:
            if "counter" in item:
                return item["counter"]["bytes"]
        raise RuntimeError("no counter %s in %s" % (name, self.ns))

    def nat_peer_bytes(self):
        """{another router's outside address: bytes} the home sent it over
        connections that came up (an answer was seen)."""
        out = self.run("nft", "-j", "list", "set", "inet", "filter", "natpeers").stdout
        result = {}
        for item in json.loads(out)["nftables"]:
            for elem in item.get("set", {}).get("elem", []):
                e = elem.get("elem", elem)
                if isinstance(e, dict) and "val" in e:
                    result[e["val"]] = e.get("counter", {}).get("bytes", 0)
        return result

    def forward(self, first, last):
        """Ports first..last of the outside to the same ports of the home,
        TCP and UDP, as a user who forwarded them by hand."""
        self.run("nft", "-f", "-", input="""
add rule inet filter prerouting iifname "wan" meta l4proto { tcp, udp } th dport %d-%d dnat ip to %s
insert rule inet filter forward ct status dnat accept
""" % (first, last, self.home.address))

    def drop_from_home(self):
        """The router stops answering its home, as one that hung."""
        self.run("nft", "insert", "rule", "inet", "filter", "input", "iifname", "lan", "drop")

    def mapping_rules(self):
        """miniupnpd's port mappings, as its nftables chain lists them."""
        return self.run("nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd",
                        check=False).stdout

    def mappings(self):
        """How many port mappings miniupnpd holds now."""
        out = self.run("nft", "-j", "list", "chain", "inet", "filter",
                       "prerouting_miniupnpd").stdout
        return sum(1 for item in json.loads(out)["nftables"] if "rule" in item)

    def miniupnpd_log(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""


# What nobody inside asked for is dropped, on the router itself too (but
# the answers to its own queries, and its home's UPnP and NAT-PMP requests);
# miniupnpd's chains are where it adds mappings. Only the home's traffic is
# translated: the router's own (miniupnpd asking STUN for its address) leaves
# from its outside address as is, or miniupnpd would take itself for a
# router behind another NAT. Bytes the home sends to another router's
# outside (a player behind NAT) over a connection that came up are counted
# per destination in natpeers.
ROUTER_RULES = """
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
    iifname "lan" oifname "wan" ip daddr %(routers)s ct state established update @natpeers { ip daddr }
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
    ip saddr %(home)s oifname "wan" %(masquerade)s
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
}
"""


class Lab:
    def __init__(self, tag):
        """tag names the lab's namespaces: mirel-TAG-PID-NAME."""
        self.prefix = "mirel-%s-%d-" % (tag, os.getpid())
        _prefixes.add(self.prefix)
        if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
            signal.signal(signal.SIGTERM, _exit_on_sigterm)
        self.namespaces = []
        self.processes = []  # Popen objects started in a namespace
        self.pids = []       # children started elsewhere in one (a pty's)
        self.ports = 0
        self.public_hosts = 0
        self.routers = {}    # index -> Router
        self.stun = None
        self.echo = None
        self.folder = tempfile.mkdtemp(prefix=self.prefix, dir="/tmp")
        try:
            self.public = Host(self, self._namespace("public"), BRIDGE_ADDRESS)
            for argv in (["link", "add", "br0", "type", "bridge"],
                         ["addr", "add", BRIDGE_ADDRESS + "/16", "dev", "br0"],
                         ["link", "set", "br0", "up"]):
                self.public.run("ip", *argv)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _namespace(self, name):
        ns = self.prefix + name
        _run(["ip", "netns", "add", ns])
        self.namespaces.append(ns)
        _run(["ip", "-n", ns, "link", "set", "lo", "up"])
        # The lab's links add no propagation delay, so every round trip is
        # under a millisecond; for such flows Linux sends TCP in bursts of up
        # to 64 KB whatever the socket's pacing rate (tcp_tso_rtt_log), which
        # no path of tens of milliseconds to a peer on the internet sees.
        _run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv4.tcp_tso_rtt_log=0"],
             check=False)
        return ns

    def _link(self, host, device, up_kib, down_kib, up_latency_ms, down_latency_ms):
        """A veth from host (named device, with its address/16) to the bridge."""
        self.ports += 1
        port = "p%d" % self.ports
        _run(["ip", "-n", host.ns, "link", "add", device, "type", "veth", "peer", "name", port,
              "netns", self.public.ns])
        self.public.run("ip", "link", "set", port, "master", "br0")
        self.public.run("ip", "link", "set", port, "up")
        host.run("ip", "addr", "add", host.address + "/16", "dev", device)
        host.run("ip", "link", "set", device, "up")
        if up_kib:
            host.shape(device, up_kib, up_latency_ms)
        if down_kib:
            self.public.shape(port, down_kib, down_latency_ms)

    def public_host(self, name, address=None, up_kib=None, down_kib=None, up_latency_ms=400,
                    down_latency_ms=100, tcp=None):
        """A host on the public side; address: the next of 198.18.0.10 and
        up when not given. Its link is shaped to up_kib and down_kib KiB/s
        when given, with queues of up_latency_ms and down_latency_ms; tcp
        names its TCP congestion control (the machine's when not given)."""
        if address is None:
            self.public_hosts += 1
            address = "198.18.0.%d" % (9 + self.public_hosts)
        host = Host(self, self._namespace(name), address)
        self._link(host, "eth0", up_kib, down_kib, up_latency_ms, down_latency_ms)
        if tcp:
            host.congestion(tcp)
        return host

    def home(self, name, index=None, nat="preserve", upnp=False, natpmp=None, up_kib=None,
             down_kib=None, up_latency_ms=400, down_latency_ms=100, tcp=None):
        """A player behind router number index (0..253; the next free one
        when not given). nat: "preserve" keeps the player's source ports,
        "random" gives each flow a new one. upnp / natpmp: miniupnpd on the
        router serves UPnP IGD / NAT-PMP (natpmp as upnp when not given).
        The router's outside is shaped as public_host's link is; tcp names
        the player's TCP congestion control. Returns (router, player)."""
        if nat not in ("preserve", "random"):
            raise ValueError("nat is preserve or random, not %r" % nat)
        if index is None:
            index = next(i for i in range(254) if i not in self.routers)
        if not 0 <= index <= 253 or index in self.routers:
            raise ValueError("router %d is taken or out of range" % index)
        router_ns = self._namespace(name + "-router")
        player = Host(self, self._namespace(name), home_address(index))
        router = Router(self, router_ns, index, player)
        self.routers[index] = router
        if tcp:
            player.congestion(tcp)
        self._link(router, "wan", up_kib, down_kib, up_latency_ms, down_latency_ms)
        router.run("ip", "link", "add", "lan", "type", "veth", "peer", "name", "eth0",
                   "netns", player.ns)
        router.run("ip", "addr", "add", router.lan_address + "/24", "dev", "lan")
        router.run("ip", "link", "set", "lan", "up")
        player.run("ip", "addr", "add", player.address + "/24", "dev", "eth0")
        player.run("ip", "link", "set", "eth0", "up")
        # The home's way out is its router; the router itself knows only the
        # bridge's network and its home, so nothing leaves the lab.
        player.run("ip", "route", "add", "default", "via", router.lan_address)
        router.run("sysctl", "-q", "-w", "net.ipv4.ip_forward=1")
        masquerade = "masquerade fully-random" if nat == "random" else "masquerade"
        router.run("nft", "-f", "-", input=ROUTER_RULES % {
            "routers": ROUTER_NET, "home": home_network(index), "masquerade": masquerade})
        if natpmp is None:
            natpmp = upnp
        if upnp or natpmp:
            self._miniupnpd(router, upnp, natpmp)
        return router, player

    def _service(self, kind, port):
        """udpservices.py's kind on the bridge's address, once it listens."""
        p = self.public.spawn([sys.executable, UDP_SERVICES, kind, BRIDGE_ADDRESS, str(port),
                               str(SERVICE_SECONDS)])
        if not _wait_listening(self.public, port, p, 5):
            raise RuntimeError("the %s service did not start" % kind)
        return p

    def start_stun(self):
        """The STUN answerer the routers ask for their outside address."""
        if self.stun is None:
            self.stun = self._service("stun", STUN_PORT)

    def start_echo(self):
        """The UDP echo that probe_rtts sends to."""
        if self.echo is None:
            self.echo = self._service("echo", ECHO_PORT)

    def _miniupnpd(self, router, upnp, natpmp):
        self.start_stun()
        base = os.path.join(self.folder, router.ns + "-miniupnpd")
        with open(base + ".conf", "w") as f:
            f.write("\n".join([
                "ext_ifname=wan",
                "listening_ip=lan",
                "port=0",
                "enable_upnp=%s" % ("yes" if upnp else "no"),
                "enable_natpmp=%s" % ("yes" if natpmp else "no"),
                "ext_perform_stun=yes",
                "ext_stun_host=%s" % BRIDGE_ADDRESS,
                "ext_stun_port=%d" % STUN_PORT,
                "secure_mode=yes",
                "system_uptime=no",
                "notify_interval=60",
                "clean_ruleset_interval=600",
                "lease_file=%s.leases" % base,
                "upnp_table_name=filter",
                "upnp_nat_table_name=filter",
                "upnp_forward_chain=miniupnpd",
                "upnp_nat_chain=prerouting_miniupnpd",
                "upnp_nat_postrouting_chain=postrouting_miniupnpd",
                "uuid=3b5e0a4c-6a10-4c1e-9a00-%012d" % router.index,
                "allow 1024-65535 %s 1024-65535" % home_network(router.index),
                "deny 0-65535 0.0.0.0/0 0-65535",
                ""]))
        router.upnp = True
        with open(router.log, "w") as log:
            p = router.spawn(["miniupnpd", "-4", "-d", "-f", base + ".conf", "-P",
                              base + ".pid"], stdout=log, stderr=subprocess.STDOUT)
        # Ready once it listens for NAT-PMP or UPnP's discovery on the inside.
        if not (_wait_listening(router, 5351 if natpmp else 1900, p, 10)):
            raise RuntimeError("miniupnpd did not start in %s: %s" %
                               (router.ns, router.miniupnpd_log()[-2000:]))

    def adopt(self, pid):
        """A child started elsewhere in one of the lab's namespaces (a pty's):
        close() stops it unless it was reaped already."""
        self.pids.append(pid)

    def close(self):
        # A stop that comes now is taken once all is removed.
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        try:
            self._remove()
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)

    def _remove(self):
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
            # Whatever still runs in a namespace of the lab was started by it.
            r = _run(["ip", "netns", "pids", ns], check=False)
            for pid in r.stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            _run(["ip", "netns", "del", ns], check=False)
        self.namespaces = []
        shutil.rmtree(self.folder, ignore_errors=True)


def leftover_namespaces():
    """Namespaces of the labs this process made that are still there."""
    out = _run(["ip", "netns", "list"]).stdout
    return [line.split()[0] for line in out.splitlines()
            if any(line.startswith(prefix) for prefix in _prefixes)]


def unmet(tools):
    """Why a test of the lab cannot run here (not root, a tool missing), or None."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    for tool in tools:
        if not shutil.which(tool):
            return "%s is not installed (scripts/bootstrap)" % tool
    return None


def run_cases(cases, names, *args):
    """Runs the named cases of a test program of the lab, each given args,
    and reports as GoogleTest does. Returns the program's exit code: 1 when a
    case failed or a namespace of this process was left behind."""
    failed = []
    for name in names:
        start = time.monotonic()
        print("[ RUN      ] " + name, flush=True)
        try:
            cases[name](*args)
            print("[       OK ] %s (%.1f s)" % (name, time.monotonic() - start), flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported
            failed.append(name)
            print("%s\n[  FAILED  ] %s" % (e, name), flush=True)
    left = leftover_namespaces()
    if left:
        print("namespaces left behind: %s" % left)
        return 1
    return 1 if failed else 0


def probe_rtts(host, count, interval=0.2):
    """Round trips in ms of count small datagrams, interval s apart, from
    host to the lab's echo (start_echo), sorted, a lost one as 2000 ms (the
    probe waits 2 s for it); and how many were lost."""
    out = host.run(sys.executable, UDP_SERVICES, "probe", BRIDGE_ADDRESS, str(ECHO_PORT),
                   str(count), str(interval), timeout=count * interval + 30).stdout.split()
    return sorted(2000.0 if x == "lost" else float(x) for x in out), out.count("lost")

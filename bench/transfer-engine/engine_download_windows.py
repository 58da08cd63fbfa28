"""engine-download-windows: our Windows engine under Wine against our Linux
engine, each leeching 256 MiB from the same aria2c seeder (see the case).
A second reference, mirel-lt-reference (libtorrent with the engine's options
and nothing else), runs under Wine with each disk back-end, so the ratio of
it to the Linux engine is what Wine costs libtorrent itself."""
import os
import re
import subprocess
import sys

import enginebench as eb

SIZE = 256 << 20
windows = os.path.join(os.environ["MIREL_SOURCE_DIR"], "build-windows")
host = os.path.join(windows, "tests", "windows", "mirel-engine-host.exe")
engine = os.path.join(windows, "transfer-engine", "mirel-engine.exe")
reference = os.path.join(windows, "bench", "transfer-engine", "mirel-lt-reference.exe")


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def time_windows_engine(swarm, program=engine, first=()):
    """Seconds from the start of program (with first before the engine's
    options) to its "Seeding" title."""
    target = os.path.join(swarm.folder, "windows.bin")
    port = eb.free_port()
    run = subprocess.run(
        ["wine", host, "complete", "600", "", program, *first, "--responsefile",
         winpath(swarm.torrent),
         "--saveas", winpath(target), "--max_uploads", "10", "--min_uploads", "3",
         "--minport", str(port), "--maxport", str(port + 50), "--display_interval", "0.1"],
        capture_output=True, text=True, timeout=700)
    reached = re.search(r"reached after (\d+) ms", run.stdout)
    if run.returncode != 0 or not reached:
        raise SystemExit("bench: %s did not complete:\n%s%s" %
                         (os.path.basename(program), run.stdout, run.stderr))
    ok = swarm.same_as_content(target)
    os.remove(target)
    if not ok:
        raise SystemExit("bench: the file of %s differs" % os.path.basename(program))
    return int(reached.group(1)) / 1000


swarm = eb.Swarm(SIZE)
try:
    linux, _ = eb.time_engine(swarm, swarm.folder)
    print("Linux engine %.2f s" % linux, file=sys.stderr)
    ours = time_windows_engine(swarm)
    print("Windows engine under Wine %.2f s" % ours, file=sys.stderr)
    alone = {}
    for disk in ("posix", "mmap"):
        alone[disk] = time_windows_engine(swarm, reference, [disk])
        print("libtorrent alone (%s) under Wine %.2f s" % (disk, alone[disk]), file=sys.stderr)
finally:
    swarm.close()
print("engine-download-windows: libtorrent alone under Wine, posix %.2f s (ratio %.2f), "
      "mmap %.2f s (ratio %.2f), against the Linux engine" %
      (alone["posix"], alone["posix"] / linux, alone["mmap"], alone["mmap"] / linux))
print("engine-download-windows: ours %.2f s, reference %.2f s, ratio %.2f" %
      (ours, linux, ours / linux))

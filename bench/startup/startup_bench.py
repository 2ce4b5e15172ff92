#!/usr/bin/env python3
"""Start-up benchmark of the real program: time from exec to "murrelet ready",
time to the page's first paint, and resident memory of the program and of its
web processes after 10 s idle. Run under a display (scripts/bench-startup.sh
wraps it in Xvfb). Prints one line per measure; asserts nothing."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "program"))
from murrelet_process import PROGRAM, Home, SessionBus, stop  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def descendants(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                child = int(entry)
                out.append(child)
                out.extend(descendants(child))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    return out


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return "?"


def first_paint_ms(program):
    """Milliseconds from exec to the page's first paint, from the page's own
    performance timeline (its time origin is wall-clock time). Started under
    WebKit's automation, which adds its own start-up cost."""
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
    from murrelet_driver import Program  # noqa: E402
    with tempfile.TemporaryDirectory() as data:
        started = time.time() * 1000
        with Program(program, data_dir=data) as p:
            p.wait_for("return performance.getEntriesByType('paint').length > 0", 60)
            painted = p.script("const e = performance.getEntriesByType('paint')[0];"
                               "return performance.timeOrigin + e.startTime;")
        return painted - started


def main():
    ready_times, paints = [], []
    memory = None
    for run in range(RUNS):
        home, bus = Home(), SessionBus()
        try:
            started = time.monotonic()
            p = home.start(bus=bus, e2e=True)
            if not home.wait_for(lambda t, l, m: m == "murrelet ready", 60):
                print("murrelet did not get ready", file=sys.stderr)
                return 1
            ready_times.append((time.monotonic() - started) * 1000)
            if run == RUNS - 1:
                time.sleep(10)
                memory = [(p.pid, "murrelet", rss_kib(p.pid))]
                memory += [(c, process_name(c), rss_kib(c)) for c in descendants(p.pid)]
            stop(p)
        finally:
            bus.close()
            home.close()
    for _ in range(min(RUNS, 3)):
        paints.append(first_paint_ms(PROGRAM))
    print(f"exec to ready: median {statistics.median(ready_times):.0f} ms over {RUNS} runs "
          f"(min {min(ready_times):.0f}, max {max(ready_times):.0f})")
    print(f"exec to first paint (under automation): median {statistics.median(paints):.0f} ms")
    for pid, name, kib in memory or []:
        print(f"resident after 10 s idle: {name} (pid {pid}) {kib / 1024:.1f} MiB")
    if memory:
        print(f"resident after 10 s idle: total {sum(k for _, _, k in memory) / 1024:.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())

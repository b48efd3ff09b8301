#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The monitor's cost, in-process and as a whole process, against a baseline.

Runs inside a Wine session (bench/run starts one). First the in-process
figures (bench/in_process_bench.cpp); then the real executable and the
baseline, alternately, each sampling at its 10 ms timer for a fixed time,
with the CPU time of the program, the Wine server and the X server read from
/proc over that time.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

parser = argparse.ArgumentParser()
parser.add_argument("--build", default=os.path.join(ROOT, "build", "win32"))
parser.add_argument("--seconds", type=float, default=10.0,
                    help="measured time of each run")
parser.add_argument("--pairs", type=int, default=3,
                    help="program and baseline runs, alternately")
parser.add_argument("--repeats-divisor", type=int, default=1,
                    help="repeat each in-process call this many times fewer")
args = parser.parse_args()

BIN = os.path.join(args.build, "bin")
os.environ.setdefault("PROBE_EXE", os.path.join(BIN, "probe.exe"))
os.environ.setdefault("RESOURCE_H", os.path.join(ROOT, "res", "resource.h"))
sys.path.insert(0, os.path.join(ROOT, "tests", "black_box"))
from monitor import Monitor, period_in_columns  # noqa

TICKS_PER_CPU_SECOND = os.sysconf("SC_CLK_TCK")
OTHERS = {"wineserver": os.environ.get("WINE_SESSION_SERVER_PID"),
          "X server": os.environ.get("WINE_SESSION_XVFB_PID")}


def cpu_seconds(pid):
    """User plus system time of a process (all its threads) so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS_PER_CPU_SECOND


def run(kind):
    exe = os.path.join(BIN, "MinhaTela.exe" if kind == "program"
                       else "baseline.exe")
    monitor = Monitor(exe)
    try:
        monitor.click("inicia")
        time.sleep(1.0)
        pids = {"program": monitor.process.pid}
        pids.update({k: int(v) for k, v in OTHERS.items() if v})
        # The baseline's readout is its tick count.
        counted = int(monitor.readout() or 0) if kind == "baseline" else 0
        before = {k: cpu_seconds(p) for k, p in pids.items()}
        start = time.monotonic()
        time.sleep(args.seconds)
        after = {k: cpu_seconds(p) for k, p in pids.items()}
        wall = time.monotonic() - start
        if kind == "baseline":
            rate = (int(monitor.readout()) - counted) / wall
        else:
            # The program counts nothing: its trace's period in columns,
            # one per tick at 1 Hz, tells its rate.
            rate = None
            deadline = time.monotonic() + 10
            while rate is None and time.monotonic() < deadline:
                rate = period_in_columns(monitor.drawing())
                if rate is None:
                    time.sleep(0.5)
            if rate is None:
                raise SystemExit("the program's trace shows no period")
    finally:
        monitor.end()
    cpu = {k: after[k] - before[k] for k in pids}
    cpu["total"] = sum(cpu.values())
    return {"kind": kind, "rate": rate, "wall": wall, "cpu": cpu}


def main():
    print(subprocess.run(["wine", os.path.join(BIN, "in_process_bench.exe"),
                          str(args.repeats_divisor)],
                         check=True, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL).stdout)

    runs = []
    for _ in range(args.pairs):
        for kind in ("program", "baseline"):
            runs.append(run(kind))
            print(f"  measured {kind}: {runs[-1]['rate']:.1f} ticks/s",
                  file=sys.stderr, flush=True)

    parts = ["program"] + [k for k, v in OTHERS.items() if v] + ["total"]
    print(f"whole process, {args.seconds:g} s of sampling each, "
          f"{os.cpu_count()} cores")
    print()
    print("| run | ticks/s | " + " | ".join(f"{p} us/tick" for p in parts)
          + " | " + " | ".join(f"{p} % core" for p in parts) + " |")
    print("|---|---:|" + "---:|" * (2 * len(parts)))
    for i, r in enumerate(runs):
        ticks = r["rate"] * r["wall"]
        per_tick = [1e6 * r["cpu"][p] / ticks for p in parts]
        share = [100 * r["cpu"][p] / r["wall"] for p in parts]
        print(f"| {i // 2 + 1} {r['kind']} | {r['rate']:.1f} | "
              + " | ".join(f"{v:.0f}" for v in per_tick) + " | "
              + " | ".join(f"{v:.1f}" for v in share) + " |")

    print()
    print("| program / baseline, median of the pairs | ratio |")
    print("|---|---:|")
    pairs = list(zip(runs[0::2], runs[1::2]))
    print(f"| ticks/s | "
          f"{statistics.median(p['rate'] / b['rate'] for p, b in pairs):.2f} |")
    for part in parts:
        def per_tick(r):
            return r["cpu"][part] / (r["rate"] * r["wall"])
        ratios = [per_tick(p) / per_tick(b) for p, b in pairs
                  if per_tick(b) > 0]
        if ratios:
            print(f"| CPU per tick, {part} | {statistics.median(ratios):.2f} |")


main()

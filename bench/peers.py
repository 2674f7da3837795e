# Shared by the scripts that time a Python peer beside one of our benchmark binaries: runs
# the binary's matching benchmarks (minimum over repetitions), times the peer's calls
# (minimum of N runs) and prints both with the ratio ours / peer.
import json
import os
import subprocess
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


def ours_ms(binary, pattern, repetitions=5):
    """Minimum real time in ms of each benchmark of binary whose name matches pattern."""
    out = subprocess.run(
        [binary, "--benchmark_filter=" + pattern, "--benchmark_format=json",
         "--benchmark_repetitions=%d" % repetitions, "--benchmark_min_time=0.2"],
        check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        ms = b["real_time"] * scale[b["time_unit"]]
        name = b["run_name"]
        best[name] = min(best.get(name, float("inf")), ms)
    return best


def best_ms(fn, runs=7, budget=3.0):
    """Minimum wall time in ms of fn() over runs calls, fewer when they exceed budget seconds."""
    best, spent = float("inf"), 0.0
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        dt = time.perf_counter() - t0
        best, spent = min(best, dt), spent + dt
        if spent > budget:
            break
    return best * 1000


def best_of(a, b):
    """The per-benchmark minimum of two ours_ms results (taken before and after the peer,
    so that both sides see the same spells of load)."""
    return {k: min(v, b.get(k, v)) for k, v in a.items()}


def report(rows):
    """rows: (label, ours in ms, peer name, peer in ms)."""
    print("%-44s %10s %10s %7s  peer" % ("case", "ours ms", "peer ms", "ratio"))
    for label, ours, peer, theirs in rows:
        print("%-44s %10.4g %10.4g %7.2f  %s" % (label, ours, theirs, ours / theirs, peer))
    sys.stdout.flush()

#!/usr/bin/python3
# Allocation and first fill of fresh large matrices, one fresh process per measurement:
# minimum and median over the processes, then the best repeated allocation and fill.
#   bench/memory/first_touch.py build/bin/first_touch [processes]
import statistics
import subprocess
import sys

binary = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
for shape in (["1080", "1920", "8UC3"], ["4000", "4000", "32FC1"], ["1000", "1000", "32FC1"]):
    rows = []
    for _ in range(runs):
        out = subprocess.run([binary] + shape, check=True, capture_output=True, text=True)
        rows.append([float(v) for v in out.stdout.split()])
    first = [r[0] for r in rows]
    print("%s x %s %s: first min %.3f ms, median %.3f ms, %.0f page faults; repeated best %.3f ms"
          % (shape[0], shape[1], shape[2], min(first), statistics.median(first),
             statistics.median(r[1] for r in rows), min(r[2] for r in rows)))

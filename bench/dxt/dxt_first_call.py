#!/usr/bin/python3
# The first DCT of length n in a fresh process, with and without a complex DFT of that
# length before it: mean and minimum over many processes, and the later calls.
#   bench/dxt/dxt_first_call.py build/bin/dxt_first_call [n] [processes]
import subprocess
import sys

binary = sys.argv[1]
n = sys.argv[2] if len(sys.argv) > 2 else "4096"
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
for mode in ([], ["dft"]):
    rows = []
    for _ in range(runs):
        out = subprocess.run([binary, n] + mode, check=True, capture_output=True, text=True)
        rows.append([float(v) for v in out.stdout.split()])
    first = [r[1] for r in rows]
    print("DCT %s%s: first call mean %.1f us, min %.1f us, %.1f page faults; second %.1f us; "
          "later best %.1f us%s"
          % (n, " after a complex DFT" if mode else "", sum(first) / runs, min(first),
             sum(r[4] for r in rows) / runs, min(r[2] for r in rows), min(r[3] for r in rows),
             " (the DFT's own first call: mean %.1f us)" % (sum(r[0] for r in rows) / runs)
             if mode else ""))

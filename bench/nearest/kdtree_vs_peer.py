#!/usr/bin/python3
"""Times the exact k-d tree (gx::KDTree) against scipy's cKDTree on the same uniform points, in
one run: processor seconds to answer 2,000 k-nearest queries (k = 10), fastest of some repeats, ours /
peer, and whether our neighbours are the peer's.

usage: /usr/bin/python3 bench/nearest/kdtree_vs_peer.py build/bin/nearest_bench [repeats]
Needs Debian's python3-scipy.
"""
import os
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
    from scipy.spatial import cKDTree
except ImportError as e:
    print(f"skipped: the peer is missing ({e}); install python3-scipy")
    sys.exit(0)

QUERIES, K = 2000, 10


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    bench = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rng = np.random.default_rng(5)
    print(f"{'points':>7} {'dims':>4} {'ours s':>9} {'peer s':>9} {'ratio':>6}  same neighbours")
    with tempfile.TemporaryDirectory() as tmp:
        for n in (10000, 100000):
            for d in (2, 4, 8, 16):
                pts = rng.random((n, d), dtype=np.float32)
                q = rng.random((QUERIES, d), dtype=np.float32)
                paths = [os.path.join(tmp, f) for f in ("p.f32", "q.f32", "idx.i32")]
                pts.tofile(paths[0])
                q.tofile(paths[1])
                ours = float("inf")
                for _ in range(repeats):
                    out = subprocess.run([bench, "kdtree", *paths[:2], str(d), str(K), paths[2]],
                                         check=True, capture_output=True, text=True).stdout
                    ours = min(ours, float(out.split()[3]))
                idx = np.fromfile(paths[2], dtype=np.int32).reshape(QUERIES, K)
                tree = cKDTree(pts)
                peer = float("inf")
                for _ in range(repeats):
                    t = time.process_time()
                    _, ref = tree.query(q, K, workers=1)
                    peer = min(peer, time.process_time() - t)
                same = np.array_equal(idx, ref)
                print(f"{n:>7} {d:>4} {ours:9.4f} {peer:9.4f} {ours / peer:6.2f}  {same}",
                      flush=True)


if __name__ == "__main__":
    main()

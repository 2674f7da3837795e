#!/usr/bin/python3
# Times scipy.spatial.ConvexHull (qhull) beside shapes_bench's BM_ConvexHull on a million
# random points over a square and over a disc.
#   bench/shapes/hull_peer.py build/bin/shapes_bench
import os
import sys

import numpy as np
from scipy.spatial import ConvexHull

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peers  # noqa: E402


def random_points(n, disc):
    rng = np.random.default_rng(11)
    pts = np.empty((0, 2), np.float32)
    while len(pts) < n:
        p = rng.uniform(-1, 1, (n, 2)).astype(np.float32)
        if disc:
            p = p[(p * p).sum(1) <= 1]
        pts = np.concatenate([pts, p])
    return pts[:n]


ours = peers.ours_ms(sys.argv[1], "BM_ConvexHull")
rows = []
for arg, kind in ((0, "square"), (1, "disc")):
    pts = random_points(1000000, arg == 1)
    theirs = peers.best_ms(lambda: ConvexHull(pts))
    rows.append(("BM_ConvexHull/%d (%s)" % (arg, kind), ours["BM_ConvexHull/%d" % arg],
                 "scipy.spatial.ConvexHull", theirs))
peers.report(rows)

#!/usr/bin/python3
# Times scikit-image's match_template (the normalised correlation coefficient) beside
# warping_bench's BM_MatchTemplateCcoeffNormed on the same grey 8-bit images.
#   bench/warping/match_peer.py build/bin/warping_bench
import os
import sys

import numpy as np
from skimage.feature import match_template

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peers  # noqa: E402


def match_image(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    return ((x // 3 + y // 2) % 200 + (x * 31 + y * 17 + x * y) % 50).astype(np.uint8)


ours = peers.ours_ms(sys.argv[1], "BM_MatchTemplateCcoeffNormed")
rows = []
for w, h, t in ((640, 480, 16), (1920, 1080, 32), (1920, 1080, 64)):
    img = match_image(w, h)
    templ = img[h // 2:h // 2 + t, w // 2:w // 2 + t].copy()
    theirs = peers.best_ms(lambda: match_template(img, templ))
    name = "BM_MatchTemplateCcoeffNormed/%d/%d/%d" % (w, h, t)
    rows.append((name, ours[name], "skimage match_template", theirs))
peers.report(rows)

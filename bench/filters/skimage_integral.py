#!/usr/bin/python3
# Times scikit-image (Debian's python3-skimage) beside filters_bench on a 1920 x 1080 grey
# image like filters_bench's: the integral image, and the integral image with that of the
# squared pixels (our 32-bit sum and 64-bit float squared sum; the peer's integer sums).
#   bench/filters/skimage_integral.py build/bin/filters_bench
import os
import sys

import numpy as np
from skimage.transform import integral_image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peers  # noqa: E402

h, w = 1080, 1920
y, x = np.mgrid[0:h, 0:w]
noise = np.random.default_rng(11).integers(0, 40, size=(h, w))
img = ((x // 7 + y // 3) % 200 + noise).astype(np.uint8)

ours = peers.ours_ms(sys.argv[1], "BM_Integral(/1|Squared)$")
sum_only = peers.best_ms(lambda: integral_image(img))
with_squares = peers.best_ms(
    lambda: (integral_image(img), integral_image(img.astype(np.int64) ** 2)))
peers.report([("BM_Integral/1", ours["BM_Integral/1"], "skimage integral_image", sum_only),
              ("BM_IntegralSquared", ours["BM_IntegralSquared"],
               "skimage integral_image of pixels and squares", with_squares)])

#!/usr/bin/python3
# Times Pillow (Debian's python3-pil) beside pixelops_bench converting the same 1920 x 1080
# 8-bit colour noise: to YCbCr and HSV with Image.convert, to Lab with ImageCms (sRGB to
# its Lab profile).
#   bench/pixelops/pillow_convert.py build/bin/pixelops_bench
import os
import sys

import numpy as np
from PIL import Image, ImageCms

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peers  # noqa: E402

# The conversion codes of BM_CvtColor.
CODES = {"YCrCb": 36, "HSV": 40, "Lab": 44}

img = Image.fromarray(np.random.default_rng(11).integers(0, 256, (1080, 1920, 3), np.uint8), "RGB")
lab = ImageCms.buildTransformFromOpenProfiles(ImageCms.createProfile("sRGB"),
                                              ImageCms.createProfile("LAB"), "RGB", "LAB")
peer = {"YCrCb": ("Pillow convert YCbCr", lambda: img.convert("YCbCr")),
        "HSV": ("Pillow convert HSV", lambda: img.convert("HSV")),
        "Lab": ("Pillow ImageCms sRGB to Lab", lambda: ImageCms.applyTransform(img, lab))}
ours = peers.ours_ms(sys.argv[1], "BM_CvtColor/code:(%s)$" % "|".join(str(c) for c in CODES.values()))
rows = []
for space, code in CODES.items():
    label = "BM_CvtColor/code:%d" % code
    name, fn = peer[space]
    rows.append((label + " BGR2" + space, ours[label], name, peers.best_ms(fn)))
peers.report(rows)

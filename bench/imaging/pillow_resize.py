#!/usr/bin/python3
# Times Pillow (Debian's python3-pil) beside imaging_bench on the same images: halving a grey
# 1920 x 1080 image bilinearly, enlarging a 1920 x 1080 image to 3840 x 2160 with
# nearest-neighbour and bicubic resampling, and shrinking by area (Pillow's box filter) a
# 3840 x 2160 grey and a 960 x 540 colour image.
#   bench/imaging/pillow_resize.py build/bin/imaging_bench
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peers  # noqa: E402


def test_image(mode, w=1920, h=1080):
    """The gradients of imaging_bench's testImage with noise of the same range."""
    cn = len(mode)
    y, x, c = np.mgrid[0:h, 0:w, 0:cn].astype(np.int64)
    noise = np.random.default_rng(7).integers(0, 24, size=(h, w, cn))
    data = ((x // 8 + y // 5 + c * 60 + (x * y) // 4096) % 256) // 2 + noise
    data = data.astype(np.uint8)
    return Image.fromarray(data[:, :, 0] if cn == 1 else data, mode)


ours = peers.ours_ms(sys.argv[1], "BM_Resize(NearestUp|BicubicUp|AreaDown|BilinearHalf)")
rows = []
# Halving a grey image bilinearly (Pillow widens its filter when shrinking, we take two taps).
grey = test_image("L")
rows.append(("BM_ResizeBilinearHalf", ours["BM_ResizeBilinearHalf"], "Pillow resize BILINEAR",
             peers.best_ms(lambda: grey.resize((960, 540), Image.BILINEAR))))
for mode, cn in (("L", 1), ("RGB", 3)):
    img = test_image(mode)
    for name, method in (("Nearest", Image.NEAREST), ("Bicubic", Image.BICUBIC)):
        label = "BM_Resize%sUp/%d" % (name, cn)
        theirs = peers.best_ms(lambda: img.resize((3840, 2160), method))
        rows.append((label, ours[label], "Pillow resize", theirs))
for mode, cn, (w, h), sizes in (("L", 1, (3840, 2160), ((1920, 1080), (1280, 720), (1536, 864))),
                                ("RGB", 3, (960, 540), ((480, 270), (320, 180), (384, 216)))):
    img = test_image(mode, w, h)
    for dw, dh in sizes:
        label = "BM_ResizeAreaDown/%d/%d/%d/%d/%d" % (w, h, cn, dw, dh)
        theirs = peers.best_ms(lambda: img.resize((dw, dh), Image.BOX))
        rows.append((label, ours[label], "Pillow resize BOX", theirs))
peers.report(rows)

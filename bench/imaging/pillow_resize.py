#!/usr/bin/python3
# Times Pillow (Debian's python3-pil) enlarging a 1920 x 1080 image to 3840 x 2160 with
# nearest-neighbour and bicubic resampling, grey and colour, for comparison with
# imaging_bench's BM_ResizeNearestUp and BM_ResizeBicubicUp.
import random
import time

from PIL import Image


def test_image(mode):
    rng = random.Random(7)
    w, h = 1920, 1080
    cn = len(mode)
    data = bytearray(w * h * cn)
    i = 0
    for y in range(h):
        for x in range(w):
            for c in range(cn):
                data[i] = ((x // 8 + y // 5 + c * 60 + (x * y) // 4096) % 256) // 2 + rng.randrange(24)
                i += 1
    return Image.frombytes(mode, (w, h), bytes(data))


def best_ms(img, method, runs=7):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        img.resize((3840, 2160), method)
        best = min(best, time.perf_counter() - t0)
    return best * 1000


for mode, cn in (("L", 1), ("RGB", 3)):
    img = test_image(mode)
    for name, method in (("Nearest", Image.NEAREST), ("Bicubic", Image.BICUBIC)):
        print(f"Pillow {Image.__version__} Resize{name}Up/{cn}: {best_ms(img, method):.1f} ms")

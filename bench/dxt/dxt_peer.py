#!/usr/bin/python3
# Times scipy.fft beside dxt_bench's transforms of the same shapes and prints both ratios:
# ours / scipy.fft and, where dxt_bench was built with FFTW, ours / FFTW (FFTW_MEASURE).
#   bench/dxt/dxt_peer.py build/bin/dxt_bench
import os
import sys

import numpy as np
import scipy.fft

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peers  # noqa: E402

rng = np.random.default_rng(1)
# (our benchmark, FFTW's, the scipy call, its input)
cases = []
for n in (1000, 1021, 1024, 4096):
    x = rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)
    cases.append(("BM_Dft1dComplexDouble/%d" % n, "BM_Fftw1dComplexDouble/%d" % n, scipy.fft.fft, x))
for n in (1000, 1024, 4096):
    cases.append(("BM_Dft1dRealDouble/%d" % n, "BM_Fftw1dRealDouble/%d" % n, scipy.fft.rfft,
                  rng.uniform(-1, 1, n)))
for n in (512, 1000):
    z = rng.uniform(-1, 1, (n, n)) + 1j * rng.uniform(-1, 1, (n, n))
    cases.append(("BM_Dft2dComplexDouble/%d" % n, "BM_Fftw2dComplexDouble/%d" % n, scipy.fft.fft2, z))
    cases.append(("BM_Dft2dRealDouble/%d" % n, "BM_Fftw2dRealDouble/%d" % n, scipy.fft.rfft2,
                  rng.uniform(-1, 1, (n, n))))
    cases.append(("BM_Dft2dComplexFloat/%d" % n, "BM_Fftw2dComplexFloat/%d" % n, scipy.fft.fft2,
                  z.astype(np.complex64)))
    cases.append(("BM_Dft2dRealFloat/%d" % n, "BM_Fftw2dRealFloat/%d" % n, scipy.fft.rfft2,
                  rng.uniform(-1, 1, (n, n)).astype(np.float32)))
cases.append(("BM_Dct1dDouble/4096", None, lambda v: scipy.fft.dct(v, norm="ortho"),
              rng.uniform(-1, 1, 4096)))
cases.append(("BM_Dct2dFloat/512", None, lambda v: scipy.fft.dctn(v, norm="ortho"),
              rng.uniform(-1, 1, (512, 512)).astype(np.float32)))

pattern = "BM_(Dft|Dct|Fftw)"
before = peers.ours_ms(sys.argv[1], pattern)
theirs = {name: peers.best_ms(lambda: call(x), runs=50) for name, _, call, x in cases}
ours = peers.best_of(before, peers.ours_ms(sys.argv[1], pattern))
rows = []
for name, fftw, _, _ in cases:
    rows.append((name, ours[name], "scipy.fft %s" % scipy.__version__, theirs[name]))
    if fftw in ours:
        rows.append((name, ours[name], "FFTW (measure)", ours[fftw]))
peers.report(rows)

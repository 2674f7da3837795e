// Discrete Fourier and cosine transforms of gycore, class interface. Every function
// creates its output (kept when the size and type already match, so views are written in
// place) and calls its plain form of gycore/dxt.h, which gives the semantics.
#pragma once

#include "gycore/arithm.hpp"
#include "gycore/dxt.h"

namespace gx {

enum {
    DFT_INVERSE = GX_DXT_INVERSE,
    DFT_SCALE = GX_DXT_SCALE,
    DFT_ROWS = GX_DXT_ROWS,
    // A real source gives its full complex spectrum (two channels), not the packed one.
    DFT_COMPLEX_OUTPUT = 16,
    // The inverse of a complex spectrum gives the real part only (one channel).
    DFT_REAL_OUTPUT = 32,
    DCT_INVERSE = GX_DXT_INVERSE,
    DCT_ROWS = GX_DXT_ROWS
};

// dst has src's size; one channel for a real source (two with DFT_COMPLEX_OUTPUT, forward)
// and two for a complex one (one with DFT_REAL_OUTPUT, inverse).
void dft(const InputArr& src, const OutputArr& dst, int flags = 0, int nonzeroRows = 0);
// dft with DFT_INVERSE added.
void idft(const InputArr& src, const OutputArr& dst, int flags = 0, int nonzeroRows = 0);
// dst has src's size and type.
void dct(const InputArr& src, const OutputArr& dst, int flags = 0);
void idct(const InputArr& src, const OutputArr& dst, int flags = 0);
// c has a's size and type; flags may hold DFT_ROWS; conjB conjugates b.
void mulSpectrums(const InputArr& a, const InputArr& b, const OutputArr& c, int flags,
                  bool conjB = false);
int getOptimalDFTSize(int vecsize);

} // namespace gx

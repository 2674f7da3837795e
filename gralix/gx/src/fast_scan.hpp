// The vector part of the FAST row scan over the vector operations of S (unsigned 8-bit
// lanes): S::V, S::N lanes, load, store, set1, zero, subs (saturating), min, max,
// anyAbove(v, t) (a lane of v above t) and keepAbove(v, t) (v where above t, else 0).
// It includes nothing, so a source built for another instruction set shares no inline
// function with the rest of the library.
#pragma once

namespace gxi {

// Scores + 1 of the corners (above the threshold; 0 elsewhere) of the columns from x on, in
// blocks of S::N while they end before end; returns the first column left undone. With
// d = the saturated differences brighter and darker than the centre around the circle, a
// 9-pixel arc holds two neighbouring compass pixels and four neighbouring even pixels
// (two quick tests), and the score + 1 is the largest over the arcs of the smallest d.
template <class S>
int fastScanRow(const unsigned char* src, const int* offsets, int x, int end, int threshold,
                unsigned char* row) {
    typedef typename S::V V;
    const V t = S::set1(threshold);
    for (; x + S::N <= end; x += S::N) {
        const V c = S::load(src + x);
        V any = S::zero();
        for (int q = 0; q < 4; q++) {
            V a = S::load(src + x + offsets[4 * q]),
              b = S::load(src + x + offsets[(4 * q + 4) & 15]);
            any = S::max(any, S::max(S::min(S::subs(a, c), S::subs(b, c)),
                                     S::min(S::subs(c, a), S::subs(c, b))));
        }
        if (!S::anyAbove(any, t)) continue;
        V d[2][16];
        for (int k = 0; k < 16; k++) {
            V p = S::load(src + x + offsets[k]);
            d[0][k] = S::subs(p, c);
            d[1][k] = S::subs(c, p);
        }
        any = S::zero();
        for (int side = 0; side < 2; side++)
            for (int q = 0; q < 16; q += 2)
                any = S::max(any, S::min(S::min(d[side][q], d[side][(q + 2) & 15]),
                                         S::min(d[side][(q + 4) & 15], d[side][(q + 6) & 15])));
        if (!S::anyAbove(any, t)) continue;
        V best = S::zero();
        for (int side = 0; side < 2; side++) {
            const V* a = d[side];
            V m2[16], m4[16];
            for (int k = 0; k < 16; k++) m2[k] = S::min(a[k], a[(k + 1) & 15]);
            for (int k = 0; k < 16; k++) m4[k] = S::min(m2[k], m2[(k + 2) & 15]);
            for (int k = 0; k < 16; k++)
                best = S::max(best, S::min(S::min(m4[k], m4[(k + 4) & 15]), a[(k + 8) & 15]));
        }
        S::store(row + x, S::keepAbove(best, t));
    }
    return x;
}

} // namespace gxi

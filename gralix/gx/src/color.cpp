// Colour conversion: one table of conversions by code over one row loop. Channel-order and
// grey conversions work on the pixel type directly; the colour spaces convert each row
// through single-precision B, G, R triples scaled to [0, 1] for integer depths.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Just the functions marked with this are compiled for AVX2. The others must run on processors
// without it, so marked code may be entered only after hasAvx2 says yes.
#define GX_COLOR_AVX2 __attribute__((target("avx2")))
#define GX_COLOR_INLINE __attribute__((always_inline)) inline
#define GX_COLOR_ROW GX_COLOR_INLINE
#else
#define GX_COLOR_ROW inline
#endif

#include "gx/color.hpp"
#include "gycore/saturate.h"
#include "plane.h"

using gxi::Plane;

namespace {

// NONE is the default and marks a code without a conversion. BAYER needs neighbouring rows, so
// convertImage handles it before the row loop; convertRow switches on the other kinds.
enum Kind { NONE, ORDER, GRAY, FROM_GRAY, TO_SPACE, FROM_SPACE, PACK, UNPACK, BAYER };
// YCC is 0, which is also the space of conversions that have none. The space field therefore means
// something only together with TO_SPACE or FROM_SPACE.
enum Space { YCC, HSV, HLS, XYZ, LAB, LUV };

// scn / dcn 0: three or four channels. blue: the index of blue in the BGR-or-RGB side.
// bits: 16 for 5-6-5, 15 for 5-5-5; for BAYER, the pattern (code - 46).
struct Conversion {
    Kind kind = NONE;
    int scn = 0, dcn = 0, blue = 0, space = 0, bits = 0;
};

// Entries are indexed by conversion code. Codes that the constructor does not fill, such as 16 to
// 21, keep the kind NONE and are refused by conversionOf.
struct Table {
    Conversion at[62];
    Table() {
        // Source channels, destination channels, index of blue in the source. An index of 2 swaps
        // red and blue; the swap is its own inverse, so one code serves both directions.
        const int order[][3] = {{3, 4, 0}, {4, 3, 0}, {3, 4, 2}, {4, 3, 2}, {3, 3, 2}, {4, 4, 2}};
        for (int c = 0; c < 6; c++) at[c] = {ORDER, order[c][0], order[c][1], order[c][2]};
        at[6] = {GRAY, 3, 1, 0};
        at[7] = {GRAY, 3, 1, 2};
        at[8] = {FROM_GRAY, 1, 3};
        at[9] = {FROM_GRAY, 1, 4};
        at[10] = {GRAY, 4, 1, 0};
        at[11] = {GRAY, 4, 1, 2};
        for (int b = 0; b < 2; b++) {
            // With b = 1 the blue index becomes 2, so each even code here is the BGR form and the
            // next one the RGB form.
            at[12 + b] = {PACK, 0, 2, 2 * b, 0, 16};
            at[14 + b] = {UNPACK, 2, 0, 2 * b, 0, 16};
            at[22 + b] = {PACK, 0, 2, 2 * b, 0, 15};
            at[24 + b] = {UNPACK, 2, 0, 2 * b, 0, 15};
        }
        // Forward and backward code of each space (BGR; RGB is the next code).
        const int spaces[][3] = {{YCC, 36, 38}, {HSV, 40, 54}, {HLS, 52, 60},
                                 {XYZ, 32, 34}, {LAB, 44, 56}, {LUV, 50, 58}};
        for (const auto& s : spaces)
            for (int b = 0; b < 2; b++) {
                // For HSV this fills 40 and 41 forward, and 54 and 55 backward. Three channels are
                // fixed on the space side, while the BGR side may have three or four.
                at[s[1] + b] = {TO_SPACE, 0, 3, 2 * b, s[0]};
                at[s[2] + b] = {FROM_SPACE, 3, 0, 2 * b, s[0]};
            }
        for (int p = 0; p < 4; p++) at[46 + p] = {BAYER, 1, 3, 0, 0, p};
    }
};
const Table kTable;

// Constants of a depth: forward output scale s, backward input scales k (float) and d
// (double), and the space-specific ones.
struct Depth {
    // The hue factors turn sixths of a circle into output units: 30 gives 0 to 180, which fits a
    // byte, and 60 gives degrees. The light factor 2.55 stretches a lightness of 0 to 100 over 0
    // to 255, and chroma shifts signed values into a byte's range. The byte flag selects the
    // separate Luv scaling.
    float s, k;
    double d;
    double ycc_offset;
    float hue, hue_inv, light, light_inv, chroma;
    bool byte;
};
const Depth kDepth8 = {255,
                       0.003921568859368563f,
                       0.00392156862745098,
                       128,
                       30,
                       0.03333333507180214f,
                       2.55f,
                       0.3921568691730499f,
                       128,
                       true};
// Just s, k, d and ycc_offset matter here, since gxCvtColor refuses the hue, Lab and Luv spaces
// for 16-bit images.
const Depth kDepth16 = {65535,
                        1.5259021893143654e-05f,
                        1.5259021896696422e-05,
                        32768,
                        30,
                        0.03333333507180214f,
                        2.55f,
                        0.3921568691730499f,
                        128,
                        false};
// Float pixels are taken as they are, so the scales are 1. Hue comes out in degrees, and Lab's a
// and b stay signed without an offset.
const Depth kDepth32 = {1, 1, 1, 0.5, 60, 0.01666666753590107f, 1, 1, 0, false};

// ---- colour spaces, one pixel at a time: f(B, G, R in [0, 1] or unscaled) ---------------

const double kToXyz[3][3] = {{0.412453, 0.35758, 0.180423},
                             {0.212671, 0.71516, 0.072169},
                             {0.019334, 0.119193, 0.950227}}; // rows X, Y, Z over R, G, B
const double kFromXyz[3][3] = {{3.240479, -1.53715, -0.498535},
                               {-0.969256, 1.875991, 0.041556},
                               {0.055648, -0.204043, 1.057311}}; // rows R, G, B over X, Y, Z
// The u' and v' of the white point X 0.950456, Y 1, Z 1.088754, which are the row sums of kToXyz:
// 4X / (X + 15Y + 3Z) = 3.801824 / 19.216718 and 9Y / 19.216718. Subtracting them puts greys at
// about u = v = 0.
const float kLuvUn = 0.19783941f, kLuvVn = 0.46834219f;

void xyzOf(float b, float g, float r, float* x, float* y, float* z) {
    // The coefficients are narrowed first so that the arithmetic stays in float. labPlanes and
    // LabAvx2 do the same, and their results match only while all three agree.
    const float m[3][3] = {{(float)kToXyz[0][0], (float)kToXyz[0][1], (float)kToXyz[0][2]},
                           {(float)kToXyz[1][0], (float)kToXyz[1][1], (float)kToXyz[1][2]},
                           {(float)kToXyz[2][0], (float)kToXyz[2][1], (float)kToXyz[2][2]}};
    *x = m[0][0] * r + m[0][1] * g + m[0][2] * b;
    *y = m[1][0] * r + m[1][1] * g + m[1][2] * b;
    *z = m[2][0] * r + m[2][1] * g + m[2][2] * b;
}

void bgrOfXyz(float x, float y, float z, float* bgr) {
    // Row c counts R, G, B while the output is stored B, G, R, hence the index 2 - c.
    for (int c = 0; c < 3; c++)
        bgr[2 - c] =
            (float)kFromXyz[c][0] * x + (float)kFromXyz[c][1] * y + (float)kFromXyz[c][2] * z;
}

// Hue in [0, 6) of a pixel with maximum vmax and spread diff > 0 (red tested first).
float hueOf(float b, float g, float r, float vmax, float diff) {
    // The largest channel fixes the base of 0, 2 or 4 and the other two the offset from it. For b
    // 0.2, g 0.6, r 1 the spread is 0.8 and the hue 0.5, which is 30 degrees. With red largest and
    // blue above green the value is negative, so a full turn of 6 is added.
    float t = 1 / diff;
    float h = vmax == r ? (g - b) * t : vmax == g ? (b - r) * t + 2 : (r - g) * t + 4;
    return h < 0 ? h + 6 : h;
}

// Corrects by one turn at most. A byte hue can reach 255 / 30 = 8.5, which becomes 2.5.
float wrapHue(float h) {
    return h < 0 ? h + 6 : h >= 6 ? h - 6 : h;
}

// Takes one B, G, R triple and writes values already in the output scale of the depth, so
// convertRow just rounds and saturates them. For 8-bit YCC, HSV and Lab the plane versions and the
// AVX2 versions repeat this arithmetic; a change here has to be made there too.
void toSpace(int space, const float* p, float* o, const Depth& c) {
    float b = p[0], g = p[1], r = p[2];
    switch (space) {
    case YCC: {
        double s = c.s, off = c.ycc_offset;
        o[0] = (float)(s * 0.299 * r + s * 0.587 * g + s * 0.114 * b);
        o[1] = (float)(off + s * 0.49981 * r - s * 0.41853 * g - s * 0.08128 * b);
        o[2] = (float)(off - s * 0.16864 * r - s * 0.33107 * g + s * 0.4997 * b);
        break;
    }
    case HSV:
    case HLS: {
        float vmax = std::max(b, std::max(g, r)), vmin = std::min(b, std::min(g, r));
        // These defaults are the answer for a grey pixel: no hue, no saturation, and a lightness
        // equal to the common channel value. They also keep hueOf from dividing by zero.
        float diff = vmax - vmin, h = 0, s = 0, l = vmax;
        if (diff != 0) {
            h = hueOf(b, g, r, vmax, diff);
            if (space == HSV) {
                s = diff / (vmax + 1.1920928955078125e-07f);
            } else {
                l = (vmin + vmax) * 0.5f;
                // The divisor is the largest spread possible at this lightness, so s reaches 1 for
                // pure colours on both sides of 0.5.
                s = l <= 0.5f ? diff / (vmin + vmax) : diff / (2 - vmax - vmin);
            }
        }
        o[0] = h * c.hue;
        // The stored order differs: H, S, V for one space and H, L, S for the other, so the last
        // two values change places.
        o[1] = (space == HSV ? s : l) * c.s;
        o[2] = (space == HSV ? l : s) * c.s;
        break;
    }
    case XYZ:
        for (int k = 0; k < 3; k++)
            o[k] =
                (float)(c.s * kToXyz[k][0] * r + c.s * kToXyz[k][1] * g + c.s * kToXyz[k][2] * b);
        break;
    case LAB: {
        float x, y, z;
        xyzOf(b, g, r, &x, &y, &z);
        // Divides X by the white point's 0.950456, and the next line divides Z by 1.088754, so
        // that white gives 1 on all three axes.
        x *= (float)1.0521265324997369;
        z *= (float)0.9184810772997781;
        auto f = [](float t) {
            // The straight line replaces the cube root near black, where the root is too steep.
            // The two meet at the threshold, both at about 0.2069.
            return t > 0.008856f ? (float)std::pow(t, 0.333333333333) : 7.787f * t + 0.13793103f;
        };
        float fy = f(y);
        o[0] = (y > 0.008856f ? 116 * fy - 16 : 903.3f * y) * c.light;
        o[1] = 500 * (f(x) - fy) + c.chroma;
        o[2] = 200 * (fy - f(z)) + c.chroma;
        break;
    }
    case LUV: {
        float x, y, z;
        xyzOf(b, g, r, &x, &y, &z);
        float den = x + 15 * y + 3 * z, l = 0, u = 0, v = 0;
        // Black makes the denominator 0 and leaves l, u and v at 0. In bytes the offsets still
        // apply, so black is stored as 0, 97, 139.
        if (den != 0) {
            l = y > 0.008856f ? 116 * (float)std::pow(y, 0.333333333333) - 16 : 903.3f * y;
            float rd = 1 / den;
            u = 13 * l * (4 * x * rd - kLuvUn);
            v = 13 * l * (9 * y * rd - kLuvVn);
        }
        o[0] = l * c.light;
        // Fits u from -134 to 220 into 0 to 255, since -134 * 0.720339 + 96.52542 is about 0 and
        // 220 gives about 255. The next line does the same for v from -140 to 116.
        o[1] = c.byte ? u * 0.720339f + 96.52542f : u;
        o[2] = c.byte ? v * 0.99609375f + 139.453125f : v;
        break;
    }
    }
}

// The inverse: three values of the space into B, G, R in [0, 1] (unscaled for floats).
void fromSpace(int space, const float* p, float* bgr, const Depth& c) {
    switch (space) {
    case YCC: {
        double d = c.d, off = c.ycc_offset;
        // The offset is removed from the two chroma values before scaling, so a grey pixel has
        // both at 0 and yields three equal channels.
        double y = p[0], cr = p[1] - off, cb = p[2] - off;
        bgr[0] = (float)(d * y + d * 1.77305 * cb);
        bgr[1] = (float)(d * y - d * 0.7144 * cr - d * 0.34434 * cb);
        bgr[2] = (float)(d * y + d * 1.40252 * cr);
        break;
    }
    case HSV: {
        float h = wrapHue(p[0] * c.hue_inv), s = c.k * p[1], v = c.k * p[2];
        // Without saturation the hue has no effect, so all channels take the value directly.
        if (s == 0) {
            bgr[0] = bgr[1] = bgr[2] = v;
            break;
        }
        int i = (int)std::floor(h);
        float f = h - i, pp = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
        // One row per sixth of the circle, in the order B, G, R. For h = 0.5 and s = v = 1, the
        // row is 0 with f = 0.5, pp = 0 and t = 0.5, which gives B 0, G 0.5, R 1.
        const float table[6][3] = {{pp, t, v}, {pp, v, q}, {t, v, pp},
                                   {v, q, pp}, {v, pp, t}, {q, pp, v}};
        // A sector outside 0 to 4 uses the last row, so the table is never read out of range.
        const float* row = table[i >= 0 && i < 5 ? i : 5];
        std::copy(row, row + 3, bgr);
        break;
    }
    case HLS: {
        float h = wrapHue(p[0] * c.hue_inv), l = c.k * p[1], s = c.k * p[2];
        if (s == 0) {
            bgr[0] = bgr[1] = bgr[2] = l;
            break;
        }
        // p2 is the highest and p1 the lowest channel value, placed evenly about the lightness.
        float p2 = l <= 0.5f ? l * (1 + s) : l + s - l * s, p1 = 2 * l - p2;
        auto ramp = [&](float x) {
            // The level of one channel round the circle: rising in the first sixth, high up to 3,
            // falling up to 4, low for the rest. Red reads it two sixths ahead and blue two sixths
            // behind; at h = 0 red reads 2 and is high, while green reads 0 and blue 4, both low.
            return x < 1 ? p1 + x * (p2 - p1) : x < 3 ? p2 : x < 4 ? p1 + (4 - x) * (p2 - p1) : p1;
        };
        float hr = h + 2, hb = h - 2;
        bgr[2] = ramp(hr >= 6 ? hr - 6 : hr);
        bgr[1] = ramp(h);
        bgr[0] = ramp(hb < 0 ? hb + 6 : hb);
        break;
    }
    case XYZ:
        for (int k = 0; k < 3; k++)
            bgr[2 - k] = (float)(c.d * kFromXyz[k][0] * p[0] + c.d * kFromXyz[k][1] * p[1] +
                                 c.d * kFromXyz[k][2] * p[2]);
        break;
    case LAB: {
        float l = p[0] * c.light_inv;
        // The factors are 1/116, 1/500 and 1/200, undoing the multipliers of the forward
        // conversion. Cubing then gives X, Y and Z relative to white, and the white point restores
        // their scale.
        float fy = (l + 16) * 0.00862069f, fx = (p[1] - c.chroma) * 0.002f + fy,
              fz = fy - (p[2] - c.chroma) * 0.005f;
        bgrOfXyz(0.950456f * fx * fx * fx, fy * fy * fy, 1.088754f * fz * fz * fz, bgr);
        break;
    }
    case LUV: {
        float l = p[0] * c.light_inv;
        // The byte scaling of toSpace in reverse: 1.3882352 is 1 / 0.720339 and 1.0039216 is 1 /
        // 0.99609375.
        float u = c.byte ? (p[1] - 96.52542f) * 1.3882352f : p[1];
        float v = c.byte ? (p[2] - 139.453125f) * 1.0039216f : p[2];
        float y;
        // A lightness of 8 is where the cubic and the straight part of the curve meet; below it, y
        // is l / 903.3.
        if (l >= 8) {
            float t = (l + 16) * 0.00862069f;
            y = t * t * t;
        } else {
            y = 0.001107052f * l;
            // The next step divides by 13 * l. The replacement comes after y is computed, so y
            // stays 0 for black and just the division is affected.
            if (l == 0) l = 0.001f;
        }
        float up = u / (13 * l) + kLuvUn, vp = v / (13 * l) + kLuvVn;
        float x = -9 * y * up / ((up - 4) * vp - up * vp);
        float z = (9 * y - 15 * vp * y - vp * x) / (3 * vp);
        bgrOfXyz(x, y, z, bgr);
        break;
    }
    }
}

// ---- 8-bit BGR into YCrCb, HSV and Lab over planes -------------------------------------
//
// A row is split into float planes of B, G, R scaled to [0, 1], converted plane by plane and
// rounded back: the operations of toSpace in the same order, so the results are the same.
// Lab's cube root is Newton's iteration in place of pow (the same floats for every 8-bit
// colour). With AVX2, eight pixels at a time go straight from the bytes to the bytes with
// the same operations.

struct RowPlanes {
    // Borrowed pointers to six planes of n floats each, cut out of the two row buffers that
    // convertImage allocates. The struct owns nothing.
    float *b, *g, *r, *o0, *o1, *o2;
};

GX_COLOR_ROW void yccPlanes(const RowPlanes& p, int n, const Depth& c) {
    // The sums run in double and are narrowed once at the end, as in toSpace; float sums could
    // round differently.
    const double s = c.s, off = c.ycc_offset;
    for (int x = 0; x < n; x++) {
        double b = p.b[x], g = p.g[x], r = p.r[x];
        p.o0[x] = (float)(s * 0.299 * r + s * 0.587 * g + s * 0.114 * b);
        p.o1[x] = (float)(off + s * 0.49981 * r - s * 0.41853 * g - s * 0.08128 * b);
        p.o2[x] = (float)(off - s * 0.16864 * r - s * 0.33107 * g + s * 0.4997 * b);
    }
}

GX_COLOR_ROW void hsvPlanes(const RowPlanes& p, int n, const Depth& c) {
    for (int x = 0; x < n; x++) {
        float b = p.b[x], g = p.g[x], r = p.r[x];
        float vmax = std::max(b, std::max(g, r)), vmin = std::min(b, std::min(g, r));
        // For a grey pixel diff is 0 and t is infinite, so the hue candidates are meaningless.
        // They are computed regardless, to keep the loop body free of early exits, and the tests
        // on diff below replace them by 0.
        float diff = vmax - vmin, t = 1 / diff;
        float hr = (g - b) * t, hg = (b - r) * t + 2, hb = (r - g) * t + 4;
        float h = vmax == r ? hr : vmax == g ? hg : hb;
        h = h < 0 ? h + 6 : h;
        float s = diff / (vmax + 1.1920928955078125e-07f);
        p.o0[x] = (diff != 0 ? h : 0.f) * c.hue;
        p.o1[x] = (diff != 0 ? s : 0.f) * c.s;
        p.o2[x] = vmax * c.s;
    }
}

// t^(1/3) for t >= 0: a first guess of t^(-1/3) from the float's bits (a third of them taken
// from the magic number), two Newton steps in float and two in double (relative error far
// below a float's), rounded to float. The AVX2 path takes the same steps.
GX_COLOR_ROW float cubeRoot(float t) {
    uint32_t bits;
    std::memcpy(&bits, &t, 4);
    // A float's bits grow roughly with its logarithm, so subtracting a third of them approximates
    // the power -1/3. Going through a signed integer truncates just as the AVX2 conversion does.
    bits = 0x54a2fa8cu - (uint32_t)(int32_t)((float)bits * (1.f / 3));
    float q;
    std::memcpy(&q, &bits, 4);
    // Newton's step for q^-3 = t. At the solution t * q^3 is 1, the bracket is 3 and q stays put:
    // for t = 0.125 and q = 2, the step gives 2 * 3 / 3 = 2.
    for (int i = 0; i < 2; i++) q = q * (4 - t * q * q * q) * (1.f / 3);
    double td = t, qd = q;
    for (int i = 0; i < 2; i++) qd = qd * (4 - td * qd * qd * qd) * (1.0 / 3);
    // t times t^(-2/3) is the cube root; in the same example 0.125 * 4 = 0.5.
    return (float)(td * qd * qd);
}

GX_COLOR_ROW float labF(float t) {
    return t > 0.008856f ? cubeRoot(t) : 7.787f * t + 0.13793103f;
}

GX_COLOR_ROW void labPlanes(const RowPlanes& p, int n, const Depth& c) {
    const float m[3][3] = {{(float)kToXyz[0][0], (float)kToXyz[0][1], (float)kToXyz[0][2]},
                           {(float)kToXyz[1][0], (float)kToXyz[1][1], (float)kToXyz[1][2]},
                           {(float)kToXyz[2][0], (float)kToXyz[2][1], (float)kToXyz[2][2]}};
    for (int x = 0; x < n; x++) {
        float b = p.b[x], g = p.g[x], r = p.r[x];
        float xx = (m[0][0] * r + m[0][1] * g + m[0][2] * b) * (float)1.0521265324997369;
        float y = m[1][0] * r + m[1][1] * g + m[1][2] * b;
        float z = (m[2][0] * r + m[2][1] * g + m[2][2] * b) * (float)0.9184810772997781;
        // The lightness and both colour differences share fy, so it is computed once per pixel.
        float fy = labF(y);
        p.o0[x] = (y > 0.008856f ? 116 * fy - 16 : 903.3f * y) * c.light;
        p.o1[x] = 500 * (labF(xx) - fy) + c.chroma;
        p.o2[x] = 200 * (fy - labF(z)) + c.chroma;
    }
}

// One 8-bit row of n pixels (scn channels, blue at bi) into space.
GX_COLOR_ROW void bytePlanesRow(int space, const uchar* s, uchar* d, int n, int scn, int bi,
                                const Depth& c, const RowPlanes& p) {
    // Toggles between 0 and 2, so red is at the opposite end from blue; green is at index 1 in
    // either order.
    const int ri = bi ^ 2;
    for (int x = 0; x < n; x++) {
        p.b[x] = s[x * scn + bi] * c.k;
        p.g[x] = s[x * scn + 1] * c.k;
        p.r[x] = s[x * scn + ri] * c.k;
    }
    // The last branch takes any other space for Lab, which holds because convertRow asks
    // bytePlanesSpace first.
    if (space == YCC)
        yccPlanes(p, n, c);
    else if (space == HSV)
        hsvPlanes(p, n, c);
    else
        labPlanes(p, n, c);
    // saturate_cast: rounded half to even, then clamped.
    auto byte = [](float v) { return (uchar)std::min(std::max(std::nearbyint(v), 0.f), 255.f); };
    for (int x = 0; x < n; x++) {
        d[3 * x] = byte(p.o0[x]);
        d[3 * x + 1] = byte(p.o1[x]);
        d[3 * x + 2] = byte(p.o2[x]);
    }
}

#ifdef GX_COLOR_AVX2
// ---- the same eight pixels at a time with AVX2 -----------------------------------------

// Lanes 0-3 (half 0) or 4-7 (half 1) of v in double, and back.
GX_COLOR_AVX2 GX_COLOR_INLINE __m256d doubleHalf(__m256 v, int half) {
    // Eight floats fill two registers once widened to double, so the double-precision steps handle
    // each half in turn.
    return _mm256_cvtps_pd(half ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
}
GX_COLOR_AVX2 GX_COLOR_INLINE __m256 floatsOf(__m256d lo, __m256d hi) {
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}
GX_COLOR_AVX2 GX_COLOR_INLINE __m256 mul(__m256 a, __m256 b) {
    return _mm256_mul_ps(a, b);
}
GX_COLOR_AVX2 GX_COLOR_INLINE __m256 add(__m256 a, __m256 b) {
    return _mm256_add_ps(a, b);
}
GX_COLOR_AVX2 GX_COLOR_INLINE __m256 sub(__m256 a, __m256 b) {
    return _mm256_sub_ps(a, b);
}
GX_COLOR_AVX2 GX_COLOR_INLINE __m256 splat(float v) {
    return _mm256_set1_ps(v);
}

// yccPlanes in double lanes.
struct YccAvx2 {
    double k[3][3], off;
    explicit YccAvx2(const Depth& c) : off(c.ycc_offset) {
        // The coefficients are stored without signs; the additions and subtractions below supply
        // them. Scaling them once here gives the same products as yccPlanes, where s * 0.299 is
        // also evaluated before the pixel value comes in.
        const double s = c.s, m[3][3] = {{0.299, 0.587, 0.114},
                                         {0.49981, 0.41853, 0.08128},
                                         {0.16864, 0.33107, 0.4997}};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) k[i][j] = s * m[i][j];
    }
    GX_COLOR_AVX2 GX_COLOR_INLINE void operator()(const __m256* bgr, __m256* o) const {
        const __m256d voff = _mm256_set1_pd(off);
        __m256d v[3][2];
        for (int hh = 0; hh < 2; hh++) {
            __m256d b = doubleHalf(bgr[0], hh), g = doubleHalf(bgr[1], hh),
                    r = doubleHalf(bgr[2], hh), t[3][3];
            for (int i = 0; i < 3; i++) {
                t[i][0] = _mm256_mul_pd(_mm256_set1_pd(k[i][0]), r);
                t[i][1] = _mm256_mul_pd(_mm256_set1_pd(k[i][1]), g);
                t[i][2] = _mm256_mul_pd(_mm256_set1_pd(k[i][2]), b);
            }
            // The order of the additions and subtractions follows yccPlanes term by term.
            // Regrouping them could change the last bit of a result.
            v[0][hh] = _mm256_add_pd(_mm256_add_pd(t[0][0], t[0][1]), t[0][2]);
            v[1][hh] = _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(voff, t[1][0]), t[1][1]), t[1][2]);
            v[2][hh] = _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(voff, t[2][0]), t[2][1]), t[2][2]);
        }
        for (int i = 0; i < 3; i++) o[i] = floatsOf(v[i][0], v[i][1]);
    }
};

// hsvPlanes, the choices as blends.
struct HsvAvx2 {
    float hue, scale;
    explicit HsvAvx2(const Depth& c) : hue(c.hue), scale(c.s) {}
    GX_COLOR_AVX2 GX_COLOR_INLINE void operator()(const __m256* bgr, __m256* o) const {
        const __m256 b = bgr[0], g = bgr[1], r = bgr[2];
        const __m256 vmax = _mm256_max_ps(b, _mm256_max_ps(g, r)),
                     vmin = _mm256_min_ps(b, _mm256_min_ps(g, r));
        const __m256 diff = sub(vmax, vmin), t = _mm256_div_ps(splat(1), diff);
        const __m256 hr = mul(sub(g, b), t), hg = add(mul(sub(b, r), t), splat(2)),
                     hb = add(mul(sub(r, g), t), splat(4));
        // The blend for red is applied last, so red wins when it ties with another channel for the
        // maximum, just as in the scalar tests.
        __m256 h = _mm256_blendv_ps(_mm256_blendv_ps(hb, hg, _mm256_cmp_ps(vmax, g, _CMP_EQ_OQ)),
                                    hr, _mm256_cmp_ps(vmax, r, _CMP_EQ_OQ));
        h = _mm256_blendv_ps(h, add(h, splat(6)),
                             _mm256_cmp_ps(h, _mm256_setzero_ps(), _CMP_LT_OQ));
        const __m256 s = _mm256_div_ps(diff, add(vmax, splat(1.1920928955078125e-07f)));
        // For grey lanes the division by diff gave infinities or NaN. The mask is all zero bits
        // there, so the AND turns hue and saturation into 0.
        const __m256 nz = _mm256_cmp_ps(diff, _mm256_setzero_ps(), _CMP_NEQ_OQ);
        o[0] = mul(_mm256_and_ps(nz, h), splat(hue));
        o[1] = mul(_mm256_and_ps(nz, s), splat(scale));
        o[2] = mul(vmax, splat(scale));
    }
};

// labPlanes with cubeRoot's steps.
struct LabAvx2 {
    float m[3][3], light, chroma;
    explicit LabAvx2(const Depth& c) : light(c.light), chroma(c.chroma) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) m[i][j] = (float)kToXyz[i][j];
    }
    GX_COLOR_AVX2 GX_COLOR_INLINE static __m256 cubeRoot(__m256 t) {
        const __m256i bits = _mm256_castps_si256(t);
        // The truncating conversion matches the scalar cast. Reading the bits as signed is fine
        // for t >= 0, whose sign bit is clear.
        const __m256i third = _mm256_cvttps_epi32(mul(_mm256_cvtepi32_ps(bits), splat(1.f / 3)));
        __m256 q = _mm256_castsi256_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x54a2fa8c), third));
        for (int i = 0; i < 2; i++)
            q = mul(mul(q, sub(splat(4), mul(mul(mul(t, q), q), q))), splat(1.f / 3));
        __m256d half[2];
        for (int hh = 0; hh < 2; hh++) {
            const __m256d td = doubleHalf(t, hh), four = _mm256_set1_pd(4),
                          third = _mm256_set1_pd(1.0 / 3);
            __m256d qd = doubleHalf(q, hh);
            for (int i = 0; i < 2; i++)
                qd = _mm256_mul_pd(
                    _mm256_mul_pd(
                        qd, _mm256_sub_pd(
                                four, _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(td, qd), qd), qd))),
                    third);
            half[hh] = _mm256_mul_pd(_mm256_mul_pd(td, qd), qd);
        }
        return floatsOf(half[0], half[1]);
    }
    GX_COLOR_AVX2 GX_COLOR_INLINE static __m256 labF(__m256 t) {
        const __m256 above = _mm256_cmp_ps(t, splat(0.008856f), _CMP_GT_OQ);
        // Both branches are computed for all lanes and the mask picks one, so cubeRoot also runs
        // on values below the threshold, and those results are dropped.
        return _mm256_blendv_ps(add(mul(splat(7.787f), t), splat(0.13793103f)), cubeRoot(t), above);
    }
    GX_COLOR_AVX2 GX_COLOR_INLINE __m256 row(int i, __m256 b, __m256 g, __m256 r) const {
        // Red, green, blue is the order of the sum in xyzOf; keeping it keeps the rounding the
        // same.
        return add(add(mul(splat(m[i][0]), r), mul(splat(m[i][1]), g)), mul(splat(m[i][2]), b));
    }
    GX_COLOR_AVX2 GX_COLOR_INLINE void operator()(const __m256* bgr, __m256* o) const {
        const __m256 b = bgr[0], g = bgr[1], r = bgr[2];
        const __m256 x = mul(row(0, b, g, r), splat((float)1.0521265324997369)),
                     y = row(1, b, g, r),
                     z = mul(row(2, b, g, r), splat((float)0.9184810772997781));
        const __m256 fy = labF(y);
        const __m256 above = _mm256_cmp_ps(y, splat(0.008856f), _CMP_GT_OQ);
        o[0] =
            mul(_mm256_blendv_ps(mul(splat(903.3f), y), sub(mul(splat(116), fy), splat(16)), above),
                splat(light));
        o[1] = add(mul(splat(500), sub(labF(x), fy)), splat(chroma));
        o[2] = add(mul(splat(200), sub(fy, labF(z))), splat(chroma));
    }
};

// Pixels of a row eight at a time through F: the channels picked out of the bytes by byte
// shuffles and scaled, F's results rounded to nearest even, saturated by the packs and
// interleaved by byte shuffles. Returns the first pixel left undone.
template <class F>
GX_COLOR_AVX2 int spaceBytesAvx2(const F& f, const uchar* s, uchar* d, int n, int scn, int bi,
                                 float k) {
    // Shuffles that take channel ch of the eight pixels from their first 16 bytes (a) and
    // from the 16 bytes that end them (b, at start).
    const int start = 8 * scn - 16, idx[3] = {bi, 1, bi ^ 2};
    alignas(16) signed char pick[3][2][16];
    for (int ch = 0; ch < 3; ch++)
        for (int j = 0; j < 16; j++) {
            // An index of -1 makes the shuffle write 0, so each pixel comes from exactly one of
            // the two loads and an OR joins them. With three channels and blue at 0, pixel 5 is
            // byte 15 of the first load, and pixel 6, at byte 18, is byte 10 of the second.
            const int at = scn * j + idx[ch];
            pick[ch][0][j] = (signed char)(j < 8 && at < 16 ? at : -1);
            pick[ch][1][j] = (signed char)(j < 8 && at >= 16 ? at - start : -1);
        }
    const __m256 scale = _mm256_set1_ps(k);
    // In bg, bytes 0 to 7 hold the first output channel and 8 to 15 the second. The gaps of -1 are
    // filled from the third channel by rLo and rHi. Pixel 5 is split: its first byte ends the
    // 16-byte store and its other two begin the 8-byte one.
    const __m128i bgLo = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m128i rLo = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i bgHi =
        _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rHi = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    int x = 0;
    // A group is loaded completely before its 24 bytes are stored, which lets a three-channel row
    // be converted in place.
    for (; x + 8 <= n; x += 8) {
        const uchar* sp = s + (size_t)x * scn;
        const __m128i a = _mm_loadu_si128((const __m128i*)sp),
                      b = _mm_loadu_si128((const __m128i*)(sp + start));
        __m256 bgr[3], o[3];
        for (int ch = 0; ch < 3; ch++) {
            __m128i v =
                _mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128((const __m128i*)pick[ch][0])),
                             _mm_shuffle_epi8(b, _mm_load_si128((const __m128i*)pick[ch][1])));
            bgr[ch] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)), scale);
        }
        f(bgr, o);
        __m128i out[3];
        for (int i = 0; i < 3; i++) {
            __m256i q = _mm256_cvtps_epi32(o[i]);
            // Two saturating packs do the clamping: a rounded 300 ends as 255 and -5 as 0. The
            // second pack duplicates its input, and just the low eight bytes are used later.
            __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
            out[i] = _mm_packus_epi16(w, w);
        }
        const __m128i bg = _mm_unpacklo_epi64(out[0], out[1]);
        uchar* dp = d + 3 * (size_t)x;
        _mm_storeu_si128((__m128i*)dp,
                         _mm_or_si128(_mm_shuffle_epi8(bg, bgLo), _mm_shuffle_epi8(out[2], rLo)));
        // Stores exactly the last 8 of the 24 bytes, so nothing beyond the group is written.
        _mm_storel_epi64((__m128i*)(dp + 16),
                         _mm_or_si128(_mm_shuffle_epi8(bg, bgHi), _mm_shuffle_epi8(out[2], rHi)));
    }
    // This is a multiple of 8: for n = 19 it is 16, and the caller converts the last three pixels
    // with bytePlanesRow.
    return x;
}

// Chooses the functor for the space, with Lab as the fallback. The caller must have checked both
// hasAvx2 and bytePlanesSpace.
int spaceBytesAvx2(int space, const uchar* s, uchar* d, int n, int scn, int bi, const Depth& c) {
    if (space == YCC) return spaceBytesAvx2(YccAvx2(c), s, d, n, scn, bi, c.k);
    if (space == HSV) return spaceBytesAvx2(HsvAvx2(c), s, d, n, scn, bi, c.k);
    return spaceBytesAvx2(LabAvx2(c), s, d, n, scn, bi, c.k);
}

bool hasAvx2() {
    // The processor is asked once, on the first call, and the answer is kept.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Spaces with a plane version. One added here also needs its own branch in bytePlanesRow and in
// spaceBytesAvx2, or both would convert it as Lab.
bool bytePlanesSpace(int space) {
    return space == YCC || space == HSV || space == LAB;
}

// ---- the row loop ----------------------------------------------------------------------

template <typename T> T grey(T b, T g, T r) {
    return gx::saturate_cast<T>(0.114f * b + 0.587f * g + 0.299f * r);
}
// 8-bit grey in 14-bit fixed point.
template <> uchar grey(uchar b, uchar g, uchar r) {
    // The weights add up to 16384, so white stays 255, and adding half of that rounds to nearest.
    // Pure red gives (255 * 4899 + 8192) >> 14 = 76.
    return (uchar)((b * 1868 + g * 9617 + r * 4899 + (1 << 13)) >> 14);
}

// One row of n pixels; s may be d (every conversion but Bayer reads a whole row into
// row buffers, or a whole pixel, before it writes).
template <typename T>
void convertRow(const T* s, T* d, int n, const Conversion& cv, int scn, int dcn, const Depth& c,
                float* in, float* out) {
    int bi = cv.blue, ri = cv.blue ^ 2;
    switch (cv.kind) {
    case ORDER:
        for (int x = 0; x < n; x++, s += scn, d += dcn) {
            // All channels are read before any is written, so swapping red and blue works in
            // place. A fourth channel is copied if the source has one and is 0 otherwise.
            T b = s[bi], g = s[1], r = s[ri], a = scn == 4 ? s[3] : T(0);
            d[0] = b, d[1] = g, d[2] = r;
            if (dcn == 4) d[3] = a;
        }
        break;
    case GRAY:
        for (int x = 0; x < n; x++, s += scn) d[x] = grey<T>(s[bi], s[1], s[ri]);
        break;
    case FROM_GRAY:
        for (int x = n - 1; x >= 0; x--) { // backwards: in place never overtakes
            T v = s[x];
            d[x * dcn] = d[x * dcn + 1] = d[x * dcn + 2] = v;
            if (dcn == 4) d[x * dcn + 3] = 0;
        }
        break;
    case PACK:
        for (int x = 0; x < n; x++, s += scn) {
            unsigned b = s[bi], g = s[1], r = s[ri];
            // Blue takes the lowest bits. For B 255, G 128, R 8 in 5-6-5 the parts are 31, 32 << 5
            // and 1 << 11, together 3103.
            unsigned v = cv.bits == 16 ? (b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11)
                                       : (b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10);
            ushort p = (ushort)v;
            // The 16-bit pixel lies in two 8-bit channels, and memcpy writes it without assuming
            // alignment.
            std::memcpy((uchar*)d + 2 * x, &p, 2);
        }
        break;
    case UNPACK:
        // Runs backwards because the output pixel is wider than the input one.
        for (int x = n - 1; x >= 0; x--) {
            ushort p;
            std::memcpy(&p, (const uchar*)s + 2 * x, 2);
            T* q = d + x * dcn;
            // The low bits come out as 0, so a full 5-bit value of 31 becomes 248 and not 255. The
            // mask removes the bits of the neighbouring fields, and for 5-5-5 the unused top bit.
            q[bi] = (T)((p << 3) & 255);
            q[1] = (T)((cv.bits == 16 ? (p >> 5) << 2 : (p >> 5) << 3) & 255);
            q[ri] = (T)((cv.bits == 16 ? (p >> 11) << 3 : (p >> 10) << 3) & 255);
            if (dcn == 4) q[3] = 0;
        }
        break;
    case TO_SPACE:
        // The plane versions take bytes, so this branch must not be compiled for the other pixel
        // types.
        if constexpr (std::is_same_v<T, uchar>)
            if (bytePlanesSpace(cv.space)) {
                const RowPlanes p{in, in + n, in + 2 * n, out, out + n, out + 2 * n};
#ifdef GX_COLOR_AVX2
                if (hasAvx2()) {
                    const int done = spaceBytesAvx2(cv.space, s, d, n, scn, bi, c);
                    // Skips what the AVX2 loop finished; the destination moves by 3 because a
                    // colour space has three channels. bytePlanesRow below takes the rest, which
                    // may be no pixels at all.
                    s += (size_t)done * scn, d += 3 * (size_t)done, n -= done;
                }
#endif
                return bytePlanesRow(cv.space, s, d, n, scn, bi, c, p);
            }
        for (int x = 0; x < n; x++, s += scn) {
            float p[3] = {s[bi] * c.k, s[1] * c.k, s[ri] * c.k};
            toSpace(cv.space, p, out + 3 * x, c);
        }
        // Results are collected in out for the whole row first, so writing d cannot disturb source
        // pixels still to be read.
        for (int i = 0; i < 3 * n; i++) d[i] = gx::saturate_cast<T>(out[i]);
        break;
    case FROM_SPACE:
        // The values are not scaled here, because each space has its own offsets and factors,
        // which fromSpace applies.
        for (int i = 0; i < 3 * n; i++) in[i] = (float)s[i];
        for (int x = 0; x < n; x++, d += dcn) {
            float bgr[3];
            fromSpace(cv.space, in + 3 * x, bgr, c);
            // fromSpace returns channels where 1 is full scale. A colour outside the BGR range
            // falls outside 0 to 1 and is clamped by the cast for integer depths.
            d[bi] = gx::saturate_cast<T>(bgr[0] * c.s);
            d[1] = gx::saturate_cast<T>(bgr[1] * c.s);
            d[ri] = gx::saturate_cast<T>(bgr[2] * c.s);
            if (dcn == 4) d[3] = 0;
        }
        break;
    default:
        break;
    }
}

// Bilinear demosaicing with a black one-pixel frame. Pattern p: bit 0 puts the first
// interior pixel on green, bit 1 puts red (not blue) on the first interior row.
void demosaic(const Plane& src, const Plane& dst, int pattern) {
    using T = uchar;
    int rows = src.height, cols = src.width;
    // Clearing every row first leaves the frame black. An image less than three pixels wide or
    // high has no interior and stays black altogether.
    for (int y = 0; y < rows; y++) std::memset(dst.row<T>(y), 0, (size_t)cols * 3 * sizeof(T));
    for (int y = 1; y < rows - 1; y++) {
        const T *up = src.row<T>(y - 1), *s = src.row<T>(y), *dn = src.row<T>(y + 1);
        T* d = dst.row<T>(y);
        // e is the channel of the non-green samples in this row, 0 for blue and 2 for red, and it
        // alternates from row to row. Pattern 0 has blue in row 1 and red in row 2.
        int e = ((pattern >> 1) ^ (y - 1)) & 1 ? 2 : 0;
        // Green sites form a checkerboard, so the start flips with each row and the flag flips
        // with each pixel.
        bool green = ((pattern & 1) ^ ((y - 1) & 1)) != 0;
        for (int x = 1; x < cols - 1; x++, green = !green) {
            T* q = d + 3 * x;
            if (green) {
                // On a green site the row's own colour lies left and right and the other colour
                // above and below. The shift rounds down: 10 and 11 give 10.
                q[e] = (T)(((unsigned)s[x - 1] + s[x + 1]) >> 1);
                q[1] = s[x];
                q[e ^ 2] = (T)(((unsigned)up[x] + dn[x]) >> 1);
            } else {
                // On a red or blue site the sample is kept, green is the mean of the four direct
                // neighbours, and the opposite colour that of the four diagonal ones.
                q[e] = s[x];
                q[1] = (T)(((unsigned)s[x - 1] + s[x + 1] + up[x] + dn[x]) >> 2);
                q[e ^ 2] = (T)(((unsigned)up[x - 1] + up[x + 1] + dn[x - 1] + dn[x + 1]) >> 2);
            }
        }
    }
}

template <typename T>
void convertImage(const Plane& src, const Plane& dst, const Conversion& cv, const Depth& c) {
    // Bayer conversions go over whole planes and exist for bytes alone. gxCvtColor turns away the
    // other depths, and bits holds the pattern number.
    if constexpr (std::is_same_v<T, uchar>)
        if (cv.kind == BAYER) return demosaic(src, dst, cv.bits);
    // Row buffers of three floats per pixel, allocated once and reused for every row.
    std::vector<float> in(3 * (size_t)src.width), out(3 * (size_t)src.width);
    for (int y = 0; y < src.height; y++)
        convertRow<T>(src.row<T>(y), dst.row<T>(y), src.width, cv, src.channels(), dst.channels(),
                      c, in.data(), out.data());
}

bool fits(int wanted, int cn) {
    return wanted ? cn == wanted : cn == 3 || cn == 4;
}

const Conversion& conversionOf(int code) {
    // The range test has to come first, because the kind is read from the table with the same
    // index.
    if (code < 0 || code >= (int)(sizeof kTable.at / sizeof kTable.at[0]) ||
        kTable.at[code].kind == NONE)
        gxError(GX_ERR_BAD_FLAG, "gxCvtColor", "unknown conversion code", __FILE__, __LINE__);
    return kTable.at[code];
}

} // namespace

// Checks everything about the pair of images before a pixel is written, then picks the pixel type
// and constants by depth. The destination must already have its size, depth and channels; nothing
// is allocated for it here.
void gxCvtColor(const GxArr* srcarr, GxArr* dstarr, int code) {
    Plane src = gxi::planeOf(srcarr, "gxCvtColor"), dst = gxi::planeOf(dstarr, "gxCvtColor");
    const Conversion& cv = conversionOf(code);
    if (!fits(cv.scn, src.channels()) || !fits(cv.dcn, dst.channels()))
        gxError(GX_ERR_BAD_CHANNELS, "gxCvtColor", "channel counts do not fit the conversion",
                __FILE__, __LINE__);
    int depth = src.depth();
    bool packed = cv.kind == PACK || cv.kind == UNPACK || cv.kind == BAYER;
    if (depth != dst.depth() || !gxi::sameSize(src, dst))
        gxError(GX_ERR_UNMATCHED_FORMATS, "gxCvtColor", "source and destination differ", __FILE__,
                __LINE__);
    bool float_only_space =
        cv.space == HSV || cv.space == HLS || cv.space == LAB || cv.space == LUV;
    bool spaced = cv.kind == TO_SPACE || cv.kind == FROM_SPACE;
    // The 16-bit depth therefore works for YCC and XYZ, for channel order and for grey, while the
    // packed and Bayer formats are defined on bytes.
    if ((packed && depth != GX_8U) || (spaced && float_only_space && depth == GX_16U))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, "gxCvtColor", "the conversion does not take this depth",
                __FILE__, __LINE__);
    // Each output pixel needs the rows above and below, which would already be overwritten.
    if (cv.kind == BAYER && src.data == dst.data)
        gxError(GX_ERR_BAD_ARG, "gxCvtColor", "demosaicing cannot run in place", __FILE__,
                __LINE__);
    switch (depth) {
    case GX_8U:
        convertImage<uchar>(src, dst, cv, kDepth8);
        break;
    case GX_16U:
        convertImage<ushort>(src, dst, cv, kDepth16);
        break;
    case GX_32F:
        convertImage<float>(src, dst, cv, kDepth32);
        break;
    default:
        gxError(GX_ERR_UNSUPPORTED_FORMAT, "gxCvtColor", "depth must be 8U, 16U or 32F", __FILE__,
                __LINE__);
    }
}

namespace gx {

void cvtColor(const Mat& src, Mat& dst, int code, int dcn) {
    const Conversion& cv = conversionOf(code);
    // The code decides if it fixes a count; otherwise the caller's dcn applies, or 3 when that is
    // 0. Code 9 always gives 4 channels, while code 14 gives 3 unless 4 is asked for.
    int cn = cv.dcn ? cv.dcn : dcn ? dcn : 3;
    if (dcn != 0 && dcn != cn)
        GX_Error(GX_ERR_BAD_CHANNELS, "the destination channel count does not fit the code");
    // Conversions that change the pixel size, and demosaicing, need a separate source.
    Mat source =
        src.data == dst.data && (src.channels() != cn || cv.kind == BAYER) ? src.clone() : src;
    // Must come after source is taken, since src and dst may be the same object and src would then
    // describe the new destination.
    dst.create(src.size(), GX_MAKETYPE(src.depth(), cn));
    GxMat s = toGxMat(source), d = toGxMat(dst);
    gxCvtColor(&s, &d, code);
}

} // namespace gx

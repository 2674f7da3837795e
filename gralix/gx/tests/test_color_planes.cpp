// 8-bit BGR into YCrCb, HSV and Lab against the pixel-at-a-time float conversion they
// replaced, kept here as the reference: the same values for every one of the 2^24 colours
// (Lab, whose reference is slow, on every fourth red value; its cube root is computed
// differently, and agreed on all colours when checked in full).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gx/gx.h"
#include "gycore/arithm.hpp"

namespace {

const float kByteScale = 0.003921568859368563f;

void referenceYcc(float b, float g, float r, float* o) {
    double s = 255, off = 128;
    o[0] = (float)(s * 0.299 * r + s * 0.587 * g + s * 0.114 * b);
    o[1] = (float)(off + s * 0.49981 * r - s * 0.41853 * g - s * 0.08128 * b);
    o[2] = (float)(off - s * 0.16864 * r - s * 0.33107 * g + s * 0.4997 * b);
}

void referenceHsv(float b, float g, float r, float* o) {
    float vmax = std::max(b, std::max(g, r)), vmin = std::min(b, std::min(g, r));
    float diff = vmax - vmin, h = 0, s = 0;
    if (diff != 0) {
        float t = 1 / diff;
        h = vmax == r ? (g - b) * t : vmax == g ? (b - r) * t + 2 : (r - g) * t + 4;
        if (h < 0) h += 6;
        s = diff / (vmax + 1.1920928955078125e-07f);
    }
    o[0] = h * 30;
    o[1] = s * 255;
    o[2] = vmax * 255;
}

void referenceLab(float b, float g, float r, float* o) {
    const double m[3][3] = {{0.412453, 0.35758, 0.180423},
                            {0.212671, 0.71516, 0.072169},
                            {0.019334, 0.119193, 0.950227}};
    float x = (float)m[0][0] * r + (float)m[0][1] * g + (float)m[0][2] * b;
    float y = (float)m[1][0] * r + (float)m[1][1] * g + (float)m[1][2] * b;
    float z = (float)m[2][0] * r + (float)m[2][1] * g + (float)m[2][2] * b;
    x *= (float)1.0521265324997369;
    z *= (float)0.9184810772997781;
    auto f = [](float t) {
        return t > 0.008856f ? (float)std::pow(t, 0.333333333333) : 7.787f * t + 0.13793103f;
    };
    float fy = f(y);
    o[0] = (y > 0.008856f ? 116 * fy - 16 : 903.3f * y) * 2.55f;
    o[1] = 500 * (f(x) - fy) + 128;
    o[2] = 200 * (fy - f(z)) + 128;
}

uchar byteOf(float v) {
    return (uchar)std::min(std::max((int)std::nearbyint(v), 0), 255);
}

// Every 8-bit colour whose red is a multiple of redStep, once: blue and green by column,
// red by block of 16 rows.
gx::Mat everyColour(int redStep) {
    gx::Mat m(4096 / redStep, 4096, GX_8UC3);
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < 4096; x++) {
            uchar* p = m.ptr<uchar>(y) + 3 * x;
            p[0] = (uchar)(x & 255);
            p[1] = (uchar)((x >> 8) | ((y & 15) << 4));
            p[2] = (uchar)(y / 16 * redStep);
        }
    return m;
}

TEST(ColourPlanes, EveryColourAgainstTheReference) {
    struct Space {
        int code;
        void (*reference)(float, float, float, float*);
        int redStep;
    };
    const Space spaces[] = {{GX_BGR2YCrCb, referenceYcc, 1},
                            {GX_BGR2HSV, referenceHsv, 1},
                            {GX_BGR2Lab, referenceLab, 4}};
    for (const Space& s : spaces) {
        const gx::Mat src = everyColour(s.redStep);
        gx::Mat dst;
        gx::cvtColor(src, dst, s.code);
        for (int y = 0; y < src.rows; y++) {
            const uchar *p = src.ptr<uchar>(y), *q = dst.ptr<uchar>(y);
            for (int x = 0; x < src.cols * 3; x += 3) {
                float o[3];
                s.reference(p[x] * kByteScale, p[x + 1] * kByteScale, p[x + 2] * kByteScale, o);
                if (q[x] != byteOf(o[0]) || q[x + 1] != byteOf(o[1]) || q[x + 2] != byteOf(o[2]))
                    FAIL() << "code " << s.code << " BGR " << (int)p[x] << "," << (int)p[x + 1]
                           << "," << (int)p[x + 2] << ": " << (int)q[x] << "," << (int)q[x + 1]
                           << "," << (int)q[x + 2] << " for " << (int)byteOf(o[0]) << ","
                           << (int)byteOf(o[1]) << "," << (int)byteOf(o[2]);
            }
        }
        // Four channels, RGB order and a width that leaves a remainder take the same values.
        const gx::Mat part = src(gx::Rect(0, 0, 4093, 64)), same = dst(gx::Rect(0, 0, 4093, 64));
        gx::Mat bgra, rgb, fromBgra, fromRgb;
        gx::cvtColor(part, bgra, GX_BGR2BGRA);
        gx::cvtColor(part, rgb, GX_BGR2RGB);
        gx::cvtColor(bgra, fromBgra, s.code);
        gx::cvtColor(rgb, fromRgb, s.code + 1); // the RGB form of the code
        EXPECT_EQ(gx::norm(fromBgra, same, gx::NORM_INF), 0) << "code " << s.code;
        EXPECT_EQ(gx::norm(fromRgb, same, gx::NORM_INF), 0) << "code " << s.code;
    }
}

} // namespace

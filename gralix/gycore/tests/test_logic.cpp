/*
 * Checks the bitwise AND, OR, XOR and NOT operations on small matrices whose results can be worked
 * out by hand. Scalars are tested on integer and floating-point elements, where the operation acts
 * on the stored bits. The last test runs the plain functions and their class counterparts over the
 * same memory, so the destination is refilled between calls to keep one result from hiding
 * another.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "test_arithm_helpers.hpp"
#include "test_array_helpers.hpp"

namespace {

TEST(Logic, BytewiseOperations) {
    MatPtr a = matOf(1, 3, GX_8UC1, {0xF0, 0x0F, 0xAA}),
           b = matOf(1, 3, GX_8UC1, {0xFF, 0x01, 0x55});
    MatPtr d(gxCreateMat(1, 3, GX_8UC1));
    gxAnd(a.get(), b.get(), d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{0xF0, 0x01, 0x00}));
    gxOr(a.get(), b.get(), d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{0xFF, 0x0F, 0xFF}));
    gxXor(a.get(), b.get(), d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{0x0F, 0x0E, 0xFF}));
    gxNot(a.get(), d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{0x0F, 0xF0, 0x55}));
}

TEST(Logic, ScalarIsConvertedToTheElementType) {
    // 16S: -1.5 rounds half to even to -2 (0xFFFE); 40000 saturates to 0x7FFF.
    MatPtr a = matOf(1, 2, GX_16SC2, {-1, -1, 0x1234, 0x1234});
    MatPtr d(gxCreateMat(1, 2, GX_16SC2));
    gxAndS(a.get(), GxScalar(-1.5, 40000), d.get());
    // -1 has every bit set, so the AND returns the converted scalar itself; 0x1234 has bit 0 and
    // the sign bit clear, so neither mask changes it.
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{-2, 0x7FFF, 0x1234, 0x1234}));
    // 32F works on the float's bits: x ^ -0.0 flips the sign bit.
    MatPtr f = matOf(1, 2, GX_32FC1, {1.5, -2});
    MatPtr fd(gxCreateMat(1, 2, GX_32FC1));
    gxXorS(f.get(), GxScalar(-0.0), fd.get());
    EXPECT_EQ(valuesOf(fd.get()), (std::vector<double>{-1.5, 2}));
    gxOrS(f.get(), GxScalar(0.0), fd.get());
    EXPECT_EQ(valuesOf(fd.get()), (std::vector<double>{1.5, -2}));
}

TEST(Logic, MaskAndClassInterface) {
    MatPtr a = matOf(2, 2, GX_64FC1, {1, 2, 3, 4}), b = matOf(2, 2, GX_64FC1, {-1, 2, 8, 0});
    MatPtr mask = matOf(2, 2, GX_8UC1, {1, 0, 0, 9});
    // The 7s make elements skipped by the mask visible.
    MatPtr d = matOf(2, 2, GX_64FC1, {7, 7, 7, 7});
    gxXor(a.get(), b.get(), d.get(), mask.get());
    std::vector<double> v = valuesOf(d.get());
    EXPECT_EQ(v[1], 7);
    EXPECT_EQ(v[2], 7);
    EXPECT_EQ(v[3], 4); // 4 ^ 0
    // 1.0 and -1.0 differ only in the sign bit, so their XOR is -0.0; memcmp is needed because ==
    // treats -0.0 and 0.0 as equal.
    double one = 1, minus = -1, x;
    uint64_t bits;
    std::memcpy(&bits, &one, 8);
    uint64_t mbits;
    std::memcpy(&mbits, &minus, 8);
    bits ^= mbits;
    std::memcpy(&x, &bits, 8);
    EXPECT_EQ(std::memcmp(&v[0], &x, 8), 0);

    gx::MatND na = gx::arrayToMatND(a.get()), nb = gx::arrayToMatND(b.get()),
              nm = gx::arrayToMatND(mask.get()), nd = gx::arrayToMatND(d.get());
    // Restores the 7s, since the masked call leaves elements 1 and 2 as it finds them.
    gxSet(d.get(), gxScalarAll(7));
    gx::bitwise_xor(na, nb, nd, nm);
    EXPECT_EQ(valuesOf(d.get()), v);
    gx::bitwise_and(na, gx::Scalar(3), nd);
    std::vector<double> cls = valuesOf(d.get());
    gxAndS(a.get(), GxScalar(3), d.get());
    EXPECT_EQ(valuesOf(d.get()), cls);
    gx::Mat out;
    gx::bitwise_not(gx::arrayToMat(a.get()), out);
    gxNot(a.get(), d.get());
    gx::Mat expected = gx::arrayToMat(d.get());
    EXPECT_EQ(std::memcmp(out.data, expected.data, 32), 0);
}

} // namespace

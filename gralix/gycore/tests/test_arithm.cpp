/*
 * Checks element-wise array arithmetic against results worked out by hand, and the gx class
 * functions against their plain counterparts. Many tests build small matrices with matOf from flat
 * lists of doubles, run an operation and read the outcome back through valuesOf, so different
 * element types can be compared in the same way. Tests of bad input compare the code that
 * errorCode returns. Others use masks, image regions, partial views and a third dimension, where
 * it matters which elements are written as well as what they hold.
 */
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "test_arithm_helpers.hpp"
#include "test_array_helpers.hpp"

#include "gycore/arithm.hpp"

namespace {

// The three lists are flat, with the channels of an element side by side, so their common length
// must be a multiple of the channel count of type.
struct BinaryCase {
    const char* name;
    void (*op)(const GxArr*, const GxArr*, GxArr*);
    int type;
    std::vector<double> a, b, expected;
};

// gxAdd can also take a mask, and gxMul and gxDiv a scale, so these wrappers give them the plain
// three-argument form that BinaryCase::op needs.
void add3(const GxArr* a, const GxArr* b, GxArr* d) {
    gxAdd(a, b, d);
}
void sub3(const GxArr* a, const GxArr* b, GxArr* d) {
    gxSub(a, b, d);
}
void mul3(const GxArr* a, const GxArr* b, GxArr* d) {
    gxMul(a, b, d);
}
void div3(const GxArr* a, const GxArr* b, GxArr* d) {
    gxDiv(a, b, d);
}
void recip3(const GxArr*, const GxArr* b, GxArr* d) {
    // Without a first array gxDiv computes scale / b, here 6 / b, so the case's a list only sets
    // the size.
    gxDiv(nullptr, b, d, 6);
}
void weighted3(const GxArr* a, const GxArr* b, GxArr* d) {
    // Computes 0.5 * a - 0.25 * b + 0.5: 3 and 2 give 1.5, which rounds to 2, and 5 and 2 give
    // 2.5, which also rounds to 2.
    gxAddWeighted(a, 0.5, b, -0.25, 0.5, d);
}

TEST(Arithm, BinaryTableRoundsHalfToEvenAndSaturates) {
    // Halves go to the even neighbour: 1/2, 3/2, 5/2 and 7/2 give 0, 2, 2 and 4, and 9/-2 = -4.5
    // gives -4. Results outside the type stop at its limit, as 16 * 16 = 256 does at 255. Division
    // by zero is expected to give 0, for floats too.
    const std::vector<BinaryCase> cases = {
        {"add 8u", add3, GX_8UC1, {250, 3, 0, 128}, {10, 5, 1, 127}, {255, 8, 1, 255}},
        {"sub 8u", sub3, GX_8UC1, {250, 3, 0, 128}, {10, 5, 1, 127}, {240, 0, 0, 1}},
        {"absdiff 8u",
         [](const GxArr* a, const GxArr* b, GxArr* d) { gxAbsDiff(a, b, d); },
         GX_8UC1,
         {250, 3, 0, 128},
         {10, 5, 1, 127},
         {240, 2, 1, 1}},
        {"mul 8u", mul3, GX_8UC1, {250, 3, 0, 16}, {10, 5, 1, 16}, {255, 15, 0, 255}},
        {"div halves to even", div3, GX_8UC1, {1, 3, 5, 7}, {2, 2, 2, 2}, {0, 2, 2, 4}},
        {"div by zero is 0", div3, GX_16SC1, {5, -5, 0, 9}, {0, 0, 0, -2}, {0, 0, 0, -4}},
        {"div 32f by zero", div3, GX_32FC1, {5, -5, 1, 3}, {0, 0, 4, 2}, {0, 0, 0.25, 1.5}},
        {"recip", recip3, GX_32SC1, {0, 0, 0, 0}, {0, 4, 3, -12}, {0, 2, 2, -0}},
        {"add 16s saturates",
         add3,
         GX_16SC1,
         {32000, -32000, 1, -1},
         {1000, -1000, 2, 1},
         {32767, -32768, 3, 0}},
        {"sub 16u", sub3, GX_16UC1, {0, 65535, 7, 1}, {1, 0, 3, 1}, {0, 65535, 4, 0}},
        {"weighted 8u", weighted3, GX_8UC1, {3, 5, 0, 255}, {2, 2, 0, 0}, {2, 2, 0, 128}},
        {"min 32f",
         [](const GxArr* a, const GxArr* b, GxArr* d) { gxMin(a, b, d); },
         GX_32FC1,
         {1.5, -2, 0, 7},
         {1, -3, 0, 8},
         {1, -3, 0, 7}},
        {"max 8s",
         [](const GxArr* a, const GxArr* b, GxArr* d) { gxMax(a, b, d); },
         GX_8SC1,
         {-128, 5, 0, -7},
         {127, 4, -1, -8},
         {127, 5, 0, -7}},
        {"add 64f two channels",
         add3,
         GX_64FC2,
         {0.25, 1e300, 1, -1},
         {0.5, 1e300, 2, 1},
         {0.75, 2e300, 3, 0}},
    };
    for (const BinaryCase& c : cases) {
        // Four values of a two-channel type make two columns.
        const int cols = (int)c.a.size() / GX_MAT_CN(c.type);
        MatPtr a = matOf(1, cols, c.type, c.a), b = matOf(1, cols, c.type, c.b);
        MatPtr d(gxCreateMat(1, cols, c.type));
        c.op(a.get(), b.get(), d.get());
        // Vectors compare with ==, so the -0 listed in the reciprocal case matches a plain 0.
        EXPECT_EQ(valuesOf(d.get()), c.expected) << c.name;
    }
}

TEST(Arithm, ScalarOperandsComputeInDoubleAndRoundOnce) {
    MatPtr a = matOf(1, 4, GX_8UC1, {1, 2, 3, 254});
    MatPtr d(gxCreateMat(1, 4, GX_8UC1));
    // The scalar must not be rounded first: 1 + 2.5 = 3.5 gives 4, while rounding 2.5 to 2
    // beforehand would give 3.
    gxAddS(a.get(), GxScalar(2.5), d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{4, 4, 6, 255})); // 3.5, 4.5, 5.5, 256.5
    // The order is scalar minus element, so 2.5 - 254 is negative and stops at 0.
    gxSubRS(a.get(), GxScalar(2.5), d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{2, 0, 0, 0})); // 1.5, 0.5, -0.5
    // The exact results are 0.5, 1.5, 2.5 and 253.5.
    gxSubS(a.get(), GxScalar(0.5), d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{0, 2, 2, 254}));
    gxAbsDiffS(a.get(), d.get(), GxScalar(2.5));
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{2, 0, 0, 252}));
    // The limit also stays 2.5 during the comparison and is rounded only on storing: min(3, 2.5)
    // is stored as 2.
    gxMinS(a.get(), 2.5, d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{1, 2, 2, 2}));
    gxMaxS(a.get(), 2.5, d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{2, 2, 3, 254}));
    gxConvertScaleAbs(a.get(), d.get(), -2, 1.5); // |-0.5|, |-2.5|, |-4.5|, |-506.5|
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{0, 2, 4, 255}));

    // Each channel takes its own scalar component.
    MatPtr c3 = matOf(1, 2, GX_16SC3, {1, 1, 1, -1, -1, -1});
    MatPtr d3(gxCreateMat(1, 2, GX_16SC3));
    // The third channel has the halves: 1 + 0.5 = 1.5 gives 2, and -1 + 0.5 = -0.5 gives a zero.
    gxAddS(c3.get(), GxScalar(10, -20, 0.5), d3.get());
    EXPECT_EQ(valuesOf(d3.get()), (std::vector<double>{11, -19, 2, 9, -21, -0}));
}

TEST(Arithm, MaskKeepsUnselectedElements) {
    MatPtr a = matOf(2, 2, GX_32SC2, {1, 2, 3, 4, 5, 6, 7, 8});
    MatPtr b = matOf(2, 2, GX_32SC2, {10, 20, 30, 40, 50, 60, 70, 80});
    // Both 1 and 255 select, which shows that any non-zero value counts, and each mask value
    // covers both channels of its element.
    MatPtr mask = matOf(2, 2, GX_8UC1, {0, 1, 255, 0});
    // Filled with -1, a value none of the operations below produces, so elements that were not
    // selected stand out.
    MatPtr d = matOf(2, 2, GX_32SC2, {-1, -1, -1, -1, -1, -1, -1, -1});
    gxAdd(a.get(), b.get(), d.get(), mask.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{-1, -1, 33, 44, 55, 66, -1, -1}));
    // The first selected element becomes 0 - 3 = -3 and 100 - 4 = 96.
    gxSubRS(a.get(), GxScalar(0, 100), d.get(), mask.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{-1, -1, -3, 96, -5, 94, -1, -1}));

    // The size fits but a mask must have one channel.
    MatPtr wrong(gxCreateMat(2, 2, GX_8UC2));
    EXPECT_EQ(errorCode([&] { gxAdd(a.get(), b.get(), d.get(), wrong.get()); }), GX_ERR_BAD_MASK);
}

TEST(Arithm, RejectsMismatchedArrays) {
    MatPtr a(gxCreateMat(2, 2, GX_8UC1)), b(gxCreateMat(2, 3, GX_8UC1)),
        c(gxCreateMat(2, 2, GX_16UC1));
    // Each call has exactly one thing wrong: the size, then the element type, then a missing
    // operand.
    EXPECT_EQ(errorCode([&] { gxAdd(a.get(), b.get(), a.get()); }), GX_ERR_UNMATCHED_SIZES);
    EXPECT_EQ(errorCode([&] { gxAdd(a.get(), c.get(), a.get()); }), GX_ERR_UNMATCHED_FORMATS);
    EXPECT_EQ(errorCode([&] { gxAdd(a.get(), nullptr, a.get()); }), GX_ERR_NULL_POINTER);
}

TEST(Arithm, ImageRoiAndChannelOfInterest) {
    PxlImage* img = gxCreateImage(GxSize(5, 3), PXL_DEPTH_16U, 3);
    gxSet(img, GxScalar(1, 2, 3));
    // Covers columns 1 to 3 of rows 1 and 2, which leaves a border on three sides to show any
    // write outside the region.
    gxSetImageROI(img, GxRect(1, 1, 3, 2));
    // Channels of interest count from 1, so 2 selects val[1] in the check below.
    gxSetImageCOI(img, 2);
    // The selected channel behaves as a one-channel array, in place.
    gxAddS(img, GxScalar(100), img);
    // Two rows of three match the region and not the image, with one channel to match the selected
    // one.
    MatPtr ones = matOf(2, 3, GX_16UC1, {1, 1, 1, 1, 1, 1});
    gxSub(img, ones.get(), img);
    // The region is lifted so that the loop can visit the whole image.
    gxResetImageROI(img);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            bool inside = y >= 1 && x >= 1 && x <= 3;
            GxScalar v = gxGet2D(img, y, x);
            EXPECT_EQ(v.val[0], 1);
            // Inside the region 2 + 100 - 1 = 101; elsewhere the channel keeps its 2.
            EXPECT_EQ(v.val[1], inside ? 101 : 2) << y << "," << x;
            EXPECT_EQ(v.val[2], 3);
        }
    gxReleaseImage(&img);
}

TEST(Arithm, NonContinuousViews) {
    MatPtr big = matOf(3, 4, GX_8UC1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    GxMat sub;
    // sub is only a header over the data of big and takes 6, 7, 10 and 11. Its rows are two bytes
    // long but four apart, so code that ran straight on from one row to the next would read 8 and
    // 9.
    gxGetSubRect(big.get(), &sub, GxRect(1, 1, 2, 2));
    MatPtr d(gxCreateMat(2, 2, GX_8UC1));
    gxMul(&sub, &sub, d.get(), 0.5);
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{18, 24, 50, 60})); // 18, 24.5, 50, 60.5
}

TEST(Arithm, ThreeDimensionalArrays) {
    const int sizes[3] = {2, 3, 4};
    gx::MatND a(3, sizes, GX_16SC1, gx::Scalar(-7)), b(3, sizes, GX_16SC1, gx::Scalar(3)), d;
    // One element at the limit: 32767 + 3 must saturate, while the other 23 of the 24 elements
    // become -7 + 3 = -4.
    a.at<short>(1, 2, 3) = 32767;
    gx::add(a, b, d);
    ASSERT_EQ(d.dims, 3);
    EXPECT_EQ(d.at<short>(0, 0, 0), -4);
    EXPECT_EQ(d.at<short>(1, 2, 3), 32767);
    EXPECT_EQ(gx::sum(d)[0], -4.0 * 23 + 32767);
    // The end of a range is excluded, so the view holds indices 1 and 2 of the second dimension
    // and 0 and 1 of the third. Element (1, 1, 1) lies inside and drops to -5; (1, 0, 1) lies
    // outside and stays -4.
    const gx::Range r[3] = {gx::Range::all(), gx::Range(1, 3), gx::Range(0, 2)};
    gx::MatND part = d(r); // a non-continuous view, written in place
    gx::subtract(part, gx::Scalar(1), part);
    EXPECT_EQ(d.at<short>(1, 1, 1), -5);
    EXPECT_EQ(d.at<short>(1, 0, 1), -4);
}

// The class forms over MatND and Mat views give exactly the plain results.
TEST(Arithm, ClassInterfaceMatchesPlain) {
    // Together these cover channel counts from 1 to 4 and depths from 8-bit integers to doubles.
    const int types[] = {GX_8UC1, GX_8SC2, GX_16UC3, GX_16SC4, GX_32SC1, GX_32FC2, GX_64FC3};
    unsigned seed = 1;
    for (int type : types) {
        const int rows = 3, cols = 5, n = rows * cols * GX_MAT_CN(type);
        // The seed moves on after each use, so a, b and the mask are built from different seeds.
        MatPtr a = matOf(rows, cols, type, pattern(n, GX_MAT_DEPTH(type), seed++));
        MatPtr b = matOf(rows, cols, type, pattern(n, GX_MAT_DEPTH(type), seed++));
        MatPtr mask = matOf(rows, cols, GX_8UC1, pattern(rows * cols, GX_8U, seed++));
        MatPtr d(gxCreateMat(rows, cols, type));
        // nd shares its data with d, so both forms write to the same memory and valuesOf(d.get())
        // reads either result.
        gx::MatND na = gx::arrayToMatND(a.get()), nb = gx::arrayToMatND(b.get()),
                  nm = gx::arrayToMatND(mask.get()), nd = gx::arrayToMatND(d.get());
        gx::Mat ma = gx::arrayToMat(a.get()), mb = gx::arrayToMat(b.get());
        gx::Scalar s(2.5, -1.25, 3, 0.5);
        // Two closures that must leave the same values in d.
        struct Pair {
            const char* name;
            std::function<void()> plain, cls;
        };
        const Pair pairs[] = {
            {"add", [&] { gxAdd(a.get(), b.get(), d.get(), mask.get()); },
             [&] { gx::add(na, nb, nd, nm); }},
            {"subtract", [&] { gxSub(a.get(), b.get(), d.get()); },
             [&] { gx::subtract(na, nb, nd); }},
            {"adds", [&] { gxAddS(a.get(), s, d.get(), mask.get()); },
             [&] { gx::add(na, s, nd, nm); }},
            {"subrs", [&] { gxSubRS(a.get(), s, d.get()); }, [&] { gx::subtract(s, na, nd); }},
            {"subs on Mat", [&] { gxAddS(a.get(), s, d.get()); },
             [&] {
                 gx::Mat md = gx::arrayToMat(d.get());
                 // Subtracting the negated scalar has to equal the plain gxAddS with s.
                 gx::subtract(ma, gx::Scalar(-s[0], -s[1], -s[2], -s[3]), md);
             }},
            {"addWeighted", [&] { gxAddWeighted(a.get(), 0.3, b.get(), -1.7, 4.5, d.get()); },
             [&] { gx::addWeighted(na, 0.3, nb, -1.7, 4.5, nd); }},
            {"absdiff", [&] { gxAbsDiff(a.get(), b.get(), d.get()); },
             [&] { gx::absdiff(na, nb, nd); }},
            {"absdiffs", [&] { gxAbsDiffS(a.get(), d.get(), s); }, [&] { gx::absdiff(na, s, nd); }},
            {"multiply", [&] { gxMul(a.get(), b.get(), d.get(), 0.37); },
             [&] { gx::multiply(na, nb, nd, 0.37); }},
            {"divide", [&] { gxDiv(a.get(), b.get(), d.get(), 3); },
             [&] { gx::divide(na, nb, nd, 3); }},
            {"reciprocal", [&] { gxDiv(nullptr, b.get(), d.get(), -7.5); },
             [&] { gx::divide(-7.5, nb, nd); }},
            {"min", [&] { gxMin(a.get(), b.get(), d.get()); }, [&] { gx::min(na, nb, nd); }},
            {"max", [&] { gxMax(a.get(), b.get(), d.get()); }, [&] { gx::max(na, nb, nd); }},
            {"mins", [&] { gxMinS(a.get(), 3.5, d.get()); }, [&] { gx::min(na, 3.5, nd); }},
            {"maxs", [&] { gxMaxS(a.get(), -3.5, d.get()); }, [&] { gx::max(na, -3.5, nd); }},
        };
        for (const Pair& p : pairs) {
            // Masked operations leave some elements alone, so both runs must start from the same
            // zeros to be comparable.
            gxSetZero(d.get());
            p.plain();
            std::vector<double> expected = valuesOf(d.get());
            // Wipes the plain result, so a class form that writes nothing cannot pass on leftover
            // values.
            gxSet(d.get(), gxScalarAll(1));
            gxSetZero(d.get());
            p.cls();
            EXPECT_EQ(valuesOf(d.get()), expected) << p.name << " type " << type;
            // An output that already fits must be reused; a newly allocated one would cut nd off
            // from d.
            EXPECT_EQ(nd.data, d->data.ptr) << "the view must be written in place";
        }
    }
}

TEST(Arithm, ClassFormsCreateTheirOutputs) {
    gx::Mat a(2, 3, GX_32FC1, gx::Scalar(1.5)), b(2, 3, GX_32FC1, gx::Scalar(2)), out;
    gx::add(a, b, out);
    ASSERT_EQ(out.type(), GX_32FC1);
    // Size takes the width first, so 2 rows by 3 columns is Size(3, 2).
    ASSERT_EQ(out.size(), gx::Size(3, 2));
    EXPECT_EQ(out.at<float>(1, 2), 3.5f);
    gx::Mat abs8;
    gx::convertScaleAbs(a, abs8, -3, 0);
    // The output is 8-bit whatever the input type is.
    ASSERT_EQ(abs8.type(), GX_8UC1);
    EXPECT_EQ(abs8.at<uchar>(0, 0), 4); // |-4.5| rounds to even
}

} // namespace

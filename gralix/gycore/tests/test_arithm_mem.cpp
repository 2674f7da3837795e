/*
 * Checks the operations that move or rearrange elements: identity fill, flip, transpose, split and
 * merge, repeat, sort and completion of a symmetric matrix. Each test builds small matrices with
 * matOf, runs the plain gx call and compares the flattened result from valuesOf with a list worked
 * out by hand. Several tests then repeat the operation through the gx:: class forms on headers
 * made from the same matrices. Refused arguments are checked by the error code that errorCode
 * catches.
 */
#include <gtest/gtest.h>

#include "test_arithm_helpers.hpp"
#include "test_array_helpers.hpp"

namespace {

using V = std::vector<double>;

TEST(ArithmMem, SetIdentityConvertsTheValue) {
    // Parentheses matter here: V(12, 9) is twelve nines, while braces would give the two values 12
    // and 9. Starting from nines shows that the off-diagonal zeros are really written.
    MatPtr m = matOf(2, 3, GX_8UC2, V(12, 9));
    gxSetIdentity(m.get(), GxScalar(2.5, 300));
    // On an 8-bit depth 2.5 rounds to the even 2 and 300 saturates to 255. The diagonal stops at
    // the shorter side, so column 2 stays zero.
    EXPECT_EQ(valuesOf(m.get()), (V{2, 255, 0, 0, 0, 0, 0, 0, 2, 255, 0, 0}));
    gx::Mat_<float> f(2, 2);
    gx::setIdentity(f, gx::Scalar(-1.5));
    EXPECT_EQ(f(0, 0), -1.5f);
    EXPECT_EQ(f(0, 1), 0.0f);
}

TEST(ArithmMem, FlipCodesAndInPlace) {
    const V src = {1, 2, 3, 4, 5, 6};
    // Code 0 reverses the order of the rows, a positive code the order of the columns, and a
    // negative code does both.
    const struct {
        int code;
        V expected;
    } cases[] = {{0, {4, 5, 6, 1, 2, 3}}, {1, {3, 2, 1, 6, 5, 4}}, {-1, {6, 5, 4, 3, 2, 1}}};
    for (const auto& c : cases) {
        MatPtr a = matOf(2, 3, GX_16SC1, src), d(gxCreateMat(2, 3, GX_16SC1));
        gxFlip(a.get(), d.get(), c.code);
        EXPECT_EQ(valuesOf(d.get()), c.expected) << c.code;
        // A null destination means in place. The matrix still holds src at this point because the
        // first flip wrote to d.
        gxFlip(a.get(), nullptr, c.code);
        EXPECT_EQ(valuesOf(a.get()), c.expected) << "in place " << c.code;
    }
    // A column of three elements reversed in place (odd length keeps the middle).
    MatPtr col = matOf(3, 1, GX_64FC1, {1, 2, 3});
    gxFlip(col.get(), col.get(), 0);
    EXPECT_EQ(valuesOf(col.get()), (V{3, 2, 1}));
}

TEST(ArithmMem, TransposeRectangularAndInPlace) {
    MatPtr a = matOf(2, 3, GX_32SC2, {1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6, 60});
    MatPtr t(gxCreateMat(3, 2, GX_32SC2));
    gxTranspose(a.get(), t.get());
    // Both channels of an element travel together: (4, 40) moves from row 1, column 0 to row 0,
    // column 1.
    EXPECT_EQ(valuesOf(t.get()), (V{1, 10, 4, 40, 2, 20, 5, 50, 3, 30, 6, 60}));
    MatPtr sq = matOf(2, 2, GX_8UC1, {1, 2, 3, 4});
    gxTranspose(sq.get(), sq.get());
    EXPECT_EQ(valuesOf(sq.get()), (V{1, 3, 2, 4}));
    // A 2x3 matrix cannot hold its own 3x2 transpose, so only square matrices work in place.
    EXPECT_EQ(errorCode([&] { gxTranspose(a.get(), a.get()); }), GX_ERR_UNMATCHED_SIZES);
    gx::Mat out;
    gx::transpose(gx::arrayToMat(a.get()), out);
    // gx::Size is width first, so this means 3 rows of 2 columns.
    EXPECT_EQ(out.size(), gx::Size(2, 3));
    EXPECT_EQ(out.at<gx::Vec2i>(2, 1), gx::Vec2i(6, 60));
}

TEST(ArithmMem, SplitAndMergeSubsetsOfPlanes) {
    MatPtr m = matOf(1, 2, GX_8UC3, {1, 2, 3, 4, 5, 6});
    MatPtr p0 = matOf(1, 2, GX_8UC1, {0, 0}), p2 = matOf(1, 2, GX_8UC1, {0, 0});
    // A null plane skips its channel; here the middle channel is not extracted.
    gxSplit(m.get(), p0.get(), nullptr, p2.get(), nullptr);
    EXPECT_EQ(valuesOf(p0.get()), (V{1, 4}));
    EXPECT_EQ(valuesOf(p2.get()), (V{3, 6}));
    // One plane changes only its channel; the plane may be a view into a taller matrix.
    MatPtr tall = matOf(3, 2, GX_8UC1, {9, 9, 70, 80, 9, 9});
    GxMat row;
    gxGetRow(tall.get(), &row, 1);
    gxMerge(nullptr, &row, nullptr, nullptr, m.get());
    EXPECT_EQ(valuesOf(m.get()), (V{1, 70, 3, 4, 80, 6}));
    MatPtr wrongDepth(gxCreateMat(1, 2, GX_16UC1));
    EXPECT_EQ(errorCode([&] { gxSplit(m.get(), wrongDepth.get(), nullptr, nullptr, nullptr); }),
              GX_ERR_UNMATCHED_FORMATS);
    // The source has a single channel, so there is nothing to split.
    EXPECT_EQ(errorCode([&] { gxSplit(m.get(), nullptr, nullptr, nullptr, p0.get()); }),
              GX_ERR_BAD_CHANNELS);

    // Class forms on MatND views and Mats.
    gx::MatND nm = gx::arrayToMatND(m.get());
    gx::MatND planes[3];
    gx::split(nm, planes);
    EXPECT_EQ(planes[1].type(), GX_8UC1);
    // The earlier merge left 70 and 80 in channel 1, so the second pixel gives 80.
    EXPECT_EQ(planes[1].at<uchar>(0, 1), 80);
    gx::MatND merged;
    gx::merge(planes, 3, merged);
    ASSERT_EQ(merged.type(), GX_8UC3);
    EXPECT_EQ(std::memcmp(merged.data, nm.data, 6), 0);
    std::vector<gx::Mat> mv;
    gx::split(gx::arrayToMat(m.get()), mv);
    ASSERT_EQ(mv.size(), 3u);
    EXPECT_EQ(mv[2].at<uchar>(0, 0), 3);
}

TEST(ArithmMem, Repeat) {
    MatPtr a = matOf(1, 2, GX_16UC1, {1, 2});
    MatPtr d(gxCreateMat(2, 5, GX_16UC1));
    gxRepeat(a.get(), d.get());
    // The width 5 is not a multiple of 2, so the last horizontal copy is cut after its first
    // element.
    EXPECT_EQ(valuesOf(d.get()), (V{1, 2, 1, 2, 1, 1, 2, 1, 2, 1}));
    gx::Mat r = gx::repeat(gx::arrayToMat(a.get()), 3, 2);
    EXPECT_EQ(r.size(), gx::Size(4, 3));
    // The source repeats with period 2 across, so column 3 shows source column 1, which is 2.
    EXPECT_EQ(r.at<ushort>(2, 3), 2);
}

TEST(ArithmMem, SortRowsColumnsWithIndices) {
    MatPtr a = matOf(2, 4, GX_32FC1, {3, 1, 2, 1, -1, 5, 5, 0});
    MatPtr d(gxCreateMat(2, 4, GX_32FC1)), idx(gxCreateMat(2, 4, GX_32SC1));
    gxSort(a.get(), d.get(), idx.get(), GX_SORT_EVERY_ROW | GX_SORT_ASCENDING);
    EXPECT_EQ(valuesOf(d.get()), (V{1, 1, 2, 3, -1, 0, 5, 5}));
    EXPECT_EQ(valuesOf(idx.get()), (V{1, 3, 2, 0, 0, 3, 1, 2})); // ties keep their order
    gxSort(a.get(), d.get(), idx.get(), GX_SORT_EVERY_ROW | GX_SORT_DESCENDING);
    EXPECT_EQ(valuesOf(d.get()), (V{3, 2, 1, 1, 5, 5, 0, -1}));
    // Ties keep their order when descending too: the two fives of row 1 report 1 before 2, which
    // simply reversing the ascending result would not give.
    EXPECT_EQ(valuesOf(idx.get()), (V{0, 2, 1, 3, 1, 2, 3, 0}));
    gxSort(a.get(), d.get(), idx.get(), GX_SORT_EVERY_COLUMN);
    EXPECT_EQ(valuesOf(d.get()), (V{-1, 1, 2, 0, 3, 5, 5, 1}));
    // For column sorts the indices are row numbers. Column 3 holds 1 over 0, so it sorts to 0, 1
    // with indices 1, 0.
    EXPECT_EQ(valuesOf(idx.get()), (V{1, 0, 0, 1, 0, 1, 1, 0}));
    // In place, without indices, on an integer depth.
    MatPtr i = matOf(1, 5, GX_16SC1, {5, -3, 0, 5, -32768});
    gxSort(i.get(), i.get(), nullptr, GX_SORT_DESCENDING);
    EXPECT_EQ(valuesOf(i.get()), (V{5, 5, 0, -3, -32768}));
    // NaNs end up last in either direction.
    MatPtr n = matOf(1, 4, GX_64FC1, {2, NAN, -1, NAN});
    gxSort(n.get(), n.get(), nullptr, GX_SORT_DESCENDING);
    // A NaN compares unequal to itself, so the result is checked element by element and not
    // against a whole list.
    V nv = valuesOf(n.get());
    EXPECT_EQ(nv[0], 2);
    EXPECT_EQ(nv[1], -1);
    EXPECT_TRUE(std::isnan(nv[2]) && std::isnan(nv[3]));
    gx::Mat sorted, order;
    gx::sortIdx(gx::arrayToMat(a.get()), order, gx::SORT_EVERY_ROW);
    gx::sort(gx::arrayToMat(a.get()), sorted, gx::SORT_EVERY_ROW);
    EXPECT_EQ(order.at<int>(0, 0), 1);
    EXPECT_EQ(sorted.at<float>(1, 3), 5.0f);
}

TEST(ArithmMem, CompleteSymmBothDirections) {
    const V src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    MatPtr m = matOf(3, 3, GX_32SC1, src);
    gxCompleteSymm(m.get(), 1);
    // With flag 1 the lower triangle is the source: the 4 at (1, 0) overwrites the 2 at (0, 1).
    // Flag 0 below copies the upper triangle down.
    EXPECT_EQ(valuesOf(m.get()), (V{1, 4, 7, 4, 5, 8, 7, 8, 9}));
    m = matOf(3, 3, GX_64FC1, src);
    gxCompleteSymm(m.get(), 0);
    EXPECT_EQ(valuesOf(m.get()), (V{1, 2, 3, 2, 5, 6, 3, 6, 9}));
    MatPtr one = matOf(1, 1, GX_32FC1, {4});
    gxCompleteSymm(one.get(), 1);
    EXPECT_EQ(valuesOf(one.get()), (V{4}));
    MatPtr rect(gxCreateMat(2, 3, GX_32FC1));
    EXPECT_EQ(errorCode([&] { gxCompleteSymm(rect.get()); }), GX_ERR_BAD_SIZE);
}

} // namespace

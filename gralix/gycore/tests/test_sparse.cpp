// Sparse matrices: both interfaces against an ordered map under random inserts, removals
// and walks, the dense conversions and the statistics of the stored elements.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "gycore/arithm.hpp"
#include "gycore/rng.h"
#include "gycore/sparse.hpp"

namespace {

// Keys compare by content, so two models are equal whatever order the hash table was walked in. A
// stored zero is an entry like the others, which keeps it distinct from an absent element.
typedef std::map<std::vector<int>, double> Model;

// The stored elements of m as a map, checked to be walked once each.
Model contents(const gx::SparseMat& m) {
    Model got;
    for (gx::SparseMatConstIterator it = m.begin(); it != m.end(); ++it) {
        std::vector<int> idx(it.idx(), it.idx() + m.dims());
        // The hash kept in the node must match one computed afresh from its index, since lookups
        // with a given hash depend on it.
        EXPECT_EQ(it.node()->hashval, m.hash(it.idx()));
        EXPECT_TRUE(got.emplace(idx, it.value<double>()).second) << "an element walked twice";
    }
    return got;
}

TEST(SparseMat, MatchesAnOrderedMapUnderRandomInsertEraseAndWalk) {
    // The shapes hold just 7, 30, 60 and 144 elements, so 6000 steps hit the same indices again
    // and again and exercise overwriting, erasing and reinserting.
    const std::vector<std::vector<int>> shapes = {{7}, {6, 5}, {4, 3, 5}, {3, 2, 4, 3, 2}};
    // The fixed seed makes a failing step repeatable.
    gx::RNG rng(4242);
    for (const std::vector<int>& sizes : shapes) {
        const int dims = (int)sizes.size();
        gx::SparseMat m(dims, sizes.data(), GX_64FC1);
        GxSparseMat* plain = gxCreateSparseMat(dims, sizes.data(), GX_64FC1);
        Model model;
        for (int step = 0; step < 6000; step++) {
            std::vector<int> idx(dims);
            for (int d = 0; d < dims; d++) idx[d] = (int)rng((unsigned)sizes[d]);
            unsigned h = gxSparseHash(idx.data(), dims);
            // The hash comes from gxSparseHash but is also handed to the class methods, so both
            // interfaces must use the same function. A wrong hash would make a stored element look
            // absent.
            const unsigned* hash = rng(2) ? &h : nullptr; // with and without a given hash
            unsigned op = rng(10);
            if (op < 5) { // insert or overwrite; a value of 0 stays stored
                // One step in ten writes 0 on purpose; the node counts below would expose an
                // implementation that dropped such elements.
                double v = op == 0 ? 0. : (double)rng.uniform(-100, 100);
                m.ref<double>(idx.data(), hash) = v;
                gxSetRealND(plain, idx.data(), v);
                model[idx] = v;
            } else if (op < 8) { // remove, present or not
                m.erase(idx.data(), hash);
                gxClearND(plain, idx.data());
                model.erase(idx);
            } else { // look up
                auto found = model.find(idx);
                const double* p = m.find<double>(idx.data(), hash);
                const uchar* q = gxPtrND(plain, idx.data(), nullptr, 0, hash);
                // Presence is compared before the values, because a value read returns 0 both for
                // an absent element and for a stored zero.
                ASSERT_EQ(found != model.end(), p != nullptr);
                ASSERT_EQ(found != model.end(), q != nullptr);
                double expected = found == model.end() ? 0 : found->second;
                ASSERT_EQ(expected, m.value<double>(idx.data()));
                ASSERT_EQ(expected, gxGetRealND(plain, idx.data()));
            }
            ASSERT_EQ(model.size(), m.nzcount());
            ASSERT_EQ((int)model.size(), gxSparseMatNodeCount(plain));
            // The counts are checked at each step, but the full walk, which also converts the
            // plain matrix, runs at every 500th step to keep the test quick.
            if (step % 500 == 0) {
                ASSERT_EQ(model, contents(m)) << "dims " << dims;
                ASSERT_EQ(model, contents(gx::SparseMat(plain))) << "dims " << dims;
            }
        }
        ASSERT_EQ(model, contents(m));
        gx::SparseMat copy(plain); // a deep copy: later changes stay apart
        gxClearSparseMat(plain);
        EXPECT_EQ(0, gxSparseMatNodeCount(plain));
        EXPECT_EQ(model, contents(copy));
        gxReleaseSparseMat(&plain);
        EXPECT_EQ(nullptr, plain);
    }
}

TEST(SparseMat, GrowsItsTableWithoutLosingElements) {
    const int sizes[] = {1000, 1000};
    gx::SparseMat m(2, sizes, GX_32SC1);
    // The 20000 index pairs are distinct: i / 1000 runs from 0 to 19, and 37 * 19 = 703 stays
    // below 1000, so the columns do not repeat. For example, i = 1005 goes to (5, 37).
    for (int i = 0; i < 20000; i++) m.ref<int>(i % 1000, i / 1000 * 37 % 1000) = i;
    ASSERT_EQ(20000u, m.nzcount());
    for (int i = 0; i < 20000; i += 7) ASSERT_EQ(i, m.value<int>(i % 1000, i / 1000 * 37 % 1000));
}

TEST(SparseMat, HashesAndElementForms) {
    const int sizes[] = {10, 20, 30};
    gx::SparseMat m(3, sizes, GX_32FC1);
    // The three-index hash as (i0 * S + i1) * S + i2, which is i1 * S + i0 * S^2 + i2.
    EXPECT_EQ(7u * 0x5BD1E995u + 3u * 678072505u + 11u, m.hash(3, 7, 11));
    int idx[] = {3, 7, 11};
    EXPECT_EQ(m.hash(3, 7, 11), m.hash(idx));
    m.ref<float>(3, 7, 11) = 2.5f;
    EXPECT_EQ(2.5f, *(float*)gxPtr3D(m.hdr, 3, 7, 11));
    EXPECT_EQ(2.5, gxGetReal3D(m.hdr, 3, 7, 11));
    EXPECT_EQ(0, gxGetReal3D(m.hdr, 0, 0, 0)); // reads create nothing
    EXPECT_EQ(1u, m.nzcount());
    // With sizes 10, 20, 30 a step in the first index is worth 600 and one in the second 30, so
    // 1800 + 210 + 12 = 2022 stands for (3, 7, 12).
    gxSetReal1D(m.hdr, 3 * 600 + 7 * 30 + 12, -1); // a 1-d index in row-major order
    EXPECT_EQ(-1.f, m.value<float>(3, 7, 12));
    EXPECT_THROW(m.ptr(10, 0, 0, true), gx::Exception); // out of range
    EXPECT_THROW(m.ptr(1, 2, true), gx::Exception);     // wrong number of indices
    gx::SparseMat two(3, sizes, GX_32FC2); // real access needs one channel; nothing is created
    EXPECT_THROW(gxSetRealND(two.hdr, idx, 1), gx::Exception);
    // The refusal must come before a node is inserted, or a failed write would leave an element
    // behind.
    EXPECT_EQ(0u, two.nzcount());
    gx::SparseMat empty;
    EXPECT_EQ(0, empty.dims());
    EXPECT_EQ(0u, empty.hash(idx));
    // Without a header there is no table to insert into, so even a creating access gives null.
    EXPECT_EQ(nullptr, empty.ptr(idx, true));
    EXPECT_EQ(nullptr, (GxSparseMat*)empty);
    const int bad[] = {3, 0};
    EXPECT_THROW(gx::SparseMat(2, bad, GX_8UC1), gx::Exception);
}

TEST(SparseMat, DenseConversionsKeepNonZerosAndZeroNodes) {
    const int sizes[] = {3, 4, 5};
    gx::MatND dense(3, sizes, GX_16SC2, gx::Scalar(0));
    dense.at<gx::Vec2s>(0, 1, 2) = gx::Vec2s(0, 5);
    dense.at<gx::Vec2s>(2, 3, 4) = gx::Vec2s(-7, 0);
    gx::SparseMat s(dense);
    // An element is kept when at least one of its channels is nonzero: (0, 5) and (-7, 0) both
    // count.
    EXPECT_EQ(2u, s.nzcount());
    EXPECT_EQ(GX_16SC2, s.type());
    s.ref<gx::Vec2s>(1, 1, 1) = gx::Vec2s(0, 0); // a stored zero

    gx::SparseMat scaled;
    s.convertTo(scaled, GX_64F, 0.5);
    EXPECT_EQ(GX_64FC2, scaled.type());
    // A sparse target takes over every stored node, the zero at (1, 1, 1) included, hence 3 and
    // not 2.
    EXPECT_EQ(3u, scaled.nzcount());
    EXPECT_EQ(gx::Vec2d(-3.5, 0), scaled.value<gx::Vec2d>(2, 3, 4));

    gx::MatND back;
    s.copyTo(back);
    // The stored zero becomes an ordinary 0 in the dense array, so the result equals the source
    // although s has one node more.
    EXPECT_EQ(0, gx::norm(back, dense, gx::NORM_INF));
    gx::MatND shifted;
    s.convertTo(shifted, GX_32F, 2, 1);
    // In a dense target the shift reaches absent elements too: 5 * 2 + 1 = 11 where a value was
    // stored, 0 * 2 + 1 = 1 elsewhere.
    EXPECT_EQ(gx::Vec2f(1, 11), shifted.at<gx::Vec2f>(0, 1, 2));
    EXPECT_EQ(gx::Vec2f(1, 1), shifted.at<gx::Vec2f>(0, 0, 0));

    // The assignment shares one table, so the erase through s shows in shared; the clone keeps all
    // three elements.
    gx::SparseMat shared = s, deep = s.clone();
    s.erase(0, 1, 2);
    EXPECT_EQ(2u, shared.nzcount());
    EXPECT_EQ(3u, deep.nzcount());

    GxSparseMat* plain = deep; // a new plain copy
    EXPECT_EQ(3, gxSparseMatNodeCount(plain));
    EXPECT_EQ(5, gxGet3D(plain, 0, 1, 2).val[1]);
    // The caller owns the converted copy. gxRelease takes the address of a void pointer and sets
    // that pointer to null, so plain itself is left dangling and must not be used again.
    void* obj = plain;
    gxRelease(&obj);
    EXPECT_EQ(nullptr, obj);
}

TEST(SparseMat, NormsAndExtremesOfTheStoredElements) {
    const int sizes[] = {4, 4};
    gx::SparseMat m(2, sizes, GX_32FC1);
    gx::SparseMat empty_but_sized(2, sizes, GX_32FC1);
    m.ref<float>(0, 1) = 3;
    m.ref<float>(2, 2) = -4;
    m.ref<float>(3, 0) = 1;
    EXPECT_EQ(4, gx::norm(m, gx::NORM_INF));
    EXPECT_EQ(8, gx::norm(m, gx::NORM_L1));
    EXPECT_NEAR(std::sqrt(26.), gx::norm(m, gx::NORM_L2), 1e-15);
    double lo, hi;
    int lo_at[2], hi_at[2];
    gx::minMaxLoc(m, &lo, &hi, lo_at, hi_at);
    EXPECT_EQ(-4, lo);
    EXPECT_EQ(3, hi);
    EXPECT_EQ(std::vector<int>({2, 2}), std::vector<int>(lo_at, lo_at + 2));
    EXPECT_EQ(std::vector<int>({0, 1}), std::vector<int>(hi_at, hi_at + 2));
    gx::minMaxLoc(empty_but_sized, &lo, &hi, lo_at, hi_at);
    // Without stored elements both the value and the position need a defined result: 0 for the
    // minimum and -1 for its index.
    EXPECT_EQ(0, lo);
    EXPECT_EQ(-1, lo_at[0]);
    // Dense extremes of the same values, with the implicit zeros, in n-d indices.
    gx::MatND dense;
    m.copyTo(dense);
    gx::minMaxLoc(dense, &lo, &hi, lo_at, hi_at);
    // The implicit zeros lie between -4 and 3, so the dense search must find the same positions as
    // the sparse one.
    EXPECT_EQ(std::vector<int>({2, 2}), std::vector<int>(lo_at, lo_at + 2));
    EXPECT_EQ(std::vector<int>({0, 1}), std::vector<int>(hi_at, hi_at + 2));
    const int sizes3[] = {2, 3, 4};
    gx::MatND nd(3, sizes3, GX_64FC1, gx::Scalar(1));
    nd.at<double>(1, 2, 1) = -5;
    nd.at<double>(0, 1, 3) = 9;
    int a[3], b[3];
    gx::minMaxLoc(nd, &lo, &hi, a, b);
    EXPECT_EQ(std::vector<int>({1, 2, 1}), std::vector<int>(a, a + 3));
    EXPECT_EQ(std::vector<int>({0, 1, 3}), std::vector<int>(b, b + 3));
}

} // namespace

TEST(SparseMat, NormalizeScalesTheStoredElementsToTheNorm) {
    int size[] = {5, 5};
    gx::SparseMat m(2, size, GX_32FC1);
    m.ref<float>(0, 1) = 1;
    m.ref<float>(3, 4) = -3;
    // Source and target are the same matrix. The L1 norm is 1 + 3 = 4, so the factor is 2 / 4 =
    // 0.5.
    gx::normalize(m, m, 2, gx::NORM_L1);
    EXPECT_FLOAT_EQ(m.value<float>(0, 1), 0.5f);
    EXPECT_FLOAT_EQ(m.value<float>(3, 4), -1.5f);
    gx::SparseMat empty(2, size, GX_32FC1), out;
    // The norm is 0 here, and the call must still finish and give a result without elements.
    gx::normalize(empty, out, 2, gx::NORM_L1);
    EXPECT_EQ(out.nzcount(), 0u);
}

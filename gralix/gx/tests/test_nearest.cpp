// Nearest-neighbour search: exact searches against a linear scan, the recall of the
// approximate ones on noisy copies of stored points, box queries, the index file and its
// damaged forms, and argument errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <set>
#include <string>

#include "gx/nearest.hpp"
#include "gycore/arithm.hpp"
#include "gycore/rng.h"

namespace {

// The seed fixes the values, so a failure can be repeated. Callers use different seeds for points
// and queries to keep the two sets apart.
gx::Mat randomPoints(int rows, int cols, int type, uint64 seed) {
    gx::Mat m(rows, cols, type);
    gx::RNG rng(seed);
    rng.fill(m, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(1));
    return m;
}

// Reads either float type as double, so that the reference distances are summed in double for
// both.
double at(const gx::Mat& m, int i, int j) {
    return m.depth() == GX_32F ? m.at<float>(i, j) : m.at<double>(i, j);
}

// Indices of the k nearest rows of pts to row qi of queries (ties: lower index first).
std::vector<int> bruteForce(const gx::Mat& pts, const gx::Mat& queries, int qi, int k) {
    // Pairs compare by distance first and index second, which gives the tie rule without a
    // comparator of its own. Squared distances suffice, as the root does not change the order.
    std::vector<std::pair<double, int>> d;
    for (int i = 0; i < pts.rows; i++) {
        double s = 0;
        for (int j = 0; j < pts.cols; j++) {
            double v = at(pts, i, j) - at(queries, qi, j);
            s += v * v;
        }
        d.push_back({s, i});
    }
    std::sort(d.begin(), d.end());
    std::vector<int> out;
    // k must not exceed the number of points.
    for (int i = 0; i < k; i++) out.push_back(d[(size_t)i].second);
    return out;
}

// Queries that lie within 0.2 per coordinate (upwards) of a known stored point.
struct NoisyQueries {
    gx::Mat queries;
    std::vector<int> source;
};

NoisyQueries noisyCopies(const gx::Mat& pts, int count) {
    NoisyQueries q;
    q.queries.create(count, pts.cols, GX_32FC1);
    gx::RNG rng;
    for (int i = 0; i < count; i++) {
        // The row the query is derived from is remembered as the expected answer.
        q.source.push_back((int)(rng.next() % (unsigned)pts.rows));
        // The noise is small against the spacing of the points. In 30 dimensions it moves a query
        // by at most 0.2 * sqrt(30), about 1.1, while two uniform random points typically lie
        // about sqrt(30 / 6), or 2.2, apart, so the source is almost surely the nearest.
        for (int j = 0; j < pts.cols; j++)
            q.queries.at<float>(i, j) = (float)rng * 0.2f + pts.at<float>(q.source.back(), j);
    }
    return q;
}

double recall(const gx::Mat& answers, const std::vector<int>& source) {
    int hits = 0;
    // Only the first neighbour of each query counts; each hit adds 1 as a converted bool.
    for (int i = 0; i < answers.rows; i++) hits += answers.at<int>(i, 0) == source[(size_t)i];
    return (double)hits / answers.rows;
}

// ---- plain trees and LSH --------------------------------------------------------------------

enum class PlainIndex { KdTree, SpillTree, Lsh };

// Puts the three C-style indices behind one find call and owns the one it creates. The points and
// their header are members so that they live as long as the index built from them. pts must stay
// declared before header, because members are initialised in that order and header is made from
// pts.
struct PlainSearch {
    PlainIndex kind;
    gx::Mat pts;
    GxMat header;
    // Only one of tree and lsh is set, depending on kind; find and the destructor go by which one
    // is not null.
    GxFeatureTree* tree = nullptr;
    GxLSH* lsh = nullptr;

    PlainSearch(PlainIndex kind, const gx::Mat& points) : kind(kind), pts(points), header(pts) {
        if (kind == PlainIndex::KdTree) tree = gxCreateKDTree(&header);
        if (kind == PlainIndex::SpillTree) tree = gxCreateSpillTree(&header, 50, 0.7, 0.1);
        if (kind == PlainIndex::Lsh) {
            // The capacity is the number of points, just enough for the single gxLSHAdd below,
            // which raises an error if given more.
            lsh = gxCreateMemoryLSH(pts.cols, pts.rows, 70, 20, pts.type(), 4.0, -1);
            gxLSHAdd(lsh, &header);
        }
    }
    ~PlainSearch() {
        if (tree) gxReleaseFeatureTree(tree);
        if (lsh) gxReleaseLSH(&lsh);
    }
    // Indices (queries x k) and distances of a search with at most emax leaves or buckets.
    gx::Mat find(const gx::Mat& queries, int k, int emax, gx::Mat* distOut = nullptr) {
        // The results are allocated here because the search writes through the headers i and d
        // into the memory of idx and dist. Distances are double even for float points.
        gx::Mat idx(queries.rows, k, GX_32SC1), dist(queries.rows, k, GX_64FC1);
        GxMat q = queries, i = idx, d = dist;
        if (lsh)
            gxLSHQuery(lsh, &q, &i, &d, k, emax);
        else
            gxFindFeatures(tree, &q, &i, &d, k, emax);
        // The tests pass an emax of 0 when they want the exact answer.
        if (distOut) *distOut = dist;
        return idx;
    }
};

TEST(NearestPlain, ExactSearchesMatchALinearScan) {
    for (PlainIndex kind : {PlainIndex::KdTree, PlainIndex::SpillTree}) {
        for (int type : {GX_32FC1, GX_64FC1}) {
            gx::Mat pts = randomPoints(500, 6, type, 7), queries = randomPoints(60, 6, type, 8);
            PlainSearch s(kind, pts);
            gx::Mat dist;
            gx::Mat idx = s.find(queries, 3, 0, &dist);
            for (int i = 0; i < queries.rows; i++) {
                std::vector<int> want = bruteForce(pts, queries, i, 3);
                for (int j = 0; j < 3; j++) {
                    // Stops at the first wrong index, since the distance check below assumes that
                    // the neighbour is the right one.
                    ASSERT_EQ(idx.at<int>(i, j), want[(size_t)j]) << (int)kind << " query " << i;
                    double e = 0;
                    for (int c = 0; c < 6; c++)
                        e += std::pow(at(pts, want[(size_t)j], c) - at(queries, i, c), 2);
                    // The reported distance is the Euclidean one, not its square.
                    EXPECT_NEAR(dist.at<double>(i, j), std::sqrt(e), 1e-6);
                }
            }
        }
    }
}

TEST(NearestPlain, ExactKdSearchesMatchALinearScanInManyDimensions) {
    // Across a split the bound of a cell replaces the query's earlier offset along the split
    // coordinate instead of adding to it. Paths cross one coordinate's splits again and again
    // in few dimensions, and a bound too large there drops cells that hold some of many
    // neighbours, of queries beside the cloud (shifted by 2 in every coordinate) most of all.
    const struct {
        int dims, points, k;
    } cases[] = {{2, 2000, 50}, {3, 2000, 50}, {24, 1500, 5}, {64, 800, 5}};
    for (const auto& c : cases) {
        gx::Mat pts = randomPoints(c.points, c.dims, GX_32FC1, 40 + c.dims);
        gx::Mat queries = randomPoints(60, c.dims, GX_32FC1, 80 + c.dims);
        // The second half of the queries gets coordinates between 2 and 3, outside the cloud,
        // whose coordinates lie between 0 and 1.
        for (int i = 30; i < 60; i++)
            for (int j = 0; j < c.dims; j++) queries.at<float>(i, j) += 2;
        PlainSearch plain(PlainIndex::KdTree, pts);
        gx::Mat idx = plain.find(queries, c.k, 0);
        // The class is checked against the same reference as the C functions, here on its own copy
        // of the points.
        gx::KDTree tree(pts, true);
        for (int i = 0; i < queries.rows; i++) {
            std::vector<int> want = bruteForce(pts, queries, i, c.k), got;
            for (int j = 0; j < c.k; j++) got.push_back(idx.at<int>(i, j));
            EXPECT_EQ(got, want) << c.dims << " dimensions, query " << i;
            // got still holds the answer of the first search, so findNearest has to replace the
            // contents and not append to them.
            EXPECT_EQ(tree.findNearest(queries.ptr<float>(i), c.k, 0, got), c.k);
            EXPECT_EQ(got, want) << c.dims << " dimensions, query " << i << ", class";
        }
    }
}

TEST(NearestPlain, ExactKdSearchesBreakTiesByLowerIndex) {
    // Points of a lattice in shuffled order: many neighbours lie at exactly the k-th
    // distance, in cells whose bound equals it, and the lower index among them must win.
    const int side = 12, dims = 2;
    // slot[i] is the lattice cell of point i, counted row by row.
    std::vector<int> slot(side * side);
    std::iota(slot.begin(), slot.end(), 0);
    gx::RNG rng(5);
    // A Fisher-Yates shuffle: each place swaps with one at or before it. Index order then says
    // nothing about position, so the tie rule cannot be met by the order of the cells alone.
    for (int i = (int)slot.size() - 1; i > 0; i--)
        std::swap(slot[(size_t)i], slot[rng.uniform(0, i + 1)]);
    gx::Mat pts((int)slot.size(), dims, GX_32FC1);
    // Cell 30 becomes the point (6, 2): 30 % 12 and 30 / 12.
    for (int i = 0; i < pts.rows; i++)
        pts.at<float>(i, 0) = (float)(slot[(size_t)i] % side),
                         pts.at<float>(i, 1) = (float)(slot[(size_t)i] / side);
    gx::Mat queries(2 * side * side, dims, GX_32FC1);
    for (int i = 0; i < queries.rows; i++) {
        // The first 144 queries lie on lattice points, the next 144 half a step further in both
        // coordinates. Query 157 is (1.5, 1.5), with four points equally near. Whole and half
        // numbers are exact in float, so the ties are exact as well.
        float half = i < side * side ? 0.f : 0.5f;
        queries.at<float>(i, 0) = (float)(i % side) + half;
        queries.at<float>(i, 1) = (float)(i / side % side) + half;
    }
    PlainSearch plain(PlainIndex::KdTree, pts);
    gx::KDTree tree(pts, false);
    // These values of k cut through groups of equal distance. Around an inner lattice point the
    // groups end after 1, 5, 9 and 13 points, so 2, 3, 6 and 11 each fall inside one; around an
    // inner cell centre the first group has four points, so 1 does too.
    for (int k : {1, 2, 3, 6, 11}) {
        gx::Mat idx = plain.find(queries, k, 0);
        for (int i = 0; i < queries.rows; i++) {
            std::vector<int> want = bruteForce(pts, queries, i, k), got;
            for (int j = 0; j < k; j++) got.push_back(idx.at<int>(i, j));
            ASSERT_EQ(got, want) << "k " << k << ", query " << i;
            EXPECT_EQ(tree.findNearest(queries.ptr<float>(i), k, 0, got), k);
            ASSERT_EQ(got, want) << "k " << k << ", query " << i << ", class";
        }
    }
}

TEST(NearestPlain, ApproximateSearchesFindNoisyCopies) {
    gx::Mat pts = randomPoints(2000, 30, GX_32FC1, 1);
    NoisyQueries q = noisyCopies(pts, 1000);
    for (PlainIndex kind : {PlainIndex::KdTree, PlainIndex::SpillTree, PlainIndex::Lsh}) {
        PlainSearch s(kind, pts);
        // At most 20 leaves or buckets are visited, so some misses are accepted; one query in ten
        // may fail.
        double r = recall(s.find(q.queries, 1, 20), q.source);
        // Puts the measured recall into the test report, so that a slow decline shows before the
        // limit is crossed.
        RecordProperty("recall_" + std::to_string((int)kind), std::to_string(r));
        EXPECT_GE(r, 0.9) << "index " << (int)kind;
    }
}

TEST(NearestPlain, FewerPointsThanAskedForAndEqualPoints) {
    gx::Mat pts(5, 3, GX_32FC1, gx::Scalar(0.5));
    for (PlainIndex kind : {PlainIndex::KdTree, PlainIndex::SpillTree, PlainIndex::Lsh}) {
        PlainSearch s(kind, pts);
        // Seven neighbours are asked for where five exist. All five are at distance 0, so they
        // come in index order, and the places left over hold -1 and DBL_MAX.
        gx::Mat dist, idx = s.find(pts.row(0).clone(), 7, 0, &dist);
        std::vector<int> got;
        for (int j = 0; j < 7; j++) got.push_back(idx.at<int>(0, j));
        EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, -1, -1})) << (int)kind;
        EXPECT_EQ(dist.at<double>(0, 6), DBL_MAX);
    }
}

TEST(NearestPlain, BoxQueriesCountAndBoundTheirOutput) {
    gx::Mat pts = randomPoints(800, 4, GX_32FC1, 3);
    PlainSearch s(PlainIndex::KdTree, pts);
    gx::RNG rng(5);
    for (int trial = 0; trial < 20; trial++) {
        gx::Mat lo(1, 4, GX_32FC1), hi(1, 4, GX_32FC1);
        for (int j = 0; j < 4; j++) {
            float a = (float)rng, b = (float)rng;
            // The two draws come in either order, so they are sorted into a lower and an upper
            // corner. The extra 0.3 widens the box so that it more often holds points.
            lo.at<float>(0, j) = std::min(a, b);
            hi.at<float>(0, j) = std::max(a, b) + 0.3f;
        }
        // Collected in ascending index order, with both bounds included; the search must report in
        // the same order.
        std::vector<int> want;
        for (int i = 0; i < pts.rows; i++) {
            bool in = true;
            for (int j = 0; j < 4; j++)
                in = in && lo.at<float>(0, j) <= pts.at<float>(i, j) &&
                     pts.at<float>(i, j) <= hi.at<float>(0, j);
            if (in) want.push_back(i);
        }
        // There is room for three indices only, and -7 marks places not written. The return value
        // still counts all matches: with two in the box the last place keeps its -7, with ten the
        // first three are stored and 10 is returned.
        gx::Mat out(1, 3, GX_32SC1, gx::Scalar(-7));
        GxMat l = lo, h = hi, o = out;
        ASSERT_EQ(gxFindFeaturesBoxed(s.tree, &l, &h, &o), (int)want.size());
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(out.at<int>(0, j), j < (int)want.size() ? want[(size_t)j] : -7);
    }
    gx::Mat lo(1, 4, GX_32FC1, gx::Scalar(0)), hi(1, 4, GX_32FC1, gx::Scalar(1));
    GxMat l = lo, h = hi;
    // Without an output the call just counts. The unit box holds all 800 points.
    EXPECT_EQ(gxFindFeaturesBoxed(s.tree, &l, &h, nullptr), 800);
}

TEST(NearestPlain, BadArgumentsRaise) {
    gx::Mat pts = randomPoints(50, 4, GX_32FC1, 3);
    PlainSearch kd(PlainIndex::KdTree, pts), spill(PlainIndex::SpillTree, pts);
    // wide has five columns against the four of the points; ints has the right width but an
    // unsupported element type.
    gx::Mat wide = randomPoints(2, 5, GX_32FC1, 4), ints(2, 4, GX_32SC1, gx::Scalar(0));
    EXPECT_THROW(kd.find(wide, 1, 0), gx::Exception);
    EXPECT_THROW(spill.find(ints, 1, 0), gx::Exception);
    EXPECT_THROW(kd.find(pts, 0, 0), gx::Exception);
    // The corners are valid here, so the error comes from the kind of tree: box queries work on
    // the k-d tree only.
    GxMat l = pts.row(0), h = pts.row(1);
    EXPECT_THROW(gxFindFeaturesBoxed(spill.tree, &l, &h, nullptr), gx::Exception);
    GxMat ih = ints;
    EXPECT_THROW(gxCreateKDTree(&ih), gx::Exception);
    EXPECT_THROW(gxCreateMemoryLSH(4, 0, 1, 1, GX_32FC1, 4, 1), gx::Exception);
    GxLSH* lsh = gxCreateMemoryLSH(4, 10, 2, 2, GX_32FC1, 4, 1);
    GxMat all = pts;
    EXPECT_THROW(gxLSHAdd(lsh, &all), gx::Exception); // more points than the capacity
    // The refused call must add nothing, not even the points that would have fitted.
    EXPECT_EQ(gxLSHSize(lsh), 0u);
    gxReleaseLSH(&lsh);
    // The release function takes the address of the handle and sets it to null.
    EXPECT_EQ(lsh, nullptr);
}

// ---- gx::KDTree -------------------------------------------------------------------------------

TEST(NearestKDTree, ExactSearchPointsAndRanges) {
    gx::Mat pts = randomPoints(400, 5, GX_32FC1, 11), queries = randomPoints(40, 5, GX_32FC1, 12);
    gx::KDTree tree(pts, false);
    EXPECT_EQ(tree.getPoint(17), pts.ptr<float>(17)); // no copy
    for (int i = 0; i < queries.rows; i++) {
        std::vector<int> idx;
        std::vector<float> dist;
        // The class returns the number of neighbours found and fills just the outputs asked for;
        // the null pointer skips one of them.
        EXPECT_EQ(tree.findNearest(queries.ptr<float>(i), 4, 0, idx, nullptr, &dist), 4);
        EXPECT_EQ(idx, bruteForce(pts, queries, i, 4));
        EXPECT_TRUE(std::is_sorted(dist.begin(), dist.end()));
    }
    std::vector<int> all;
    tree.findOrthoRange(std::vector<float>(5, 0.f), std::vector<float>(5, 1.f), &all);
    EXPECT_EQ(all.size(), 400u);
    gx::Mat idxRow(1, 3, GX_32SC1), got;
    // First, last and an inner index in mixed order: the rows must come back in the order
    // requested, not sorted.
    idxRow.at<int>(0, 0) = 5, idxRow.at<int>(0, 1) = 0, idxRow.at<int>(0, 2) = 399;
    tree.getPoints(idxRow, got);
    for (int r = 0; r < 3; r++)
        for (int j = 0; j < 5; j++)
            EXPECT_EQ(got.at<float>(r, j), pts.at<float>(idxRow.at<int>(0, r), j));
    gx::KDTree copy(pts, true);
    // With true as second argument the tree stores the points itself, so the address differs from
    // that of the matrix row.
    EXPECT_NE(copy.getPoint(17), pts.ptr<float>(17));
    // Valid indices run from 0 to 399.
    EXPECT_THROW(tree.getPoint(400), gx::Exception);
}

// ---- gx::flann::Index -------------------------------------------------------------------------

struct FlannCase {
    const char* name;
    // A factory instead of a stored object lets each test build fresh parameters, and the base
    // class pointer lets one table hold all the kinds.
    std::function<std::unique_ptr<gx::flann::IndexParams>()> params;
};

// The three k-means entries differ in their third argument, 0, 1 and 2, so each way of choosing
// centres is run.
const FlannCase kFlannCases[] = {
    {"linear", [] { return std::make_unique<gx::flann::LinearIndexParams>(); }},
    {"kdtree", [] { return std::make_unique<gx::flann::KDTreeIndexParams>(4); }},
    {"kmeans", [] { return std::make_unique<gx::flann::KMeansIndexParams>(32, 11, 0, 0.2f); }},
    {"kmeans_gonzales",
     [] { return std::make_unique<gx::flann::KMeansIndexParams>(16, 5, 1, 0.2f); }},
    {"kmeans_pp", [] { return std::make_unique<gx::flann::KMeansIndexParams>(16, 5, 2, 0.2f); }},
    {"composite",
     [] { return std::make_unique<gx::flann::CompositeIndexParams>(4, 32, 11, 0, 0.2f); }},
    {"autotuned",
     [] { return std::make_unique<gx::flann::AutotunedIndexParams>(0.9f, 0.01f, 0, 0.1f); }},
};

gx::Mat knn(gx::flann::Index& index, const gx::Mat& queries, int k) {
    gx::Mat idx, dist;
    // The same SearchParams(32) serves all index kinds, which keeps their results comparable.
    index.knnSearch(queries, idx, dist, k, gx::flann::SearchParams(32));
    return idx;
}

TEST(NearestFlann, EveryIndexFindsNoisyCopies) {
    gx::Mat pts = randomPoints(2000, 30, GX_32FC1, 1);
    NoisyQueries q = noisyCopies(pts, 1000);
    for (const FlannCase& c : kFlannCases) {
        // The parameter object dies at the end of this statement, so the index must have taken
        // what it needs from it by then.
        gx::flann::Index index(pts, *c.params());
        double r = recall(knn(index, q.queries, 1), q.source);
        RecordProperty(std::string("recall_") + c.name, std::to_string(r));
        EXPECT_GE(r, 0.9) << c.name;
    }
}

TEST(NearestFlann, LinearIndexIsExactAndFormsAgree) {
    gx::Mat pts = randomPoints(300, 8, GX_32FC1, 21), queries = randomPoints(30, 8, GX_32FC1, 22);
    gx::flann::Index index(pts, gx::flann::LinearIndexParams());
    gx::Mat idx = knn(index, queries, 5);
    for (int i = 0; i < queries.rows; i++) {
        std::vector<int> want = bruteForce(pts, queries, i, 5), got(5), viaVector;
        for (int j = 0; j < 5; j++) got[(size_t)j] = idx.at<int>(i, j);
        EXPECT_EQ(got, want);
        // The vector form must agree with the matrix form above. Its distances in d also supply
        // the radius below.
        std::vector<float> q(queries.ptr<float>(i), queries.ptr<float>(i) + 8), d;
        index.knnSearch(q, viaVector, d, 5, gx::flann::SearchParams(32));
        EXPECT_EQ(viaVector, want);
        // A radius below the third distance keeps the two nearest, and -1 after them.
        std::vector<int> r(5, 0);
        std::vector<float> rd;
        // The radius is taken halfway between the second and third returned distances, so it is in
        // the unit the index itself uses.
        EXPECT_EQ(index.radiusSearch(q, r, rd, (d[1] + d[2]) / 2, gx::flann::SearchParams(32)), 2);
        EXPECT_EQ(r, (std::vector<int>{want[0], want[1], -1, -1, -1}));
    }
}

// The composite index joins the lists of its k-d forest and its k-means tree: each point
// once, nearest first, and with checks enough for both parts the exact search's answer.
TEST(NearestFlann, CompositeIndexListsEachPointOnce) {
    const int n = 3000, dims = 8, k = 10;
    gx::Mat pts = randomPoints(n, dims, GX_32FC1, 51),
            queries = randomPoints(40, dims, GX_32FC1, 52);
    gx::flann::Index index(pts, gx::flann::CompositeIndexParams(4, 32, 11, 0, 0.2f));
    gx::flann::Index linear(pts, gx::flann::LinearIndexParams());
    // 32 checks give an approximate answer, which must still be free of duplicates and in order.
    // With n checks the search covers enough to be compared with the linear scan.
    for (int checks : {32, n}) {
        gx::Mat idx, dist;
        index.knnSearch(queries, idx, dist, k, gx::flann::SearchParams(checks));
        for (int i = 0; i < queries.rows; i++) {
            std::vector<int> got(idx.ptr<int>(i), idx.ptr<int>(i) + k);
            // A repeated index would shrink the set below k, and so would more than one -1.
            EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), (size_t)k)
                << "checks " << checks << " query " << i;
            for (int j = 1; j < k; j++) EXPECT_LE(dist.at<float>(i, j - 1), dist.at<float>(i, j));
            if (checks == n) {
                EXPECT_EQ(got, bruteForce(pts, queries, i, k)) << "query " << i;
            }
        }
    }
    // A radius between the eighth and the ninth distance keeps the eight nearest, once each.
    for (int i = 0; i < queries.rows; i++) {
        std::vector<float> q(queries.ptr<float>(i), queries.ptr<float>(i) + dims), d, gd;
        std::vector<int> want, got(2 * k, 0);
        // Nine neighbours are fetched although eight are expected, because the radius needs the
        // ninth distance.
        linear.knnSearch(q, want, d, 9, gx::flann::SearchParams());
        EXPECT_EQ(index.radiusSearch(q, got, gd, (d[7] + d[8]) / 2, gx::flann::SearchParams(n)), 8)
            << "query " << i;
        // The ninth index is dropped, then the list is filled up with -1 to the 20 places of got.
        want.resize(8);
        want.resize(2 * k, -1);
        EXPECT_EQ(got, want) << "query " << i;
    }
}

std::string tempPath() {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/gx_nearest_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    // Only the name is needed. The empty file stays behind, and the caller removes it.
    close(fd);
    return name;
}

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes unchanged, which the damage tests depend on.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // an index reads it. Earlier contents are replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(NearestFlann, SavedIndicesSearchAsTheOriginal) {
    gx::Mat pts = randomPoints(600, 10, GX_32FC1, 31);
    NoisyQueries q = noisyCopies(pts, 200);
    std::string path = tempPath();
    for (const FlannCase& c : kFlannCases) {
        gx::flann::Index index(pts, *c.params());
        index.save(path);
        // The points are passed in again, and they must be the ones the file was saved with.
        gx::flann::Index saved(pts, gx::flann::SavedIndexParams(path));
        gx::Mat a = knn(index, q.queries, 3), b = knn(saved, q.queries, 3);
        // All three neighbours must agree for each query. As most of these searches are
        // approximate, that takes the same structure after loading, not merely one of similar
        // quality.
        EXPECT_EQ(gx::norm(a, b, gx::NORM_L1), 0.0) << c.name;
    }
    std::remove(path.c_str());
}

TEST(NearestFlann, DamagedAndForeignFilesAreRefused) {
    gx::Mat pts = randomPoints(200, 6, GX_32FC1, 41);
    std::string path = tempPath();
    gx::flann::Index(pts, gx::flann::CompositeIndexParams(2, 8, 3, 0, 0.2f)).save(path);
    const std::string good = readFile(path);
    // Writes the bytes and tells whether loading or searching them raised gx::Exception. An
    // exception of another type escapes and fails the test.
    auto refused = [&](const std::string& bytes) {
        writeFile(path, bytes);
        try {
            gx::flann::Index index(pts, gx::flann::SavedIndexParams(path));
            // A flipped payload byte may still describe a valid index; it must then search.
            knn(index, pts.rowRange(0, 5), 2);
            return false;
        } catch (const gx::Exception&) {
            return true;
        }
    };
    // Tries about 300 lengths, starting with the empty file. The minimum step of 1 keeps the loop
    // moving if the file has fewer than 300 bytes.
    for (size_t n = 0; n < good.size(); n += std::max<size_t>(1, good.size() / 300))
        EXPECT_TRUE(refused(good.substr(0, n))) << "prefix of " << n << " bytes";
    // Changes one byte at a time, every seventh. The outcome is not checked because some changes
    // leave a valid index.
    for (size_t at = 0; at < good.size(); at += 7) {
        std::string bad = good;
        bad[at] = (char)(bad[at] ^ 0x5A);
        refused(bad); // never crashes; headers and links are checked
    }
    std::string header = good;
    header[0] = 'X';
    EXPECT_TRUE(refused(header));
    // A single byte after the end is enough for a refusal, so the length must match exactly.
    EXPECT_TRUE(refused(good + "x"));
    // The intact file is put back so that the next error can only come from the points. These have
    // the same size and type and differ in their values alone.
    writeFile(path, good);
    gx::Mat other = randomPoints(200, 6, GX_32FC1, 42);
    EXPECT_THROW(gx::flann::Index(other, gx::flann::SavedIndexParams(path)), gx::Exception);
    std::remove(path.c_str());
    // The file is gone by now, so this is the case of a missing file.
    EXPECT_THROW(gx::flann::Index(pts, gx::flann::SavedIndexParams(path)), gx::Exception);
}

TEST(NearestFlann, BadArgumentsRaise) {
    gx::Mat pts = randomPoints(50, 4, GX_32FC1, 3), doubles(5, 4, GX_64FC1, gx::Scalar(0));
    EXPECT_THROW(gx::flann::Index(doubles, gx::flann::LinearIndexParams()), gx::Exception);
    // Zero trees here and a branching of 1 in the next line are both too small to build an index
    // from.
    EXPECT_THROW(gx::flann::Index(pts, gx::flann::KDTreeIndexParams(0)), gx::Exception);
    EXPECT_THROW(gx::flann::Index(pts, gx::flann::KMeansIndexParams(1)), gx::Exception);
    gx::flann::Index index(pts, gx::flann::LinearIndexParams());
    std::vector<int> idx;
    std::vector<float> dist;
    // A query of three values against points of four; the next call has the right length but asks
    // for 0 neighbours.
    EXPECT_THROW(index.knnSearch(std::vector<float>(3), idx, dist, 1, gx::flann::SearchParams()),
                 gx::Exception);
    EXPECT_THROW(index.knnSearch(std::vector<float>(4), idx, dist, 0, gx::flann::SearchParams()),
                 gx::Exception);
    // The directory does not exist, so the file cannot be opened, and save must report that
    // instead of returning quietly.
    EXPECT_THROW(index.save("/nonexistent/dir/index"), gx::Exception);
}

} // namespace

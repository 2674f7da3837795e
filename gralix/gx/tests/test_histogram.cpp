// Histograms on small planes with known counts: bin edges, masks, back projection,
// comparison, thresholding and Bayesian probabilities.
#include <gtest/gtest.h>

#include <cmath>

#include "gx/gx.h"

namespace {

// Owns one histogram for the length of a scope: the constructor creates it and the destructor
// releases it, also when a failed ASSERT returns early. The conversion operator lets it go
// straight into the gx calls. Build it in place and do not copy it, since two copies would release
// the same pointer.
struct Hist {
    GxHistogram* h;
    Hist(int dims, const int* sizes, int type, float** ranges, int uniform)
        : h(gxCreateHist(dims, sizes, type, ranges, uniform)) {}
    ~Hist() { gxReleaseHist(&h); }
    GxHistogram* operator->() const { return h; }
    operator GxHistogram*() const { return h; }
};

// Builds a one-row plane. Types other than GX_8UC1 are written as float, so the only other type to
// pass is GX_32FC1.
gx::Mat row(const std::vector<float>& v, int type) {
    gx::Mat m(1, (int)v.size(), type);
    for (size_t i = 0; i < v.size(); i++) {
        if (type == GX_8UC1)
            m.at<uchar>(0, (int)i) = (uchar)v[i];
        else
            m.at<float>(0, (int)i) = v[i];
    }
    return m;
}

// Reads through gxGetReal1D, so the same checks serve dense and sparse bins.
double bin(const Hist& h, int i) {
    return gxGetReal1D(h->bins, i);
}

TEST(Histogram, UniformAndEdgeBinsCountAsSpecified) {
    for (int type : {GX_HIST_ARRAY, GX_HIST_SPARSE}) {
        // Uniform [0, 100) in 4 bins: 100 itself and -1 fall outside.
        float r[] = {0, 100}, *ranges[] = {r};
        int size = 4;
        Hist h(1, &size, type, ranges, 1);
        // Bins are 25 wide: 0 and 24.9 go to bin 0, 25 opens bin 1, 50 opens bin 2 and 99.9 is
        // still in bin 3.
        gx::Mat m = row({0, 24.9f, 25, 99.9f, 100, -1, 50}, GX_32FC1);
        GxMat plane = gx::toGxMat(m);
        GxArr* planes[] = {&plane};
        gxCalcArrHist(planes, h);
        EXPECT_EQ(bin(h, 0), 2);
        EXPECT_EQ(bin(h, 1), 1);
        EXPECT_EQ(bin(h, 2), 1);
        EXPECT_EQ(bin(h, 3), 1);
        // Edges 10, 20, 20, 40: the first edge counts, the last does not; the empty middle bin.
        float e[] = {10, 20, 20, 40}, *edges[] = {e};
        // Three bins need four edges, one more than the bin count.
        int n = 3;
        Hist g(1, &n, type, edges, 0);
        // 10 and 19 fall in [10, 20), 20 and 39 in [20, 40). No value can fall in [20, 20), and 40
        // and 5 lie outside.
        gx::Mat b = row({10, 19, 20, 39, 40, 5}, GX_8UC1);
        GxMat bp = gx::toGxMat(b);
        GxArr* bplanes[] = {&bp};
        gxCalcArrHist(bplanes, g);
        EXPECT_EQ(bin(g, 0), 2);
        EXPECT_EQ(bin(g, 1), 0);
        EXPECT_EQ(bin(g, 2), 2);
        // Back projection: outside pixels give 0.
        gx::Mat dst(1, 6, GX_8UC1);
        GxMat d = gx::toGxMat(dst);
        gxCalcArrBackProject(bplanes, &d, g);
        EXPECT_EQ(dst.at<uchar>(0, 0), 2);
        EXPECT_EQ(dst.at<uchar>(0, 4), 0);
        EXPECT_EQ(dst.at<uchar>(0, 5), 0);
    }
}

TEST(Histogram, MaskAndTwoDimensions) {
    float r[] = {0, 256}, *ranges[] = {r, r};
    int sizes[] = {2, 2};
    Hist h(2, sizes, GX_HIST_ARRAY, ranges, 1);
    // Bins are 128 wide, so the pixel pairs (0, 0), (200, 0), (200, 200), (0, 200) each hit a
    // different bin. The mask drops the third pair.
    gx::Mat a = row({0, 200, 200, 0}, GX_8UC1), b = row({0, 0, 200, 200}, GX_8UC1);
    gx::Mat mask = row({1, 1, 0, 1}, GX_8UC1);
    GxMat pa = gx::toGxMat(a), pb = gx::toGxMat(b), pm = gx::toGxMat(mask);
    GxArr* planes[] = {&pa, &pb};
    gxCalcArrHist(planes, h, 0, &pm);
    EXPECT_EQ(gxGetReal2D(h->bins, 0, 0), 1);
    EXPECT_EQ(gxGetReal2D(h->bins, 1, 0), 1);
    EXPECT_EQ(gxGetReal2D(h->bins, 1, 1), 0); // masked out
    EXPECT_EQ(gxGetReal2D(h->bins, 0, 1), 1);
    gx::Mat zero(1, 4, GX_8UC1, gx::Scalar(0));
    GxMat pz = gx::toGxMat(zero);
    // The 0 starts the count afresh; if the earlier counts were kept, the maximum would be 1.
    gxCalcArrHist(planes, h, 0, &pz);
    float lo, hi;
    gxGetMinMaxHistValue(h, &lo, &hi);
    EXPECT_EQ(hi, 0); // an all-zero mask counts nothing
}

TEST(Histogram, ComparisonMethods) {
    int size = 3;
    Hist a(1, &size, GX_HIST_ARRAY, nullptr, 1), b(1, &size, GX_HIST_ARRAY, nullptr, 1);
    const float x[] = {1, 2, 3}, y[] = {3, 2, 1};
    for (int i = 0; i < 3; i++) {
        // The two are mirror images: deviations from the mean 2 are -1, 0, 1 and 1, 0, -1, so the
        // correlation is -2 / 2 = -1.
        gxSetReal1D(a->bins, i, x[i]);
        gxSetReal1D(b->bins, i, y[i]);
    }
    EXPECT_NEAR(gxCompareHist(a, a, GX_COMP_CORREL), 1, 1e-12);
    EXPECT_NEAR(gxCompareHist(a, b, GX_COMP_CORREL), -1, 1e-12);
    EXPECT_NEAR(gxCompareHist(a, b, GX_COMP_CHISQR), 4.0 / 4 + 0 + 4.0 / 4, 1e-12);
    EXPECT_NEAR(gxCompareHist(a, b, GX_COMP_INTERSECT), 1 + 2 + 1, 1e-12);
    // The looser tolerance allows for the square root in this distance, which turns a rounding
    // error of 1e-16 into 1e-8.
    EXPECT_NEAR(gxCompareHist(a, a, GX_COMP_BHATTACHARYYA), 0, 1e-7);
    Hist s(1, &size, GX_HIST_SPARSE, nullptr, 1), t(1, &size, GX_HIST_SPARSE, nullptr, 1);
    EXPECT_EQ(gxCompareHist(s, t, GX_COMP_CORREL), 1); // two empty histograms
    EXPECT_EQ(gxCompareHist(s, t, GX_COMP_BHATTACHARYYA), 1);
    EXPECT_EQ(gxCompareHist(s, t, GX_COMP_CHISQR), 0);
    // Both have three bins, so the mix of dense and sparse storage alone must raise.
    EXPECT_THROW(gxCompareHist(a, s, GX_COMP_CORREL), gx::Exception);
}

TEST(Histogram, ThresholdNormaliseAndBayes) {
    int size = 4;
    for (int type : {GX_HIST_ARRAY, GX_HIST_SPARSE}) {
        Hist h(1, &size, type, nullptr, 1);
        const float v[] = {1, 5, 5.5f, 9};
        for (int i = 0; i < 4; i++) gxSetReal1D(h->bins, i, v[i]);
        gxThreshHist(h, 5); // values equal to the threshold go too
        EXPECT_EQ(bin(h, 1), 0);
        EXPECT_EQ(bin(h, 2), 5.5);
        if (type == GX_HIST_SPARSE) {
            // An erased bin and a stored zero both read as 0 through bin(), so only the node count
            // shows that the two low bins were removed.
            EXPECT_EQ(gxSparseMatNodeCount((GxSparseMat*)h->bins), 2);
        }
        // The remaining 5.5 and 9 sum to 14.5 and are scaled by 2 / 14.5.
        gxNormalizeHist(h, 2);
        EXPECT_NEAR(bin(h, 2) + bin(h, 3), 2, 1e-6);
    }
    Hist a(1, &size, GX_HIST_ARRAY, nullptr, 1), b(1, &size, GX_HIST_ARRAY, nullptr, 1);
    Hist pa(1, &size, GX_HIST_ARRAY, nullptr, 1), pb(1, &size, GX_HIST_ARRAY, nullptr, 1);
    gxSetReal1D(a->bins, 0, 1);
    gxSetReal1D(b->bins, 0, 3);
    GxHistogram *src[] = {a, b}, *dst[] = {pa, pb};
    // Each output bin is the source bin over the sum across sources: 1 / (1 + 3) and 3 / (1 + 3).
    gxCalcBayesianProb(src, 2, dst);
    EXPECT_NEAR(bin(pa, 0), 0.25, 1e-7);
    EXPECT_NEAR(bin(pb, 0), 0.75, 1e-7);
    EXPECT_EQ(bin(pa, 1), 0); // all sources 0
}

TEST(Histogram, PatchBackProjectionOfAFlatImage) {
    float r[] = {0, 256}, *ranges[] = {r};
    int size = 4;
    Hist h(1, &size, GX_HIST_ARRAY, ranges, 1);
    gx::Mat img(5, 6, GX_8UC1, gx::Scalar(10));
    GxMat p = gx::toGxMat(img);
    GxArr* planes[] = {&p};
    gxCalcArrHist(planes, h);
    gx::Mat dst(3, 1, GX_32FC1); // a patch as wide as the image: one column
    GxMat d = gx::toGxMat(dst);
    // Each 6 x 3 patch has 18 pixels in bin 0 against 30 in the model. Correlation ignores scale,
    // so the result is still 1. The 3 rows are 5 - 3 + 1.
    gxCalcArrBackProjectPatch(planes, &d, GxSize(6, 3), h, GX_COMP_CORREL, 1);
    for (int y = 0; y < 3; y++) EXPECT_NEAR(dst.at<float>(y, 0), 1, 1e-6);
    GxMat wrong = gx::toGxMat(img);
    EXPECT_THROW(gxCalcArrBackProjectPatch(planes, &wrong, GxSize(6, 3), h, 0, 1), gx::Exception);
}

} // namespace

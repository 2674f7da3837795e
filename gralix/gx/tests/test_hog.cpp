// HOG descriptors and the window detector: layout, orientation binning, the cached and
// direct block paths agreeing, detect agreeing with the descriptors, grouping, equalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "gx/gx.h"

namespace {

gx::Mat texture(int rows, int cols, int type) {
    gx::Mat img(rows, cols, type);
    const size_t n = (size_t)rows * cols * img.channels();
    for (size_t i = 0; i < n; i++) img.data[i] = (uchar)((i * 7919 + (i / 13) * 104729) % 253);
    return img;
}

TEST(HOG, DefaultLayoutAndDescriptorCount) {
    gx::HOGDescriptor hog;
    EXPECT_EQ(hog.getDescriptorSize(), 3780u); // 7 x 15 blocks of 2 x 2 cells of 9 bins
    EXPECT_DOUBLE_EQ(hog.getWinSigma(), 4.0);
    EXPECT_EQ(gx::HOGDescriptor::getDefaultPeopleDetector().size(), 3781u);
    std::vector<float> d;
    hog.compute(texture(144, 80, GX_8UC3), d); // 3 x 3 windows at the block stride
    EXPECT_EQ(d.size(), 9 * 3780u);
    hog.compute(gx::Mat(128, 64, GX_8UC1, gx::Scalar(90)), d);
    EXPECT_EQ(std::count(d.begin(), d.end(), 0.f), 3780); // no gradient anywhere
}

// A horizontal edge has vertical gradients (90 degrees): all votes in bin 4 of 9, whose
// centre is 90 degrees. A vertical edge (0 degrees) lies between bins 8 and 0, half each.
TEST(HOG, OrientationBins) {
    gx::HOGDescriptor hog;
    gx::Mat img(128, 64, GX_8UC1, gx::Scalar(20));
    img.rowRange(61, 128) = gx::Scalar(220);
    std::vector<float> d;
    hog.compute(img, d);
    float total = 0;
    for (size_t i = 0; i < d.size(); i++) {
        if (i % 9 != 4) {
            EXPECT_LT(d[i], 1e-5f) << i;
        }
        total += d[i];
    }
    EXPECT_GT(total, 0.f);
    hog.compute(img.t(), d);
    EXPECT_TRUE(d.empty()); // a 128 x 64 image holds no upright window
    gx::HOGDescriptor wide(gx::Size(128, 64), gx::Size(16, 16), gx::Size(8, 8), gx::Size(8, 8), 9);
    gx::Mat vertical = img.t();
    wide.compute(vertical, d);
    for (size_t i = 0; i < d.size(); i += 9) {
        for (int b = 1; b < 8; b++) EXPECT_EQ(d[i + b], 0.f);
        EXPECT_NEAR(d[i], d[i + 8], 1e-6);
    }
}

// Every block of a textured window has unit length.
TEST(HOG, BlocksAreNormalised) {
    gx::HOGDescriptor hog;
    std::vector<float> d;
    hog.compute(texture(128, 64, GX_8UC1), d);
    for (size_t b = 0; b < d.size(); b += 36) {
        const double n2 = std::inner_product(d.begin() + b, d.begin() + b + 36, d.begin() + b, 0.0);
        EXPECT_NEAR(n2, 1.0, 1e-2);
    }
}

// L2-Hys normalises a block h to s h / |h| (s = |h| / (|h| + damping), up to 1), clips at the
// threshold t and normalises again. Against the unclipped descriptor u (threshold 1 clips
// nothing) every block is r min(u, t / s) for one factor r: its clipped values all equal its
// largest value m, its others keep their proportions, and t / s = m / r. s belongs to the
// block alone, so thresholds 0.2 and 0.1 must give the same s.
TEST(HOG, ClippingComesBetweenTheTwoNormalisations) {
    gx::Mat img(128, 64, GX_8UC1, gx::Scalar(40));
    img(gx::Rect(10, 20, 30, 70)) = gx::Scalar(200);
    img(gx::Rect(24, 50, 30, 20)) = gx::Scalar(120);
    img.rowRange(100, 128) = gx::Scalar(90);
    auto descriptor = [&](double threshold) {
        gx::HOGDescriptor hog(gx::Size(64, 128), gx::Size(16, 16), gx::Size(8, 8), gx::Size(8, 8),
                              9, 1, -1, gx::HOGDescriptor::L2Hys, threshold);
        std::vector<float> d;
        hog.compute(img, d);
        return d;
    };
    const std::vector<float> u = descriptor(1);
    std::vector<double> s[2];
    const double thresholds[2] = {0.2, 0.1};
    for (int k = 0; k < 2; k++) {
        const std::vector<float> d = descriptor(thresholds[k]);
        ASSERT_EQ(d.size(), u.size());
        for (size_t b = 0; b < d.size(); b += 36) {
            const float top = *std::max_element(d.begin() + b, d.begin() + b + 36);
            size_t low = b; // the smallest non-zero value, unclipped unless all are
            for (size_t i = b; i < b + 36; i++)
                if (u[i] > 0 && (u[low] == 0 || u[i] < u[low])) low = i;
            if (top == 0 || d[low] > top * (1 - 1e-4f)) {
                s[k].push_back(0); // nothing, or nothing unclipped, to measure s by
                continue;
            }
            const double r = d[low] / u[low], cut = top / r;
            for (size_t i = b; i < b + 36; i++)
                EXPECT_NEAR(d[i], r * std::min((double)u[i], cut), 1e-5)
                    << "threshold " << thresholds[k] << " block " << b / 36 << " value " << i - b;
            s[k].push_back(thresholds[k] / cut);
        }
    }
    int clipped = 0;
    for (size_t b = 0; b < s[0].size(); b++) {
        if (s[0][b] == 0 || s[1][b] == 0) continue;
        clipped++;
        EXPECT_NEAR(s[0][b], s[1][b], 1e-3) << "block " << b;
        EXPECT_LE(s[0][b], 1 + 1e-4) << "block " << b;
    }
    EXPECT_GT(clipped, 20);
}

// Windows off the block grid (through padding) are computed block by block; on the grid
// from the cache. Both read the same gradients, so the window over the image's pixels is the
// same either way, and a window given by location equals the one of the stride scan.
TEST(HOG, CachedAndDirectBlocksAgree) {
    gx::HOGDescriptor hog;
    const gx::Mat img = texture(150, 90, GX_8UC3);
    std::vector<float> direct, cached, scan, located;
    hog.compute(img, direct, gx::Size(), gx::Size(4, 4), {gx::Point(0, 0)});
    hog.compute(img, cached, gx::Size(), gx::Size(), {gx::Point(0, 0)});
    EXPECT_EQ(direct, cached);
    hog.compute(img, scan, gx::Size(8, 8));
    hog.compute(img, located, gx::Size(), gx::Size(), {gx::Point(16, 8)});
    const size_t columns = (90 - 64) / 8 + 1;
    ASSERT_EQ(scan.size(), columns * 3 * 3780);
    EXPECT_TRUE(std::equal(located.begin(), located.end(), scan.begin() + (columns + 2) * 3780));
    EXPECT_THROW(hog.compute(img, located, gx::Size(), gx::Size(), {gx::Point(40, 0)}),
                 gx::Exception);
}

// detect returns exactly the windows whose weights . descriptor + bias reaches the
// threshold, with corners in image coordinates (negative inside the padding).
TEST(HOG, DetectAgreesWithDescriptors) {
    gx::HOGDescriptor hog;
    std::vector<float> w(hog.getDescriptorSize() + 1);
    for (size_t i = 0; i < w.size(); i++) w[i] = (float)std::sin(0.37 * i);
    hog.setSVMDetector(w);
    const gx::Mat img = texture(160, 96, GX_8UC1);
    const gx::Size stride(8, 8), pad(8, 8);
    std::vector<float> d;
    hog.compute(img, d, stride, pad);
    std::vector<double> responses;
    for (size_t k = 0; k < d.size(); k += 3780)
        responses.push_back(
            std::inner_product(d.begin() + k, d.begin() + k + 3780, w.begin(), (double)w.back()));
    std::vector<double> sorted = responses;
    std::sort(sorted.begin(), sorted.end());
    const size_t mid = sorted.size() / 2;
    const double threshold = (sorted[mid - 1] + sorted[mid]) / 2;
    std::vector<gx::Point> found;
    hog.detect(img, found, threshold, stride, pad);
    std::vector<gx::Point> expected;
    const int columns = (96 + 16 - 64) / 8 + 1;
    for (size_t k = 0; k < responses.size(); k++)
        if (responses[k] >= threshold)
            expected.push_back(gx::Point((int)(k % columns) * 8 - 8, (int)(k / columns) * 8 - 8));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(found.size(), responses.size() - mid);
}

TEST(HOG, BadArgumentsRaise) {
    gx::HOGDescriptor hog;
    EXPECT_THROW(hog.setSVMDetector(std::vector<float>(3780)), gx::Exception);
    EXPECT_TRUE(hog.checkDetectorSize());
    std::vector<float> d;
    EXPECT_THROW(hog.compute(gx::Mat(128, 64, GX_32FC1, gx::Scalar(0)), d), gx::Exception);
    std::vector<gx::Rect> found;
    EXPECT_THROW(
        hog.detectMultiScale(texture(128, 64, GX_8UC1), found, 0, gx::Size(), gx::Size(), 1.0),
        gx::Exception);
    gx::HOGDescriptor ragged(gx::Size(60, 128), gx::Size(16, 16), gx::Size(8, 8), gx::Size(8, 8),
                             9);
    EXPECT_THROW(ragged.getDescriptorSize(), gx::Exception);
}

// Without a detector nothing is found; hits on every level map back to the original image
// (a detector that accepts every window finds the whole-image window on the top level).
TEST(HOG, MultiScaleRectanglesAndGrouping) {
    gx::HOGDescriptor hog;
    std::vector<gx::Rect> found;
    const gx::Mat img = texture(256, 128, GX_8UC1);
    hog.detectMultiScale(img, found);
    EXPECT_TRUE(found.empty());
    std::vector<float> accept(hog.getDescriptorSize() + 1, 0.f);
    accept.back() = 1;
    hog.setSVMDetector(accept);
    hog.detectMultiScale(img, found, 0, gx::Size(), gx::Size(), 2.0, 0);
    ASSERT_EQ(found.size(), 9u * 17 + 1);
    EXPECT_EQ(found.back(), gx::Rect(0, 0, 128, 256));
}

TEST(GroupRectangles, KeepsGroupsOfMoreThanTheThreshold) {
    const std::vector<gx::Rect> rects = {gx::Rect(10, 10, 40, 80), gx::Rect(12, 10, 40, 80),
                                         gx::Rect(11, 12, 42, 84), gx::Rect(200, 10, 40, 80)};
    const struct {
        int threshold;
        size_t groups;
    } cases[] = {{0, 4}, {1, 1}, {2, 1}, {3, 0}};
    for (const auto& c : cases) {
        std::vector<gx::Rect> r = rects;
        gx::groupRectangles(r, c.threshold);
        EXPECT_EQ(r.size(), c.groups) << c.threshold;
        if (c.threshold > 0 && !r.empty()) {
            EXPECT_EQ(r[0], gx::Rect(11, 11, 41, 81));
        }
    }
}

TEST(EqualizeHist, MapsValuesToTheirCumulativeShare) {
    uchar v[] = {0, 0, 100, 200};
    gx::Mat img(2, 2, GX_8UC1, v);
    gx::Mat out;
    gx::equalizeHist(img, out);
    EXPECT_EQ(out.at<uchar>(0, 0), 128); // 2 of 4 pixels: 127.5 rounds up
    EXPECT_EQ(out.at<uchar>(1, 0), 191);
    EXPECT_EQ(out.at<uchar>(1, 1), 255);
    gx::equalizeHist(img, img);
    EXPECT_EQ(img.at<uchar>(0, 1), 128);
    EXPECT_THROW(gx::equalizeHist(gx::Mat(2, 2, GX_8UC3, gx::Scalar(1)), out), gx::Exception);
}

} // namespace

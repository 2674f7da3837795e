// Keypoint detectors: FAST against a brute-force segment test and on planted corners,
// SURF repeatability under a quarter turn, MSER on planted blobs, the star detector on a
// planted blob, and the randomized-tree classifier on views of its training points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gx/gx.h"
#include "gycore/arithm.hpp"

namespace {

// Mixes three numbers into a repeatable pseudo-random value, so the scenes are the same on each
// run. The products wrap modulo 2^32. The shifts bring high bits down, which matters because
// callers keep mostly low bits through masks and remainders.
uint32_t hashOf(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 73856093u ^ y * 19349663u ^ seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Pixels within r of the centre set to the value (all channels).
void fillDisc(gx::Mat& img, gx::Point c, int r, const gx::Scalar& v) {
    // The bounds are clipped to the image, so a disc centred near the border is painted only where
    // it lies inside. blobScene depends on this, as its centres may fall on the border.
    for (int y = std::max(0, c.y - r); y <= std::min(img.rows - 1, c.y + r); y++)
        for (int x = std::max(0, c.x - r); x <= std::min(img.cols - 1, c.x + r); x++)
            if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= r * r)
                for (int k = 0; k < img.channels(); k++)
                    img.ptr<uchar>(y)[x * img.channels() + k] = (uchar)v[k];
}

// The largest t with 9 contiguous circle pixels beyond centre +- t, by trying every t.
int bruteForceScore(const gx::Mat& img, int x, int y) {
    // Offsets (dx, dy) in order around the circle, so neighbouring indices are neighbouring
    // pixels. They reach 3 pixels out, so the caller must keep x and y at least 3 from the border.
    static const int c[16][2] = {{0, -3}, {1, -3},  {2, -2},  {3, -1}, {3, 0},  {3, 1},
                                 {2, 2},  {1, 3},   {0, 3},   {-1, 3}, {-2, 2}, {-3, 1},
                                 {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};
    int v = img.at<uchar>(y, x);
    // Counts down, so the first t that passes is the largest. 254 is enough as a start, because a
    // difference of at most 255 must exceed t.
    for (int t = 254; t >= 0; t--)
        for (int sign = -1; sign <= 1; sign += 2)
            for (int s = 0; s < 16; s++) {
                int run = 0;
                while (run < 9) {
                    // The index wraps, so an arc may run from position 15 on to position 0.
                    int k = (s + run) % 16;
                    int d = img.at<uchar>(y + c[k][1], x + c[k][0]) - v;
                    // The comparison is strict: nine neighbours exactly 20 brighter than the
                    // centre pass at t = 19 and fail at 20, which gives score 19. The sign makes
                    // one test serve brighter and darker arcs, and an arc may not mix the two.
                    if (sign * d <= t) break;
                    run++;
                }
                if (run == 9) return t;
            }
    // Reached when no arc of nine differs from the centre in one direction even by 1. Being below
    // 0, it keeps the pixel out at threshold 0 too.
    return -1;
}

TEST(Fast, MatchesTheBruteForceSegmentTestWithoutSuppression) {
    // Width 61: 32 columns go to the AVX2 scan (where the processor has it), 16 to the SSE2
    // scan and the last ones to an overlapping SSE2 block; width 20 to the scalar loop.
    for (int width : {61, 20})
        for (int threshold : {0, 10, 40}) {
            gx::Mat img(40, width, GX_8UC1);
            // Blocks of 3 x 3 pixels give 0 to 127 and fine noise adds 0 to 31. The sum is at most
            // 158, so the cast to uchar loses nothing.
            for (int y = 0; y < img.rows; y++)
                for (int x = 0; x < img.cols; x++)
                    img.at<uchar>(y, x) =
                        (uchar)((hashOf(x / 3, y / 3, 1) & 0xFF) / 2 + (hashOf(x, y, 2) & 31));
            std::vector<gx::KeyPoint> kps;
            gx::FAST(img, kps, threshold, false);
            std::vector<gx::KeyPoint> expected;
            // Row by row, left to right: the results are compared index by index below, so FAST
            // must report keypoints in this same order.
            for (int y = 3; y < img.rows - 3; y++)
                for (int x = 3; x < img.cols - 3; x++) {
                    int s = bruteForceScore(img, x, y);
                    // The score is the largest threshold that still passes, so a pixel is a corner
                    // at the given threshold exactly when its score reaches it.
                    if (s >= threshold)
                        expected.push_back(gx::KeyPoint(gx::Point2f(x, y), 7, -1, s));
                }
            ASSERT_EQ(kps.size(), expected.size()) << width << " wide, threshold " << threshold;
            for (size_t i = 0; i < kps.size(); i++) {
                EXPECT_EQ(kps[i].pt, expected[i].pt) << width << " wide, threshold " << threshold;
                EXPECT_EQ(kps[i].response, expected[i].response)
                    << width << " wide, threshold " << threshold;
                EXPECT_EQ(kps[i].size, 7.f);
            }
        }
}

TEST(Fast, FindsEveryPlantedCornerOnceAfterSuppression) {
    // Bright and dark squares; each of their 16 corners must be found exactly once.
    gx::Mat img(120, 160, GX_8UC1, gx::Scalar(128));
    // Left, top and grey level. The levels differ from the ground of 128 by at least 102, far
    // above the threshold of 30.
    const int squares[4][3] = {{20, 20, 230}, {90, 25, 20}, {30, 75, 20}, {100, 70, 240}};
    std::vector<gx::Point> corners;
    for (auto& s : squares) {
        gx::rectangle(img, gx::Point(s[0], s[1]), gx::Point(s[0] + 29, s[1] + 29), gx::Scalar(s[2]),
                      -1);
        // Bit 0 of k picks the right side and bit 1 the bottom: k = 2 is the bottom left corner.
        // The far corner is 29 away because the rectangle includes both end points.
        for (int k = 0; k < 4; k++)
            corners.push_back(gx::Point(s[0] + (k & 1) * 29, s[1] + (k >> 1) * 29));
    }
    std::vector<gx::KeyPoint> kps;
    gx::FAST(img, kps, 30, true);
    for (const gx::Point& c : corners) {
        int near = 0;
        for (const gx::KeyPoint& k : kps)
            near += std::fabs(k.pt.x - c.x) <= 2 && std::fabs(k.pt.y - c.y) <= 2;
        EXPECT_EQ(near, 1) << c.x << "," << c.y;
    }
    // Each corner has one keypoint and no keypoint is near two corners, so equal totals leave none
    // elsewhere, such as along the edges.
    EXPECT_EQ(kps.size(), corners.size());
}

TEST(Fast, RefusesImagesThatAreNotGrey) {
    gx::Mat img(20, 20, GX_8UC3, gx::Scalar(0));
    std::vector<gx::KeyPoint> kps;
    EXPECT_THROW(gx::FAST(img, kps, 10), gx::Exception);
}

// Soft grey blobs of radius 3 to 12 on a gradient.
gx::Mat blobScene(int w, int h, int count, uint32_t seed) {
    gx::Mat img(h, w, GX_8UC1);
    // The ground runs from 100 up to 158 in the scenes used here, so blobs of 230 and 30 differ
    // from it by at least 70 before blurring.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img.at<uchar>(y, x) = (uchar)(100 + 40 * x / w + 20 * y / h);
    for (int i = 0; i < count; i++) {
        // The second argument numbers the property, so position, radius and level of blob i come
        // from separate hashes. Later blobs may cover earlier ones.
        int cx = hashOf(i, 1, seed) % w, cy = hashOf(i, 2, seed) % h;
        int r = 3 + hashOf(i, 3, seed) % 10;
        int v = hashOf(i, 4, seed) & 1 ? 230 : 30;
        fillDisc(img, gx::Point(cx, cy), r, gx::Scalar(v));
    }
    gx::Mat out;
    gx::GaussianBlur(img, out, gx::Size(5, 5), 1.2);
    return out;
}

TEST(Surf, KeypointsRepeatUnderAQuarterTurn) {
    gx::Mat img = blobScene(200, 160, 60, 5);
    // Turned by 90 degrees: (x, y) -> (h - 1 - y, x).
    gx::Mat turned(img.cols, img.rows, GX_8UC1);
    // In a 160 high image the pixel at (10, 20) lands at (139, 10).
    for (int y = 0; y < img.rows; y++)
        for (int x = 0; x < img.cols; x++)
            turned.at<uchar>(x, img.rows - 1 - y) = img.at<uchar>(y, x);
    gx::SURF surf(500, 3, 2, false);
    std::vector<gx::KeyPoint> a, b;
    std::vector<float> da, db;
    surf(img, gx::Mat(), a, da, false);
    surf(turned, gx::Mat(), b);
    // Without a minimum count the ratio below could pass on a handful of points, or on none at
    // all.
    ASSERT_GE(a.size(), 20u);
    ASSERT_EQ(da.size(), a.size() * 64);
    int repeated = 0;
    for (const gx::KeyPoint& k : a) {
        // The position where the turn takes this keypoint, by the same mapping as the pixels.
        float px = img.rows - 1 - k.pt.y, py = k.pt.x;
        for (const gx::KeyPoint& m : b)
            if (std::hypot(m.pt.x - px, m.pt.y - py) <= 1.5) {
                // The break counts a keypoint once, even if several in the turned image are close
                // to it.
                repeated++;
                break;
            }
    }
    EXPECT_GE(repeated, 0.8 * a.size()) << repeated << " of " << a.size();
    // Descriptors have unit length.
    for (size_t i = 0; i < a.size(); i++) {
        double len = 0;
        // Sums the squares and takes no root: a vector has unit length exactly when this sum is 1.
        for (int j = 0; j < 64; j++) len += da[i * 64 + j] * da[i * 64 + j];
        EXPECT_NEAR(len, 1, 1e-4);
    }
}

TEST(Surf, PlainInterfaceGivesTheClassKeypointsAndExtendedDescriptors) {
    gx::Mat img = blobScene(120, 100, 25, 9);
    GxSURFParams params = gxSURFParams(800, 1);
    // Takes the octave and layer counts from params, so that the class and the plain function run
    // with the same settings.
    gx::SURF surf(800, params.nOctaves, params.nOctaveLayers, true);
    std::vector<gx::KeyPoint> kps;
    std::vector<float> desc;
    surf(img, gx::Mat(), kps, desc);
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq *pts = nullptr, *descs = nullptr;
    GxMat m = img;
    gxExtractSURF(&m, nullptr, &pts, &descs, storage, params);
    // The counts must agree before the loop indexes kps and desc by position in the sequence.
    // Equal order is required too, as point i is compared with point i.
    ASSERT_EQ(pts->total, (int)kps.size());
    ASSERT_GT(pts->total, 0);
    EXPECT_EQ(descs->elem_size, 128 * (int)sizeof(float));
    for (int i = 0; i < pts->total; i++) {
        const GxSURFPoint* p = (const GxSURFPoint*)gxGetSeqElem(pts, i);
        EXPECT_EQ(p->pt.x, kps[i].pt.x);
        EXPECT_EQ(p->pt.y, kps[i].pt.y);
        EXPECT_EQ(p->dir, kps[i].angle);
        EXPECT_TRUE(p->laplacian == 1 || p->laplacian == -1);
        const float* d = (const float*)gxGetSeqElem(descs, i);
        for (int j = 0; j < 128; j++) ASSERT_EQ(d[j], desc[i * 128 + j]);
    }
    // The sequences were built with this storage, so it goes only after the last read of them.
    gxReleaseMemStorage(&storage);
}

TEST(Surf, LaplacianSignTellsBrightBlobsFromDarkOnes) {
    // A bright and a dark disc on grey: at a bright blob both second derivatives are negative,
    // so its trace is negative and the sign is 1; a dark blob gives -1.
    gx::Mat img(120, 200, GX_8UC1, gx::Scalar(128)), blurred;
    const struct {
        gx::Point centre;
        int value, laplacian;
    } blobs[] = {{{55, 60}, 230, 1}, {{145, 60}, 30, -1}};
    for (const auto& b : blobs) fillDisc(img, b.centre, 9, gx::Scalar(b.value));
    gx::GaussianBlur(img, blurred, gx::Size(5, 5), 1.2);
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* pts = nullptr;
    GxMat m = blurred;
    // The null descriptor argument asks for keypoints only.
    gxExtractSURF(&m, nullptr, &pts, nullptr, storage, gxSURFParams(500));
    for (const auto& b : blobs) {
        int near = 0;
        for (int i = 0; i < pts->total; i++) {
            const GxSURFPoint* p = (const GxSURFPoint*)gxGetSeqElem(pts, i);
            // Keypoints elsewhere, for instance from the rim of a disc, say nothing about the blob
            // and are passed over.
            if (std::hypot(p->pt.x - b.centre.x, p->pt.y - b.centre.y) > 3) continue;
            near++;
            EXPECT_EQ(p->laplacian, b.laplacian) << "blob of " << b.value << ", size " << p->size;
        }
        // Without this the sign check would pass unseen if no keypoint lay near the blob.
        EXPECT_GT(near, 0) << "blob of " << b.value;
    }
    gxReleaseMemStorage(&storage);
}

TEST(Star, FindsAPlantedBlobOnceAtItsCentreAndSize) {
    gx::Mat img(130, 140, GX_8UC1, gx::Scalar(60));
    std::vector<gx::KeyPoint> kps;
    // The flat image comes first: with no contrast there must be no keypoint, so the one found
    // later is due to the disc.
    gx::StarDetector()(img, kps);
    EXPECT_TRUE(kps.empty());
    fillDisc(img, gx::Point(70, 65), 6, gx::Scalar(220));
    gx::StarDetector()(img, kps);
    ASSERT_EQ(kps.size(), 1u);
    EXPECT_NEAR(kps[0].pt.x, 70, 1);
    EXPECT_NEAR(kps[0].pt.y, 65, 1);
    EXPECT_GT(kps[0].response, 30);
    // The inner star (half the size) covers the disc of diameter 13.
    EXPECT_GE(kps[0].size, 13);
    EXPECT_LE(kps[0].size, 35);
}

// Discs of distinct levels, far apart, on a flat ground.
struct Disc {
    int x, y, r;
    // One level per channel. The grey image uses only the first.
    uchar v[3];
};
// Against the ground of 128 the first levels are 20 and 90 on the dark side and 230 and 250 on the
// bright side, so the grey image needs both directions to work. The closest two centres are about
// 60 apart, which leaves some 40 pixels between the rims.
const Disc kDiscs[] = {{30, 30, 8, {20, 200, 90}},
                       {90, 35, 12, {230, 40, 60}},
                       {40, 95, 10, {90, 90, 240}},
                       {110, 100, 6, {250, 240, 30}}};

// Matches regions to discs by centroid and area. cn appears only in the failure text; the image
// type decides how MSER runs.
template <int cn> void expectEachDiscOnce(const gx::Mat& img) {
    std::vector<std::vector<gx::Point>> regions;
    // A deep copy, as a second header on the same pixels would change along with them and hide a
    // write to the input.
    gx::Mat before = img.clone();
    gx::MSER()(img, regions);
    EXPECT_EQ(gx::norm(img, before, gx::NORM_INF), 0) << "the input was changed";
    for (const Disc& d : kDiscs) {
        int area = 0;
        // Counts with the same test as fillDisc, so this is the exact number of painted pixels:
        // 113 for radius 6.
        for (int y = 0; y < img.rows; y++)
            for (int x = 0; x < img.cols; x++)
                area += (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r * d.r;
        int found = 0;
        for (const auto& reg : regions) {
            double mx = 0, my = 0;
            for (const gx::Point& p : reg) {
                mx += p.x;
                my += p.y;
            }
            mx /= reg.size();
            my /= reg.size();
            // For radius 6 this accepts 57 to 169 pixels, so a region covering the whole ground
            // does not count. The cast to int is needed because an unsigned difference would wrap
            // for regions smaller than the disc.
            if (std::hypot(mx - d.x, my - d.y) < 2 && std::abs((int)reg.size() - area) < 0.5 * area)
                found++;
        }
        EXPECT_EQ(found, 1) << cn << " channels, disc at " << d.x << "," << d.y;
    }
}

TEST(Mser, FindsEachPlantedBlobOnceInGreyAndColour) {
    gx::Mat grey(140, 150, GX_8UC1, gx::Scalar(128)),
        colour(140, 150, GX_8UC3, gx::Scalar(128, 128, 128));
    for (const Disc& d : kDiscs) {
        fillDisc(grey, gx::Point(d.x, d.y), d.r, gx::Scalar(d.v[0]));
        fillDisc(colour, gx::Point(d.x, d.y), d.r, gx::Scalar(d.v[0], d.v[1], d.v[2]));
    }
    expectEachDiscOnce<1>(grey);
    expectEachDiscOnce<3>(colour);
}

TEST(Mser, RefusesBadInputAndMasksOutRegions) {
    gx::Mat img(60, 60, GX_8UC1, gx::Scalar(128)), mask(60, 60, GX_8UC1, gx::Scalar(0));
    // A disc with strong contrast, so that the empty result comes from the all-zero mask and not
    // from a lack of regions.
    fillDisc(img, gx::Point(30, 30), 10, gx::Scalar(10));
    std::vector<std::vector<gx::Point>> regions;
    gx::MSER()(img, regions, mask);
    EXPECT_TRUE(regions.empty());
    gx::Mat f(10, 10, GX_32FC1, gx::Scalar(0));
    EXPECT_THROW(gx::MSER()(f, regions), gx::Exception);
    gx::MSER bad;
    // The image is the valid one from above, so only the zero delta can be the cause of the
    // exception.
    bad.delta = 0;
    EXPECT_THROW(bad(img, regions), gx::Exception);
}

TEST(Calonder, PatchGeneratorTransformTakesTheCentreAcrossAndInverts) {
    gx::PatchGenerator gen(0, 255, 2, false, 0.7, 1.3, -1, 1, -1, 1);
    gx::RNG rng(7);
    for (int i = 0; i < 5; i++) {
        // Both copies start from the same state, so the two calls draw the same random transform
        // and differ only in the inverse flag.
        gx::RNG r1 = rng, r2 = rng;
        gx::Mat fwd, inv;
        gen.generateRandomTransform(gx::Point2f(10, 20), gx::Point2f(3, 4), fwd, r1);
        gen.generateRandomTransform(gx::Point2f(10, 20), gx::Point2f(3, 4), inv, r2, true);
        // Moves the generator on, so that the next round tests another transform.
        rng = r1;
        const double* a = fwd.ptr<double>(0);
        const double* b = fwd.ptr<double>(1);
        // a and b are the two rows of a 2 x 3 affine matrix. Whatever was drawn, the centre (10,
        // 20) must land on (3, 4).
        EXPECT_NEAR(a[0] * 10 + a[1] * 20 + a[2], 3, 1e-9);
        EXPECT_NEAR(b[0] * 10 + b[1] * 20 + b[2], 4, 1e-9);
        // inv(fwd(p)) == p for another point.
        double x = a[0] * 7 + a[1] * 9 + a[2], y = b[0] * 7 + b[1] * 9 + b[2];
        const double* c = inv.ptr<double>(0);
        const double* d = inv.ptr<double>(1);
        EXPECT_NEAR(c[0] * x + c[1] * y + c[2], 7, 1e-9);
        EXPECT_NEAR(d[0] * x + d[1] * y + d[2], 9, 1e-9);
    }
}

TEST(Calonder, ClassifierRecognisesNewViewsOfItsTrainingPoints) {
    gx::Mat img = blobScene(160, 160, 70, 3);
    // The keypoints hold the address of this header, so it must live as long as base is in use.
    PxlImage hdr = img;
    std::vector<gx::BaseKeypoint> base;
    // Two rows of five points: i = 7 gives (80, 100). All are at least 30 from the border, so a 32
    // x 32 patch around each lies inside the image.
    for (int i = 0; i < 10; i++)
        base.push_back(gx::BaseKeypoint(30 + (i % 5) * 25, 50 + (i / 5) * 50, &hdr));
    gx::RTreeClassifier cl;
    gx::RNG rng(11);
    gx::PatchGenerator gen(0, 255, 2, false, 0.8, 1.2, -0.5, 0.5, -0.5, 0.5);
    cl.train(base, rng, gen, 6, 8, 400, base.size(), 4, false);
    ASSERT_EQ(cl.classes(), 10);
    int right = 0, total = 0;
    // getSignature gets a bare pointer, so the buffer must already have one float for each of the
    // 10 classes.
    std::vector<float> sig(10);
    gx::Mat view;
    for (int c = 0; c < 10; c++)
        for (int v = 0; v < 10; v++, total++) {
            gen(img, gx::Point2f(base[c].x, base[c].y), view, gx::Size(32, 32), rng);
            cl.getSignature(view, sig.data());
            // The position of the largest response is the predicted class, and the comparison adds
            // 1 when it is the true one. On a tie the lower class wins.
            right += std::max_element(sig.begin(), sig.end()) - sig.begin() == c;
        }
    // 70 of the 100 views must be right, where guessing among 10 classes would give about 10.
    EXPECT_GE(right, 0.7 * total) << right << " of " << total;
    gx::RTreeClassifier untrained;
    EXPECT_THROW(untrained.getSignature(view, sig.data()), gx::Exception);
    EXPECT_THROW(cl.train({}, rng, gen), gx::Exception);
}

} // namespace

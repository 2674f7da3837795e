// The chessboard detector and the corner refiners on rendered boards with known corners.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "generator.hpp"
#include "gx/gx.h"
#include "gycore/arithm.hpp"
#include "gycore/rng.h"

namespace {

// Restores the default generator after a test that seeds it.
struct SeededRNG {
    // The initialiser list copies the shared state before the body overwrites it, so the
    // destructor can put the old value back. The object must be declared before the first random
    // draw of a test and live to its end.
    explicit SeededRNG(uint64 seed) : saved(gx::theRNG().state) { gx::theRNG().state = seed; }
    ~SeededRNG() { gx::theRNG().state = saved; }
    uint64 saved;
};

gx::Mat cameraMatrix(double f, int cols, int rows) {
    gx::Mat a(3, 3, GX_64FC1, gx::Scalar(0));
    a.at<double>(0, 0) = f, a.at<double>(1, 1) = f;
    // These are integer divisions: 640 x 480 gives the centre (320, 240), and an odd size would
    // lose its half pixel.
    a.at<double>(0, 2) = cols / 2, a.at<double>(1, 2) = rows / 2, a.at<double>(2, 2) = 1;
    return a;
}

gx::Mat distortion(double k1, double k2, double p1, double p2) {
    gx::Mat d(1, 5, GX_64FC1, gx::Scalar(0));
    // The order is k1, k2, p1, p2; the fifth coefficient keeps the 0 it was created with.
    d.at<double>(0, 0) = k1, d.at<double>(0, 1) = k2, d.at<double>(0, 2) = p1,
                    d.at<double>(0, 3) = p2;
    return d;
}

// A smooth random grey background.
gx::Mat background(int cols, int rows, double lo, double hi) {
    gx::Mat bg(rows, cols, GX_8UC1);
    // The pixels come from the shared generator, so the same seed gives the same picture only
    // while the order of the draws before it stays the same.
    gx::theRNG().fill(bg, gx::RNG::UNIFORM, gx::Scalar(lo), gx::Scalar(hi));
    gx::GaussianBlur(bg, bg, gx::Size(7, 7), 3.0);
    return bg;
}

int vpRound(double v) {
    // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4.
    return (int)std::nearbyint(v);
}

TEST(FillPolyAA, CoverageMatchesArea) {
    // A rotated square with fractional corners (8 fractional bits): the painted mass is
    // its area to within a sixteenth of a pixel per boundary pixel.
    gx::Mat img(40, 40, GX_8UC1, gx::Scalar(0));
    // Here r is half the diagonal, not half the side. The side is r * sqrt(2), which gives the
    // area 2 * r * r = 162 used below.
    double c = 20, r = 9, t = 0.3;
    GxPoint pts[4];
    for (int k = 0; k < 4; k++) {
        double a = t + k * M_PI / 2;
        // With 8 fractional bits one pixel is 256 units. The first corner's x is 20 + 9 cos 0.3 =
        // 28.598, stored as 7321.
        pts[k] = GxPoint((int)std::lround((c + r * std::cos(a)) * 256),
                         (int)std::lround((c + r * std::sin(a)) * 256));
    }
    GxPoint* list[1] = {pts};
    int n = 4;
    // The header refers to img's own pixels, so what is painted through m is read back from img.
    GxMat m = img;
    gxFillPoly(&m, list, &n, 1, GxScalar(255), GX_AA, 8);
    double mass = 0;
    int partial = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
            int v = img.at<uchar>(y, x);
            // A pixel's grey level over 255 is the share of it that the square covers, so the sum
            // over the image is an area in pixels.
            mass += v / 255.0;
            partial += v > 0 && v < 255;
        }
    double area = 2 * r * r;
    // Each blended pixel may be off by 1/16. With 40 of them the mass may differ from 162 by 3.5.
    EXPECT_NEAR(mass, area, partial / 16.0 + 1);
    EXPECT_GT(partial, 20); // the edges are blended, not stepped
}

gx::Mat blurred(const gx::Mat& img, double sigma) {
    gx::Mat out;
    // The kernel reaches at least three sigmas to each side and its size is always odd, so it has
    // a centre pixel: sigma 0.7 gives 7, sigma 1.2 gives 9.
    int k = 2 * (int)std::ceil(3 * sigma) + 1;
    gx::GaussianBlur(img, out, gx::Size(k, k), sigma);
    return out;
}

// A rendered board seen by a 640 x 480 camera with mild barrel distortion.
struct Scene {
    ChessboardImageGenerator gen;
    gx::Mat image;
    std::vector<gx::Point2f> truth;
    explicit Scene(gx::Size squares) : gen(squares) {
        gx::Mat bg = background(640, 480, 0, 255);
        // The generator fills truth while it renders. The blur comes afterwards and is symmetric,
        // so it softens the edges without moving the corners away from truth.
        image = blurred(gen(bg, cameraMatrix(600, 640, 480), distortion(0.2, 0, 0, 0), truth), 0.7);
    }
};

// Points are paired by index, so the right corners in the wrong order also give a large distance.
// The second list must be at least as long as the first; an empty first list gives 0.
double maxDistance(const std::vector<gx::Point2f>& a, const std::vector<gx::Point2f>& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); i++)
        worst = std::max(worst, (double)std::hypot(a[i].x - b[i].x, a[i].y - b[i].y));
    return worst;
}

// Rendered boards at random poses through cameras with lens distortion, blurred (sigma 0.5 to
// 1.2) and with sensor noise (sigma up to 3 grey levels): the detector must find at least 98 %
// of them, in the generator's corner order, and cornerSubPix must then bring every corner
// within 0.1 pixel of the truth. The squares' sides differ in parity, so the order is fixed.
TEST(FindChessboardCorners, FindsRenderedBoardsInOrder) {
    SeededRNG seed(0x5eed2025);
    struct BoardCase {
        gx::Size squares;
        int flags;
        bool colour;
    };
    // Ten cases in five rounds make 50 boards, each with its own background, camera, pose, blur
    // and noise.
    const BoardCase cases[] = {
        {{9, 8}, 3, false},  {{8, 7}, 0, true},    {{7, 6}, 1, false}, {{6, 5}, 2, true},
        {{10, 7}, 4, false}, {{8, 5}, 5, true},    {{7, 4}, 6, false}, {{9, 6}, 7, false},
        {{6, 9}, 15, true},  {{11, 8}, 11, false},
    };
    int boards = 0, found = 0;
    gx::RNG& rng = gx::theRNG();
    for (int round = 0; round < 5; round++)
        for (const BoardCase& c : cases) {
            // Counting starts at 1, so the number in a failure message leads back to the case:
            // board 23 is the third case of the third round.
            boards++;
            gx::Mat bg = background(640, 480, 0, 255);
            gx::Mat a = cameraMatrix(rng.uniform(350.0, 900.0), 640, 480);
            gx::Mat d = distortion(rng.uniform(-0.3, 0.5), rng.uniform(-0.1, 0.1),
                                   rng.uniform(-0.01, 0.01), rng.uniform(-0.01, 0.01));
            ChessboardImageGenerator gen(c.squares);
            std::vector<gx::Point2f> truth, corners;
            gx::Mat img = blurred(gen(bg, a, d, truth), rng.uniform(0.5, 1.2));
            // Noise has negative values, which 8 unsigned bits can't hold. The sum is therefore
            // formed in signed 16 bits, where 10 plus -12 is -2, and only then turned back into 8
            // bits.
            gx::Mat noise(img.rows, img.cols, GX_16SC1), wide;
            gx::randn(noise, gx::Scalar(0), gx::Scalar(rng.uniform(0.0, 3.0)));
            img.convertTo(wide, GX_16SC1);
            gx::add(wide, noise, wide);
            wide.convertTo(img, GX_8UC1);
            gx::Mat input = img;
            if (c.colour) {
                // Three equal planes give a three-channel image with the same grey content, so
                // truth holds for it unchanged.
                std::vector<gx::Mat> planes{img, img, img};
                gx::merge(planes, input);
            }
            // A missed board is no failure by itself; it only lowers the count checked after the
            // loops.
            if (!gx::findChessboardCorners(input, gen.cornerGridSize(), corners, c.flags)) continue;
            found++;
            // This has to stop the test on a mismatch, because maxDistance indexes truth by the
            // number of corners found.
            ASSERT_EQ(corners.size(), truth.size());
            // A list in reversed order would be off by many pixels, so this bound checks the
            // corner order as well as the detector's rough accuracy.
            EXPECT_LT(maxDistance(corners, truth), 1.5) << "board " << boards;
            // Refinement works on the one-channel img even when the detector was given the
            // three-channel input.
            gx::cornerSubPix(img, corners, gx::Size(5, 5), gx::Size(-1, -1),
                             gx::TermCriteria(3, 30, 0.001));
            EXPECT_LT(maxDistance(corners, truth), 0.1) << "board " << boards;
        }
    // Whole numbers avoid any rounding of the ratio: with 50 boards found must be at least 49, so
    // one miss is allowed.
    EXPECT_GE(found * 100, boards * 98) << found << " of " << boards;
}

// Images without the board asked for: the detector must report none, whatever the flags.
TEST(FindChessboardCorners, ReportsNoBoardWhereThereIsNone) {
    SeededRNG seed(20261227);
    struct Negative {
        const char* what;
        // Selects the change made to the scene in the loop below; what only labels a failure.
        int kind;
    };
    const Negative cases[] = {
        {"background alone", 0},
        {"other pattern size", 1},
        {"board half outside", 2},
        {"corners covered", 3},
    };
    for (int round = 0; round < 10; round++)
        for (const Negative& c : cases) {
            // Each case gets a fresh scene, so paint from one case can't reach the next, and the
            // advancing generator makes every scene different.
            Scene scene(gx::Size(8, 7));
            gx::Size pattern = scene.gen.cornerGridSize();
            gx::Mat img = scene.image;
            if (c.kind == 0) img = background(640, 480, 0, 255);
            // The board stays whole and visible, but the caller asks for another grid. Accepting a
            // part of a larger board would fail here.
            if (c.kind == 1) pattern = gx::Size(3, 4);
            if (c.kind == 2) {
                double meanX = 0;
                // Dividing each term by the count makes the sum the mean x of the true corners.
                for (const gx::Point2f& p : scene.truth) meanX += p.x / scene.truth.size();
                gx::Mat shift(2, 3, GX_64FC1, gx::Scalar(0));
                // An identity with a translation of -meanX puts the mean corner on the left
                // border. Corners from x = 200 to 440 average 320 and end up from -120 to 120, so
                // about half of them leave the picture.
                shift.at<double>(0, 0) = shift.at<double>(1, 1) = 1,
                                    shift.at<double>(0, 2) = -meanX;
                gx::Mat moved;
                gx::warpAffine(img, moved, shift, img.size());
                img = moved;
            }
            if (c.kind == 3) {
                GxPoint quad[4];
                // These are indices into truth; the rounded positions of the four corners become
                // the vertices of the grey patch.
                const int picks[4] = {0, 2, 7, 9};
                for (int k = 0; k < 4; k++)
                    quad[k] =
                        GxPoint(vpRound(scene.truth[picks[k]].x), vpRound(scene.truth[picks[k]].y));
                GxMat m = img;
                gxFillConvexPoly(&m, quad, 4, GxScalar(128));
            }
            std::vector<gx::Point2f> corners;
            // All four kinds in a round share one flag value. Ten rounds use 0 to 9, and the
            // modulo keeps the value within 0 to 15 if rounds are added.
            int flags = round % 16;
            EXPECT_FALSE(gx::findChessboardCorners(img, pattern, corners, flags))
                << c.what << ", flags " << flags;
        }
}

// cornerSubPix on one ideal corner: two dark quarters of a plane turned by 30 degrees, drawn
// anti-aliased at a sub-pixel position and blurred.
TEST(CornerSubPix, ConvergesOnAnIdealCorner) {
    const double cx = 20.37, cy = 19.81, t = 30 * M_PI / 180;
    for (double sigma : {0.6, 1.2}) {
        gx::Mat img(40, 40, GX_8UC1, gx::Scalar(230));
        // The second quarter is turned by a further 180 degrees. The two touch only at (cx, cy),
        // so dark and light alternate around that point.
        for (int q = 0; q < 2; q++) {
            GxPoint pts[4];
            double a0 = t + q * M_PI;
            double ux = std::cos(a0), uy = std::sin(a0), vx = -uy, vy = ux;
            // u and v are perpendicular unit vectors, and the quarter is a square of side 30 with
            // one vertex at the corner. The image's farthest pixel is about 28 away, so the
            // square's outer edges never show.
            double px[4] = {0, 30 * ux, 30 * (ux + vx), 30 * vx};
            double py[4] = {0, 30 * uy, 30 * (uy + vy), 30 * vy};
            // Rounding to 1/256 pixel moves the corner by less than 0.002, far below the
            // tolerances: 20.37 becomes 5215 / 256 = 20.371.
            for (int k = 0; k < 4; k++)
                pts[k] = GxPoint((int)std::lround((cx + px[k]) * 256),
                                 (int)std::lround((cy + py[k]) * 256));
            GxPoint* list[1] = {pts};
            int n = 4;
            GxMat m = img;
            gxFillPoly(&m, list, &n, 1, GxScalar(20), GX_AA, 8);
        }
        gx::Mat smooth = blurred(img, sigma);
        // The two starts lie on opposite sides, 2.2 and 2.4 pixels from the corner, so a refiner
        // that hardly moves its input fails.
        for (const gx::Point2f& start : {gx::Point2f(18.5f, 21.f), gx::Point2f(22.f, 18.f)}) {
            std::vector<gx::Point2f> c{start};
            gx::cornerSubPix(smooth, c, gx::Size(5, 5), gx::Size(-1, -1),
                             gx::TermCriteria(3, 50, 1e-4));
            EXPECT_NEAR(c[0].x, cx, 0.03) << sigma;
            EXPECT_NEAR(c[0].y, cy, 0.03) << sigma;
            // The second refiner begins again from start rather than from the refined c, so its
            // result doesn't lean on the first one.
            std::vector<gx::Point2f> s{start};
            gx::find4QuadCornerSubpix(smooth, s, gx::Size(5, 5));
            EXPECT_NEAR(s[0].x, cx, 0.05) << sigma;
            EXPECT_NEAR(s[0].y, cy, 0.05) << sigma;
        }
    }
}

// Argument errors of the plain functions, each case spoiling one argument of a valid call.
TEST(Chessboard, RejectsBadArguments) {
    gx::Mat grey(60, 80, GX_8UC1, gx::Scalar(0)), flt(60, 80, GX_32FC1), two(60, 80, GX_8UC2);
    GxMat g = grey, f = flt, t = two;
    GxPoint2D32f pts[64];
    int count = 0;
    GxTermCriteria crit(3, 10, 0.1);
    struct Case {
        const char* what;
        int code;
        // The calls are stored and run one by one in the loop below. They capture by reference, so
        // the matrices, pts, count and crit must outlive the table.
        std::function<void()> call;
    };
    const Case cases[] = {
        {"null corners", GX_ERR_NULL_POINTER,
         [&] { gxFindChessboardCorners(&g, GxSize(5, 4), nullptr, &count); }},
        {"float image", GX_ERR_UNSUPPORTED_FORMAT,
         [&] { gxFindChessboardCorners(&f, GxSize(5, 4), pts, &count); }},
        {"two channels", GX_ERR_UNSUPPORTED_FORMAT,
         [&] { gxFindChessboardCorners(&t, GxSize(5, 4), pts, &count); }},
        {"pattern 2 x 2", GX_ERR_OUT_OF_RANGE,
         [&] { gxFindChessboardCorners(&g, GxSize(2, 2), pts, &count); }},
        {"pattern 5 x 2", GX_ERR_OUT_OF_RANGE,
         [&] { gxFindChessboardCorners(&g, GxSize(5, 2), pts, &count); }},
        {"check on colour", GX_ERR_UNSUPPORTED_FORMAT,
         [&] { gxCheckChessboard(&t, GxSize(5, 4)); }},
        {"draw on two channels", GX_ERR_UNSUPPORTED_FORMAT,
         [&] { gxDrawChessboardCorners(&t, GxSize(5, 4), pts, 0, 1); }},
        {"subpix on two channels", GX_ERR_UNSUPPORTED_FORMAT,
         [&] { gxFindCornerSubPix(&t, pts, 1, GxSize(3, 3), GxSize(-1, -1), crit); }},
        {"subpix window 0", GX_ERR_BAD_SIZE,
         [&] { gxFindCornerSubPix(&g, pts, 1, GxSize(0, 3), GxSize(-1, -1), crit); }},
        {"subpix null corners", GX_ERR_NULL_POINTER,
         [&] { gxFindCornerSubPix(&g, nullptr, 1, GxSize(3, 3), GxSize(-1, -1), crit); }},
    };
    for (const Case& c : cases) {
        // Stays 0 when nothing is thrown, so a bad call that gets accepted shows up as a wrong
        // code under its own label.
        int code = 0;
        try {
            c.call();
        } catch (const gx::Exception& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code) << c.what;
    }
    // The valid calls raise nothing (and find no board on the black image).
    EXPECT_EQ(gxFindChessboardCorners(&g, GxSize(5, 4), pts, &count), 0);
    EXPECT_EQ(count, 0);
}

} // namespace

// Motion templates: the motion history image, its gradient orientation and the global
// orientation of a region.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gx/filters.h"
#include "gx/motion.h"
#include "gx/motion.hpp"
#include "sobel.hpp"

using gxi::OwnedPlane;
using gxi::Plane;

namespace {

// Turns a stream of silhouettes into a direction of movement, passing one float image of
// timestamps from step to step. The update step stamps moving pixels and clears stale ones; the
// gradient step derives from that image an angle in degrees per pixel and a mask of where it can
// be used; the last step condenses both into a single angle for the region. The mask and angles
// should therefore come from the same history that is handed to the last step. Nothing is kept
// between calls, and the gx functions wrap the same code for Mat.
[[noreturn]] void fail(const char* func, int code, const char* msg) {
    gxError(code, func, msg, __FILE__, __LINE__);
}

// Callers first pass a plane as its own reference, which makes the size test trivially true and
// checks just the type, then measure the other planes against it.
void expect(const char* func, const Plane& p, int type, const Plane& like, const char* what) {
    if (p.type != type || !gxi::sameSize(p, like)) fail(func, GX_ERR_UNMATCHED_FORMATS, what);
}

} // namespace

void gxUpdateMotionHistory(const GxArr* silhouette, GxArr* mhiarr, double timestamp,
                           double duration) {
    const char* func = "gxUpdateMotionHistory";
    Plane silh = gxi::planeOf(silhouette, func), mhi = gxi::planeOf(mhiarr, func);
    expect(func, mhi, GX_32FC1, mhi, "the motion history must be 32FC1");
    expect(func, silh, GX_8UC1, mhi, "the silhouette must be 8UC1 of the history's size");
    float now = (float)timestamp;
    double oldest = timestamp - duration;
    for (int y = 0; y < mhi.height; y++) {
        const uchar* s = silh.row<uchar>(y);
        float* m = mhi.row<float>(y);
        // With timestamp 10 and duration 3, oldest is 7: an unset pixel stamped 6.5 drops to 0,
        // one stamped exactly 7 stays, and a set pixel becomes 10 whatever it held.
        for (int x = 0; x < mhi.width; x++) m[x] = s[x] ? now : (double)m[x] < oldest ? 0.f : m[x];
    }
}

void gxCalcMotionGradient(const GxArr* mhiarr, GxArr* maskarr, GxArr* orientarr, double delta1,
                          double delta2, int aperture) {
    const char* func = "gxCalcMotionGradient";
    Plane mhi = gxi::planeOf(mhiarr, func), mask = gxi::planeOf(maskarr, func),
          orient = gxi::planeOf(orientarr, func);
    expect(func, mhi, GX_32FC1, mhi, "the motion history must be 32FC1");
    expect(func, mask, GX_8UC1, mhi, "the mask must be 8UC1 of the history's size");
    expect(func, orient, GX_32FC1, mhi, "the orientation must be 32FC1 of the history's size");
    if (aperture != 3 && aperture != 5 && aperture != 7)
        fail(func, GX_ERR_BAD_ARG, "the aperture must be 3, 5 or 7");
    int w = mhi.width, h = mhi.height;
    if (w == 0 || h == 0) return;
    OwnedPlane<float> dx(w, h, GX_32FC1), dy(w, h, GX_32FC1), lo(w, h, GX_32FC1),
        hi(w, h, GX_32FC1);
    gxi::sobelInto<float, float>(mhi, dx.plane, gxi::sobelTerm(1, 0, aperture));
    gxi::sobelInto<float, float>(mhi, dy.plane, gxi::sobelTerm(0, 1, aperture));
    GxMat m = gxMat(h, w, GX_32FC1, mhi.data), l = gxMat(h, w, GX_32FC1, lo.data.data()),
          u = gxMat(h, w, GX_32FC1, hi.data.data());
    // The history's rows may be padded, so the header takes the plane's real step; the temporaries
    // are indexed as y * w + x, without padding.
    m.step = (int)mhi.step;
    PxlConvKernel* e =
        gxCreateStructuringElementEx(aperture, aperture, aperture / 2, aperture / 2, GX_SHAPE_RECT);
    // Erosion yields the smallest stamp in the aperture window and dilation the largest, so hi -
    // lo is the time span seen around a pixel.
    gxErode(&m, &l, e);
    gxDilate(&m, &u, e);
    gxReleaseStructuringElement(&e);
    // The two limits may be given in either order.
    double min_delta = std::min(delta1, delta2), max_delta = std::max(delta1, delta2);
    // The gradient threshold grows with the window: 0.0009 for aperture 3, 0.0049 for 7. It
    // rejects flat areas, which have no direction, even when min_delta is 0.
    double least = aperture * aperture * 0.0001;
    for (int y = 0; y < h; y++) {
        uchar* mk = mask.row<uchar>(y);
        float* o = orient.row<float>(y);
        for (int x = 0; x < w; x++) {
            size_t i = (size_t)y * w + x;
            double gx = dx.data[i], gy = dy.data[i];
            double range = (double)hi.data[i] - (double)lo.data[i];
            bool valid = min_delta <= range && range <= max_delta &&
                         (std::fabs(gx) > least || std::fabs(gy) > least);
            double angle = valid ? std::atan2(gy, gx) * 57.29577951308232 : 0;
            // atan2 gives -180 to 180 degrees; a gradient of (0, -1) gives -90 and is stored as
            // 270. Invalid pixels also hold 0, so an angle means something only together with the
            // mask.
            if (angle < 0) angle += 360;
            mk[x] = valid;
            o[x] = (float)angle;
        }
    }
}

// A histogram of 30 degree bins finds the dominant direction, then a weighted mean of the
// deviations from it refines the result. The unnamed timestamp is ignored: age is measured from
// the latest stamp under the mask.
double gxCalcGlobalOrientation(const GxArr* orientarr, const GxArr* maskarr, const GxArr* mhiarr,
                               double, double duration) {
    const char* func = "gxCalcGlobalOrientation";
    Plane orient = gxi::planeOf(orientarr, func), mask = gxi::planeOf(maskarr, func),
          mhi = gxi::planeOf(mhiarr, func);
    expect(func, orient, GX_32FC1, orient, "the orientation must be 32FC1");
    expect(func, mask, GX_8UC1, orient, "the mask must be 8UC1 of the orientation's size");
    expect(func, mhi, GX_32FC1, orient, "the motion history must be 32FC1 of the same size");
    // Written as a negation so that NaN is rejected too.
    if (!(duration > 0)) fail(func, GX_ERR_BAD_ARG, "the duration must be positive");
    int hist[12] = {0};
    double latest = 0;
    for (int y = 0; y < orient.height; y++)
        for (int x = 0; x < orient.width; x++) {
            if (!mask.row<uchar>(y)[x]) continue;
            int bin = (int)std::floor(orient.row<float>(y)[x] * 12.0 / 360);
            // An angle of exactly 360 would land in bin 12, so the index is clamped to the last
            // bin.
            hist[std::min(std::max(bin, 0), 11)]++;
            latest = std::max(latest, (double)mhi.row<float>(y)[x]);
        }
    // The base is the lower edge of the fullest bin; ties go to the lowest bin, and an empty mask
    // gives 0.
    double base = 30.0 * (std::max_element(hist, hist + 12) - hist);
    double t0 = latest - duration, sum = 0, weights = 0;
    for (int y = 0; y < orient.height; y++)
        for (int x = 0; x < orient.width; x++) {
            if (!mask.row<uchar>(y)[x]) continue;
            double t = mhi.row<float>(y)[x];
            // The weight falls linearly with age, from 1 at the latest stamp to 1/255 at t0; older
            // pixels get 0.
            double weight = t >= t0 ? ((t - t0) / duration * 254 + 1) / 255 : 0;
            double d = orient.row<float>(y)[x] - base;
            // Takes the shorter way round the circle: with base 330 and angle 10, -320 becomes 40.
            if (d < -180) d += 360;
            if (d > 180) d -= 360;
            if (weight > 0 && std::fabs(d) < 90) {
                sum += weight * d;
                weights += weight;
            }
        }
    if (weights == 0) return base;
    // Base 330 with a mean deviation of 40 gives 370, returned as 10; a sum of exactly 360 stays
    // 360.
    double r = base + gxRound(sum / weights);
    if (r < 0) r += 360;
    if (r > 360) r -= 360;
    return r;
}

namespace gx {

// The history is updated in place and not created here, so the caller supplies a 32FC1 matrix of
// the silhouette's size.
void updateMotionHistory(const Mat& silhouette, Mat& mhi, double timestamp, double duration) {
    GxMat s = toGxMat(silhouette), m = toGxMat(mhi);
    gxUpdateMotionHistory(&s, &m, timestamp, duration);
}

void calcMotionGradient(const Mat& mhi, Mat& mask, Mat& orientation, double delta1, double delta2,
                        int apertureSize) {
    mask.create(mhi.size(), GX_8UC1);
    orientation.create(mhi.size(), GX_32FC1);
    GxMat h = toGxMat(mhi), m = toGxMat(mask), o = toGxMat(orientation);
    gxCalcMotionGradient(&h, &m, &o, delta1, delta2, apertureSize);
}

double calcGlobalOrientation(const Mat& orientation, const Mat& mask, const Mat& mhi,
                             double timestamp, double duration) {
    GxMat o = toGxMat(orientation), m = toGxMat(mask), h = toGxMat(mhi);
    return gxCalcGlobalOrientation(&o, &m, &h, timestamp, duration);
}

} // namespace gx

// Region masks and error measures of the stereo-matching tests.
#include "astereoquality.hpp"

#include <cfloat>
#include <cmath>

#include "gx/color.hpp"
#include "gx/filters.hpp"
#include "gycore/arithm.hpp"
#include "gycore/mathfuncs.hpp"

namespace {

// Builds 8-bit region masks from ground-truth disparities and measures a computed map's error
// inside each one. computeRegionErrors drives the flow: it takes texture masks from the left image
// and occlusion and discontinuity masks from the true maps, cuts them to the known pixels inside
// the border, and hands six masks to disparityRms and badPixelFraction. In a region mask 255 marks
// a member, whereas in an unknown mask nonzero marks a pixel without a usable disparity. The
// functions share no state. Failures go through this macro so that the reported file and line are
// those of the failed check.
#define STEREO_FAIL(code, msg) gx::error(gx::Exception(code, msg, "", __FILE__, __LINE__))

// The right-image column j - [l] of left column j with disparity l, [l] rounded to nearest
// with ties to even; false when l is NaN (it has no column). An infinite disparity lies left
// of the image.
bool matchColumn(int j, float l, int& x) {
    if (std::isnan(l)) return false;
    // The 1e9 bound keeps the conversion to int in range; larger magnitudes get -1, as infinities
    // do. With j = 10, l = 2.5 rounds to 2 and gives column 8, while l = 3.5 rounds to 4 and gives
    // 6. A negative l would land right of j, perhaps past the row's end, so checkDisparityInputs
    // has to reject known negative values first.
    x = std::isfinite(l) && std::fabs(l) < 1e9f ? j - (int)std::nearbyint(l) : -1;
    return true;
}

// An empty mask makes every pixel known.
bool known(const gx::Mat& unknownMask, int i, int j) {
    return unknownMask.empty() || unknownMask.at<uchar>(i, j) == 0;
}

} // namespace

StereoQualityParams::StereoQualityParams(int borderWidth_)
    : badPixelThreshold(1.f), texturelessWindow(3), texturelessThreshold(4.f),
      occlusionThreshold(1.f), discontinuityGap(2.f), discontinuityWidth(9),
      borderWidth(borderWidth_) {}

// Averages the squared horizontal gradient over a window x window square and splits the pixels at
// threshold, so the two masks are complementary. A ramp of 1 grey level per column averages 1 and
// is textureless at the default threshold of 4; a ramp of 2 levels averages exactly 4 and is
// textured.
void buildTextureMasks(const gx::Mat& image, gx::Mat* texturelessMask, gx::Mat* texturedMask,
                       int window, float threshold) {
    if (!texturelessMask && !texturedMask) return;
    if (image.empty()) STEREO_FAIL(GX_ERR_BAD_ARG, "img is empty");
    gx::Mat grey = image;
    if (image.channels() > 1) gx::cvtColor(image, grey, GX_BGR2GRAY, 0);
    gx::Mat dx, average;
    gx::Sobel(grey, dx, GX_32F, 1, 0, 3);
    // The 3x3 Sobel kernel answers 8 to a slope of one level per pixel; dividing by 8 puts the
    // threshold in squared grey levels per pixel.
    dx.convertTo(dx, GX_32FC1, 1.0 / 8.0);
    gx::pow(dx, 2, dx);
    gx::boxFilter(dx, average, GX_32F, gx::Size(window, window), true);
    if (texturelessMask) gx::compare(average, threshold, *texturelessMask, gx::CMP_LT);
    if (texturedMask) gx::compare(average, threshold, *texturedMask, gx::CMP_GE);
}

// A null expectedSize skips the size comparison, which is how the map that sets the reference size
// is itself checked.
void checkDisparityMap(const gx::Mat& dispMap, const gx::Size_<int>* expectedSize) {
    if (dispMap.empty()) STEREO_FAIL(GX_ERR_BAD_ARG, "dispMap is empty");
    if (dispMap.type() != GX_32FC1) STEREO_FAIL(GX_ERR_BAD_ARG, "dispMap must have GX_32FC1 type");
    if (expectedSize &&
        (dispMap.rows != expectedSize->height || dispMap.cols != expectedSize->width))
        STEREO_FAIL(GX_ERR_BAD_ARG, "dispMap has incorrect size");
}

// An empty mask is an error here, so callers for whom it means "no mask" must test for that before
// calling.
void checkRegionMask(const gx::Mat& mask, gx::Size_<int> expectedSize) {
    if (mask.empty()) STEREO_FAIL(GX_ERR_BAD_ARG, "mask is empty");
    if (mask.type() != GX_8UC1) STEREO_FAIL(GX_ERR_BAD_ARG, "mask must have GX_8UC1 type");
    if (mask.rows != expectedSize.height || mask.cols != expectedSize.width)
        STEREO_FAIL(GX_ERR_BAD_ARG, "mask has incorrect size");
}

// The left map sets the size that the right map and the left unknown mask must match; the right
// map may be empty.
void checkDisparityInputs(const gx::Mat& leftDisp, const gx::Mat& rightDisp,
                          const gx::Mat& leftUnknownMask, const gx::Mat& rightUnknownMask) {
    checkDisparityMap(leftDisp, nullptr);
    const gx::Size_<int> leftSize = leftDisp.size();
    if (!rightDisp.empty()) checkDisparityMap(rightDisp, &leftSize);
    if (!leftUnknownMask.empty()) checkRegionMask(leftUnknownMask, leftSize);
    if (!rightUnknownMask.empty()) checkRegionMask(rightUnknownMask, rightDisp.size());
    double leftMin = 0, rightMin = 0;
    // minMaxLoc looks at nonzero mask pixels, hence the inversion. It is bitwise, so an unknown
    // mask must hold only 0 and 255: a 1 would turn into 254 and still select its pixel.
    auto knownMask = [](const gx::Mat& unknown) {
        gx::Mat m;
        if (!unknown.empty()) gx::bitwise_not(unknown, m);
        return m;
    };
    gx::minMaxLoc(leftDisp, &leftMin, nullptr, nullptr, nullptr, knownMask(leftUnknownMask));
    if (!rightDisp.empty())
        gx::minMaxLoc(rightDisp, &rightMin, nullptr, nullptr, nullptr, knownMask(rightUnknownMask));
    // Zero is accepted; only values below it are rejected. Unknown pixels took no part in the
    // minima, so they may hold any placeholder.
    if (leftMin < 0 || rightMin < 0)
        STEREO_FAIL(GX_ERR_BAD_ARG, "known disparity values must be positive");
}

// A left pixel is occluded when its match falls left of the image, or when the right map holds
// there a disparity above l + threshold, that is, a nearer surface. With threshold 1, l = 5 at
// column 20 looks at right column 15: a value of 8 there means occluded, 6 does not.
void buildOcclusionMasks(const gx::Mat& leftDisp, const gx::Mat& rightDisp, gx::Mat* occludedMask,
                         gx::Mat* nonOccludedMask, const gx::Mat& leftUnknownMask,
                         const gx::Mat& rightUnknownMask, float threshold) {
    if (!occludedMask && !nonOccludedMask) return;
    checkDisparityInputs(leftDisp, rightDisp, leftUnknownMask, rightUnknownMask);
    gx::Mat R;
    if (!rightDisp.empty()) {
        R = rightDisp.clone();
    } else {
        if (!rightUnknownMask.empty())
            STEREO_FAIL(GX_ERR_BAD_ARG, "rightUnknDispMask must be empty if _rightDisp is empty");
        // Without a right map one is derived by projecting each known left disparity into its
        // right column.
        R = gx::Mat(leftDisp.size(), GX_32FC1, gx::Scalar(0));
        for (int i = 0; i < leftDisp.rows; i++)
            for (int j = 0; j < leftDisp.cols; j++) {
                if (!known(leftUnknownMask, i, j)) continue;
                float l = leftDisp.at<float>(i, j);
                int x;
                // Several left pixels can reach one column, and the largest disparity wins
                // whatever the scan order. l = 2 at column 10 and l = 5 at column 13 both reach
                // column 8, which keeps 5; column 10 is then occluded, since 5 > 2 + 1.
                if (matchColumn(j, l, x) && x >= 0 && l > R.at<float>(i, x)) R.at<float>(i, x) = l;
            }
    }
    if (occludedMask) *occludedMask = gx::Mat(leftDisp.size(), GX_8UC1, gx::Scalar(0));
    if (nonOccludedMask) *nonOccludedMask = gx::Mat(leftDisp.size(), GX_8UC1, gx::Scalar(0));
    for (int i = 0; i < leftDisp.rows; i++)
        for (int j = 0; j < leftDisp.cols; j++) {
            if (!known(leftUnknownMask, i, j)) continue;
            float l = leftDisp.at<float>(i, j);
            int x = 0;
            bool placed = matchColumn(j, l, x);
            bool occluded;
            if (placed && x < 0) {
                occluded = true;
            } else if (placed && !known(rightUnknownMask, i, x)) {
                // With no known right value to compare against, the pixel stays out of both masks.
                continue;
            } else {
                // A NaN disparity has no column, so placed guards the read of R and the pixel
                // counts as non-occluded.
                occluded = placed && R.at<float>(i, x) > l + threshold;
            }
            gx::Mat* target = occluded ? occludedMask : nonOccludedMask;
            if (target) target->at<uchar>(i, j) = 255;
        }
}

// Marks known pixels that differ by more than gap from a known 3x3 neighbour, then widens the
// marks. With gap 2, neighbours 10 and 13 are both marked, 10 and 12 are not.
void buildDiscontinuityMask(const gx::Mat& disp, gx::Mat& discontinuityMask,
                            const gx::Mat& unknownMask, float gap, int width) {
    if (disp.empty()) STEREO_FAIL(GX_ERR_BAD_ARG, "disp is empty");
    if (disp.type() != GX_32FC1) STEREO_FAIL(GX_ERR_BAD_ARG, "disp must have GX_32FC1 type");
    if (!unknownMask.empty()) checkRegionMask(unknownMask, disp.size());
    // Beyond the image the morphology sees no value that could win.
    const gx::Mat element(3, 3, GX_8UC1, gx::Scalar(1));
    gx::Mat cur = disp.clone(), maxNeighbour, minNeighbour;
    // Unknown pixels must not win the maximum. FLT_MIN is the smallest positive normal float, so
    // among non-negative disparities it beats only zeros and adds practically nothing to the jump.
    if (!unknownMask.empty()) cur.setTo(gx::Scalar(FLT_MIN), unknownMask);
    gx::dilate(cur, maxNeighbour, element);
    // The same pixels now get a value that cannot win the minimum; the dilation has to read cur
    // before this overwrite.
    if (!unknownMask.empty()) cur.setTo(gx::Scalar(FLT_MAX), unknownMask);
    gx::erode(cur, minNeighbour, element);
    gx::Mat fromBelow, fromAbove, jump;
    gx::subtract(disp, minNeighbour, fromBelow);
    gx::subtract(maxNeighbour, disp, fromAbove);
    gx::max(fromBelow, fromAbove, jump);
    gx::compare(jump, gap, discontinuityMask, gx::CMP_GT);
    if (!unknownMask.empty()) {
        // The jump at an unknown pixel comes from its placeholder value, so it is cleared before
        // widening could spread it.
        gx::Mat knownMask;
        gx::bitwise_not(unknownMask, knownMask);
        gx::bitwise_and(discontinuityMask, knownMask, discontinuityMask);
    }
    const gx::Mat widen = width > 0 ? gx::Mat(width, width, GX_8UC1, gx::Scalar(1)) : gx::Mat();
    // Widening can reach unknown pixels again; computeRegionErrors removes them by intersecting
    // with nonOccluded. A width of 9 extends each mark by 4 pixels on every side.
    gx::dilate(discontinuityMask, discontinuityMask, widen);
}

gx::Mat makeBorderMask(gx::Size_<int> size, int border) {
    if (border < 0) STEREO_FAIL(GX_ERR_ASSERT, "border >= 0");
    gx::Mat mask(size, GX_8UC1, gx::Scalar(0));
    const int w = size.width - 2 * border, h = size.height - 2 * border;
    // A 10x8 image with border 2 gets a 6x4 rectangle at (2, 2). When the borders overlap, w or h
    // is negative and the mask stays all zero.
    if (w >= 0 && h >= 0) mask(gx::Rect(border, border, w, h)).setTo(gx::Scalar(255));
    return mask;
}

// Root of the mean squared difference, computed as the L2 norm over the root of the pixel count:
// differences 3 and 4 give 5 / sqrt(2), about 3.54. An empty mask means the whole map; a mask with
// no pixel set gives NaN, from infinity times zero.
float disparityRms(const gx::Mat& computedDisp, const gx::Mat& groundTruthDisp,
                   const gx::Mat& mask) {
    checkDisparityMap(groundTruthDisp, nullptr);
    const gx::Size_<int> size = groundTruthDisp.size();
    checkDisparityMap(computedDisp, &size);
    int n = size.width * size.height;
    if (!mask.empty()) {
        checkRegionMask(mask, size);
        n = gx::countNonZero(mask);
    }
    float e = (float)gx::norm(computedDisp, groundTruthDisp, gx::NORM_L2, mask);
    float s = (float)std::sqrt((double)n);
    return (float)(1 / s * e);
}

float badPixelFraction(const gx::Mat& computedDisp, const gx::Mat& groundTruthDisp,
                       const gx::Mat& mask, int threshold) {
    checkDisparityMap(groundTruthDisp, nullptr);
    const gx::Size_<int> size = groundTruthDisp.size();
    checkDisparityMap(computedDisp, &size);
    gx::Mat diff, bad;
    gx::absdiff(computedDisp, groundTruthDisp, diff);
    // The comparison is strict: with threshold 1 a difference of 1.0 is good and 1.25 is bad.
    gx::compare(diff, (double)threshold, bad, gx::CMP_GT);
    int n = size.width * size.height;
    if (!mask.empty()) {
        checkRegionMask(mask, size);
        gx::bitwise_and(mask, bad, bad);
        n = gx::countNonZero(mask);
    }
    // Three bad pixels out of 12 give 0.25. As in disparityRms, a mask with no pixel set yields
    // NaN.
    return (float)(gx::countNonZero(bad) * (1.0 / n));
}

void computeRegionErrors(const gx::Mat& leftImage, const gx::Mat& /*rightImage*/,
                         const gx::Mat& trueLeftDisp, const gx::Mat& trueRightDisp,
                         const gx::Mat& leftUnknownMask, const gx::Mat& rightUnknownMask,
                         const gx::Mat& computedLeftDisp, const gx::Mat& /*computedRightDisp*/,
                         std::vector<float>& rms, std::vector<float>& badFractions,
                         const StereoQualityParams& p) {
    gx::Mat textureless, textured, occluded, nonOccluded, discontinuity;
    buildTextureMasks(leftImage, &textureless, &textured, p.texturelessWindow,
                      p.texturelessThreshold);
    buildOcclusionMasks(trueLeftDisp, trueRightDisp, &occluded, &nonOccluded, leftUnknownMask,
                        rightUnknownMask, p.occlusionThreshold);
    buildDiscontinuityMask(trueLeftDisp, discontinuity, leftUnknownMask, p.discontinuityGap,
                           p.discontinuityWidth);
    gx::Mat borderedKnown = makeBorderMask(leftImage.size(), p.borderWidth);
    if (!leftUnknownMask.empty()) {
        gx::Mat knownMask;
        gx::bitwise_not(leftUnknownMask, knownMask);
        gx::bitwise_and(borderedKnown, knownMask, borderedKnown);
    }
    // nonOccluded has to be cut to the bordered known pixels first, because the three masks below
    // take their border and known limits from it.
    gx::bitwise_and(nonOccluded, borderedKnown, nonOccluded);
    gx::bitwise_and(occluded, borderedKnown, occluded);
    gx::bitwise_and(textured, nonOccluded, textured);
    gx::bitwise_and(textureless, nonOccluded, textureless);
    gx::bitwise_and(discontinuity, nonOccluded, discontinuity);
    // This order fixes the meaning of the indices in rms and badFractions.
    const gx::Mat* regions[6] = {&borderedKnown, &nonOccluded, &occluded,
                                 &textured,      &textureless, &discontinuity};
    // The cast drops any fraction, so 1.9 acts as 1.
    const int threshold = (int)p.badPixelThreshold;
    rms.resize(6);
    badFractions.resize(6);
    for (int k = 0; k < 6; k++) rms[k] = disparityRms(computedLeftDisp, trueLeftDisp, *regions[k]);
    for (int k = 0; k < 6; k++)
        badFractions[k] = badPixelFraction(computedLeftDisp, trueLeftDisp, *regions[k], threshold);
}

// Semi-global stereo matching: a volume of window-summed pixel costs, aggregated along
// straight paths (left, upper left, up, upper right and right; with fullDP also lower right,
// down and lower left) with penalties for disparity changes, and the winner of each pixel.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "gx/stereo.hpp"
#include "gycore/error.h"
#include "stereo_post.hpp"

namespace gx {

namespace {

using Cost = uint16_t;

class SemiGlobalMatcher {
  public:
    SemiGlobalMatcher(const StereoSGBM& p, const Mat& left, const Mat& right)
        : par(p), w(left.cols), h(left.rows), cn(left.channels()), nd(p.numberOfDisparities),
          left(left), right(right) {}

    void run(Mat& disp) {
        costVolume();
        const int16_t invalid = (int16_t)((par.minDisparity - 1) * 16);
        disp.create(h, w, GX_16SC1);
        std::vector<int32_t> rowSum((size_t)w * nd);
        if (par.fullDP) {
            std::vector<int32_t> sums((size_t)w * h * nd, 0);
            aggregate(true, sums.data());
            aggregate(false, sums.data());
            for (int y = 0; y < h; y++) finishRow(&sums[(size_t)y * w * nd], disp, y, invalid);
        } else {
            aggregate(true, nullptr, &rowSum, &disp, invalid);
        }
        gxi::filterSpeckles(disp.ptr<int16_t>(0), w, h, disp.step / sizeof(int16_t), invalid,
                            par.speckleWindowSize, par.speckleRange);
    }

  private:
    // Disparity indices of left column x whose match lies inside the right image.
    void inside(int x, int& lo, int& hi) const {
        lo = std::max(0, x - (w - 1) - par.minDisparity);
        hi = std::min(nd - 1, x - par.minDisparity);
    }

    // Pixel costs per channel: the dissimilarity of the clipped derivatives plus a quarter of
    // that of the intensities; then summed over the window (borders repeat the edge).
    void costVolume() {
        const int cap = par.preFilterCap;
        const Cost outside = (Cost)std::min(65535, cn * (2 * cap + 64));
        std::vector<Cost> pix((size_t)w * h * nd, 0);
        std::vector<gxi::BTRow> rows(4, gxi::BTRow(w));
        for (int y = 0; y < h; y++) {
            Cost* pc = &pix[(size_t)y * w * nd];
            for (int c = 0; c < cn; c++) {
                loadRow(left, y, c, cap, rows[0], rows[1]);
                loadRow(right, y, c, cap, rows[2], rows[3]);
                for (int x = 0; x < w; x++) {
                    int lo, hi;
                    inside(x, lo, hi);
                    Cost* cx = pc + (size_t)x * nd;
                    for (int d = lo; d <= hi; d++) {
                        int xr = x - par.minDisparity - d;
                        int sum = gxi::birchfieldTomasi(rows[0], x, rows[2], xr) +
                                  (gxi::birchfieldTomasi(rows[1], x, rows[3], xr) >> 2);
                        cx[d] = (Cost)(cx[d] + sum);
                    }
                    if (c == cn - 1) {
                        for (int d = 0; d < lo; d++) cx[d] = outside;
                        for (int d = hi + 1; d < nd; d++) cx[d] = outside;
                    }
                }
            }
        }
        const int r = par.SADWindowSize / 2;
        if (r == 0) {
            cost.swap(pix);
            return;
        }
        cost.assign(pix.size(), 0);
        const size_t rowLen = (size_t)w * nd;
        std::vector<uint32_t> horiz(rowLen * h), vert(rowLen, 0);
        for (int y = 0; y < h; y++) {
            const Cost* p = &pix[y * rowLen];
            uint32_t* o = &horiz[y * rowLen];
            for (int x = 0; x < w; x++)
                for (int dx = -r; dx <= r; dx++) {
                    const Cost* q = p + (size_t)std::min(std::max(x + dx, 0), w - 1) * nd;
                    for (int d = 0; d < nd; d++) o[(size_t)x * nd + d] += q[d];
                }
        }
        auto rowOf = [&](int y) {
            return &horiz[(size_t)std::min(std::max(y, 0), h - 1) * rowLen];
        };
        for (int dy = -r; dy <= r; dy++) {
            const uint32_t* q = rowOf(dy);
            for (size_t i = 0; i < rowLen; i++) vert[i] += q[i];
        }
        for (int y = 0; y < h; y++) {
            if (y > 0) {
                const uint32_t *in = rowOf(y + r), *outr = rowOf(y - r - 1);
                for (size_t i = 0; i < rowLen; i++) vert[i] += in[i] - outr[i];
            }
            Cost* o = &cost[y * rowLen];
            for (size_t i = 0; i < rowLen; i++) o[i] = (Cost)std::min<uint32_t>(vert[i], 65535);
        }
    }

    // Channel c of row y: the clipped horizontal derivative + cap, and the intensity.
    void loadRow(const Mat& img, int y, int c, int cap, gxi::BTRow& deriv, gxi::BTRow& raw) const {
        auto px = [&](int yy, int x) {
            yy = std::min(std::max(yy, 0), h - 1);
            x = std::min(std::max(x, 0), w - 1);
            return (int)img.ptr<uint8_t>(yy)[x * cn + c];
        };
        for (int x = 0; x < w; x++) {
            int g = px(y - 1, x + 1) - px(y - 1, x - 1) + 2 * (px(y, x + 1) - px(y, x - 1)) +
                    px(y + 1, x + 1) - px(y + 1, x - 1);
            deriv.v[x] = std::min(std::max(g, -cap), cap) + cap;
            raw.v[x] = px(y, x);
        }
        deriv.finish();
        raw.finish();
    }

    // One step of a path: lr = c + min(prev[d], prev[d +- 1] + P1, min(prev) + P2) - min(prev);
    // adds lr to sum. prev null: the path starts here (lr = c).
    void step(const Cost* c, const int32_t* prev, int32_t* lr, int32_t* sum) const {
        if (!prev) {
            for (int d = 0; d < nd; d++) lr[d] = c[d], sum[d] += c[d];
            return;
        }
        int32_t low = INT32_MAX;
        for (int d = 0; d < nd; d++) low = std::min(low, prev[d]);
        const int32_t jump = low + par.P2;
        for (int d = 0; d < nd; d++) {
            int32_t m = std::min(prev[d], jump);
            if (d > 0) m = std::min(m, prev[d - 1] + par.P1);
            if (d < nd - 1) m = std::min(m, prev[d + 1] + par.P1);
            lr[d] = c[d] + m - low;
            sum[d] += lr[d];
        }
    }

    // The paths of one sweep: forward runs rows top to bottom and columns left to right with
    // the paths from the left, upper left, above and upper right; backward the mirror image.
    // With sums (fullDP) every pixel's path costs are added there; otherwise each row also
    // takes the path from the right and is finished at once into disp.
    void aggregate(bool forward, int32_t* sums, std::vector<int32_t>* rowSum = nullptr,
                   Mat* disp = nullptr, int16_t invalid = 0) {
        const size_t rowLen = (size_t)w * nd;
        // Per diagonal / vertical path: the previous and current rows of path costs.
        std::vector<int32_t> prev[3], cur[3], along(rowLen);
        for (int k = 0; k < 3; k++) prev[k].assign(rowLen, 0), cur[k].assign(rowLen, 0);
        const int dir = forward ? 1 : -1;
        for (int i = 0; i < h; i++) {
            const int y = forward ? i : h - 1 - i;
            int32_t* sum = sums ? sums + y * rowLen : rowSum->data();
            if (!sums) std::fill(rowSum->begin(), rowSum->end(), 0);
            const Cost* c = &cost[y * rowLen];
            for (int j = 0; j < w; j++) {
                const int x = forward ? j : w - 1 - j;
                const size_t o = (size_t)x * nd;
                step(c + o, j > 0 ? &along[o - dir * nd] : nullptr, &along[o], sum + o);
                for (int k = 0; k < 3; k++) {
                    const int px = x + (k - 1) * dir; // the predecessor's column in row y - dir
                    const int32_t* p =
                        i > 0 && px >= 0 && px < w ? &prev[k][(size_t)px * nd] : nullptr;
                    step(c + o, p, &cur[k][o], sum + o);
                }
            }
            for (int k = 0; k < 3; k++) prev[k].swap(cur[k]);
            if (!sums) {
                for (int j = 0; j < w; j++) {
                    const int x = w - 1 - j;
                    const size_t o = (size_t)x * nd;
                    step(c + o, j > 0 ? &along[o + nd] : nullptr, &along[o], sum + o);
                }
                finishRow(sum, *disp, y, invalid);
            }
        }
    }

    void finishRow(const int32_t* sum, Mat& disp, int y, int16_t invalid) const {
        int16_t* out = disp.ptr<int16_t>(y);
        auto range = [&](int x, int& lo, int& hi) { inside(x, lo, hi); };
        for (int x = 0; x < w; x++) {
            int lo, hi;
            inside(x, lo, hi);
            out[x] =
                lo > hi ? invalid
                        : gxi::winnerDisparity(sum + (size_t)x * nd + lo, hi - lo + 1,
                                               par.minDisparity + lo, par.uniquenessRatio, invalid);
        }
        if (par.disp12MaxDiff > 0) {
            std::vector<int> rightBest;
            gxi::bestForRight(sum, w, nd, par.minDisparity, range, rightBest);
            gxi::checkLeftRight(out, rightBest.data(), w, invalid, par.disp12MaxDiff);
        }
    }

    const StereoSGBM& par;
    const int w, h, cn, nd;
    const Mat &left, &right;
    std::vector<Cost> cost; // window-summed costs, nd per pixel
};

} // namespace

StereoSGBM::StereoSGBM() : StereoSGBM(0, 64, 5) {}

StereoSGBM::StereoSGBM(int minDisparity_, int numDisparities, int SADWindowSize_, int P1_, int P2_,
                       int disp12MaxDiff_, int preFilterCap_, int uniquenessRatio_,
                       int speckleWindowSize_, int speckleRange_, bool fullDP_)
    : minDisparity(minDisparity_), numberOfDisparities(numDisparities),
      SADWindowSize(SADWindowSize_), preFilterCap(preFilterCap_), uniquenessRatio(uniquenessRatio_),
      P1(P1_), P2(P2_), speckleWindowSize(speckleWindowSize_), speckleRange(speckleRange_),
      disp12MaxDiff(disp12MaxDiff_), fullDP(fullDP_) {}

StereoSGBM::~StereoSGBM() = default;

void StereoSGBM::operator()(const Mat& left, const Mat& right, Mat& disp) {
    if (left.empty() || right.empty()) GX_Error(GX_ERR_BAD_ARG, "the images must not be empty");
    if (left.depth() != GX_8U || (left.channels() != 1 && left.channels() != 3))
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the images must be 8-bit with 1 or 3 channels");
    if (left.type() != right.type() || left.size() != right.size())
        GX_Error(GX_ERR_UNMATCHED_SIZES, "the images differ in size or type");
    if (numberOfDisparities <= 0 || numberOfDisparities % 16 != 0)
        GX_Error(GX_ERR_BAD_ARG, "numberOfDisparities must be a positive multiple of 16");
    if (SADWindowSize < 1 || SADWindowSize > 11 || SADWindowSize % 2 == 0)
        GX_Error(GX_ERR_BAD_ARG, "SADWindowSize must be odd, from 1 to 11");
    if (P1 < 0 || P2 < P1) GX_Error(GX_ERR_BAD_ARG, "the penalties must satisfy 0 <= P1 <= P2");
    if (preFilterCap < 0 || preFilterCap > 63)
        GX_Error(GX_ERR_BAD_ARG, "preFilterCap must be from 0 to 63");
    if (uniquenessRatio < 0) GX_Error(GX_ERR_BAD_ARG, "uniquenessRatio must not be negative");
    StereoSGBM p = *this;
    if (p.preFilterCap == 0) p.preFilterCap = 15;
    SemiGlobalMatcher(p, left, right).run(disp);
}

} // namespace gx

// Random perspective distortion of an object image (the sample creator's machinery).
#include "gxdistort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framio/framio.h"
#include "gx/gx.h"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gycore/rng.h"

namespace {

// A fresh draw of the training tools' generator mapped to [-1, 1].
double signedDraw() {
    // Multiplying by 2.0 first makes the division floating point, so a draw of 0 gives -1 and
    // GX_RAND15_MAX gives exactly 1.
    return 2.0 * gxRand15() / GX_RAND15_MAX - 1.0;
}

// An owned 8-bit one-channel image.
struct ImageHolder {
    // Owned here and released when the holder leaves scope. Copying is deleted because two holders
    // would release the same image twice.
    PxlImage* img;
    explicit ImageHolder(GxSize size) : img(gxCreateImage(size, PXL_DEPTH_8U, 1)) {}
    ~ImageHolder() { gxReleaseImage(&img); }
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
};

// Rows lie widthStep bytes apart, which may exceed the width because of padding. A region of
// interest set on the image is ignored.
uchar* pixelRow(PxlImage* img, int y) {
    return (uchar*)img->imageData + (size_t)y * img->widthStep;
}

// x(y) = k * y + e along the edge from a to b. A horizontal edge spans one row at most;
// it gets slope 0 and its outer end (leftmost for a left edge, rightmost for a right edge)
// instead of a division by zero.
struct Edge {
    double k = 0, e = 0;
    // With a = (10, 0) and b = (20, 5), dy is -5, k is 2 and e is 10, so x(5) = 20. Swapping a and
    // b gives the same line.
    Edge(const GxPoint2D64f& a, const GxPoint2D64f& b, bool right_side) {
        double dy = a.y - b.y;
        if (dy != 0) {
            k = (a.x - b.x) / dy;
            e = (a.y * b.x - a.x * b.y) / dy;
        } else {
            e = right_side ? std::max(a.x, b.x) : std::min(a.x, b.x);
        }
    }
};

// Sign of the turn at corner k. With y pointing down, the order top-left, top-right, bottom-right,
// bottom-left gives +1, the reverse order -1, and 0 means the corner and its neighbours lie on one
// line or coincide.
int orientationSign(const GxQuad q, int k) {
    const GxPoint2D64f &p = q[(k + 3) % 4], &c = q[k], &n = q[(k + 1) % 4];
    double cross = (n.y - c.y) * (c.x - p.x) - (c.y - p.y) * (n.x - c.x);
    return (cross > 0) - (cross < 0);
}

// Bilinear source value at (u, v), 0 outside the source; truncated toward zero.
uchar sampleBilinear(const uchar* src, int step, int w, int h, double u, double v) {
    // Written as a negated range so that NaN is rejected too, since comparisons with it are false.
    // It also keeps the integer conversions below in range. At u = -0.25, iu is -1 and fu is 0.75,
    // so the first column fades into the zero border.
    if (!(u >= -1.0 && u < w && v >= -1.0 && v < h)) return 0;
    const int iu = (int)std::floor(u), iv = (int)std::floor(v);
    const double fu = u - iu, fv = v - iv;
    auto at = [&](int x, int y) -> double {
        return x >= 0 && x < w && y >= 0 && y < h ? src[(size_t)y * step + x] : 0.0;
    };
    double a = at(iu, iv), b = at(iu + 1, iv), c = at(iu, iv + 1), d = at(iu + 1, iv + 1);
    double top = a + fu * (b - a), bottom = c + fu * (d - c);
    return (uchar)(int)(top + fv * (bottom - top));
}

bool isGrey8(const GxArr* arr) {
    if (!arr) return false;
    if (GX_IS_IMAGE_HDR(arr)) return GX_IS_IMAGE(arr) && gxGetElemType(arr) == GX_8UC1;
    return GX_IS_MAT(arr) && gxGetElemType(arr) == GX_8UC1 && gxGetDims(arr) == 2;
}

} // namespace

int igxDistortionStart(const char* imgfilename, int bgcolor, int bgthreshold,
                       GxDistortionState* state) {
    *state = GxDistortionState();
    PxlImage* src = gxLoadImage(imgfilename, 0);
    if (!src) return 0;
    if (src->nChannels != 1 || src->depth != PXL_DEPTH_8U) {
        gxReleaseImage(&src);
        return 0;
    }
    // From here the state owns the image and igxDistortionEnd must free it. The state is reset on
    // entry without releasing anything, so a state still in use has to be ended before it is
    // started again.
    state->source = src;
    state->dx = src->width / 2;
    state->dy = src->height / 2;
    state->bgcolor = bgcolor;
    state->mask = gxCloneImage(src);
    state->eroded = gxCloneImage(src);
    state->dilated = gxCloneImage(src);
    // The mask is taken from the loaded pixels, before the fringe loop below rewrites them. Both
    // ends of the range count as background: bgcolor 0 with threshold 80 masks out 0 to 80.
    for (int y = 0; y < src->height; y++) {
        const uchar* s = pixelRow(src, y);
        uchar* m = pixelRow(state->mask, y);
        for (int x = 0; x < src->width; x++)
            m[x] = (bgcolor - bgthreshold <= s[x] && s[x] <= bgcolor + bgthreshold) ? 0 : 255;
    }
    // Both filters must read the source before the next loop changes it in place. Otherwise
    // rewritten pixels would spread into their neighbours.
    gxErode(src, state->eroded, nullptr, 1);
    gxDilate(src, state->dilated, nullptr, 1);
    // Near-background fringe: pull it toward the side further from the background colour.
    for (int y = 0; y < src->height; y++) {
        uchar* s = pixelRow(src, y);
        const uchar* m = pixelRow(state->mask, y);
        const uchar* er = pixelRow(state->eroded, y);
        const uchar* di = pixelRow(state->dilated, y);
        for (int x = 0; x < src->width; x++) {
            // Object pixels keep their value; only background pixels can be rewritten.
            if (m[x]) continue;
            uchar de = (uchar)(bgcolor - er[x]);
            uchar dd = (uchar)(di[x] - bgcolor);
            // With bgcolor 255, threshold 80, er 100 and di 255, de is 155 and dd is 0, so the
            // pixel becomes 100. A tie goes to the eroded value, and a difference within the
            // threshold changes nothing.
            if (de >= dd) {
                if (de > bgthreshold) s[x] = er[x];
            } else if (dd > bgthreshold) {
                s[x] = di[x];
            }
        }
    }
    // The margin of half an object on each side gives the rotated quadrangle room once it is
    // shifted by dx and dy. A 25 x 25 object has dx = 12 and a 49 x 49 canvas.
    GxSize canvas(src->width + 2 * state->dx, src->height + 2 * state->dy);
    state->canvas = gxCreateImage(canvas, PXL_DEPTH_8U, 1);
    state->canvasMask = gxCreateImage(canvas, PXL_DEPTH_8U, 1);
    return 1;
}

void igxDistortionEnd(GxDistortionState* state) {
    gxReleaseImage(&state->source);
    gxReleaseImage(&state->mask);
    gxReleaseImage(&state->eroded);
    gxReleaseImage(&state->dilated);
    gxReleaseImage(&state->canvas);
    gxReleaseImage(&state->canvasMask);
}

void igxRandomQuad(int width, int height, GxQuad quad, double maxxangle, double maxyangle,
                   double maxzangle) {
    double rv[3];
    rv[0] = signedDraw() * maxxangle;
    // The y range shrinks by the x angle already drawn, so that both tilts are not extreme
    // together. With both limits at 1.1 and an x angle of 0.6, y stays within 0.5 either way.
    rv[1] = signedDraw() * (maxyangle - std::fabs(rv[0]));
    rv[2] = signedDraw() * maxzangle;
    // The viewing distance lies between 2 and 4 widths. For a square object a corner is about 0.71
    // widths from the centre, so the divisor p[2] + d below stays positive.
    const double d = (signedDraw() + 3.0) * width;
    double r[9];
    GxMat rvec = gxMat(3, 1, GX_64FC1, rv), rmat = gxMat(3, 3, GX_64FC1, r);
    gxRodrigues2(&rvec, &rmat);
    const double hw = 0.5 * width, hh = 0.5 * height;
    const double corners[4][3] = {{-hw, -hh, 0}, {hw, -hh, 0}, {hw, hh, 0}, {-hw, hh, 0}};
    for (int i = 0; i < 4; i++) {
        double p[3];
        GxMat corner = gxMat(3, 1, GX_64FC1, (void*)corners[i]), out = gxMat(3, 1, GX_64FC1, p);
        gxGEMM(&rmat, &corner, 1.0, nullptr, 1.0, &out, 0);
        // Perspective projection about the object's centre. A corner left at depth 0 projects onto
        // itself, so zero angles give the rectangle from (0, 0) to (width, height).
        quad[i].x = p[0] * d / (p[2] + d) + hw;
        quad[i].y = p[1] * d / (p[2] + d) + hh;
    }
}

int igxPerspectiveFromQuad(int width, int height, const GxQuad quad, double coeffs[9]) {
    const double u[4] = {0, width - 1.0, width - 1.0, 0};
    const double v[4] = {0, 0, height - 1.0, height - 1.0};
    double a[64] = {0}, b[8];
    // Each corner gives two linear equations, for u and v, with the denominator multiplied out:
    // c0*x + c1*y + c2 - u*x*c6 - u*y*c7 = u. Fixing c8 at 1 leaves eight unknowns for eight
    // equations. Solving from destination to source spares the warp an inversion.
    for (int k = 0; k < 4; k++) {
        const double x = quad[k].x, y = quad[k].y;
        double* row = a + 8 * k;
        row[0] = x, row[1] = y, row[2] = 1, row[6] = -u[k] * x, row[7] = -u[k] * y;
        b[k] = u[k];
        row = a + 8 * (4 + k);
        row[3] = x, row[4] = y, row[5] = 1, row[6] = -v[k] * x, row[7] = -v[k] * y;
        b[4 + k] = v[k];
    }
    GxMat am = gxMat(8, 8, GX_64FC1, a), bm = gxMat(8, 1, GX_64FC1, b);
    GxMat cm = gxMat(8, 1, GX_64FC1, coeffs);
    int result = gxSolve(&am, &bm, &cm, GX_LU);
    coeffs[8] = 1.0;
    return result;
}

void gxWarpPerspective(const GxArr* srcarr, GxArr* dstarr, const GxQuad quad) {
    static const char* const func = "gxWarpPerspective";
    if (!isGrey8(srcarr))
        gxError(GX_ERR_BAD_ARG, func, "Source must be two-dimensional array of GX_8UC1 type.",
                __FILE__, __LINE__);
    if (!isGrey8(dstarr))
        gxError(GX_ERR_BAD_ARG, func, "Destination must be two-dimensional array of GX_8UC1 type.",
                __FILE__, __LINE__);
    uchar *src = nullptr, *dst = nullptr;
    int sstep = 0, dstep = 0;
    GxSize ssize, dsize;
    gxGetRawData(srcarr, &src, &sstep, &ssize);
    gxGetRawData(dstarr, &dst, &dstep, &dsize);
    double c[9];
    igxPerspectiveFromQuad(ssize.width, ssize.height, quad, c);

    // Corners with sign 0 are skipped, so a quadrangle with three corners on one line still
    // passes. The value 2 marks turns in both directions, as in a dented or self-crossing shape.
    int orientation = 0;
    for (int k = 0; k < 4; k++) {
        int sign = orientationSign(quad, k);
        if (sign == 0) continue;
        if (orientation == 0)
            orientation = sign;
        else if (sign != orientation)
            orientation = 2;
    }
    if (orientation == 0 || orientation == 2)
        gxError(GX_ERR_BAD_ARG, func, "Quadrangle is nonconvex or degenerated.", __FILE__,
                __LINE__);

    // The scan starts at the highest corner, the leftmost one if two are level.
    int top = 0;
    for (int k = 1; k < 4; k++)
        if (quad[k].y < quad[top].y || (quad[k].y == quad[top].y && quad[k].x < quad[top].x))
            top = k;
    GxPoint2D64f p[4];
    // Reorders the corners to run clockwise on screen from the top one, so p[1] begins the right
    // side and p[3] the left side whichever way the caller listed them.
    for (int i = 0; i < 4; i++) p[i] = quad[(top + (orientation > 0 ? i : 4 - i)) % 4];

    // l and r index the lower ends of the current left and right edges; l counts down and r counts
    // up until they meet. With a level top edge the right side starts at p[1] instead of p[0].
    int l = 3, r = p[1].y == p[0].y ? 2 : 1;
    Edge left(p[0], p[3], false), right = r == 1 ? Edge(p[0], p[1], true) : Edge(p[1], p[2], true);
    // One row above the top, because each segment begins on the row after y. A top at 10.3 gives y
    // = 9.3 and a first row of 10; later segments start after the last row of the previous one, so
    // no row is drawn twice.
    double y = p[0].y - 1;
    // Every segment moves at least one edge on, so four segments cover the quadrangle.
    for (int segment = 0; segment < 4; segment++) {
        const double yend = std::min(p[l].y, p[r].y);
        const int row0 = std::max(gxRound(y), 0) + 1;
        const int row1 = std::min(gxRound(yend), dsize.height - 1);
        double xl = left.k * row0 + left.e, xr = right.k * row0 + right.e;
        for (int row = row0; row <= row1; row++, xl += left.k, xr += right.k) {
            const int col0 = std::max(gxRound(xl), 0);
            const int col1 = std::min(gxRound(xr), dsize.width - 1);
            uchar* out = dst + (size_t)row * dstep;
            for (int x = col0; x <= col1; x++) {
                double den = c[6] * x + c[7] * row + c[8];
                double u = (c[0] * x + c[1] * row + c[2]) / den;
                double v = (c[3] * x + c[4] * row + c[5]) / den;
                out[x] = sampleBilinear(src, sstep, ssize.width, ssize.height, u, v);
            }
        }
        // Done when the edges meet, or both reach the two ends of a bottom edge.
        if (l <= r || (l == r + 1 && p[l].y == p[r].y)) break;
        // Both sides move in the same pass when their lower ends are level.
        const bool move_left = p[l].y == yend, move_right = p[r].y == yend;
        if (move_left) {
            left = Edge(p[l], p[l - 1], false);
            l--;
        }
        if (move_right) {
            right = Edge(p[r], p[r + 1], true);
            r++;
        }
        if (l < r) break;
        y = yend;
    }
}

void igxDistortSample(GxArr* sample, int inverse, int maxintensitydev, double maxxangle,
                      double maxyangle, double maxzangle, int inscribe, double maxshiftf,
                      double maxscalef, GxDistortionState* state) {
    const int w0 = state->source->width, h0 = state->source->height;
    GxQuad quad;
    igxRandomQuad(w0, h0, quad, maxxangle, maxyangle, maxzangle);
    for (GxPoint2D64f& q : quad) q.x += state->dx, q.y += state->dy;

    // The warp writes only inside the quadrangle, so without this reset the previous sample's
    // object would remain on the canvas.
    gxSet(state->canvas, GxScalar(state->bgcolor));
    gxSet(state->canvasMask, GxScalar(0));
    gxWarpPerspective(state->source, state->canvas, quad);
    gxWarpPerspective(state->mask, state->canvasMask, quad);
    // Blurring the mask gives the object's border intermediate weights, which the final blend
    // turns into a soft edge.
    gxSmooth(state->canvasMask, state->canvasMask, GX_GAUSSIAN, 3, 3, 0, 0);

    int x, y, w, h;
    if (inscribe) {
        x = (int)std::min(quad[0].x, quad[3].x);
        y = (int)std::min(quad[0].y, quad[1].y);
        w = (int)(std::max(quad[1].x, quad[2].x) + 0.5) - x;
        h = (int)(std::max(quad[2].y, quad[3].y) + 0.5) - y;
    } else {
        x = state->dx, y = state->dy, w = w0, h = h0;
    }
    // The window moves left and up by at most maxshiftf of its size, then grows by that same
    // fraction, so it still covers the original box. For w = 100 and 0.2 it moves 0 to 20 and
    // becomes 120 wide.
    x -= (int)(gxRand15() * maxshiftf / GX_RAND15_MAX * w);
    y -= (int)(gxRand15() * maxshiftf / GX_RAND15_MAX * h);
    w = (int)(w * (1.0 + maxshiftf));
    h = (int)(h * (1.0 + maxshiftf));
    const double s = gxRand15() * maxscalef / GX_RAND15_MAX;
    // The offsets use the size before scaling, which keeps the enlarged window centred. With w =
    // 120 and s = 0.5, x moves by 30 and w becomes 180.
    x -= (int)(s * w / 2);
    y -= (int)(s * h / 2);
    w = (int)(w * (1 + s));
    h = (int)(h * (1 + s));

    GxMat header;
    GxMat* out = gxGetMat(sample, &header);
    const int rows = out->rows, cols = out->cols;
    // Taking the larger ratio extends the window to the sample's proportions without cutting it. A
    // 120 x 90 window for a 24 x 24 sample gives f = 5, so the height grows to 120 and y moves up
    // 15.
    const float f = std::max((float)h / rows, (float)w / cols);
    x = (int)(x - (cols * f - w) * 0.5);
    y = (int)(y - (rows * f - h) * 0.5);
    w = (int)(cols * f);
    h = (int)(rows * f);

    // The rectangle may reach past the canvas; only its part on the canvas is used.
    const int cw = state->canvas->width, ch = state->canvas->height;
    // The far ends must be computed before x and y are clamped, or clamping would push them
    // outward.
    const int x1 = std::min(x + w, cw), y1 = std::min(y + h, ch);
    x = std::max(x, 0), y = std::max(y, 0);
    // Drawn before the early return, so a window that misses the canvas uses up as many random
    // numbers as one that is blended.
    const int delta = (int)(signedDraw() * maxintensitydev);
    if (x1 <= x || y1 <= y) return;

    ImageHolder img(GxSize(cols, rows)), mask(GxSize(cols, rows));
    const GxRect roi(x, y, x1 - x, y1 - y);
    gxSetImageROI(state->canvas, roi);
    gxSetImageROI(state->canvasMask, roi);
    gxResize(state->canvas, img.img, GX_INTER_LINEAR);
    gxResize(state->canvasMask, mask.img, GX_INTER_LINEAR);
    // The canvases are shared by later calls, whose fill and warp need the whole image again.
    gxResetImageROI(state->canvas);
    gxResetImageROI(state->canvasMask);

    for (int r = 0; r < rows; r++) {
        const uchar* iv = pixelRow(img.img, r);
        const uchar* mv = pixelRow(mask.img, r);
        uchar* sv = out->data.ptr + (size_t)r * out->step;
        for (int c = 0; c < cols; c++) {
            // The shift is applied before inversion, so inversion reverses its direction: 200 with
            // delta 20 becomes 220, then 35.
            int v = std::min(std::max(iv[c] + delta, 0), 255);
            if (inverse) v = 255 - v;
            const int m = mv[c];
            // The mask is the blend weight: 255 replaces the sample pixel and 0 keeps it. With v =
            // 100, m = 128 and an old value of 200 the result is 38200 / 255 = 149.
            sv[c] = (uchar)((v * m + (255 - m) * sv[c]) / 255);
        }
    }
}

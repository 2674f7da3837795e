// The class forms of the warping functions: each makes its output and calls the plain
// function over matrix headers.
#include "gx/calib.hpp"
#include "gx/geometric.hpp"

namespace gx {

namespace {

GxScalar toGxScalar(const Scalar& s) {
    return GxScalar(s[0], s[1], s[2], s[3]);
}

// A header over m, or null for an empty matrix.
struct OptionalMat {
    GxMat hdr;
    const GxMat* ptr;
    // An empty matrix leaves ptr null, which is how the callers below pass an omitted argument.
    // Otherwise ptr points at this object's own hdr, so keep the object as a named local until the
    // call returns; a copy would still point into the original.
    explicit OptionalMat(const Mat& m) : hdr(), ptr(nullptr) {
        if (m.empty()) return;
        hdr = toGxMat(m);
        ptr = &hdr;
    }
};

template <typename F> void warpInto(const Mat& src, Mat& dst, Size dsize, F&& warp) {
    // The warp reads source pixels while it writes the output, so an in-place call works from a
    // copy.
    Mat source = src.data == dst.data ? src.clone() : src;
    dst.create(dsize, src.type());
    // Headers are taken only after create, which may give dst new storage.
    GxMat s = toGxMat(source), d = toGxMat(dst);
    warp(&s, &d);
}

} // namespace

void warpAffine(const Mat& src, Mat& dst, const Mat& M, Size dsize, int flags,
                const Scalar& borderValue) {
    GxMat m = toGxMat(M);
    warpInto(src, dst, dsize, [&](GxMat* s, GxMat* d) {
        // The fill flag is added whatever the caller passes, so borderValue applies to output
        // pixels that map outside the source.
        gxWarpAffine(s, d, &m, flags | GX_WARP_FILL_OUTLIERS, toGxScalar(borderValue));
    });
}

void warpPerspective(const Mat& src, Mat& dst, const Mat& M, Size dsize, int flags,
                     const Scalar& borderValue) {
    GxMat m = toGxMat(M);
    warpInto(src, dst, dsize, [&](GxMat* s, GxMat* d) {
        gxWarpPerspective(s, d, &m, flags | GX_WARP_FILL_OUTLIERS, toGxScalar(borderValue));
    });
}

void remap(const Mat& src, Mat& dst, const Mat& map1, const Mat& map2, int interpolation,
           const Scalar& borderValue) {
    // Fixed-point maps are sampled at their positions in floating point.
    Mat m1 = map1, m2 = map2;
    // The converted map holds x and y together in two float channels, so m2 is emptied and y.ptr
    // below becomes null. Maps of other types go through unchanged.
    if (map1.type() == GX_16SC2) {
        Mat xy, none;
        convertMaps(map1, map2, xy, none, GX_32FC2);
        m1 = xy, m2 = Mat();
    }
    GxMat x = toGxMat(m1);
    OptionalMat y(m2);
    // The output takes the size of the map, not of src.
    warpInto(src, dst, m1.size(), [&](GxMat* s, GxMat* d) {
        gxRemap(s, d, &x, y.ptr, interpolation | GX_WARP_FILL_OUTLIERS, toGxScalar(borderValue));
    });
}

Mat getRotationMatrix2D(Point2f center, double angle, double scale) {
    Mat m(2, 3, GX_64FC1);
    GxMat hdr = toGxMat(m);
    gx2DRotationMatrix(GxPoint2D32f(center.x, center.y), angle, scale, &hdr);
    return m;
}

namespace {

// N is the number of point pairs read from each array, and rows the height of the result: four
// pairs give a 3 x 3 matrix, three give a 2 x 3 one.
template <int N, typename F>
Mat pointTransform(const Point2f* src, const Point2f* dst, int rows, F&& solve) {
    GxPoint2D32f s[N], d[N];
    for (int i = 0; i < N; i++) s[i] = {src[i].x, src[i].y}, d[i] = {dst[i].x, dst[i].y};
    Mat m(rows, 3, GX_64FC1);
    GxMat hdr = toGxMat(m);
    solve(s, d, &hdr);
    return m;
}

} // namespace

Mat getPerspectiveTransform(const Point2f src[], const Point2f dst[]) {
    return pointTransform<4>(src, dst, 3, gxGetPerspectiveTransform);
}

Mat getAffineTransform(const Point2f src[], const Point2f dst[]) {
    return pointTransform<3>(src, dst, 2, gxGetAffineTransform);
}

void getRectSubPix(const Mat& image, Size patchSize, Point2f center, Mat& patch, int patchType) {
    Mat source = image.data == patch.data ? image.clone() : image;
    // Only the depth of patchType counts, and a negative value keeps the image's own. Channels
    // come from the image, so GX_32FC3 with a one-channel image gives a GX_32FC1 patch.
    int depth = patchType < 0 ? image.depth() : GX_MAT_DEPTH(patchType);
    patch.create(patchSize, GX_MAKETYPE(depth, image.channels()));
    GxMat s = toGxMat(source), d = toGxMat(patch);
    gxGetRectSubPix(&s, &d, GxPoint2D32f(center.x, center.y));
}

void undistort(const Mat& src, Mat& dst, const Mat& cameraMatrix, const Mat& distCoeffs,
               const Mat& newCameraMatrix) {
    GxMat a = toGxMat(cameraMatrix);
    OptionalMat k(distCoeffs), n(newCameraMatrix);
    warpInto(src, dst, src.size(),
             [&](GxMat* s, GxMat* d) { gxUndistort2(s, d, &a, k.ptr, n.ptr); });
}

void initUndistortMap(const Mat& cameraMatrix, const Mat& distCoeffs, Size size, Mat& map1,
                      Mat& map2, const Mat& newCameraMatrix) {
    GxMat a = toGxMat(cameraMatrix);
    OptionalMat k(distCoeffs), n(newCameraMatrix);
    map1.create(size, GX_32FC1);
    map2.create(size, GX_32FC1);
    GxMat x = toGxMat(map1), y = toGxMat(map2);
    gxInitUndistortMap(&a, k.ptr, &x, &y, n.ptr);
}

} // namespace gx

// The class forms of the camera-geometry functions: each makes its outputs and calls the
// plain function over matrix headers.
#include "gx/calib.hpp"

#include <algorithm>

#include "calib_impl.hpp"

namespace gx {

namespace {

// A header over m, or null for an empty matrix.
struct OptionalHeader {
    // ptr points at hdr inside the same object, so keep an OptionalHeader where it was built. A
    // copy would carry a pointer to the first object's hdr.
    GxMat hdr;
    GxMat* ptr = nullptr;
    // An empty matrix leaves ptr null, which is how the wrappers below pass an optional argument
    // to the plain functions. The header borrows the storage of m, so m has to outlive it.
    explicit OptionalHeader(const Mat& m) : hdr() {
        if (m.empty()) return;
        hdr = toGxMat(m);
        ptr = &hdr;
    }
};

// A float copy of m when it is not 32F or 64F, else m itself.
Mat floatMat(const Mat& m) {
    // Float input and empty input come back as they are, without a conversion. Other depths become
    // 64F, for example 32S points turn into doubles with the same rows, columns and channels.
    if (m.empty() || m.depth() == GX_32F || m.depth() == GX_64F) return m;
    Mat f;
    m.convertTo(f, GX_64F);
    return f;
}

// The number of points of a set in the layout rule of calib.h.
void readPointCount(const GxMat& m, int* n) {
    *n = calib::pointLayout(&m, 0, GX_ERR_BAD_ARG, "Bad point set", true).count;
}

// Wraps the vector as an n x 1 two-channel matrix without copying, so results written through the
// header land in the vector. Take the header after the last resize, since a resize may move the
// storage. An empty vector gives a null data pointer.
Mat pointHeader(std::vector<Point2f>& v) {
    return Mat((int)v.size(), 1, GX_32FC2, v.empty() ? nullptr : (void*)v.data());
}

} // namespace

// Short form for callers that want just the image points. It passes local matrices for the five
// Jacobians and 0 for aspectRatio, and the matrices vanish on return.
void projectPoints(const Mat& objectPoints, const Mat& rvec, const Mat& tvec,
                   const Mat& cameraMatrix, const Mat& distCoeffs,
                   std::vector<Point2f>& imagePoints) {
    Mat none[5];
    projectPoints(objectPoints, rvec, tvec, cameraMatrix, distCoeffs, imagePoints, none[0], none[1],
                  none[2], none[3], none[4], 0);
}

// Sizes the outputs, wraps them in headers and leaves the projection to gxProjectPoints2. Headers
// are taken after the matrices are created, because create may give a matrix new storage.
void projectPoints(const Mat& objectPoints, const Mat& rvec, const Mat& tvec,
                   const Mat& cameraMatrix, const Mat& distCoeffs,
                   std::vector<Point2f>& imagePoints, Mat& dpdrot, Mat& dpdt, Mat& dpdf, Mat& dpdc,
                   Mat& dpddist, double aspectRatio) {
    // The local obj keeps a converted copy alive for as long as the header o points into it.
    Mat obj = floatMat(objectPoints);
    GxMat o = toGxMat(obj), r = toGxMat(rvec), t = toGxMat(tvec), a = toGxMat(cameraMatrix);
    OptionalHeader k(distCoeffs);
    // Counts coordinates and divides by three, so the layout does not matter: a 10 x 1
    // three-channel matrix and a 3 x 10 single-channel one both give 30 / 3 = 10 points.
    const int n = obj.rows * obj.cols * obj.channels() / 3;
    imagePoints.resize(n);
    Mat image = pointHeader(imagePoints);
    GxMat ip = toGxMat(image);
    // The addresses act as a switch: passing one and the same matrix as dpdrot and dpdt turns the
    // Jacobians off, and two different matrices turn them on.
    const bool jacobians = &dpdrot != &dpdt;
    GxMat j[5];
    if (jacobians) {
        // The number of coefficients sets the width of dpddist. Without coefficients dpddist is
        // not created and a null pointer goes to the plain function in its place.
        const int nk = distCoeffs.empty() ? 0 : (int)distCoeffs.total();
        // There are two rows per point, one for each image coordinate, and one column per
        // parameter. Ten points and five coefficients give a 20 x 5 dpddist.
        dpdrot.create(2 * n, 3, GX_64FC1);
        dpdt.create(2 * n, 3, GX_64FC1);
        dpdf.create(2 * n, 2, GX_64FC1);
        dpdc.create(2 * n, 2, GX_64FC1);
        if (nk) dpddist.create(2 * n, nk, GX_64FC1);
        Mat* outs[5] = {&dpdrot, &dpdt, &dpdf, &dpdc, &dpddist};
        for (int i = 0; i < 5; i++) j[i] = toGxMat(*outs[i]);
        gxProjectPoints2(&o, &r, &t, &a, k.ptr, &ip, &j[0], &j[1], &j[2], &j[3],
                         nk ? &j[4] : nullptr, aspectRatio);
        return;
    }
    gxProjectPoints2(&o, &r, &t, &a, k.ptr, &ip, nullptr, nullptr, nullptr, nullptr, nullptr,
                     aspectRatio);
}

// Short form without derivatives in its interface: eight local matrices take their places in the
// long form and are dropped on return.
void composeRT(const Mat& rvec1, const Mat& tvec1, const Mat& rvec2, const Mat& tvec2, Mat& rvec3,
               Mat& tvec3) {
    Mat none[8];
    composeRT(rvec1, tvec1, rvec2, tvec2, rvec3, tvec3, none[0], none[1], none[2], none[3], none[4],
              none[5], none[6], none[7]);
}

// Composes two rigid motions through gxComposeRT. Steps run in a fixed order: detach inputs that
// share storage with an output, create the outputs, then take the headers.
void composeRT(const Mat& rvec1, const Mat& tvec1, const Mat& rvec2, const Mat& tvec2, Mat& rvec3,
               Mat& tvec3, Mat& dr3dr1, Mat& dr3dt1, Mat& dr3dr2, Mat& dr3dt2, Mat& dt3dr1,
               Mat& dt3dt1, Mat& dt3dr2, Mat& dt3dt2) {
    // The depth of rvec1 alone decides the depth of the results and the derivatives: 32F stays
    // 32F, and anything else gives 64F.
    const int depth = rvec1.depth() == GX_32F ? GX_32F : GX_64F;
    // The copies in this array hold the inputs while the outputs are created. An input that starts
    // at the same data as rvec3 or tvec3 is cloned, so a call such as composing a pose into itself
    // does not overwrite values still to be read.
    Mat in[4] = {rvec1, tvec1, rvec2, tvec2};
    for (Mat& m : in)
        if (m.data == rvec3.data || m.data == tvec3.data) m = m.clone();
    rvec3.create(3, 1, depth);
    tvec3.create(3, 1, depth);
    GxMat h[6] = {toGxMat(in[0]), toGxMat(in[1]), toGxMat(in[2]),
                  toGxMat(in[3]), toGxMat(rvec3), toGxMat(tvec3)};
    Mat* outs[8] = {&dr3dr1, &dr3dt1, &dr3dr2, &dr3dt2, &dt3dr1, &dt3dt1, &dt3dr2, &dt3dt2};
    // Same switch as in projectPoints: one matrix given as both dr3dr1 and dr3dt1 means no
    // derivatives. The loop below then creates nothing and the call with six arguments is used.
    const bool derivatives = &dr3dr1 != &dr3dt1;
    GxMat d[8];
    for (int i = 0; i < 8 && derivatives; i++) {
        outs[i]->create(3, 3, depth);
        d[i] = toGxMat(*outs[i]);
    }
    if (!derivatives) return gxComposeRT(&h[0], &h[1], &h[2], &h[3], &h[4], &h[5]);
    gxComposeRT(&h[0], &h[1], &h[2], &h[3], &h[4], &h[5], &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                &d[6], &d[7]);
}

// The scalar results are written straight through the references. Only the principal point takes a
// detour through pp, because the plain function has its own point type.
void calibrationMatrixValues(const Mat& cameraMatrix, Size imageSize, double apertureWidth,
                             double apertureHeight, double& fovx, double& fovy, double& focalLength,
                             Point2d& principalPoint, double& aspectRatio) {
    GxMat a = toGxMat(cameraMatrix);
    GxPoint2D64f pp;
    gxCalibrationMatrixValues(&a, GxSize(imageSize.width, imageSize.height), apertureWidth,
                              apertureHeight, &fovx, &fovy, &focalLength, &pp, &aspectRatio);
    principalPoint = Point2d(pp.x, pp.y);
}

// Flattens the views into contiguous double arrays, runs gxCalibrateCamera2 on them and splits the
// poses into one vector per view. On entry cameraMatrix and distCoeffs may hold a start; on return
// both are replaced by 64F matrices.
double calibrateCamera(const std::vector<std::vector<Point3f>>& objectPoints,
                       const std::vector<std::vector<Point2f>>& imagePoints, Size imageSize,
                       Mat& cameraMatrix, Mat& distCoeffs, std::vector<Mat>& rvecs,
                       std::vector<Mat>& tvecs, int flags) {
    GX_Assert(objectPoints.size() == imagePoints.size() && !objectPoints.empty());
    const int n = (int)objectPoints.size();
    // counts is what lets the plain function find the view boundaries in the joined arrays. Views
    // of 4 and 6 points give counts {4, 6}, 30 numbers in obj and 20 in img.
    std::vector<int> counts(n);
    std::vector<double> obj, img; // interleaved coordinates
    for (int v = 0; v < n; v++) {
        // Object and image points are paired by index within a view, so a view with unequal
        // numbers is refused before it can shift the pairs of later views.
        GX_Assert(objectPoints[v].size() == imagePoints[v].size());
        counts[v] = (int)objectPoints[v].size();
        for (const Point3f& p : objectPoints[v]) obj.insert(obj.end(), {p.x, p.y, p.z});
        for (const Point2f& p : imagePoints[v]) img.insert(img.end(), {p.x, p.y});
    }
    Mat A;
    // A 3 x 3 single-channel matrix of any depth is taken over as the start. Any other shape, an
    // empty matrix included, is replaced by the identity.
    if (cameraMatrix.rows == 3 && cameraMatrix.cols == 3 && cameraMatrix.channels() == 1)
        cameraMatrix.convertTo(A, GX_64F);
    else
        A = Mat::eye(3, 3, GX_64FC1);
    Mat k;
    // Four or five single-channel coefficients are kept, and their number carries over to the
    // result. Otherwise the result is 5 x 1 and starts from zeros.
    const int nk = (int)distCoeffs.total() * distCoeffs.channels();
    if ((nk == 4 || nk == 5) && distCoeffs.channels() == 1)
        distCoeffs.convertTo(k, GX_64F);
    else
        k = Mat::zeros(5, 1, GX_64FC1);
    // One row per view, so the poses come back as two n x 3 tables that are cut up after the call.
    Mat rv(n, 3, GX_64FC1), tv(n, 3, GX_64FC1);
    GxMat o = gxMat((int)obj.size() / 3, 1, GX_64FC3, obj.data());
    GxMat ip = gxMat((int)img.size() / 2, 1, GX_64FC2, img.data());
    GxMat c = gxMat(n, 1, GX_32SC1, counts.data());
    GxMat a = toGxMat(A), d = toGxMat(k), r = toGxMat(rv), t = toGxMat(tv);
    double err = gxCalibrateCamera2(&o, &ip, &c, GxSize(imageSize.width, imageSize.height), &a, &d,
                                    &r, &t, flags);
    // The caller's matrices are assigned only after the calibration returns, so an exception from
    // it leaves them as they were.
    cameraMatrix = A;
    distCoeffs = k;
    rvecs.resize(n);
    tvecs.resize(n);
    for (int v = 0; v < n; v++) {
        // Row v is 1 x 3; the transpose turns it into the 3 x 1 form.
        rvecs[v] = rv.row(v).t();
        tvecs[v] = tv.row(v).t();
    }
    return err;
}

// Works on local 64F vectors and hands them to the caller at the end, so rvec and tvec come back
// as 3 x 1 64F whatever they were before.
void solvePnP(const Mat& objectPoints, const Mat& imagePoints, const Mat& cameraMatrix,
              const Mat& distCoeffs, Mat& rvec, Mat& tvec, bool useExtrinsicGuess) {
    Mat obj = floatMat(objectPoints), img = floatMat(imagePoints);
    Mat r(3, 1, GX_64FC1), t(3, 1, GX_64FC1);
    if (useExtrinsicGuess) {
        // The guess may be a row, a column or one three-channel element of any depth: reshape
        // makes it three single-channel rows and convertTo makes it 64F. Without the flag the old
        // contents of rvec and tvec are not read.
        rvec.reshape(1, 3).convertTo(r, GX_64F);
        tvec.reshape(1, 3).convertTo(t, GX_64F);
    }
    GxMat o = toGxMat(obj), i = toGxMat(img), a = toGxMat(cameraMatrix), rh = toGxMat(r),
          th = toGxMat(t);
    OptionalHeader k(distCoeffs);
    gxFindExtrinsicCameraParams2(&o, &i, &a, k.ptr, &rh, &th, useExtrinsicGuess);
    rvec = r;
    tvec = t;
}

namespace {

// Accepts one unbroken row or column of float pairs. The callers depend on this shape when they
// size the output as one point for each source element.
void checkPointInput(const Mat& src) {
    GX_Assert(src.isContinuous() && src.type() == GX_32FC2 && (src.rows == 1 || src.cols == 1));
}

// Undistorts the points of src (kept alive by the caller) into d, a matrix of as many.
void undistortInto(const Mat& src, Mat& d, const Mat& cameraMatrix, const Mat& distCoeffs,
                   const Mat& R, const Mat& P) {
    // R and P are optional like the coefficients: an empty matrix reaches the plain function as a
    // null pointer.
    GxMat sh = toGxMat(src), dh = toGxMat(d), a = toGxMat(cameraMatrix);
    OptionalHeader k(distCoeffs), r(R), p(P);
    gxUndistortPoints(&sh, &dh, &a, k.ptr, r.ptr, p.ptr);
}

} // namespace

// Matrix form: dst takes the row or column shape of src, so point i of the result sits where point
// i of the input does.
void undistortPoints(const Mat& src, Mat& dst, const Mat& cameraMatrix, const Mat& distCoeffs,
                     const Mat& R, const Mat& P) {
    checkPointInput(src);
    Mat s = src; // keeps the points when dst is their storage
    dst.create(src.rows, src.cols, GX_32FC2);
    undistortInto(s, dst, cameraMatrix, distCoeffs, R, P);
}

// Vector form of the same operation; a row of points and a column of points both end up as a plain
// sequence.
void undistortPoints(const Mat& src, std::vector<Point2f>& dst, const Mat& cameraMatrix,
                     const Mat& distCoeffs, const Mat& R, const Mat& P) {
    checkPointInput(src);
    Mat s = src; // keeps the points when dst is their storage
    // The resize has to come before pointHeader, since it may move the storage that the header
    // would point at.
    dst.resize(src.total());
    Mat d = pointHeader(dst);
    undistortInto(s, d, cameraMatrix, distCoeffs, R, P);
}

// Returns a new matrix in the depth of the input. Without centring it is a plain copy; with
// centring only the two focal lengths survive, the skew entry becomes 0 and the principal point
// moves to the image centre.
Mat getDefaultNewCameraMatrix(const Mat& cameraMatrix, Size imgsize, bool centerPrincipalPoint) {
    GX_Assert(cameraMatrix.rows == 3 && cameraMatrix.cols == 3 && cameraMatrix.channels() == 1);
    if (!centerPrincipalPoint) return cameraMatrix.clone();
    Mat m;
    cameraMatrix.convertTo(m, GX_64F);
    Mat out = Mat::zeros(3, 3, GX_64FC1);
    out.at<double>(0, 0) = m.at<double>(0, 0);
    out.at<double>(1, 1) = m.at<double>(1, 1);
    // Pixel centres have whole coordinates, so the middle of 640 columns, numbered 0 to 639, is
    // 639 * 0.5 = 319.5.
    out.at<double>(0, 2) = (imgsize.width - 1) * 0.5;
    out.at<double>(1, 2) = (imgsize.height - 1) * 0.5;
    out.at<double>(2, 2) = 1;
    Mat typed;
    // The entries were set in 64F; this brings the result back to the depth the caller passed in.
    out.convertTo(typed, cameraMatrix.depth());
    return typed;
}

// Settles the map types, creates the maps and passes them to gxInitUndistortRectifyMap. Empty
// distCoeffs, R and newCameraMatrix go on as null pointers.
void initUndistortRectifyMap(const Mat& cameraMatrix, const Mat& distCoeffs, const Mat& R,
                             const Mat& newCameraMatrix, Size size, int m1type, Mat& map1,
                             Mat& map2) {
    // A negative type selects the default of two separate float maps.
    if (m1type < 0) m1type = GX_32FC1;
    GX_Assert(m1type == GX_32FC1 || m1type == GX_32FC2 || m1type == GX_16SC2);
    GX_Assert(size.width > 0 && size.height > 0);
    map1.create(size, m1type);
    // A 32FC2 map holds both coordinates, so no second map is needed. A 32FC1 map is paired with
    // another 32FC1 map, and a 16SC2 map with a 16UC1 one. Releasing map2 is also the signal used
    // below to pass null instead of its header.
    if (m1type == GX_32FC2)
        map2.release();
    else
        map2.create(size, m1type == GX_32FC1 ? GX_32FC1 : GX_16UC1);
    GxMat a = toGxMat(cameraMatrix), m1 = toGxMat(map1), m2 = toGxMat(map2);
    OptionalHeader k(distCoeffs), r(R), p(newCameraMatrix);
    gxInitUndistortRectifyMap(&a, k.ptr, r.ptr, p.ptr, &m1, map2.empty() ? nullptr : &m2);
}

// Creates the destination maps for the requested type and lets gxConvertMaps fill them. map2 may
// be empty when map1 holds everything.
void convertMaps(const Mat& map1, const Mat& map2, Mat& dstmap1, Mat& dstmap2, int dstmap1type,
                 bool nninterpolation) {
    GX_Assert(dstmap1type == GX_32FC1 || dstmap1type == GX_32FC2 || dstmap1type == GX_16SC2);
    // These copies hold on to the source storage. If a destination is the same matrix object as a
    // source, create or release would otherwise drop the data before it is converted.
    Mat s1 = map1, s2 = map2;
    dstmap1.create(map1.size(), dstmap1type);
    // A second map is left out for 32FC2, and for 16SC2 when nearest-neighbour lookup is asked
    // for. An old dstmap2 is released then, so its emptiness tells the call below to pass null.
    if (dstmap1type == GX_32FC2 || (dstmap1type == GX_16SC2 && nninterpolation))
        dstmap2.release();
    else
        dstmap2.create(map1.size(), dstmap1type == GX_32FC1 ? GX_32FC1 : GX_16UC1);
    GxMat a = toGxMat(s1), d1 = toGxMat(dstmap1), d2 = toGxMat(dstmap2);
    OptionalHeader b(s2);
    gxConvertMaps(&a, b.ptr, &d1, dstmap2.empty() ? nullptr : &d2);
}

// Returns a 3 x 3 64F matrix, or an empty one when the plain function reports no solution, so
// callers should test for empty. Integer points are converted to 64F first.
Mat findFundamentalMat(const Mat& points1, const Mat& points2, std::vector<uchar>& mask, int method,
                       double param1, double param2) {
    Mat F(3, 3, GX_64FC1), p1 = floatMat(points1), p2 = floatMat(points2);
    GxMat a = toGxMat(p1), b = toGxMat(p2), f = toGxMat(F);
    int n = 0;
    // The count is needed before the call to size the mask, and it comes from the shared layout
    // rule, so a 2 x 50 matrix counts as 50 points and not as 2.
    readPointCount(a, &n);
    // Old mask contents are cleared, leaving one zero byte per point for the plain function to
    // fill in.
    mask.assign(n, 0);
    GxMat m = gxMat(1, std::max(n, 1), GX_8UC1, mask.data());
    if (!gxFindFundamentalMat(&a, &b, &f, method, param1, param2, n ? &m : nullptr)) return Mat();
    return F;
}

// Form for callers that do not need the mask; a local one is filled and dropped.
Mat findFundamentalMat(const Mat& points1, const Mat& points2, int method, double param1,
                       double param2) {
    std::vector<uchar> mask;
    return findFundamentalMat(points1, points2, mask, method, param1, param2);
}

// Same course as findFundamentalMat: convert integer points, size a zeroed mask by the point
// count, and return an empty matrix when no solution is reported.
Mat findHomography(const Mat& srcPoints, const Mat& dstPoints, std::vector<uchar>& mask, int method,
                   double ransacReprojThreshold) {
    Mat H(3, 3, GX_64FC1), p1 = floatMat(srcPoints), p2 = floatMat(dstPoints);
    GxMat a = toGxMat(p1), b = toGxMat(p2), h = toGxMat(H);
    int n = 0;
    readPointCount(a, &n);
    mask.assign(n, 0);
    GxMat m = gxMat(1, std::max(n, 1), GX_8UC1, mask.data());
    if (!gxFindHomography(&a, &b, &h, method, ransacReprojThreshold, n ? &m : nullptr))
        return Mat();
    return H;
}

// Runs the masked form with a local mask that is discarded.
Mat findHomography(const Mat& srcPoints, const Mat& dstPoints, int method,
                   double ransacReprojThreshold) {
    std::vector<uchar> mask;
    return findHomography(srcPoints, dstPoints, mask, method, ransacReprojThreshold);
}

// Produces one line per point as three floats. The vector is sized first and then wrapped, so the
// plain function writes directly into it.
void computeCorrespondEpilines(const Mat& points, int whichImage, const Mat& F,
                               std::vector<Point3f>& lines) {
    Mat p = floatMat(points);
    GxMat a = toGxMat(p), f = toGxMat(F);
    int n = 0;
    readPointCount(a, &n);
    lines.resize(n);
    GxMat l = gxMat(std::max(n, 1), 1, GX_32FC3, lines.data());
    gxComputeCorrespondEpilines(&a, whichImage, &f, &l);
}

// The element type of dst chooses the dimension of the result: here three floats per point. The
// source is not converted to float first, and the layout check lets integer points through.
void convertPointsHomogeneous(const Mat& src, std::vector<Point3f>& dst) {
    GxMat a = toGxMat(src);
    int n = 0;
    readPointCount(a, &n);
    dst.resize(n);
    GxMat d = gxMat(std::max(n, 1), 1, GX_32FC3, dst.data());
    gxConvertPointsHomogeneous(&a, &d);
}

// Counterpart with two floats per point; the header type 32FC2 is what tells the plain function to
// deliver pairs.
void convertPointsHomogeneous(const Mat& src, std::vector<Point2f>& dst) {
    GxMat a = toGxMat(src);
    int n = 0;
    readPointCount(a, &n);
    dst.resize(n);
    GxMat d = gxMat(std::max(n, 1), 1, GX_32FC2, dst.data());
    gxConvertPointsHomogeneous(&a, &d);
}

// The caller can choose the output type by passing an image of the right size in 16SC3, 32SC3 or
// 32FC3, which is then filled in place. A wrong size or another type, including an empty image,
// leads to a new 32FC3 image.
void reprojectImageTo3D(const Mat& disparity, Mat& _3dImage, const Mat& Q,
                        bool handleMissingValues) {
    const int t = _3dImage.type();
    const bool keep =
        _3dImage.size() == disparity.size() && (t == GX_16SC3 || t == GX_32SC3 || t == GX_32FC3);
    if (!keep) _3dImage.create(disparity.size(), GX_32FC3);
    GxMat d = toGxMat(disparity), o = toGxMat(_3dImage), q = toGxMat(Q);
    gxReprojectImageTo3D(&d, &o, &q, handleMissingValues);
}

namespace {

// Creates a 3 x 3 64F camera matrix (keeping a 3 x 3 one) and 4 or 5 coefficients (else 5 x 1).
void prepareCamera(Mat& camera, Mat& dist) {
    // A 64F matrix of the right shape is left untouched, keeping its storage and its values as a
    // start. Another depth is converted, and another shape is replaced by the identity.
    if (!(camera.rows == 3 && camera.cols == 3 && camera.type() == GX_64FC1)) {
        Mat c;
        if (camera.rows == 3 && camera.cols == 3 && camera.channels() == 1)
            camera.convertTo(c, GX_64F);
        else
            c = Mat::eye(3, 3, GX_64FC1);
        camera = c;
    }
    // Same policy for the coefficients: 4 or 5 in 64F stay, 4 or 5 single-channel ones of another
    // depth are converted, and the rest become five zeros.
    const int n = (int)dist.total() * dist.channels();
    if (!((n == 4 || n == 5) && dist.type() == GX_64FC1)) {
        Mat d;
        if ((n == 4 || n == 5) && dist.channels() == 1)
            dist.convertTo(d, GX_64F);
        else
            d = Mat::zeros(5, 1, GX_64FC1);
        dist = d;
    }
}

} // namespace

// Joins the views of both cameras into flat float arrays and passes them with the prepared
// matrices to gxStereoCalibrate, whose return value is handed on. The camera matrices and
// coefficients are both input and output.
double stereoCalibrate(const std::vector<std::vector<Point3f>>& objectPoints,
                       const std::vector<std::vector<Point2f>>& imagePoints1,
                       const std::vector<std::vector<Point2f>>& imagePoints2, Mat& cameraMatrix1,
                       Mat& distCoeffs1, Mat& cameraMatrix2, Mat& distCoeffs2, Size imageSize,
                       Mat& R, Mat& T, Mat& E, Mat& F, TermCriteria criteria, int flags) {
    GX_Assert(objectPoints.size() == imagePoints1.size() &&
              objectPoints.size() == imagePoints2.size() && !objectPoints.empty());
    std::vector<int> counts;
    std::vector<float> obj, p1, p2;
    for (size_t v = 0; v < objectPoints.size(); v++) {
        // One object point is matched with one image point in either camera by index, so the three
        // sets must agree in length view by view.
        GX_Assert(objectPoints[v].size() == imagePoints1[v].size() &&
                  objectPoints[v].size() == imagePoints2[v].size());
        counts.push_back((int)objectPoints[v].size());
        for (const Point3f& p : objectPoints[v]) obj.insert(obj.end(), {p.x, p.y, p.z});
        for (const Point2f& p : imagePoints1[v]) p1.insert(p1.end(), {p.x, p.y});
        for (const Point2f& p : imagePoints2[v]) p2.insert(p2.end(), {p.x, p.y});
    }
    // This has to happen before the headers are taken below, because prepareCamera may swap in a
    // new matrix and a header made earlier would still point at the old one.
    prepareCamera(cameraMatrix1, distCoeffs1);
    prepareCamera(cameraMatrix2, distCoeffs2);
    R.create(3, 3, GX_64FC1);
    T.create(3, 1, GX_64FC1);
    E.create(3, 3, GX_64FC1);
    F.create(3, 3, GX_64FC1);
    // obj holds three floats per point, so 30 floats make 10 points; the same total serves both
    // image arrays because of the check in the loop.
    const int total = (int)obj.size() / 3;
    GxMat c = gxMat(1, (int)counts.size(), GX_32SC1, counts.data());
    GxMat o = gxMat(1, total, GX_32FC3, obj.data()), i1 = gxMat(1, total, GX_32FC2, p1.data()),
          i2 = gxMat(1, total, GX_32FC2, p2.data());
    GxMat a1 = toGxMat(cameraMatrix1), d1 = toGxMat(distCoeffs1), a2 = toGxMat(cameraMatrix2),
          d2 = toGxMat(distCoeffs2), r = toGxMat(R), t = toGxMat(T), e = toGxMat(E), f = toGxMat(F);
    return gxStereoCalibrate(&o, &i1, &i2, &c, &a1, &d1, &a2, &d2,
                             GxSize(imageSize.width, imageSize.height), &r, &t, &e, &f, criteria,
                             flags);
}

// Creates the five outputs in 64F, with the projections as 3 x 4 and Q as 4 x 4, and lets
// gxStereoRectify fill them through headers.
void stereoRectify(const Mat& cameraMatrix1, const Mat& distCoeffs1, const Mat& cameraMatrix2,
                   const Mat& distCoeffs2, Size imageSize, const Mat& R, const Mat& T, Mat& R1,
                   Mat& R2, Mat& P1, Mat& P2, Mat& Q, double alpha, Size newImageSize,
                   Rect* validPixROI1, Rect* validPixROI2, int flags) {
    R1.create(3, 3, GX_64FC1);
    R2.create(3, 3, GX_64FC1);
    P1.create(3, 4, GX_64FC1);
    P2.create(3, 4, GX_64FC1);
    Q.create(4, 4, GX_64FC1);
    GxMat a1 = toGxMat(cameraMatrix1), a2 = toGxMat(cameraMatrix2), r = toGxMat(R), t = toGxMat(T),
          r1 = toGxMat(R1), r2 = toGxMat(R2), p1 = toGxMat(P1), p2 = toGxMat(P2), q = toGxMat(Q);
    OptionalHeader d1(distCoeffs1), d2(distCoeffs2);
    // The plain function gets local rectangles in any case; they are copied out only for callers
    // that passed a pointer, so either pointer may be null.
    GxRect roi1, roi2;
    gxStereoRectify(&a1, &a2, d1.ptr, d2.ptr, GxSize(imageSize.width, imageSize.height), &r, &t,
                    &r1, &r2, &p1, &p2, &q, flags, alpha,
                    GxSize(newImageSize.width, newImageSize.height), &roi1, &roi2);
    if (validPixROI1) *validPixROI1 = Rect(roi1.x, roi1.y, roi1.width, roi1.height);
    if (validPixROI2) *validPixROI2 = Rect(roi2.x, roi2.y, roi2.width, roi2.height);
}

// An empty F is passed as null. H1 and H2 are created as 3 x 3 64F before the call whatever its
// outcome, so the return value, not their size, tells whether it succeeded.
bool stereoRectifyUncalibrated(const Mat& points1, const Mat& points2, const Mat& F, Size imgSize,
                               Mat& H1, Mat& H2, double threshold) {
    H1.create(3, 3, GX_64FC1);
    H2.create(3, 3, GX_64FC1);
    Mat a = floatMat(points1), b = floatMat(points2);
    GxMat ah = toGxMat(a), bh = toGxMat(b), h1 = toGxMat(H1), h2 = toGxMat(H2);
    OptionalHeader f(F);
    return gxStereoRectifyUncalibrated(&ah, &bh, f.ptr, GxSize(imgSize.width, imgSize.height), &h1,
                                       &h2, threshold) > 0;
}

} // namespace gx

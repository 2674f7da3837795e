// The class forms of the camera-geometry functions: each makes its outputs and calls the
// plain function over matrix headers.
#include "gx/calib.hpp"

namespace gx {

namespace {

// A header over m, or null for an empty matrix.
struct OptionalHeader {
    GxMat hdr;
    GxMat* ptr = nullptr;
    explicit OptionalHeader(const Mat& m) : hdr() {
        if (m.empty()) return;
        hdr = toGxMat(m);
        ptr = &hdr;
    }
};

// A float copy of m when it is not 32F or 64F, else m itself.
Mat floatMat(const Mat& m) {
    if (m.empty() || m.depth() == GX_32F || m.depth() == GX_64F) return m;
    Mat f;
    m.convertTo(f, GX_64F);
    return f;
}

Mat pointHeader(std::vector<Point2f>& v) {
    return Mat((int)v.size(), 1, GX_32FC2, v.empty() ? nullptr : (void*)v.data());
}

} // namespace

void projectPoints(const Mat& objectPoints, const Mat& rvec, const Mat& tvec,
                   const Mat& cameraMatrix, const Mat& distCoeffs,
                   std::vector<Point2f>& imagePoints) {
    Mat none[5];
    projectPoints(objectPoints, rvec, tvec, cameraMatrix, distCoeffs, imagePoints, none[0], none[1],
                  none[2], none[3], none[4], 0);
}

void projectPoints(const Mat& objectPoints, const Mat& rvec, const Mat& tvec,
                   const Mat& cameraMatrix, const Mat& distCoeffs,
                   std::vector<Point2f>& imagePoints, Mat& dpdrot, Mat& dpdt, Mat& dpdf, Mat& dpdc,
                   Mat& dpddist, double aspectRatio) {
    Mat obj = floatMat(objectPoints);
    GxMat o = toGxMat(obj), r = toGxMat(rvec), t = toGxMat(tvec), a = toGxMat(cameraMatrix);
    OptionalHeader k(distCoeffs);
    const int n = obj.rows * obj.cols * obj.channels() / 3;
    imagePoints.resize(n);
    Mat image = pointHeader(imagePoints);
    GxMat ip = toGxMat(image);
    const bool jacobians = &dpdrot != &dpdt;
    GxMat j[5];
    if (jacobians) {
        const int nk = distCoeffs.empty() ? 0 : (int)distCoeffs.total();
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

void composeRT(const Mat& rvec1, const Mat& tvec1, const Mat& rvec2, const Mat& tvec2, Mat& rvec3,
               Mat& tvec3) {
    Mat none[8];
    composeRT(rvec1, tvec1, rvec2, tvec2, rvec3, tvec3, none[0], none[1], none[2], none[3], none[4],
              none[5], none[6], none[7]);
}

void composeRT(const Mat& rvec1, const Mat& tvec1, const Mat& rvec2, const Mat& tvec2, Mat& rvec3,
               Mat& tvec3, Mat& dr3dr1, Mat& dr3dt1, Mat& dr3dr2, Mat& dr3dt2, Mat& dt3dr1,
               Mat& dt3dt1, Mat& dt3dr2, Mat& dt3dt2) {
    const int depth = rvec1.depth() == GX_32F ? GX_32F : GX_64F;
    Mat in[4] = {rvec1, tvec1, rvec2, tvec2};
    for (Mat& m : in)
        if (m.data == rvec3.data || m.data == tvec3.data) m = m.clone();
    rvec3.create(3, 1, depth);
    tvec3.create(3, 1, depth);
    GxMat h[6] = {toGxMat(in[0]), toGxMat(in[1]), toGxMat(in[2]),
                  toGxMat(in[3]), toGxMat(rvec3), toGxMat(tvec3)};
    Mat* outs[8] = {&dr3dr1, &dr3dt1, &dr3dr2, &dr3dt2, &dt3dr1, &dt3dt1, &dt3dr2, &dt3dt2};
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

void calibrationMatrixValues(const Mat& cameraMatrix, Size imageSize, double apertureWidth,
                             double apertureHeight, double& fovx, double& fovy, double& focalLength,
                             Point2d& principalPoint, double& aspectRatio) {
    GxMat a = toGxMat(cameraMatrix);
    GxPoint2D64f pp;
    gxCalibrationMatrixValues(&a, GxSize(imageSize.width, imageSize.height), apertureWidth,
                              apertureHeight, &fovx, &fovy, &focalLength, &pp, &aspectRatio);
    principalPoint = Point2d(pp.x, pp.y);
}

double calibrateCamera(const std::vector<std::vector<Point3f>>& objectPoints,
                       const std::vector<std::vector<Point2f>>& imagePoints, Size imageSize,
                       Mat& cameraMatrix, Mat& distCoeffs, std::vector<Mat>& rvecs,
                       std::vector<Mat>& tvecs, int flags) {
    GX_Assert(objectPoints.size() == imagePoints.size() && !objectPoints.empty());
    const int n = (int)objectPoints.size();
    std::vector<int> counts(n);
    std::vector<double> obj, img; // interleaved coordinates
    for (int v = 0; v < n; v++) {
        GX_Assert(objectPoints[v].size() == imagePoints[v].size());
        counts[v] = (int)objectPoints[v].size();
        for (const Point3f& p : objectPoints[v]) obj.insert(obj.end(), {p.x, p.y, p.z});
        for (const Point2f& p : imagePoints[v]) img.insert(img.end(), {p.x, p.y});
    }
    Mat A;
    if (cameraMatrix.rows == 3 && cameraMatrix.cols == 3 && cameraMatrix.channels() == 1)
        cameraMatrix.convertTo(A, GX_64F);
    else
        A = Mat::eye(3, 3, GX_64FC1);
    Mat k;
    const int nk = (int)distCoeffs.total() * distCoeffs.channels();
    if ((nk == 4 || nk == 5) && distCoeffs.channels() == 1)
        distCoeffs.convertTo(k, GX_64F);
    else
        k = Mat::zeros(5, 1, GX_64FC1);
    Mat rv(n, 3, GX_64FC1), tv(n, 3, GX_64FC1);
    GxMat o = gxMat((int)obj.size() / 3, 1, GX_64FC3, obj.data());
    GxMat ip = gxMat((int)img.size() / 2, 1, GX_64FC2, img.data());
    GxMat c = gxMat(n, 1, GX_32SC1, counts.data());
    GxMat a = toGxMat(A), d = toGxMat(k), r = toGxMat(rv), t = toGxMat(tv);
    double err = gxCalibrateCamera2(&o, &ip, &c, GxSize(imageSize.width, imageSize.height), &a, &d,
                                    &r, &t, flags);
    cameraMatrix = A;
    distCoeffs = k;
    rvecs.resize(n);
    tvecs.resize(n);
    for (int v = 0; v < n; v++) {
        rvecs[v] = rv.row(v).t();
        tvecs[v] = tv.row(v).t();
    }
    return err;
}

void solvePnP(const Mat& objectPoints, const Mat& imagePoints, const Mat& cameraMatrix,
              const Mat& distCoeffs, Mat& rvec, Mat& tvec, bool useExtrinsicGuess) {
    Mat obj = floatMat(objectPoints), img = floatMat(imagePoints);
    Mat r(3, 1, GX_64FC1), t(3, 1, GX_64FC1);
    if (useExtrinsicGuess) {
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

void checkPointInput(const Mat& src) {
    GX_Assert(src.isContinuous() && src.type() == GX_32FC2 && (src.rows == 1 || src.cols == 1));
}

} // namespace

void undistortPoints(const Mat& src, Mat& dst, const Mat& cameraMatrix, const Mat& distCoeffs,
                     const Mat& R, const Mat& P) {
    checkPointInput(src);
    Mat s = src;
    dst.create(src.rows, src.cols, GX_32FC2);
    GxMat sh = toGxMat(s), dh = toGxMat(dst), a = toGxMat(cameraMatrix);
    OptionalHeader k(distCoeffs), r(R), p(P);
    gxUndistortPoints(&sh, &dh, &a, k.ptr, r.ptr, p.ptr);
}

void undistortPoints(const Mat& src, std::vector<Point2f>& dst, const Mat& cameraMatrix,
                     const Mat& distCoeffs, const Mat& R, const Mat& P) {
    checkPointInput(src);
    dst.resize(src.total());
    Mat d = pointHeader(dst);
    undistortPoints(src, d, cameraMatrix, distCoeffs, R, P);
}

Mat getDefaultNewCameraMatrix(const Mat& cameraMatrix, Size imgsize, bool centerPrincipalPoint) {
    GX_Assert(cameraMatrix.rows == 3 && cameraMatrix.cols == 3 && cameraMatrix.channels() == 1);
    if (!centerPrincipalPoint) return cameraMatrix.clone();
    Mat m;
    cameraMatrix.convertTo(m, GX_64F);
    Mat out = Mat::zeros(3, 3, GX_64FC1);
    out.at<double>(0, 0) = m.at<double>(0, 0);
    out.at<double>(1, 1) = m.at<double>(1, 1);
    out.at<double>(0, 2) = (imgsize.width - 1) * 0.5;
    out.at<double>(1, 2) = (imgsize.height - 1) * 0.5;
    out.at<double>(2, 2) = 1;
    Mat typed;
    out.convertTo(typed, cameraMatrix.depth());
    return typed;
}

void initUndistortRectifyMap(const Mat& cameraMatrix, const Mat& distCoeffs, const Mat& R,
                             const Mat& newCameraMatrix, Size size, int m1type, Mat& map1,
                             Mat& map2) {
    if (m1type < 0) m1type = GX_32FC1;
    GX_Assert(m1type == GX_32FC1 || m1type == GX_32FC2 || m1type == GX_16SC2);
    GX_Assert(size.width > 0 && size.height > 0);
    map1.create(size, m1type);
    if (m1type == GX_32FC2)
        map2.release();
    else
        map2.create(size, m1type == GX_32FC1 ? GX_32FC1 : GX_16UC1);
    GxMat a = toGxMat(cameraMatrix), m1 = toGxMat(map1), m2 = toGxMat(map2);
    OptionalHeader k(distCoeffs), r(R), p(newCameraMatrix);
    gxInitUndistortRectifyMap(&a, k.ptr, r.ptr, p.ptr, &m1, map2.empty() ? nullptr : &m2);
}

void convertMaps(const Mat& map1, const Mat& map2, Mat& dstmap1, Mat& dstmap2, int dstmap1type,
                 bool nninterpolation) {
    GX_Assert(dstmap1type == GX_32FC1 || dstmap1type == GX_32FC2 || dstmap1type == GX_16SC2);
    Mat s1 = map1, s2 = map2;
    dstmap1.create(map1.size(), dstmap1type);
    if (dstmap1type == GX_32FC2 || (dstmap1type == GX_16SC2 && nninterpolation))
        dstmap2.release();
    else
        dstmap2.create(map1.size(), dstmap1type == GX_32FC1 ? GX_32FC1 : GX_16UC1);
    GxMat a = toGxMat(s1), d1 = toGxMat(dstmap1), d2 = toGxMat(dstmap2);
    OptionalHeader b(s2);
    gxConvertMaps(&a, b.ptr, &d1, dstmap2.empty() ? nullptr : &d2);
}

} // namespace gx

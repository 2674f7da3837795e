// Class forms of the matrix algebra and of the mathematical functions.
#include "gycore/linalg.hpp"
#include "gycore/mathfuncs.hpp"

namespace gx {

namespace {

// The output created with a's shape and type.
GxArr* sameAs(const InputArr& a, const OutputArr& dst) {
    // The output must be created before its header is taken, since the header returned here is the
    // one the plain function writes through.
    dst.createLike(a, a.type());
    return dst.header();
}

} // namespace

void exp(const InputArr& src, const OutputArr& dst) {
    gxExp(src.header(), sameAs(src, dst));
}

void log(const InputArr& src, const OutputArr& dst) {
    gxLog(src.header(), sameAs(src, dst));
}

void pow(const InputArr& src, double power, const OutputArr& dst) {
    gxPow(src.header(), sameAs(src, dst), power);
}

void sqrt(const InputArr& src, const OutputArr& dst) {
    gxSqrt(src.header(), sameAs(src, dst));
}

float cubeRoot(float value) {
    return gxCbrt(value);
}

float fastAtan2(float y, float x) {
    return gxFastArctan(y, x);
}

void cartToPolar(const InputArr& x, const InputArr& y, const OutputArr& magnitude,
                 const OutputArr& angle, bool angleInDegrees) {
    // Both outputs take their shape and type from x; y is only read, so it has no say in the
    // layout of the result.
    gxCartToPolar(x.header(), y.header(), sameAs(x, magnitude), sameAs(x, angle), angleInDegrees);
}

void phase(const InputArr& x, const InputArr& y, const OutputArr& angle, bool angleInDegrees) {
    // The null magnitude tells gxCartToPolar to leave that output out, so no array is created for
    // it.
    gxCartToPolar(x.header(), y.header(), nullptr, sameAs(x, angle), angleInDegrees);
}

void magnitude(const InputArr& x, const InputArr& y, const OutputArr& magnitude) {
    gxCartToPolar(x.header(), y.header(), sameAs(x, magnitude), nullptr);
}

void polarToCart(const InputArr& magnitude, const InputArr& angle, const OutputArr& x,
                 const OutputArr& y, bool angleInDegrees) {
    // Empty outputs are left out; the others take the angle's shape and type.
    GxArr* px = x.asInput().empty() ? nullptr : sameAs(angle, x);
    GxArr* py = y.asInput().empty() ? nullptr : sameAs(angle, y);
    gxPolarToCart(magnitude.header(), angle.header(), px, py, angleInDegrees);
}

int solveCubic(const InputArr& coeffs, const OutputArr& roots) {
    GxArr* r = roots.header();
    // A caller's roots array is kept in its own layout and type when it has three elements, be it
    // 1x3 or 3x1. Otherwise a 3x1 column of the coefficients' depth is created, and the header is
    // fetched again because the old one no longer describes the output.
    if (!r || roots.asInput().size(0) * roots.asInput().size(1) != 3) {
        roots.create(3, 1, GX_MAT_DEPTH(coeffs.type()));
        r = roots.header();
    }
    GxMat c, rm;
    return gxSolveCubic(gxGetMat(coeffs.header(), &c), gxGetMat(r, &rm));
}

void solvePoly(const InputArr& coeffs, const OutputArr& roots, int maxIters) {
    // A polynomial with n + 1 coefficients has n roots: 4 coefficients give n = 3, whether they
    // lie in a row or a column.
    const int n = coeffs.size(0) * coeffs.size(1) - 1;
    // Roots can be complex even for real coefficients, so each one takes a two-channel element of
    // the coefficients' depth.
    const int type = GX_MAKETYPE(GX_MAT_DEPTH(coeffs.type()), 2);
    InputArr current = roots.asInput();
    if (current.empty() || current.type() != type || current.size(0) * current.size(1) != n)
        roots.create(n, 1, type);
    GxMat c, rm;
    // The roots header is read only here, after a possible create, so that it describes the final
    // buffer.
    gxSolvePoly(gxGetMat(coeffs.header(), &c), gxGetMat(roots.header(), &rm), maxIters);
}

void perspectiveTransform(const InputArr& src, const OutputArr& dst, const InputArr& m) {
    dst.createLike(src, src.type());
    GxMat stub;
    gxPerspectiveTransform(src.header(), dst.header(), gxGetMat(m.header(), &stub));
}

void scaleAdd(const InputArr& a, double alpha, const InputArr& b, const OutputArr& dst) {
    gxScaleAdd(a.header(), GxScalar(alpha), b.header(), sameAs(a, dst));
}

namespace {

// Eigenvalues and, with vectors, eigenvectors of gxEigenVV into created outputs.
bool eigenInto(const InputArr& src, const OutputArr& eigenvalues, const OutputArr* vectors,
               int lowindex, int highindex) {
    const int n = src.size(0);
    // The index range is inclusive at both ends: 2 to 4 gives k = 3. With both indices negative
    // all n eigenvalues are asked for.
    const int k = lowindex >= 0 || highindex >= 0 ? highindex - lowindex + 1 : n;
    eigenvalues.create(k, 1, src.type());
    // Each eigenvector is a row of n elements, and row i belongs to eigenvalue i. A null vectors
    // pointer skips this output and is passed on as a null header.
    if (vectors) vectors->create(k, n, src.type());
    gxEigenVV(src.header(), vectors ? vectors->header() : nullptr, eigenvalues.header(), 0,
              lowindex, highindex);
    return true;
}

} // namespace

bool eigen(const InputArr& src, const OutputArr& eigenvalues, int lowindex, int highindex) {
    return eigenInto(src, eigenvalues, nullptr, lowindex, highindex);
}

bool eigen(const InputArr& src, const OutputArr& eigenvalues, const OutputArr& eigenvectors,
           int lowindex, int highindex) {
    return eigenInto(src, eigenvalues, &eigenvectors, lowindex, highindex);
}

double Mahalanobis(const InputArr& a, const InputArr& b, const InputArr& icovar) {
    return gxMahalanobis(a.header(), b.header(), icovar.header());
}

PCA::PCA(const Mat& data, const Mat& mean_, int flags, int maxComponents) {
    (*this)(data, mean_, flags, maxComponents);
}

PCA& PCA::operator()(const Mat& data, const Mat& mean_, int flags, int maxComponents) {
    const bool cols = flags & PCA_DATA_AS_COL;
    // The length of one sample: with samples as columns it is the number of rows, otherwise the
    // number of columns.
    const int len = cols ? data.rows : data.cols;
    // Zero, a negative count or one not below len keeps len components; for len = 64, a
    // maxComponents of 10 gives 10 and 100 gives 64.
    const int k = maxComponents > 0 && maxComponents < len ? maxComponents : len;
    if (mean_.empty()) {
        // The mean has the orientation of a sample, a row for row samples and a column for column
        // samples. project and backProject later read the layout from this shape.
        mean.create(cols ? len : 1, cols ? 1 : len, data.type());
    } else {
        // The given mean is copied into the member, and the flag makes gxCalcPCA use it instead of
        // computing one.
        mean_.copyTo(mean);
        flags |= GX_PCA_USE_AVG;
    }
    eigenvalues.create(k, 1, data.type());
    eigenvectors.create(k, len, data.type());
    // These headers point into the members' buffers, so the members must be created first;
    // gxCalcPCA then writes its results straight into them.
    GxMat d = data, m = mean, vals = eigenvalues, vecs = eigenvectors;
    gxCalcPCA(&d, &m, &vals, &vecs, flags);
    return *this;
}

void PCA::project(const Mat& vec, Mat& result) const {
    // A one-row mean marks samples stored as rows. With 5 components of length 64, ten row samples
    // (10x64) project to 10x5, and ten column samples (64x10) to 5x10.
    const bool rows = mean.rows == 1;
    result.create(rows ? vec.rows : eigenvectors.rows, rows ? eigenvectors.rows : vec.cols,
                  vec.type());
    GxMat v = vec, m = mean, e = eigenvectors, r = result;
    gxProjectPCA(&v, &m, &e, &r);
}

Mat PCA::project(const Mat& vec) const {
    Mat result;
    project(vec, result);
    return result;
}

void PCA::backProject(const Mat& vec, Mat& result) const {
    // The reverse of project's sizes: the sample length comes from eigenvectors.cols, so 10x5
    // coefficients return to 10x64 for row samples, and 5x10 to 64x10 for column samples.
    const bool rows = mean.rows == 1;
    result.create(rows ? vec.rows : eigenvectors.cols, rows ? eigenvectors.cols : vec.cols,
                  vec.type());
    GxMat v = vec, m = mean, e = eigenvectors, r = result;
    gxBackProjectPCA(&v, &m, &e, &r);
}

Mat PCA::backProject(const Mat& vec) const {
    Mat result;
    backProject(vec, result);
    return result;
}

} // namespace gx

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_array_helpers.hpp"

#include "gycore/dxt.hpp"

namespace {

using gx::Mat;
using cd = std::complex<double>;

enum Iface { PLAIN, CLASS };
const Iface kIfaces[] = {PLAIN, CLASS};

// The plain forms write into dst as created by the caller; the class forms create it.
void dft(Iface i, const Mat& src, Mat& dst, int flags) {
    if (i == CLASS) return gx::dft(src, dst, flags);
    GxMat s = src, d = dst;
    gxDFT(&s, &d, flags);
}

Mat randomMat(int rows, int cols, int type, unsigned seed) {
    Mat m(rows, cols, type);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols * m.channels(); x++)
            if (m.depth() == GX_64F)
                m.ptr<double>(y)[x] = u(rng);
            else
                m.ptr<float>(y)[x] = (float)u(rng);
    return m;
}

// Element (y, x) of a one- or two-channel double matrix as a complex number.
cd at(const Mat& m, int y, int x) {
    const double* p = m.ptr<double>(y) + x * m.channels();
    return m.channels() == 2 ? cd(p[0], p[1]) : cd(p[0], 0);
}

// Direct-summation DFT of a row vector (sign -1 forward).
std::vector<cd> directDft(const std::vector<cd>& x, int sign) {
    int n = (int)x.size();
    std::vector<cd> X(n);
    for (int k = 0; k < n; k++)
        for (int j = 0; j < n; j++)
            X[k] += x[j] * std::polar(1.0, sign * 2 * M_PI * (double)((long long)j * k % n) / n);
    return X;
}

// The full spectrum of a packed vector of length n.
std::vector<cd> unpack(const std::vector<double>& p) {
    int n = (int)p.size();
    std::vector<cd> X(n);
    X[0] = p[0];
    for (int k = 1; 2 * k < n; k++) {
        X[k] = cd(p[2 * k - 1], p[2 * k]);
        X[n - k] = std::conj(X[k]);
    }
    if (n % 2 == 0 && n > 1) X[n / 2] = p[n - 1];
    return X;
}

std::vector<cd> rowOf(const Mat& m, int y) {
    std::vector<cd> v(m.cols);
    for (int x = 0; x < m.cols; x++) v[x] = at(m, y, x);
    return v;
}

std::vector<double> realRowOf(const Mat& m, int y) {
    std::vector<double> v(m.cols);
    for (int x = 0; x < m.cols; x++) v[x] = m.at<double>(y, x);
    return v;
}

double maxAbs(const std::vector<cd>& v) {
    double m = 0;
    for (cd c : v) m = std::max(m, std::abs(c));
    return m;
}

double energy(const std::vector<cd>& v) {
    double e = 0;
    for (cd c : v) e += std::norm(c);
    return e;
}

double log2n(int n) {
    return std::max(1.0, std::log2((double)n));
}

// For each size of the table, complex and real: the spectrum agrees with the direct sum,
// Parseval's identity holds and the scaled inverse restores the input, within a few ulps
// times log2 n.
TEST(Dxt, SpectrumParsevalAndRoundTripOverSizes) {
    const int sizes[] = {1, 2, 3, 5, 7, 8, 12, 97, 1000, 1021};
    for (Iface iface : kIfaces)
        for (int n : sizes)
            for (int cn : {2, 1}) {
                SCOPED_TRACE(testing::Message() << "iface " << iface << " n " << n << " cn " << cn);
                Mat x = randomMat(1, n, GX_MAKETYPE(GX_64F, cn), n * 7 + cn);
                Mat X(1, n, x.type()), back(1, n, x.type());
                dft(iface, x, X, GX_DXT_FORWARD);
                std::vector<cd> in = rowOf(x, 0);
                std::vector<cd> spec = cn == 2 ? rowOf(X, 0) : unpack(realRowOf(X, 0));
                std::vector<cd> ref = directDft(in, -1);
                double scale = maxAbs(ref), err = 0;
                for (int k = 0; k < n; k++) err = std::max(err, std::abs(spec[k] - ref[k]));
                EXPECT_LE(err / scale, 32 * DBL_EPSILON * log2n(n));

                double parseval = energy(spec) / (n * energy(in));
                EXPECT_NEAR(parseval, 1, 4 * DBL_EPSILON * log2n(n));

                dft(iface, X, back, GX_DXT_INV_SCALE);
                double diff = 0;
                for (int k = 0; k < n; k++) diff += std::norm(at(back, 0, k) - in[k]);
                EXPECT_LE(std::sqrt(diff / energy(in)), 4 * DBL_EPSILON * log2n(n));
            }
}

// Direct-summation DFT in long double (sign -1 forward), near exact for the double engine.
std::vector<cd> exactDft(const std::vector<cd>& x, int sign) {
    using cl = std::complex<long double>;
    const int n = (int)x.size();
    std::vector<cl> root(n);
    for (int j = 0; j < n; j++) {
        const long double a = sign * 2 * 3.14159265358979323846264338327950288L * j / n;
        root[j] = cl(std::cos(a), std::sin(a));
    }
    std::vector<cd> X(n);
    for (int k = 0; k < n; k++) {
        cl sum = 0;
        for (int j = 0; j < n; j++)
            sum += cl(x[j].real(), x[j].imag()) * root[(size_t)((long long)j * k % n)];
        X[k] = cd((double)sum.real(), (double)sum.imag());
    }
    return X;
}

double relativeError(const std::vector<cd>& got, const std::vector<cd>& ref) {
    double err = 0;
    for (size_t k = 0; k < ref.size(); k++) err = std::max(err, std::abs(got[k] - ref[k]));
    return err / std::max(maxAbs(ref), DBL_MIN);
}

// Random lengths (every radix, Bluestein's primes, the vector passes' tails) and the
// benchmarked ones, complex and real, forward and inverse, against the long double sums,
// within the bound of SpectrumParsevalAndRoundTripOverSizes.
TEST(Dxt, RandomLengthsAgainstExactSums) {
    std::mt19937 rng(39);
    std::vector<int> lengths = {1000, 1024, 2048, 4096, 4000, 1021};
    for (int i = 0; i < 2000; i++) lengths.push_back(1 + (int)(rng() % 160));
    for (size_t i = 0; i < lengths.size(); i++) {
        // Complex forward and inverse; real forward, and inverse from packed spectra.
        const int n = lengths[i], cn = i % 3 == 2 ? 1 : 2;
        const bool inverse = i % 3 == 1 || i % 6 == 5;
        SCOPED_TRACE(testing::Message() << "n " << n << " cn " << cn << " inverse " << inverse);
        Mat x = randomMat(1, n, GX_MAKETYPE(GX_64F, cn), (unsigned)i), X(1, n, x.type());
        dft(PLAIN, x, X, inverse ? GX_DXT_INVERSE : GX_DXT_FORWARD);
        std::vector<cd> got = cn == 1 && !inverse ? unpack(realRowOf(X, 0)) : rowOf(X, 0), ref;
        if (cn == 1 && inverse) {
            ref = exactDft(unpack(realRowOf(x, 0)), 1);
            for (cd& v : ref) v = v.real();
        } else {
            ref = exactDft(rowOf(x, 0), inverse ? 1 : -1);
        }
        ASSERT_LE(relativeError(got, ref), 32 * DBL_EPSILON * log2n(n));
    }
}

// Random shapes of complex and real 2-D transforms: the complex spectrum against the
// exact sums over rows and columns, the real one's column pairs (the complex elements
// (y, k), 0 < 2k < cols, of the packed layout) against the complex spectrum of the same
// values, and both inverses back to the input.
TEST(Dxt, RandomShapesOfTwoDimensionalTransforms) {
    std::mt19937 rng(40);
    for (int i = 0; i < 300; i++) {
        const int rows = 1 + (int)(rng() % 40), cols = 1 + (int)(rng() % 40);
        SCOPED_TRACE(testing::Message() << rows << "x" << cols);
        Mat z = randomMat(rows, cols, GX_64FC2, (unsigned)i), Z(rows, cols, GX_64FC2);
        dft(PLAIN, z, Z, GX_DXT_FORWARD);
        std::vector<std::vector<cd>> ref(rows);
        for (int y = 0; y < rows; y++) ref[y] = exactDft(rowOf(z, y), -1);
        for (int c = 0; c < cols; c++) {
            std::vector<cd> col(rows);
            for (int y = 0; y < rows; y++) col[y] = ref[y][c];
            col = exactDft(col, -1);
            for (int y = 0; y < rows; y++) ref[y][c] = col[y];
        }
        double scale = 0, err = 0;
        for (int y = 0; y < rows; y++) {
            scale = std::max(scale, maxAbs(ref[y]));
            for (int c = 0; c < cols; c++) err = std::max(err, std::abs(at(Z, y, c) - ref[y][c]));
        }
        ASSERT_LE(err / scale, 32 * DBL_EPSILON * log2n(rows * cols));

        Mat r = randomMat(rows, cols, GX_64FC1, (unsigned)i + 1000), R(rows, cols, GX_64FC1);
        Mat rc(rows, cols, GX_64FC2), RC(rows, cols, GX_64FC2), back(rows, cols, GX_64FC1);
        for (int y = 0; y < rows; y++)
            for (int c = 0; c < cols; c++)
                rc.at<gx::Vec2d>(y, c) = gx::Vec2d(r.at<double>(y, c), 0);
        dft(PLAIN, r, R, GX_DXT_FORWARD);
        dft(PLAIN, rc, RC, GX_DXT_FORWARD);
        double rscale = 0, rerr = 0;
        for (int y = 0; y < rows; y++)
            for (int k = 1; 2 * k < cols; k++) {
                const cd want = at(RC, y, k),
                         have(R.at<double>(y, 2 * k - 1), R.at<double>(y, 2 * k));
                rscale = std::max(rscale, std::abs(want));
                rerr = std::max(rerr, std::abs(have - want));
            }
        ASSERT_LE(rerr, 32 * DBL_EPSILON * log2n(rows * cols) * std::max(rscale, 1.0));
        dft(PLAIN, R, back, GX_DXT_INV_SCALE);
        ASSERT_LE(gx::norm(back, r, gx::NORM_INF), 16 * DBL_EPSILON * log2n(rows * cols));
    }
}

TEST(Dxt, PackedLayoutOfKnownSignals) {
    struct Case {
        int rows, cols;
        std::vector<double> signal, packed;
    } cases[] = {
        // 1 2 3 4 -> 10, -2 + 2i, -2, -2 - 2i
        {1, 4, {1, 2, 3, 4}, {10, -2, 2, -2}},
        // 1 2 3 -> 6, -1.5 + (sqrt 3 / 2) i, conjugate
        {1, 3, {1, 2, 3}, {6, -1.5, std::sqrt(3.0) / 2}},
        // A column is packed down the column.
        {4, 1, {1, 2, 3, 4}, {10, -2, 2, -2}},
        // Rows 36, -4 + 4i, -4, -4 - 4i and -16, 0, 0, 0: column 0 and the last column
        // packed down the rows, the pair in columns 1, 2 row by row.
        {2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {36, -4, 4, -4, -16, 0, 0, 0}},
    };
    for (Iface iface : kIfaces)
        for (const Case& c : cases) {
            Mat x(c.rows, c.cols, GX_64FC1, (void*)c.signal.data()), X(c.rows, c.cols, GX_64FC1);
            dft(iface, x, X, GX_DXT_FORWARD);
            for (int i = 0; i < c.rows * c.cols; i++)
                EXPECT_NEAR(X.at<double>(i / c.cols, i % c.cols), c.packed[i], 1e-14)
                    << iface << " " << c.rows << "x" << c.cols << " at " << i;
        }
}

// Two-dimensional transforms (rows flag or not) of real and complex, float and double
// arrays, some in place, against direct row and column sums; then back with the scale.
TEST(Dxt, TwoDimensionalAgainstDirectSums) {
    struct Shape {
        int rows, cols, flags;
    } shapes[] = {{2, 4, 0},  {3, 5, 0},           {4, 7, 0},           {6, 8, 0},
                  {5, 12, 0}, {5, 6, GX_DXT_ROWS}, {3, 1, GX_DXT_ROWS}, {7, 9, GX_DXT_ROWS}};
    for (Iface iface : kIfaces)
        for (const Shape& s : shapes)
            for (int type : {GX_64FC1, GX_64FC2, GX_32FC1, GX_32FC2})
                for (bool in_place : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << iface << " " << s.rows << "x" << s.cols << " flags " << s.flags
                                 << " type " << type << " in place " << in_place);
                    Mat x = randomMat(s.rows, s.cols, type, s.rows * 31 + s.cols + type);
                    Mat X = in_place ? x.clone() : Mat(s.rows, s.cols, type);
                    dft(iface, in_place ? X : x, X, s.flags);
                    Mat xd, Xd;
                    x.convertTo(xd, GX_MAKETYPE(GX_64F, x.channels()));
                    X.convertTo(Xd, GX_MAKETYPE(GX_64F, x.channels()));
                    // Reference: rows, then columns unless rows only.
                    std::vector<std::vector<cd>> ref(s.rows);
                    for (int y = 0; y < s.rows; y++) ref[y] = directDft(rowOf(xd, y), -1);
                    if (!(s.flags & GX_DXT_ROWS))
                        for (int c = 0; c < s.cols; c++) {
                            std::vector<cd> col(s.rows);
                            for (int y = 0; y < s.rows; y++) col[y] = ref[y][c];
                            col = directDft(col, -1);
                            for (int y = 0; y < s.rows; y++) ref[y][c] = col[y];
                        }
                    // The library's result as full spectra.
                    std::vector<std::vector<cd>> got(s.rows, std::vector<cd>(s.cols));
                    if (x.channels() == 2) {
                        for (int y = 0; y < s.rows; y++) got[y] = rowOf(Xd, y);
                    } else {
                        std::vector<std::vector<double>> p(s.rows);
                        for (int y = 0; y < s.rows; y++) p[y] = realRowOf(Xd, y);
                        bool rows_only = s.flags & GX_DXT_ROWS;
                        for (int y = 0; y < s.rows; y++) {
                            int mirror = rows_only || y == 0 ? y : s.rows - y;
                            std::vector<cd> r = unpack(p[y]), m = unpack(p[mirror]);
                            for (int k = 0; k < s.cols; k++)
                                got[y][k] = 2 * k < s.cols ? r[k] : m[k];
                        }
                        for (int c : {0, s.cols - 1}) {
                            if (rows_only || (c && (s.cols % 2 || s.cols == 1))) continue;
                            std::vector<double> colp(s.rows);
                            for (int y = 0; y < s.rows; y++) colp[y] = p[y][c];
                            std::vector<cd> col = unpack(colp);
                            for (int y = 0; y < s.rows; y++) got[y][c ? s.cols / 2 : 0] = col[y];
                        }
                    }
                    double scale = 0, err = 0;
                    for (int y = 0; y < s.rows; y++)
                        for (int k = 0; k < s.cols; k++) {
                            scale = std::max(scale, std::abs(ref[y][k]));
                            err = std::max(err, std::abs(got[y][k] - ref[y][k]));
                        }
                    double eps = x.depth() == GX_32F ? FLT_EPSILON : DBL_EPSILON;
                    EXPECT_LE(err / scale, 8 * eps);

                    Mat back = in_place ? X : Mat(s.rows, s.cols, type);
                    dft(iface, X, back, s.flags | GX_DXT_INV_SCALE);
                    Mat diff;
                    back.convertTo(diff, xd.type());
                    double rt = 0;
                    for (int y = 0; y < s.rows; y++)
                        for (int k = 0; k < s.cols; k++)
                            rt = std::max(rt, std::abs(at(diff, y, k) - at(xd, y, k)));
                    EXPECT_LE(rt, 8 * eps);
                }
}

// Direct orthonormal DCT-II of a vector.
std::vector<double> directDct(const std::vector<double>& x) {
    int n = (int)x.size();
    std::vector<double> X(n);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++)
            X[i] += std::cos((2 * j + 1) * i % (4 * n) * M_PI / (2 * n)) * x[j];
        X[i] *= std::sqrt((i ? 2.0 : 1.0) / n);
    }
    return X;
}

TEST(Dxt, DctAgainstBasisAndRoundTrip) {
    for (Iface iface : kIfaces)
        for (int n : {1, 2, 5, 8, 12, 97}) {
            SCOPED_TRACE(testing::Message() << iface << " n " << n);
            Mat x = randomMat(1, n, GX_64FC1, n), X(1, n, GX_64FC1), back(1, n, GX_64FC1);
            if (iface == CLASS) {
                gx::dct(x, X);
                gx::idct(X, back);
            } else {
                GxMat s = x, d = X, b = back;
                gxDCT(&s, &d, GX_DXT_FORWARD);
                gxDCT(&d, &b, GX_DXT_INVERSE);
            }
            std::vector<double> ref = directDct(realRowOf(x, 0));
            for (int i = 0; i < n; i++) {
                EXPECT_NEAR(X.at<double>(0, i), ref[i], 1e-14);
                EXPECT_NEAR(back.at<double>(0, i), x.at<double>(0, i), 1e-14);
            }
            // In place, where the transform's scratch may use the destination, the same values.
            Mat y = x.clone(), Y = X.clone();
            GxMat hy = y, hY = Y;
            gxDCT(&hy, &hy, GX_DXT_FORWARD);
            gxDCT(&hY, &hY, GX_DXT_INVERSE);
            EXPECT_EQ(gx::norm(y, X, gx::NORM_INF), 0);
            EXPECT_EQ(gx::norm(Y, back, gx::NORM_INF), 0);
        }
    // A constant gives its DC term only: (2c, 0, 0, 0) for length 4; 2-D by rows and columns.
    Mat c(4, 4, GX_64FC1, gx::Scalar(3)), C;
    gx::dct(c, C);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(C.at<double>(i / 4, i % 4), i ? 0 : 12, 1e-14) << i;
    gx::dct(c, C, gx::DCT_ROWS);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(C.at<double>(i / 4, i % 4), i % 4 ? 0 : 6, 1e-14) << i;
}

// FNV-1a digest of the bytes of a row.
uint64_t digest(const Mat& m) {
    uint64_t h = 14695981039346656037ull;
    const uchar* p = m.ptr<uchar>(0);
    for (size_t i = 0; i < (size_t)m.cols * m.elemSize(); i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The digests of one length's 1-D transforms: DCT, real and complex DFT of 64F rows forward and
// inverse, out of place and in place, and the 32F DCT forward and inverse; of random rows, of
// rows half of whose values are zeros, and of a single value among zeros (exact zeros in the
// results: their signs count). The zeros take either sign.
std::string transformDigests(int n) {
    std::mt19937 rng(n);
    enum Fill { RANDOM, HALF_ZEROS, ONE_VALUE };
    auto row = [&](int type, Fill fill) {
        Mat m(1, n, type);
        const int count = n * m.channels(), only = (int)(rng() % count);
        for (int i = 0; i < count; i++) {
            double v = ((long)(rng() % 2000001) - 1000000) / 1e6;
            if ((fill == HALF_ZEROS && rng() % 2) || (fill == ONE_VALUE && i != only))
                v = rng() % 2 ? 0.0 : -0.0;
            if (m.depth() == GX_64F)
                m.ptr<double>(0)[i] = v;
            else
                m.ptr<float>(0)[i] = (float)v;
        }
        return m;
    };
    std::ostringstream line;
    line << n << std::hex;
    const struct {
        int type;
        bool dct;
    } cases[] = {{GX_64FC1, true}, {GX_64FC1, false}, {GX_64FC2, false}, {GX_32FC1, true}};
    for (Fill fill : {RANDOM, HALF_ZEROS, ONE_VALUE})
        for (const auto& c : cases)
            for (int flags : {0, (int)GX_DXT_INVERSE})
                for (bool in_place : {false, true}) {
                    if (c.type == GX_32FC1 && in_place) continue;
                    Mat x = row(c.type, fill), y(1, n, c.type);
                    GxMat hx = x, hy = y;
                    GxMat* dst = in_place ? &hx : &hy;
                    if (c.dct)
                        gxDCT(&hx, dst, flags);
                    else
                        gxDFT(&hx, dst, flags, 0);
                    line << ' ' << digest(in_place ? x : y);
                }
    return line.str();
}

// The 1-D transforms keep their results bit for bit: digests of every length to 160 and of
// larger smooth, prime and Bluestein lengths against those recorded in
// data/transform_digests.txt (their values are checked against direct sums above).
TEST(Dxt, OneDimensionalResultsMatchRecordedDigests) {
    std::vector<int> lengths;
    for (int n = 1; n <= 160; n++) lengths.push_back(n);
    for (int n : {192, 250, 256, 360, 480, 512, 1000, 1021, 1024, 2048, 4096, 4100})
        lengths.push_back(n);
    std::string got;
    for (int n : lengths) got += transformDigests(n) + "\n";
    const std::string path = std::string(GRALIX_TEST_SOURCE_DIR) + "/data/transform_digests.txt";
    std::ifstream in(path);
    if (!in) {
        const std::string tmp = path + ".tmp";
        std::ofstream(tmp) << got;
        std::rename(tmp.c_str(), path.c_str());
        FAIL() << "No recorded digests; wrote " << path << " for review";
    }
    std::istringstream lines(got);
    std::string want_line, got_line;
    while (std::getline(lines, got_line)) {
        ASSERT_TRUE((bool)std::getline(in, want_line)) << "the recorded digests end early";
        EXPECT_EQ(got_line, want_line);
    }
    EXPECT_FALSE((bool)std::getline(in, want_line)) << "more recorded digests than lengths";
}

// The product of two spectra transforms back to the circular convolution of the signals,
// and with the conjugate to their correlation; packed and complex, 1-D and 2-D.
TEST(Dxt, MulSpectrumsGivesConvolutionAndCorrelation) {
    struct Shape {
        int rows, cols;
    } shapes[] = {{1, 6}, {1, 7}, {5, 1}, {4, 6}, {3, 5}};
    for (Iface iface : kIfaces)
        for (const Shape& s : shapes)
            for (int type : {GX_64FC1, GX_64FC2})
                for (bool conj : {false, true}) {
                    SCOPED_TRACE(testing::Message() << iface << " " << s.rows << "x" << s.cols
                                                    << " type " << type << " conj " << conj);
                    Mat a = randomMat(s.rows, s.cols, type, 1),
                        b = randomMat(s.rows, s.cols, type, 2);
                    Mat A, B, P, p;
                    gx::dft(a, A);
                    gx::dft(b, B);
                    if (iface == CLASS) {
                        gx::mulSpectrums(A, B, P, 0, conj);
                    } else {
                        P = B.clone(); // in place on the second factor
                        GxMat ha = A, hp = P;
                        gxMulSpectrums(&ha, &hp, &hp, conj ? GX_DXT_MUL_CONJ : 0);
                    }
                    gx::idft(P, p, gx::DFT_SCALE);
                    double err = 0;
                    for (int y = 0; y < s.rows; y++)
                        for (int x = 0; x < s.cols; x++) {
                            cd want = 0;
                            for (int v = 0; v < s.rows; v++)
                                for (int u = 0; u < s.cols; u++) {
                                    int yy = (y - v + s.rows) % s.rows,
                                        xx = (x - u + s.cols) % s.cols;
                                    want += conj ? at(a, yy, xx) *
                                                       std::conj(at(b, (s.rows - v) % s.rows,
                                                                    (s.cols - u) % s.cols))
                                                 : at(a, yy, xx) * at(b, v, u);
                                }
                            err = std::max(err, std::abs(at(p, y, x) - want));
                        }
                    EXPECT_LE(err, 1e-13);
                }
}

TEST(Dxt, NonzeroRowsAndComplexOutput) {
    // Forward: rows from the hint on count as zeros.
    Mat x = randomMat(6, 8, GX_64FC1, 5), zeroed = x.clone(), X1, X2;
    zeroed.rowRange(3, 6).setTo(gx::Scalar(0));
    gx::dft(x, X1, 0, 3);
    gx::dft(zeroed, X2);
    EXPECT_EQ(gx::norm(X1, X2, gx::NORM_INF), 0);
    // Inverse: only the first rows of the result are computed, the others are zero.
    Mat y1, y2;
    gx::idft(X2, y1, gx::DFT_SCALE, 2);
    gx::idft(X2, y2, gx::DFT_SCALE);
    EXPECT_LT(gx::norm(y1.rowRange(0, 2), zeroed.rowRange(0, 2), gx::NORM_INF), 1e-14);
    EXPECT_EQ(gx::norm(y1.rowRange(2, 6), gx::NORM_INF), 0);
    EXPECT_LT(gx::norm(y2, zeroed, gx::NORM_INF), 1e-14);

    // A real source gives its full spectrum, and a complex spectrum its real part back.
    Mat full, real;
    gx::dft(x, full, gx::DFT_COMPLEX_OUTPUT);
    ASSERT_EQ(full.type(), GX_64FC2);
    gx::idft(full, real, gx::DFT_SCALE | gx::DFT_REAL_OUTPUT);
    ASSERT_EQ(real.type(), GX_64FC1);
    EXPECT_LT(gx::norm(real, x, gx::NORM_INF), 1e-14);
}

// The values of a 32F matrix in a 64F one of its shape, or the reverse, rounded.
Mat withDepth(const Mat& m, int depth) {
    Mat out(m.rows, m.cols, GX_MAKETYPE(depth, m.channels()));
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols * m.channels(); x++)
            if (depth == GX_64F)
                out.ptr<double>(y)[x] = m.ptr<float>(y)[x];
            else
                out.ptr<float>(y)[x] = (float)m.ptr<double>(y)[x];
    return out;
}

// 32F transforms compute in double and round once, so each gives the 64F transform of the
// same values rounded to float, bit for bit: random shapes (odd and even, vectors, the sizes
// of the benchmarks), every kind (complex, real to packed and back, real to complex, complex
// to real), direction, scaling, rows only and nonzero rows, in place and on strided views.
TEST(Dxt, FloatTransformsAreDoubleOnesRounded) {
    std::mt19937 rng(43);
    const int big[][2] = {{512, 512}, {1000, 1000}, {48, 1024}, {250, 97}};
    for (int c = 0; c < 2500; c++) {
        const bool large = c < 32;
        const int most_rows = rng() % 4 ? 40 : 3;
        const int rows = large ? big[c % 4][0] : 1 + (int)(rng() % most_rows),
                  cols = large ? big[c % 4][1] : 1 + (int)(rng() % 40);
        // Kinds: complex, real (packed), real to complex, complex to real.
        const int kind = large ? c / 4 % 4 : (int)(rng() % 4);
        const bool inverse = kind == 3 || (kind != 2 && (large ? c / 16 % 2 : rng() % 2));
        const bool scale = rng() % 2, rows_only = !large && rng() % 4 == 0;
        const bool in_place = kind < 2 && rng() % 3 == 0, strided = !in_place && rng() % 3 == 0;
        const int nonzero = rng() % 4 == 0 ? 1 + (int)(rng() % rows) : 0;
        const int src_cn = kind == 0 || kind == 3 ? 2 : 1, dst_cn = kind < 2 ? src_cn : 3 - src_cn;
        const int flags = (inverse ? GX_DXT_INVERSE : 0) | (scale ? GX_DXT_SCALE : 0) |
                          (rows_only ? GX_DXT_ROWS : 0);
        SCOPED_TRACE(testing::Message()
                     << rows << "x" << cols << " kind " << kind << " flags " << flags << " nonzero "
                     << nonzero << " in place " << in_place << " strided " << strided);
        Mat wide = randomMat(rows, cols + 3, GX_MAKETYPE(GX_32F, src_cn), (unsigned)c);
        Mat src = strided ? wide.colRange(1, cols + 1) : wide.colRange(0, cols).clone();
        Mat want = Mat(rows, cols, GX_MAKETYPE(GX_64F, dst_cn)), src64 = withDepth(src, GX_64F);
        GxMat s64 = src64, d64 = want;
        gxDFT(&s64, &d64, flags, nonzero);
        want = withDepth(want, GX_32F);

        Mat dst_wide(rows, cols + 3, GX_MAKETYPE(GX_32F, dst_cn), gx::Scalar::all(0));
        Mat dst = in_place  ? src
                  : strided ? dst_wide.colRange(2, cols + 2)
                            : dst_wide.colRange(0, cols);
        GxMat s = src, d = dst;
        gxDFT(&s, &d, flags, nonzero);
        for (int y = 0; y < rows; y++)
            ASSERT_EQ(
                std::memcmp(dst.ptr<float>(y), want.ptr<float>(y), sizeof(float) * cols * dst_cn),
                0)
                << "row " << y;
    }
}

TEST(Dxt, OptimalSizesAndErrors) {
    const int sizes[][2] = {{-3, 1},   {0, 1},       {1, 1},       {7, 8},          {11, 12},
                            {97, 100}, {1021, 1024}, {1025, 1080}, {2147483647, -1}};
    for (const auto& s : sizes) {
        EXPECT_EQ(gxGetOptimalDFTSize(s[0]), s[1]) << s[0];
        EXPECT_EQ(gx::getOptimalDFTSize(s[0]), s[1]) << s[0];
    }

    Mat f(4, 4, GX_32FC1), d(4, 4, GX_64FC1), c(4, 4, GX_32FC2), b(4, 4, GX_8UC1),
        small(2, 4, GX_32FC1);
    GxMat hf = f, hd = d, hc = c, hb = b, hs = small;
    EXPECT_EQ(errorCode([&] { gxDFT(&hb, &hb, 0); }), GX_ERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(errorCode([&] { gxDFT(&hf, &hd, 0); }), GX_ERR_UNMATCHED_FORMATS);
    EXPECT_EQ(errorCode([&] { gxDFT(&hf, &hs, 0); }), GX_ERR_UNMATCHED_SIZES);
    EXPECT_EQ(errorCode([&] { gxDFT(&hf, &hc, GX_DXT_INVERSE); }), GX_ERR_UNMATCHED_FORMATS);
    EXPECT_EQ(errorCode([&] { gxDFT(nullptr, &hc, 0); }), GX_ERR_NULL_POINTER);
    EXPECT_EQ(errorCode([&] { gxDCT(&hc, &hc, 0); }), GX_ERR_BAD_CHANNELS);
    EXPECT_EQ(errorCode([&] { gxMulSpectrums(&hf, &hc, &hf, 0); }), GX_ERR_UNMATCHED_FORMATS);
}

} // namespace

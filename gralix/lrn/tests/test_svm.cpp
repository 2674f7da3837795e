/*
 * Trains the SVM on small problems and checks the resulting model from outside, through its
 * predictions, decision values, chosen parameters and refusals. Data comes either from matrices
 * filled by hand, where the answer is known in closed form, or from seeded random sets, where an
 * error bound is checked instead. The helpers turn a pair of coordinates or a row of a set into a
 * one-row matrix and pass it to predict. A model is trained before it is queried, and the refusal
 * test depends on predict throwing when no trained model is present.
 */
#include <cmath>

#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// The 1e-12 stopping tolerance brings the solver close enough to the optimum for hand-derived
// values to hold to 1e-6; the limit of 100000 iterations still ends a run that does not converge.
// Callers set C, p and the kernel constants afterwards.
GxSVMParams exact_params(int type, int kernel) {
    GxSVMParams p;
    p.svm_type = type;
    p.kernel_type = kernel;
    p.term_crit = GxTermCriteria(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 100000, 1e-12);
    return p;
}

// Passing true asks predict for the signed decision value instead of a label. The matrix header
// points at the local array, so it must not outlive this call.
float decision(const GxSVM& svm, float x0, float x1) {
    float v[2] = {x0, x1};
    GxMat r = gxMat(1, 2, GX_32FC1, v);
    return svm.predict(&r, true);
}

// y = sin(2 pi x0) + N(0, 0.1^2); x1 is noise.
DataSet sine_set(int n, uint64 seed) {
    return make_set(
        n, 2, seed,
        [](const float* x, gx::RNG& rng) {
            return std::sin(6.283185307 * x[0]) + rng.gaussian(0.1);
        },
        GX_32FC1);
}

double mse(const GxSVM& svm, const DataSet& s) {
    double e = 0;
    for (int i = 0; i < s.n; i++) {
        GxMat r = row_of(s.x, i);
        e += std::pow(svm.predict(&r) - s.get_y(i), 2);
    }
    return e / s.n;
}

} // namespace

TEST(SVM, HandSolvedProblemsGiveTheirDecisionFunctions) {
    // Classes 1 at x0 = 0 and 2 at x0 = 2, two points each: the widest margin is
    // f(x) = x0 - 1, positive for the higher label.
    Mat x(4, 2, GX_32FC1), y(4, 1, GX_32SC1);
    const float pts[4][2] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}};
    for (int i = 0; i < 4; i++) {
        x.f(i, 0) = pts[i][0], x.f(i, 1) = pts[i][1];
        y.m->data.i[i] = i < 2 ? 1 : 2;
    }
    GxSVM svm;
    GxSVMParams p = exact_params(GxSVM::C_SVC, GxSVM::LINEAR);
    // Far above the multipliers needed, so the box limit does not bind and the margin is a hard
    // one: a weight of 1 from classes 2 apart takes multipliers summing to 0.5 per class.
    p.C = 100;
    ASSERT_TRUE(svm.train(x, y, nullptr, nullptr, p));
    EXPECT_NEAR(decision(svm, 1, 0), 0, 1e-6);
    EXPECT_NEAR(decision(svm, 3, 5), 2, 1e-6);
    EXPECT_NEAR(decision(svm, -1, -2), -2, 1e-6);
    float v[2] = {1.5f, 9};
    GxMat r = gxMat(1, 2, GX_32FC1, v);
    EXPECT_EQ(svm.predict(&r), 2);

    // Regression through (0, 0) and (1, 1) with a tube of 0.1: the flattest line in the
    // tube is f(x) = 0.8 x + 0.1.
    Mat xr(2, 2, GX_32FC1), yr(2, 1, GX_32FC1);
    xr.f(1, 0) = 1, yr.f(1, 0) = 1;
    GxSVMParams pr = exact_params(GxSVM::EPS_SVR, GxSVM::LINEAR);
    pr.C = 100;
    pr.p = 0.1;
    ASSERT_TRUE(svm.train(xr, yr, nullptr, nullptr, pr));
    EXPECT_NEAR(decision(svm, 0.5f, 0), 0.5, 1e-6);
    EXPECT_NEAR(decision(svm, 2, 7), 1.7, 1e-6);
}

TEST(SVM, EveryTypeWithEveryKernel) {
    // The label counts the coordinates above 0.5, giving classes 0, 1 and 2; (0.7, 0.2) is class
    // 1.
    DataSet cls = make_set(
        200, 2, 61, [](const float* x, gx::RNG&) { return (double)(x[0] > 0.5f) + (x[1] > 0.5f); });
    DataSet reg = sine_set(200, 62), reg_test = sine_set(500, 63);
    struct Kernel {
        int type;
        double degree, gamma, coef0;
    };
    const Kernel kernels[] = {{GxSVM::LINEAR, 0, 1, 0},
                              {GxSVM::POLY, 3, 1, 1},
                              {GxSVM::RBF, 0, 5, 0},
                              {GxSVM::SIGMOID, 0, 0.5, -1}};
    for (const Kernel& k : kernels)
        for (int type = GxSVM::C_SVC; type <= GxSVM::NU_SVR; type++) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", kernel " << k.type);
            GxSVMParams p(type, k.type, k.degree, k.gamma, k.coef0, 10, 0.3, 0.05, nullptr,
                          GxTermCriteria(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 100000, 1e-3));
            bool regression = type == GxSVM::EPS_SVR || type == GxSVM::NU_SVR;
            const DataSet& s = regression ? reg : cls;
            GxSVM svm;
            ASSERT_TRUE(svm.train(s.x, s.y, nullptr, nullptr, p));
            EXPECT_GT(svm.get_support_vector_count(), 0);
            if (type == GxSVM::ONE_CLASS) {
                // the samples fill the unit square; nu bounds the share left outside
                int outside = 0;
                for (int i = 0; i < s.n; i++) {
                    GxMat r = row_of(s.x, i);
                    outside += svm.predict(&r) < 0;
                }
                EXPECT_LT(outside, s.n * 0.45);
                // Far from the data the Gaussian kernel is practically zero: from (5, 5) to the
                // nearest corner (1, 1) it is exp(-5 * 32). Just the offset remains there; the
                // other kernels do not fade with distance.
                if (k.type == GxSVM::RBF) {
                    EXPECT_LT(decision(svm, 5, 5), 0);
                }
            } else if (regression && k.type == GxSVM::RBF) {
                EXPECT_LT(mse(svm, reg_test), 0.03); // noise variance 0.01
            } else if (regression) {
                // A constant prediction at the sine's mean scores about 0.51 with the noise, so
                // this bound rules out no more than fits clearly worse than a constant.
                EXPECT_LT(mse(svm, reg_test), 0.6); // variance of the sine 0.5
            } else if (k.type != GxSVM::SIGMOID) {
                double err = error_rate(s, [&](int i) {
                    GxMat r = row_of(s.x, i);
                    return svm.predict(&r);
                });
                // class 1 is two quadrants; nu bounds the share of margin errors
                EXPECT_LT(err, type == GxSVM::NU_SVC ? p.nu : k.type == GxSVM::LINEAR ? 0.25 : 0.1);
            }
        }
}

TEST(SVM, AutomaticTrainingPicksGridValues) {
    DataSet train = make_set(150, 2, 64, [](const float* x, gx::RNG&) {
        float dx = x[0] - 0.5f, dy = x[1] - 0.5f;
        return (double)(dx * dx + dy * dy < 0.1f);
    });
    GxSVM svm;
    GxSVMParams p;
    p.kernel_type = GxSVM::RBF;
    p.coef0 = 7; // not used by the RBF kernel: stays as given
    // C is tried at 0.1, 1, 10 and 100, gamma at 0.01, 0.1, 1 and 10: the upper limit is excluded.
    // A grid with step 0 leaves its parameter as given.
    GxParamGrid c_grid(0.1, 1000, 10), gamma_grid(0.01, 100, 10), off(0, 0, 0);
    ASSERT_TRUE(svm.train_auto(train.x, train.y, nullptr, nullptr, p, 5, c_grid, gamma_grid, off,
                               off, off, off));
    const GxSVMParams& best = svm.get_params();
    auto on_grid = [](double v, const GxParamGrid& g) {
        // The exponent of the step: for C = 10 it is log(100) / log(10) = 2, a whole number up to
        // rounding.
        double k = std::log(v / g.min_val) / std::log(g.step);
        return std::fabs(k - std::round(k)) < 1e-9 && v < g.max_val;
    };
    EXPECT_TRUE(on_grid(best.C, c_grid)) << best.C;
    EXPECT_TRUE(on_grid(best.gamma, gamma_grid)) << best.gamma;
    EXPECT_EQ(best.coef0, 7);
    // a circle needs a narrow kernel: the smallest gamma cannot separate it
    EXPECT_GT(best.gamma, 0.01);
    // The circle covers about 0.314 of the unit square, so answering 0 everywhere would err on
    // about 31% of the samples, three times the bound below.
    DataSet test = make_set(1000, 2, 65, [](const float* x, gx::RNG&) {
        float dx = x[0] - 0.5f, dy = x[1] - 0.5f;
        return (double)(dx * dx + dy * dy < 0.1f);
    });
    EXPECT_LT(error_rate(test,
                         [&](int i) {
                             GxMat r = row_of(test.x, i);
                             return svm.predict(&r);
                         }),
              0.1);
    EXPECT_TRUE(GxParamGrid::get_default_grid(GxParamGrid::SVM_C).check());
    EXPECT_FALSE(off.check());
}

TEST(SVM, UnusableParametersAndDataAreRefused) {
    DataSet s = make_set(20, 2, 66, [](const float* x, gx::RNG&) { return (double)(x[0] > 0.5f); });
    GxSVM svm;
    auto with = [](const std::function<void(GxSVMParams&)>& f) {
        GxSVMParams p;
        f(p);
        return p;
    };
    EXPECT_FALSE(svm.train(s.x, s.y, nullptr, nullptr, with([](GxSVMParams& p) { p.C = 0; })));
    EXPECT_FALSE(
        svm.train(s.x, s.y, nullptr, nullptr, with([](GxSVMParams& p) { p.svm_type = 99; })));
    EXPECT_FALSE(svm.train(s.x, s.y, nullptr, nullptr, with([](GxSVMParams& p) {
                               p.svm_type = GxSVM::NU_SVC;
                               p.nu = 1.5;
                           })));
    DataSet one = make_set(20, 2, 67, [](const float*, gx::RNG&) { return 4.0; });
    EXPECT_FALSE(svm.train(one.x, one.y)); // a single class
    GxMat r = row_of(s.x, 0);
    EXPECT_THROW(svm.predict(&r), gx::Exception); // nothing of a refused training stays
}

TEST(SVM, PolynomialKernelAddsCoef0BeforeThePower) {
    // Regression through (0, 0) and (1, 1) in a tube of 0.1 with K(u, v) = (g u.v + c)^2: the
    // flattest fit runs along phi(1) - phi(0), so
    // f(x) = 0.8 (K(1, x) - K(0, x)) / (K(1, 1) - 2 K(0, 1) + K(0, 0)) + 0.1;
    // for g = 1, c = 1: f(x) = 0.8 (x^2 + 2 x) / 3 + 0.1 (without c: 0.8 x^2 + 0.1).
    Mat xr(2, 2, GX_32FC1), yr(2, 1, GX_32FC1);
    xr.f(1, 0) = 1, yr.f(1, 0) = 1;
    // The last two pairs have gamma and coef0 unequal, so mixing the two up shows. For {0.5, 2}:
    // K(1, 1) = 6.25, K(0, 1) = K(0, 0) = 4, norm2 = 2.25.
    const struct { double gamma, coef0; } kernels[] = {{1, 1}, {0.5, 2}, {2, 0.25}};
    for (const auto& k : kernels) {
        SCOPED_TRACE(k.coef0);
        auto K = [&](double u, double v) { return std::pow(k.gamma * u * v + k.coef0, 2); };
        GxSVMParams p = exact_params(GxSVM::EPS_SVR, GxSVM::POLY);
        p.degree = 2, p.gamma = k.gamma, p.coef0 = k.coef0;
        p.C = 100;
        p.p = 0.1;
        GxSVM svm;
        ASSERT_TRUE(svm.train(xr, yr, nullptr, nullptr, p));
        const double norm2 = K(1, 1) - 2 * K(0, 1) + K(0, 0);
        // At 0 and 1 the fit is 0.1 and 0.9 for each of these kernels, so the checks are made
        // elsewhere; x1 = 3 has no effect because the training points have x1 = 0.
        for (float x : {-1.f, 0.5f, 2.f})
            EXPECT_NEAR(decision(svm, x, 3), 0.8 * (K(1, x) - K(0, x)) / norm2 + 0.1, 1e-5)
                << "at " << x;
    }
}

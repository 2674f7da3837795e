/*
 * Fits a three-component normal mixture to 1000 plane points drawn from known clusters and
 * compares means, weights, covariances and labels with the values used to draw them. Mixture
 * generates the points and remembers their true cluster. The model numbers its clusters in an
 * order of its own, so match must first pair them with the true ones, and the later checks go
 * through that pairing. The second test covers refused parameters.
 */
#include <cmath>

#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// Three normal clusters in the plane: means (0, 0), (6, 0), (0, 6); the second stretched
// along its diagonal (variances 2, 2, covariance 1.5), the others round with variance 1, 0.5.
struct Mixture {
    const double mean[3][2] = {{0, 0}, {6, 0}, {0, 6}};
    const double cov[3][3] = {{1, 0, 1}, {2, 1.5, 2}, {0.5, 0, 0.5}}; // xx, xy, yy
    const int sizes[3] = {300, 500, 200};
    Mat x{1000, 2, GX_32FC1};
    std::vector<int> label;
    explicit Mixture(uint64 seed) {
        gx::RNG rng(seed);
        // Clusters are written one after another, samples 0-299, 300-799 and 800-999, so the sizes
        // must add up to the 1000 rows of x.
        for (int k = 0, i = 0; k < 3; k++)
            for (int j = 0; j < sizes[k]; j++, i++) {
                // x = mean + L z with L the Cholesky factor of the covariance
                double l11 = std::sqrt(cov[k][0]), l21 = cov[k][1] / l11,
                       l22 = std::sqrt(cov[k][2] - l21 * l21);
                // z1 enters both coordinates, which creates the covariance. For the second cluster
                // l11 = 1.414, l21 = 1.061 and l22 = 0.935, so the variance of y is 1.125 + 0.875
                // = 2.
                double z1 = rng.gaussian(1), z2 = rng.gaussian(1);
                x.f(i, 0) = (float)(mean[k][0] + l11 * z1);
                x.f(i, 1) = (float)(mean[k][1] + l21 * z1 + l22 * z2);
                label.push_back(k);
            }
    }
};

// The cluster of the model nearest to each true mean (distinct, or the test fails).
std::vector<int> match(const GxEM& em, const Mixture& m) {
    std::vector<int> to(3, -1);
    for (int k = 0; k < 3; k++) {
        double best = 1e300;
        for (int c = 0; c < 3; c++) {
            double dx = em.get_means()[c * 2] - m.mean[k][0],
                   dy = em.get_means()[c * 2 + 1] - m.mean[k][1];
            if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, to[k] = c;
        }
    }
    // A non-fatal check, so the pairing is still returned and the caller goes on with it.
    EXPECT_TRUE(to[0] != to[1] && to[1] != to[2] && to[0] != to[2]);
    return to;
}

} // namespace

TEST(EM, EveryCovarianceTypeAndStartRecoversTheMixture) {
    Mixture m(71);
    // rough starting values: means off by one, and hard probabilities from them
    Mat means(3, 2, GX_32FC1), probs(1000, 3, GX_32FC1);
    for (int k = 0; k < 3; k++)
        means.f(k, 0) = (float)m.mean[k][0] + 1, means.f(k, 1) = (float)m.mean[k][1] - 1;
    for (int i = 0; i < 1000; i++) {
        int best = 0;
        double bd = 1e300;
        for (int k = 0; k < 3; k++) {
            double d =
                std::pow(m.x.f(i, 0) - means.f(k, 0), 2) + std::pow(m.x.f(i, 1) - means.f(k, 1), 2);
            if (d < bd) bd = d, best = k;
        }
        // One entry per row is written; the other two count on a fresh Mat being zero.
        probs.f(i, best) = 1;
    }
    for (int cov = GxEM::COV_MAT_SPHERICAL; cov <= GxEM::COV_MAT_GENERIC; cov++)
        for (int start = GxEM::START_AUTO_STEP; start <= GxEM::START_M_STEP; start++) {
            SCOPED_TRACE(testing::Message() << "covariance " << cov << ", start " << start);
            GxEM em;
            Mat labels(1000, 1, GX_32SC1);
            // The same parameters carry both means and probabilities, so each kind of start finds
            // what it needs.
            GxEMParams p(3, cov, start,
                         GxTermCriteria(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 200, 1e-10), probs,
                         nullptr, means);
            ASSERT_TRUE(em.train(m.x, nullptr, p, labels));
            std::vector<int> to = match(em, m);
            int wrong = 0;
            for (int i = 0; i < 1000; i++) wrong += labels.m->data.i[i] != to[m.label[i]];
            EXPECT_LT(wrong, 10);
            for (int k = 0; k < 3; k++) {
                int c = to[k];
                EXPECT_NEAR(em.get_means()[c * 2], m.mean[k][0], 0.25);
                EXPECT_NEAR(em.get_means()[c * 2 + 1], m.mean[k][1], 0.25);
                EXPECT_NEAR(em.get_weights()[c], m.sizes[k] / 1000.0, 0.02);
                std::vector<double> s = em.get_cov(c);
                // each type fits what it can: the mean variance, the variances, the matrix
                double tr = (m.cov[k][0] + m.cov[k][2]) / 2;
                // For the second cluster the expected xx, xy, yy are 2, 0, 2 with spherical or
                // diagonal covariances and 2, 1.5, 2 with generic ones.
                double want[3] = {cov == GxEM::COV_MAT_SPHERICAL ? tr : m.cov[k][0],
                                  cov == GxEM::COV_MAT_GENERIC ? m.cov[k][1] : 0,
                                  cov == GxEM::COV_MAT_SPHERICAL ? tr : m.cov[k][2]};
                EXPECT_NEAR(s[0], want[0], 0.25 * want[0]);
                // The tolerance is absolute because the expected value may be 0; entry 2 of the
                // symmetric matrix would repeat this one.
                EXPECT_NEAR(s[1], want[1], 0.3);
                EXPECT_NEAR(s[3], want[2], 0.25 * want[2]);
            }
            // predictions of the training samples repeat the labels
            float v[2] = {5.5f, 0.5f};
            GxMat r = gxMat(1, 2, GX_32FC1, v);
            Mat pr(1, 3, GX_64FC1);
            // predict returns the model's own cluster number, hence the comparison with to[1] and
            // not with 1.
            EXPECT_EQ(em.predict(&r, pr), to[1]);
            EXPECT_NEAR(pr.m->data.db[0] + pr.m->data.db[1] + pr.m->data.db[2], 1, 1e-12);
            EXPECT_GT(pr.m->data.db[to[1]], 0.99);
        }
}

TEST(EM, RefusesMissingStartsAndBadParameters) {
    Mixture m(72);
    GxEM em;
    // Two ways of refusing: a bad cluster count or covariance type makes train return false, while
    // missing or misshapen starting values raise an exception.
    EXPECT_FALSE(em.train(m.x, nullptr, GxEMParams(0)));
    EXPECT_FALSE(em.train(m.x, nullptr, GxEMParams(3, 7)));
    EXPECT_THROW(em.train(m.x, nullptr, GxEMParams(3, 1, GxEM::START_E_STEP)), gx::Exception);
    EXPECT_THROW(em.train(m.x, nullptr, GxEMParams(3, 1, GxEM::START_M_STEP)), gx::Exception);
    // Two rows of means for three clusters.
    Mat small(2, 2, GX_32FC1);
    GxEMParams p(3, 1, GxEM::START_E_STEP);
    p.means = small;
    EXPECT_THROW(em.train(m.x, nullptr, p), gx::Exception);
    GxMat r = row_of(m.x, 0);
    // None of the attempts above succeeded, so there is still no model to predict with.
    EXPECT_THROW(em.predict(&r, nullptr), gx::Exception);
}

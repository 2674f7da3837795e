// k-means, k-nearest and EM tests on samples of three normal distributions in the plane.
#include <cfloat>
#include <vector>

#include "gycore/arithm.hpp"
#include "gycore/rng.h"
#include "mlbase.hpp"

namespace {

// Means (1 x 2) and matrices (2 x 2) that shape standard normal samples into the three sets.
void make_default_sets(std::vector<gx::Mat>& means, std::vector<gx::Mat>& matrices) {
    // mean, then the diagonal and off-diagonal element of the matrix
    const float values[3][2][2] = {{{0, 0}, {0.67f, 0}}, {{5, 0}, {1, 0}}, {{1, 5}, {1, 0}}};
    means.clear();
    matrices.clear();
    for (const auto& set : values) {
        gx::Mat mean(1, 2, GX_32FC1), m(2, 2, GX_32FC1);
        mean.at<float>(0, 0) = set[0][0], mean.at<float>(0, 1) = set[0][1];
        m.at<float>(0, 0) = m.at<float>(1, 1) = set[1][0];
        m.at<float>(0, 1) = m.at<float>(1, 0) = set[1][1];
        means.push_back(mean);
        matrices.push_back(m);
    }
}

// Standard normal samples from the default generator, row x of set i turned into
// x M_i + mean_i; labels (rows x 1 of label_type) name each row's set.
void draw_samples(gx::Mat& samples, gx::Mat& labels, const std::vector<int>& sizes,
                  const std::vector<gx::Mat>& means, const std::vector<gx::Mat>& matrices,
                  int label_type) {
    labels.create(samples.rows, 1, label_type);
    gx::theRNG().fill(samples, gx::RNG::NORMAL, gx::Scalar(0), gx::Scalar(1));
    int total = 0;
    for (int s : sizes) total += s;
    GX_Assert(samples.rows == total);
    int row = 0;
    for (size_t i = 0; i < sizes.size(); i++)
        for (int j = 0; j < sizes[i]; j++, row++) {
            gx::Mat r = samples.row(row);
            gx::gemm(r, matrices[i], 1, means[i], 1, r);
            if (label_type == GX_32FC1)
                labels.at<float>(row, 0) = (float)i;
            else
                labels.at<int>(row, 0) = (int)i;
        }
}

// Samples of the default sets with the given sizes: (sum of sizes) x 2.
void draw_default_samples(gx::Mat& samples, gx::Mat& labels, const std::vector<int>& sizes,
                          int label_type) {
    std::vector<gx::Mat> means, matrices;
    make_default_sets(means, matrices);
    int total = 0;
    for (int s : sizes) total += s;
    samples.create(total, 2, GX_32FC1);
    draw_samples(samples, labels, sizes, means, matrices, label_type);
}

int label_at(const gx::Mat& labels, int row) {
    return labels.type() == GX_32FC1 ? (int)labels.at<float>(row, 0) : labels.at<int>(row, 0);
}

// For every set, the label most of its rows carry (ties: the lowest); false as soon as two
// sets get the same label.
bool majority_label_map(const gx::Mat& labels, const std::vector<int>& sizes,
                        std::vector<int>& map) {
    const int n = (int)sizes.size();
    map.assign(n, 0);
    std::vector<bool> used(n, false);
    int start = 0;
    for (int i = 0; i < n; i++) {
        std::vector<int> counts(n, 0);
        for (int j = start; j < start + sizes[i]; j++) {
            int label = label_at(labels, j);
            GX_Assert(label >= 0 && label < n);
            counts[label]++;
        }
        start += sizes[i];
        int best = 0;
        for (int c = 1; c < n; c++)
            if (counts[c] > counts[best]) best = c;
        map[i] = best;
        if (used[best]) return false;
        used[best] = true;
    }
    return true;
}

// Share of rows whose label is wrong: compared directly, or after naming each set by the
// majority label of its rows.
float label_error_rate(const gx::Mat& labels, const gx::Mat& reference,
                       const std::vector<int>& sizes, bool labels_equivalent) {
    int errors = 0;
    if (labels_equivalent) {
        for (int j = 0; j < labels.rows; j++)
            errors += labels.type() == GX_32FC1
                          ? labels.at<float>(j, 0) != reference.at<float>(j, 0)
                          : labels.at<int>(j, 0) != reference.at<int>(j, 0);
    } else {
        std::vector<int> map;
        majority_label_map(labels, sizes, map);
        for (int j = 0; j < labels.rows; j++)
            errors += label_at(labels, j) != map[label_at(reference, j)];
    }
    return (float)errors / labels.rows;
}

const char* kmeans_setting_name(int flags) {
    switch (flags) {
    case gx::KMEANS_PP_CENTERS:
        return "KMEANS_PP_CENTERS";
    case gx::KMEANS_RANDOM_CENTERS:
        return "KMEANS_RANDOM_CENTERS";
    default:
        return "KMEANS_USE_INITIAL_LABELS";
    }
}

} // namespace

void GX_KMeansTest::run(int) {
    const std::vector<int> sizes = {5000, 7000, 8000};
    gx::Mat samples, labels, best_labels;
    draw_default_samples(samples, labels, sizes, GX_32SC1);
    int code = GxTS::RESULT_OK;
    auto cluster = [&](int flags) {
        gx::kmeans(samples, 3, best_labels, gx::TermCriteria(GX_TERMCRIT_ITER, 100, 0), 0, flags);
        if (label_error_rate(best_labels, labels, sizes, false) > 0.01f) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy if flag==%s\n",
                              kmeans_setting_name(flags));
            code = GxTS::RESULT_INACCURATE;
        }
    };
    cluster(gx::KMEANS_PP_CENTERS);
    cluster(gx::KMEANS_RANDOM_CENTERS);
    // start from the true labels with a share of them overwritten at random
    labels.copyTo(best_labels);
    gx::RNG rng;
    for (int i = 0; i < 10000; i++) {
        int v = (int)(rng.next() % 3);
        int j = (int)(rng.next() % 20000);
        best_labels.at<int>(j, 0) = v;
    }
    cluster(gx::KMEANS_USE_INITIAL_LABELS);
    ts->record_result(code, -1);
}

void GX_KNearestTest::run(int) {
    const std::vector<int> sizes = {500, 700, 800};
    gx::Mat train, train_labels, test, test_labels;
    draw_default_samples(train, train_labels, sizes, GX_32FC1);
    draw_default_samples(test, test_labels, sizes, GX_32FC1);
    GxKNearest knn;
    GxMat tr = train, trl = train_labels;
    knn.train(&tr, &trl, nullptr, false, 32, false);
    gx::Mat best_labels(2000, 1, GX_32FC1);
    GxMat te = test, bl = best_labels;
    knn.find_nearest(&te, 4, &bl, nullptr, nullptr, nullptr);
    int code = GxTS::RESULT_OK;
    if (label_error_rate(best_labels, test_labels, sizes, true) > 0.01f) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy on test data\n");
        code = GxTS::RESULT_INACCURATE;
    }
    ts->record_result(code, -1);
}

void GX_EMTest::run(int) {
    const std::vector<int> sizes = {5000, 7000, 8000};
    gx::Mat train, train_labels, test, test_labels;
    draw_default_samples(train, train_labels, sizes, GX_32SC1);
    draw_default_samples(test, test_labels, sizes, GX_32SC1);
    GxEMParams params(3, GxEM::COV_MAT_DIAGONAL, GxEM::START_AUTO_STEP,
                      GxTermCriteria(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 100, FLT_EPSILON));
    GxEM em;
    gx::Mat labels(20000, 1, GX_32SC1);
    GxMat tr = train, lb = labels;
    em.train(&tr, nullptr, params, &lb);
    // EM numbers its clusters in an order of its own: each set is named by its majority
    // cluster before counting errors
    int code = GxTS::RESULT_OK;
    if (label_error_rate(labels, train_labels, sizes, false) > 0.005f) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy on train data\n");
        code = GxTS::RESULT_INACCURATE;
    }
    labels.create(test.rows, 1, GX_32SC1);
    for (int i = 0; i < test.rows; i++) {
        GxMat row = test.row(i);
        labels.at<int>(i, 0) = (int)em.predict(&row, nullptr);
    }
    if (label_error_rate(labels, test_labels, sizes, false) > 0.005f) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy on test data\n");
        code = GxTS::RESULT_INACCURATE;
    }
    ts->record_result(code, -1);
}

GxTest& kmeansTest() {
    static GX_KMeansTest test;
    return test;
}

GxTest& knearestTest() {
    static GX_KNearestTest test;
    return test;
}

GxTest& emTest() {
    static GX_EMTest test;
    return test;
}

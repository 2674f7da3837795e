// k-nearest neighbours: brute-force search, voting and the model file.
#include "lrn/knearest.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <numeric>

#include "gycore/arithm.h"
#include "lrn_util.hpp"
#include "model_io.hpp"

using namespace gx::lrn;

namespace {

// Summed in double; used for stored samples and queries alike, whose squared lengths feed the
// distance estimate in find_nearest().
double squared_length(const float* p, int n) {
    double s = 0;
    for (int v = 0; v < n; v++) s += (double)p[v] * p[v];
    return s;
}

// The squared distance the neighbours are ranked by: float differences, squared and summed in
// double.
double squared_distance(const float* x, const float* s, int n) {
    double acc = 0;
    for (int v = 0; v < n; v++) acc += (double)(x[v] - s[v]) * (x[v] - s[v]);
    return acc;
}

// Query rows per matrix product: their distances to all samples stay within about 32 MB.
int block_rows(int samples) {
    // With 100000 samples a block has 4194304 / 100000 = 41 queries; up to 16384 samples the cap
    // of 256 applies, and very large sets still get one row.
    return std::max(1, std::min(256, (1 << 22) / std::max(samples, 1)));
}

} // namespace

GxKNearest::GxKNearest() : var_count(0), max_k(0), regression(false) {
    default_model_name = "my_knn";
}

GxKNearest::GxKNearest(const GxMat* train_data, const GxMat* responses, const GxMat* sample_idx,
                       bool is_regression, int max_k_)
    : GxKNearest() {
    train(train_data, responses, sample_idx, is_regression, max_k_, false);
}

GxKNearest::~GxKNearest() = default;

// With var_count back at 0, the next train() accepts samples of another width, even when asked to
// update.
void GxKNearest::clear() {
    samples.clear();
    responses.clear();
    norms.clear();
    var_count = max_k = 0;
    regression = false;
}

// Training only stores the samples, their responses and their squared lengths. An update appends
// to what is there, but max_k is replaced by the new value. The arguments are checked before
// clear(), so a call refused by those checks leaves the old model in place.
bool GxKNearest::train(const GxMat* train_data, const GxMat* resp, const GxMat* sample_idx,
                       bool is_regression, int max_k_, bool update_base) {
    check_samples(train_data, update_base && var_count ? var_count : -1);
    if (vector_length(resp, "responses") != train_data->rows)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "responses must hold one value per sample");
    if (max_k_ < 1) GX_Error(GX_ERR_BAD_ARG, "max_k must be positive");
    if (update_base && var_count && is_regression != regression)
        GX_Error(GX_ERR_BAD_ARG, "an update must keep the kind of problem");
    std::vector<int> rows = index_list(sample_idx, train_data->rows, "sample_idx", false);
    if (rows.empty()) GX_Error(GX_ERR_BAD_SIZE, "no training samples");
    if (!update_base || !var_count) clear();
    var_count = train_data->cols;
    max_k = max_k_;
    regression = is_regression;
    for (int r : rows) {
        const float* p = row_ptr(train_data, r);
        // The three vectors must grow together: sample j starts at j * var_count in samples and
        // has entry j in the other two. Growing may move the storage, which invalidates neighbour
        // pointers handed out earlier by find_nearest().
        samples.insert(samples.end(), p, p + var_count);
        responses.push_back((float)vector_at(resp, r));
        norms.push_back(squared_length(p, var_count));
    }
    return true;
}

// Ranks the stored samples for each query row, fills whichever outputs are given and returns the
// result of the last row.
float GxKNearest::find_nearest(const GxMat* query, int k, GxMat* results, const float** neighbors,
                               GxMat* neighbor_responses, GxMat* dist) const {
    if (responses.empty()) GX_Error(GX_ERR_GENERAL, "the model has not been trained yet");
    check_samples(query, var_count);
    if (k < 1 || k > max_k) GX_Error_(GX_ERR_BAD_ARG, ("k must lie in 1 .. %d", max_k));
    const int n = query->rows, count = (int)responses.size();
    // The outputs are sized by the reduced k: asking for 5 neighbours of 3 stored samples requires
    // matrices with 3 columns, and neighbors is filled with 3 pointers per query.
    k = std::min(k, count);
    if (results &&
        (vector_length(results, "results") != n || GX_MAT_TYPE(results->type) != GX_32FC1))
        GX_Error(GX_ERR_BAD_ARG, "results must be a 32F vector of one element per sample");
    for (GxMat* m : {neighbor_responses, dist})
        if (m &&
            (!GX_IS_MAT(m) || GX_MAT_TYPE(m->type) != GX_32FC1 || m->rows != n || m->cols != k))
            GX_Error(GX_ERR_BAD_ARG, "neighbour responses and distances must be n x k 32F");
    // Distances come from |x|^2 + |s|^2 - 2 x.s, one matrix product (rounded to float) per
    // block of queries; the ranking distance differs from it by less than slack(j), so every sample
    // that can rank among the k nearest has an estimate within its slack of the k-th of the
    // estimated k nearest, and only those are measured exactly.
    const double rel = std::ldexp(1.0, -20) + (var_count + 4) * std::ldexp(1.0, -50);
    const int block = std::min(n, block_rows(count));
    GxMat all_samples = gxMat(count, var_count, GX_32FC1, (void*)samples.data());
    std::vector<float> dots_block((size_t)block * count);
    std::vector<double> e(count), d(count);
    std::vector<int> order(count), candidates;
    candidates.reserve(count);
    float result = 0;
    for (int i = 0; i < n; i++) {
        const int b = i % block;
        // One product serves a whole block: 600 queries in blocks of 256 compute it at 0, 256 and
        // 512, the last time for 88 rows.
        if (b == 0) {
            const int rows = std::min(block, n - i);
            GxMat part, dots = gxMat(rows, count, GX_32FC1, dots_block.data());
            gxGetRows(query, &part, i, i + rows);
            gxGEMM(&part, &all_samples, -2, nullptr, 0, &dots, GX_GEMM_B_T);
        }
        const float* x = row_ptr(query, i);
        const double nx = squared_length(x, var_count);
        const float* dot = &dots_block[(size_t)b * count];
        // The product already carries the factor -2. For x = (1, 2) and s = (3, 4): -22 + 5 + 25 =
        // 8, the squared distance.
        for (int j = 0; j < count; j++) e[j] = dot[j] + nx + norms[j];
        std::iota(order.begin(), order.end(), 0);
        // Moves the k smallest estimates to the front in no particular order, which is cheaper
        // than sorting all samples.
        std::nth_element(order.begin(), order.begin() + (k - 1), order.end(),
                         [&](int a, int c) { return e[a] < e[c]; });
        // The largest exact distance among these k samples. At least k samples lie within it, so
        // the true k-th neighbour can't be farther away.
        double bound = -DBL_MAX;
        for (int j = 0; j < k; j++)
            bound = std::max(
                bound, squared_distance(x, &samples[(size_t)order[j] * var_count], var_count));
        candidates.clear();
        // The slack grows with the squared lengths: a sum of 1000 allows about 0.00095. With a
        // bound of 4, an estimate of 4.0005 is therefore still measured. Only candidates get a
        // fresh d; other entries may date from an earlier query and must not be read.
        for (int j = 0; j < count; j++)
            if (e[j] - rel * (nx + norms[j]) <= bound) {
                d[j] = squared_distance(x, &samples[(size_t)j * var_count], var_count);
                candidates.push_back(j);
            }
        // Comparisons with such values are false, so the filter can keep fewer than k samples, and
        // the sort below would then run past the end.
        if ((int)candidates.size() < k) { // values that are not numbers: every sample is one
            candidates.resize(count);
            std::iota(candidates.begin(), candidates.end(), 0);
            for (int j = 0; j < count; j++)
                d[j] = squared_distance(x, &samples[(size_t)j * var_count], var_count);
        }
        // Equal distances are ordered by sample number, which makes the choice of neighbours
        // repeatable.
        auto nearer = [&](int a, int c) { return d[a] < d[c] || (d[a] == d[c] && a < c); };
        std::partial_sort(candidates.begin(), candidates.begin() + k, candidates.end(), nearer);
        // From here on the first k entries of order are the final neighbours, nearest first;
        // voting and the outputs rely on that.
        std::copy_n(candidates.begin(), k, order.begin());
        if (regression) {
            double s = 0;
            for (int j = 0; j < k; j++) s += responses[order[j]];
            result = (float)(s / k);
        } else {
            // most votes; among equals the label met first, i.e. of the nearer neighbour
            int best_votes = 0;
            for (int j = 0; j < k; j++) {
                float label = responses[order[j]];
                int votes = 0;
                for (int l = 0; l < k; l++) votes += responses[order[l]] == label;
                // The strict comparison settles ties: labels 7, 3, 3, 7 give two votes each, and 7
                // stays because it was met first.
                if (votes > best_votes) best_votes = votes, result = label;
            }
        }
        if (results) set_vector(results, i, result);
        for (int j = 0; j < k; j++) {
            // These pointers lead into the model's own storage, so they hold only until it is
            // retrained, cleared, read anew or destroyed.
            if (neighbors) neighbors[(size_t)i * k + j] = &samples[(size_t)order[j] * var_count];
            if (neighbor_responses) row_ptr(neighbor_responses, i)[j] = responses[order[j]];
            // The distances are given squared; no root is taken.
            if (dist) row_ptr(dist, i)[j] = (float)d[order[j]];
        }
    }
    return result;
}

// The squared lengths are not written, since read() can compute them from the samples.
void GxKNearest::write(GxFileStorage* fs, const char* name) const {
    if (responses.empty()) GX_Error(GX_ERR_GENERAL, "the model has not been trained yet");
    gxStartWriteStruct(fs, name, GX_NODE_MAP);
    gxWriteInt(fs, "is_regression", regression ? 1 : 0);
    gxWriteInt(fs, "max_k", max_k);
    gxWriteInt(fs, "var_count", var_count);
    gxWriteInt(fs, "sample_count", (int)responses.size());
    write_floats(fs, "samples", samples.data(), (int)samples.size());
    write_floats(fs, "responses", responses.data(), (int)responses.size());
    gxEndWriteStruct(fs);
}

void GxKNearest::read(GxFileStorage* fs, GxFileNode* node) {
    clear();
    try {
        regression = read_int(fs, node, "is_regression", 0, 1) != 0;
        max_k = read_int(fs, node, "max_k", 1, INT_MAX);
        var_count = read_int(fs, node, "var_count", 1, 1 << 24);
        // The limit depends on var_count, which must be read first, and keeps count * var_count
        // within an int: with 1000 variables at most 2147483 samples are accepted.
        int count = read_int(fs, node, "sample_count", 1, INT_MAX / var_count);
        samples = read_floats(fs, node, "samples", count * var_count);
        responses = read_floats(fs, node, "responses", count);
        // Rebuilds the squared lengths in sample order, as train() would have stored them.
        for (int j = 0; j < count; j++)
            norms.push_back(squared_length(&samples[(size_t)j * var_count], var_count));
    } catch (...) {
        clear();
        throw;
    }
}

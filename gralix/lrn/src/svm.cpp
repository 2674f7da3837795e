// Support vector machines: the problems of the five types, prediction, the parameter search
// and the model file.
#include "lrn/svm.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gycore/rng.h"
#include "lrn_util.hpp"
#include "model_io.hpp"
#include "svm_solver.hpp"

using namespace gx::lrn;

namespace {
const size_t cache_bytes = (size_t)64 << 20;

// The model file stores types and kernels by these names, not by their codes, so renaming an entry
// makes existing files unreadable.
struct NamedCode {
    const char* name;
    int code;
};
const NamedCode svm_types[] = {{"C_SVC", GxSVM::C_SVC},
                               {"NU_SVC", GxSVM::NU_SVC},
                               {"ONE_CLASS", GxSVM::ONE_CLASS},
                               {"EPS_SVR", GxSVM::EPS_SVR},
                               {"NU_SVR", GxSVM::NU_SVR}};
const NamedCode kernel_types[] = {{"LINEAR", GxSVM::LINEAR},
                                  {"POLY", GxSVM::POLY},
                                  {"RBF", GxSVM::RBF},
                                  {"SIGMOID", GxSVM::SIGMOID}};

template <size_t N> const char* name_of(const NamedCode (&table)[N], int code) {
    for (const NamedCode& e : table)
        if (e.code == code) return e.name;
    return "";
}

template <size_t N> int code_of(const NamedCode (&table)[N], const char* name) {
    for (const NamedCode& e : table)
        if (name && strcmp(e.name, name) == 0) return e.code;
    GX_Error(GX_ERR_PARSE_ERROR, "model file: unknown SVM type or kernel");
}
} // namespace

GxSVMParams::GxSVMParams()
    : svm_type(GxSVM::C_SVC), kernel_type(GxSVM::RBF), degree(0), gamma(1), coef0(0), C(1), nu(0),
      p(0), class_weights(nullptr), term_crit(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 100000, 1e-3) {}

GxSVMParams::GxSVMParams(int svm_type_, int kernel_type_, double degree_, double gamma_,
                         double coef0_, double C_, double nu_, double p_, GxMat* class_weights_,
                         GxTermCriteria term_crit_)
    : svm_type(svm_type_), kernel_type(kernel_type_), degree(degree_), gamma(gamma_), coef0(coef0_),
      C(C_), nu(nu_), p(p_), class_weights(class_weights_), term_crit(term_crit_) {}

GxSVM::GxSVM() : var_all(0), var_count(0), sv_count(0) {
    default_model_name = "my_svm";
}

GxSVM::~GxSVM() = default;

// params stays as it is. Emptying decisions is what marks the model as untrained for predict() and
// write().
void GxSVM::clear() {
    var_all = var_count = sv_count = 0;
    var_idx.clear();
    class_labels.clear();
    support_vectors.clear();
    decisions.clear();
    class_weights.clear();
}

// The pointer leads into support_vectors and covers var_count floats in the order of var_idx, not
// a full sample of var_all values. It does not outlive the next clear(), train() or read().
const float* GxSVM::get_support_vector(int i) const {
    if (i < 0 || i >= sv_count) GX_Error(GX_ERR_OUT_OF_RANGE, "no such support vector");
    return &support_vectors[(size_t)i * var_count];
}

// Checks just the parameters that the chosen type and kernel use, and leaves params untouched when
// it returns false. The form !(x > 0) refuses a NaN as well, which x <= 0 would let through.
bool GxSVM::set_params(const GxSVMParams& p) {
    const int t = p.svm_type, k = p.kernel_type;
    if (t < C_SVC || t > NU_SVR || k < LINEAR || k > SIGMOID) return false;
    if (k == POLY && !(p.degree > 0)) return false;
    if (k != LINEAR && !(p.gamma > 0)) return false;
    if ((t == C_SVC || t == EPS_SVR || t == NU_SVR) && !(p.C > 0)) return false;
    if ((t == NU_SVC || t == ONE_CLASS || t == NU_SVR) && !(p.nu > 0 && p.nu <= 1)) return false;
    if (t == EPS_SVR && !(p.p >= 0)) return false;
    params = p;
    // The matrix belongs to the caller, so the model keeps no pointer to it; train() copies the
    // weights into the member class_weights.
    params.class_weights = nullptr;
    return true;
}

namespace {

// x^e, by squaring for the whole exponents of polynomial kernels.
double power(double x, double e) {
    if (e != std::floor(e) || e < 1 || e > 64) return std::pow(x, e);
    double r = 1;
    // For e = 5, binary 101, r first takes x, x is squared twice to x^4, and the last bit makes r
    // = x^5.
    for (unsigned k = (unsigned)e; k; k >>= 1, x *= x)
        if (k & 1) r *= x;
    return r;
}

// The kernel from the sum of its terms (squared differences for RBF, products otherwise).
inline double of_sum(const GxSVMParams& p, double s) {
    // Training, through kernel_row(), and prediction, through kernel(), both end here, so the two
    // agree on the formula. The linear kernel is the plain sum and ignores gamma and coef0.
    switch (p.kernel_type) {
    case GxSVM::RBF:
        return std::exp(-p.gamma * s);
    case GxSVM::POLY:
        return power(p.gamma * s + p.coef0, p.degree);
    case GxSVM::SIGMOID:
        return std::tanh(p.gamma * s + p.coef0);
    default:
        return s;
    }
}

} // namespace

double GxSVM::kernel_of_sum(double s) const {
    return of_sum(params, s);
}

double GxSVM::kernel(const float* a, const float* b) const {
    const int d = var_count;
    double s = 0;
    // The difference is taken in float and widened afterwards. add_terms() and term_avx2() do the
    // same; changing one of them alone would make the kernel seen in training differ from the one
    // used in prediction.
    if (params.kernel_type == RBF)
        for (int v = 0; v < d; v++) s += (double)(a[v] - b[v]) * (a[v] - b[v]);
    else
        for (int v = 0; v < d; v++) s += (double)a[v] * b[v];
    return of_sum(params, s);
}

namespace {

// s[t] += the v-th term of kernel()'s sum of a and sample t, for the columns t of xt (d x n)
// from t = first on: (a_v - x_tv)^2 (differences) or a_v x_tv, in double, term by term.
void add_terms(bool differences, const float* a, const float* xt, int d, int n, int first,
               double* s) {
    // Row v of xt holds variable v of all n samples side by side, so the inner loop runs over
    // adjacent memory. Each s[t] still receives its terms in the order v = 0, 1, and so on, which
    // matters because floating-point addition is not associative.
    for (int v = 0; v < d; v++) {
        const float av = a[v], *col = xt + (size_t)v * n;
        if (differences)
            for (int t = first; t < n; t++) s[t] += (double)(av - col[t]) * (av - col[t]);
        else
            for (int t = first; t < n; t++) s[t] += (double)av * col[t];
    }
}

#if defined(__x86_64__)
// The term of kernel()'s sum for four samples: the float differences widened before the
// product as in the scalar loop.
template <bool differences>
__attribute__((target("avx2"))) __m256d term_avx2(__m128 av, __m256d avd, const float* col) {
    // Four floats are read from col with no need for alignment; the caller's loop bounds must
    // guarantee that four are left.
    const __m128 c = _mm_loadu_ps(col);
    if (differences) {
        const __m256d diff = _mm256_cvtps_pd(_mm_sub_ps(av, c));
        return _mm256_mul_pd(diff, diff);
    }
    // A product of two floats fits into a double exactly, so only the additions round, here as in
    // the scalar loop.
    return _mm256_mul_pd(avd, _mm256_cvtps_pd(c));
}

// The same sums for sixteen samples at a time (then four) kept in registers over all terms, in
// the order of the scalar loop; returns where the scalar loop takes over.
template <bool differences>
__attribute__((target("avx2"))) int add_terms_avx2(const float* a, const float* xt, int d, int n,
                                                   double* s) {
    int t = 0;
    // With n = 23 this loop handles samples 0 to 15 and the next one 16 to 19; the returned 20
    // leaves samples 20 to 22 to add_terms().
    for (; t + 16 <= n; t += 16) {
        __m256d s0 = _mm256_loadu_pd(s + t), s1 = _mm256_loadu_pd(s + t + 4),
                s2 = _mm256_loadu_pd(s + t + 8), s3 = _mm256_loadu_pd(s + t + 12);
        for (int v = 0; v < d; v++) {
            const __m128 av = _mm_set1_ps(a[v]);
            const __m256d avd = _mm256_set1_pd((double)a[v]);
            const float* col = xt + (size_t)v * n + t;
            s0 = _mm256_add_pd(s0, term_avx2<differences>(av, avd, col));
            s1 = _mm256_add_pd(s1, term_avx2<differences>(av, avd, col + 4));
            s2 = _mm256_add_pd(s2, term_avx2<differences>(av, avd, col + 8));
            s3 = _mm256_add_pd(s3, term_avx2<differences>(av, avd, col + 12));
        }
        _mm256_storeu_pd(s + t, s0);
        _mm256_storeu_pd(s + t + 4, s1);
        _mm256_storeu_pd(s + t + 8, s2);
        _mm256_storeu_pd(s + t + 12, s3);
    }
    for (; t + 4 <= n; t += 4) {
        __m256d s0 = _mm256_loadu_pd(s + t);
        for (int v = 0; v < d; v++)
            s0 = _mm256_add_pd(s0, term_avx2<differences>(_mm_set1_ps(a[v]),
                                                          _mm256_set1_pd((double)a[v]),
                                                          xt + (size_t)v * n + t));
        _mm256_storeu_pd(s + t, s0);
    }
    // Clears the upper register halves, which avoids the penalty some processors take when SSE
    // code follows AVX code.
    _mm256_zeroupper();
    return t;
}
#endif

} // namespace

void GxSVM::kernel_row(const float* a, const float* xt, int n, float* out) const {
    // the sums of kernel() in its order, over all samples at once
    std::vector<double> s(n, 0.0);
    const bool rbf = params.kernel_type == RBF;
    int first = 0;
#if defined(__x86_64__)
    // Asked once per process. The AVX2 functions are compiled through their target attribute even
    // when the rest of the build does not assume AVX2, so they may only be called after this test.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        first = rbf ? add_terms_avx2<true>(a, xt, var_count, n, s.data())
                    : add_terms_avx2<false>(a, xt, var_count, n, s.data());
#endif
    add_terms(rbf, a, xt, var_count, n, first, s.data());
    // The sums stay in double up to the kernel formula; only the finished value is narrowed to
    // float for the solver.
    for (int t = 0; t < n; t++) out[t] = (float)of_sum(params, s[t]);
}

bool GxSVM::train(const GxMat* train_data, const GxMat* responses, const GxMat* var_idx_,
                  const GxMat* sample_idx, GxSVMParams p) {
    // The old model is dropped before the checks, so a call that fails does not leave an earlier
    // model in use.
    clear();
    check_samples(train_data, -1);
    std::vector<int> rows = index_list(sample_idx, train_data->rows, "sample_idx", false);
    std::vector<int> cols = index_list(var_idx_, train_data->cols, "var_idx", false);
    if (rows.empty() || cols.empty()) GX_Error(GX_ERR_BAD_SIZE, "no samples or no variables");
    // ONE_CLASS never reads the responses, so they are checked for the other types only.
    if (p.svm_type != ONE_CLASS && vector_length(responses, "responses") != train_data->rows)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "responses must hold one value per sample");
    if (!set_params(p)) return false;
    var_all = train_data->cols;
    var_idx = cols;
    var_count = (int)cols.size();
    const int n = (int)rows.size();
    std::vector<float> x((size_t)n * var_count), y(n, 0.f);
    for (int i = 0; i < n; i++) {
        const float* r = row_ptr(train_data, rows[i]);
        // Only the chosen variables are packed, in the order of var_idx. predict() has to pick
        // them in the same order for the support vectors to line up with the sample.
        for (int v = 0; v < var_count; v++) x[(size_t)i * var_count + v] = r[cols[v]];
        if (p.svm_type != ONE_CLASS) y[i] = (float)vector_at(responses, rows[i]);
    }
    // Weights count for C_SVC alone. For the other types the member stays empty, and
    // train_prepared() then takes 1 for every class.
    if (p.svm_type == C_SVC && p.class_weights)
        for (int k = 0, m = vector_length(p.class_weights, "class_weights"); k < m; k++)
            class_weights.push_back(vector_at(p.class_weights, k));
    bool ok = train_prepared(x, y, n);
    if (!ok) clear();
    return ok;
}

// Works on n packed rows of var_count values. params, var_count and class_weights must be set
// beforehand: train() does so for a whole model and train_auto() for the model of each fold. On
// false the decision functions may be incomplete, and the caller has to discard them.
bool GxSVM::train_prepared(const std::vector<float>& x, const std::vector<float>& y, int n) {
    const int d = var_count, type = params.svm_type;
    decisions.clear();
    support_vectors.clear();
    class_labels.clear();
    sv_count = 0;
    // Each criterion counts only if its flag is set: without the EPS flag the tolerance is 1e-3,
    // and without the ITER flag the iterations are practically unlimited.
    const double eps = (params.term_crit.type & GX_TERMCRIT_EPS) ? params.term_crit.epsilon : 1e-3;
    const int max_iter = (params.term_crit.type & GX_TERMCRIT_ITER)
                             ? std::max(params.term_crit.max_iter, 1)
                             : INT_MAX;
    // coefficient of every sample per decision function
    std::vector<std::vector<double>> coef;
    // the start of a nu form: a total of `total` spread over the variables of one sign
    auto spread = [](QuadProblem& q, int sign, double total) {
        // Fills the variables in order up to their bounds. A total of 2.5 with bounds of 1 gives
        // 1, 1, 0.5 and then zeros. If something is left over, the bounds cannot hold the total
        // and there is no feasible start; the small tolerance only absorbs rounding.
        for (size_t t = 0; t < q.a.size(); t++)
            if (q.y[t] == sign) {
                q.a[t] = std::min(total, q.C[t]);
                total -= q.a[t];
            }
        return total <= 1e-12 * std::max(1.0, total);
    };
    // the samples' groups of the kernel cache: their classes, or one group
    std::vector<int> cls(n, 0);
    int m = 1;
    if (is_classifier()) {
        // Labels are rounded to whole numbers, then sorted and made unique. The position in this
        // sorted list is the class number used from here on.
        for (int i = 0; i < n; i++) class_labels.push_back((int)std::lrint(y[i]));
        std::sort(class_labels.begin(), class_labels.end());
        class_labels.erase(std::unique(class_labels.begin(), class_labels.end()),
                           class_labels.end());
        m = (int)class_labels.size();
        // A single class leaves nothing to separate. This can also happen in a fold of
        // train_auto(), which then rejects the combination.
        if (m < 2) return false;
        if (!class_weights.empty() && (int)class_weights.size() != m)
            GX_Error(GX_ERR_BAD_SIZE, "class_weights must hold one weight per class");
        for (int i = 0; i < n; i++)
            cls[i] = (int)(std::lower_bound(class_labels.begin(), class_labels.end(),
                                            (int)std::lrint(y[i])) -
                           class_labels.begin());
    }
    // each group's samples and their values transposed (d x members), for kernel_row
    std::vector<std::vector<int>> members(m);
    for (int i = 0; i < n; i++) members[cls[i]].push_back(i);
    std::vector<std::vector<float>> columns(m);
    std::vector<double> diag(n);
    for (int g = 0; g < m; g++) {
        const int count = (int)members[g].size();
        columns[g].resize((size_t)d * count);
        // With d = 2 and three members, places 0 to 2 hold variable 0 of the three samples and
        // places 3 to 5 hold variable 1.
        for (int t = 0; t < count; t++)
            for (int v = 0; v < d; v++)
                columns[g][(size_t)v * count + t] = x[(size_t)members[g][t] * d + v];
    }
    for (int i = 0; i < n; i++) diag[i] = kernel(&x[(size_t)i * d], &x[(size_t)i * d]);
    SmoSolver solver(
        cls, m,
        [&](int s, int g, float* out) {
            // The values depend on the sample and the group, not on the pair being solved, so one
            // solver and its cache can serve all pairs of classes. The lambda refers to x, columns
            // and members, which therefore must outlive the solver.
            kernel_row(&x[(size_t)s * d], columns[g].data(), (int)members[g].size(), out);
        },
        std::move(diag), cache_bytes);
    if (is_classifier()) {
        // One problem per pair of classes, in the order (0,1), (0,2), (1,2) for three classes.
        // predict_prepared() walks the pairs in the same order and relies on it to match functions
        // to classes.
        for (int a = 0; a < m; a++)
            for (int b = a + 1; b < m; b++) {
                QuadProblem q;
                q.nu = type == NU_SVC;
                q.groups = {a, b};
                // the solver's order: the positive class first
                for (int i : members[b]) q.sample.push_back(i);
                for (int i : members[a]) q.sample.push_back(i);
                for (int i : q.sample) {
                    // The class with the larger label is the positive side, so a positive decision
                    // value speaks for b.
                    q.y.push_back(cls[i] == b ? 1 : -1);
                    double w = class_weights.empty() ? 1 : class_weights[cls[i]];
                    // In the C form the weight scales the upper bound of a sample's coefficient,
                    // so errors in a heavier class cost more. The nu form has a fixed bound of 1
                    // and no linear term; there nu acts through the start values.
                    q.C.push_back(q.nu ? 1.0 : params.C * w);
                    q.p.push_back(q.nu ? 0.0 : -1.0);
                }
                const int l = (int)q.sample.size();
                q.a.assign(l, 0.0);
                Decision dec;
                double scale = 1;
                if (q.nu) {
                    // Both signs get the same total, so the signed sum starts at 0. With 10 and 2
                    // samples and nu = 0.5, each side needs 0.5 * 12 / 2 = 3, but the smaller
                    // class can hold only 2, and training fails.
                    if (!spread(q, 1, params.nu * l / 2) || !spread(q, -1, params.nu * l / 2))
                        return false; // nu is too large for the smaller class
                    double r1, r2;
                    dec.rho = solver.solve(q, eps, max_iter, &r1, &r2);
                    // Dividing by r brings the margin to 1, as in the C form. With r1 = 0.3 and r2
                    // = 0.5, r is 0.4 and the scale 2.5. rho and the coefficients must take the
                    // same factor, or the boundary would move.
                    double r = (r1 + r2) / 2;
                    // r is the margin; a nu below the share of margin errors leaves it
                    // near 0, and the decision function unscaled
                    scale = r > 1e-6 ? 1 / r : 1;
                    dec.rho *= scale;
                } else {
                    dec.rho = solver.solve(q, eps, max_iter);
                }
                std::vector<double> c(n, 0.0);
                // Coefficients are stored by sample number rather than by place in the pair's
                // problem, so that the support vectors can be collected over all pairs below.
                for (int t = 0; t < l; t++) c[q.sample[t]] = q.a[t] * q.y[t] * scale;
                coef.push_back(c);
                decisions.push_back(dec);
            }
    } else {
        QuadProblem q;
        q.groups = {0};
        const bool one = type == ONE_CLASS;
        q.nu = type == NU_SVR;
        // Regression gives each sample two variables, one for each sign, so the problem has 2n of
        // them; ONE_CLASS stops after the positive half.
        for (int sign : {1, -1}) {
            if (one && sign < 0) break;
            for (int i = 0; i < n; i++) {
                q.sample.push_back(i);
                q.y.push_back((signed char)sign);
                q.C.push_back(one ? 1.0 : params.C);
                // For EPS_SVR with p = 0.1 and a response of 2, the linear terms are -1.9 for the
                // positive variable and 2.1 for the negative one. NU_SVR leaves out the tube
                // width, which follows from nu.
                q.p.push_back(one ? 0.0 : type == EPS_SVR ? params.p - sign * y[i] : -sign * y[i]);
            }
        }
        q.a.assign(q.sample.size(), 0.0);
        if (one && !spread(q, 1, params.nu * n)) return false;
        // With C = 2, nu = 0.5 and 10 samples, each half gets a total of 5, spread as 2, 2, 1 and
        // then zeros.
        if (q.nu && (!spread(q, 1, params.C * params.nu * n / 2) ||
                     !spread(q, -1, params.C * params.nu * n / 2)))
            return false;
        Decision dec;
        dec.rho = solver.solve(q, eps, max_iter);
        std::vector<double> c(n, 0.0);
        // In regression the two variables of a sample collapse into one coefficient, the positive
        // one minus the negative one; if both are equal, the sample drops out.
        for (size_t t = 0; t < q.sample.size(); t++) c[q.sample[t]] += q.a[t] * q.y[t];
        coef.push_back(c);
        decisions.push_back(dec);
    }
    // support vectors: the samples with a coefficient in any decision function
    std::vector<int> sv_of(n, -1);
    for (int i = 0; i < n; i++) {
        bool used = false;
        for (const std::vector<double>& c : coef) used = used || c[i] != 0;
        if (!used) continue;
        // A sample used by several decision functions is stored once, and sv_of maps it to its
        // place. If only samples 1 and 3 of four are used, sv_of is -1, 0, -1, 1.
        sv_of[i] = sv_count++;
        support_vectors.insert(support_vectors.end(), &x[(size_t)i * d], &x[(size_t)i * d] + d);
    }
    for (size_t k = 0; k < decisions.size(); k++)
        for (int i = 0; i < n; i++)
            if (coef[k][i] != 0) {
                // alpha and index grow together, and index refers to support_vectors, not to the
                // training samples.
                decisions[k].alpha.push_back(coef[k][i]);
                decisions[k].index.push_back(sv_of[i]);
            }
    return true;
}

float GxSVM::predict_prepared(const float* x, bool returnDFVal) const {
    std::vector<double> kv(sv_count);
    // The pairwise functions share support vectors, so each kernel value is computed once here and
    // then looked up through index.
    for (int s = 0; s < sv_count; s++) kv[s] = kernel(&support_vectors[(size_t)s * var_count], x);
    auto value = [&](const Decision& dec) {
        double f = -dec.rho;
        for (size_t i = 0; i < dec.alpha.size(); i++) f += dec.alpha[i] * kv[dec.index[i]];
        return f;
    };
    if (!is_classifier()) {
        double f = value(decisions[0]);
        // A value of exactly 0 counts as outside.
        if (params.svm_type == ONE_CLASS && !returnDFVal) return f > 0 ? 1.f : -1.f;
        return (float)f;
    }
    const int m = (int)class_labels.size();
    // The raw value is available for two classes only; with more there is no single value, and the
    // label is returned in spite of returnDFVal. A positive value stands for the larger label.
    if (returnDFVal && m == 2) return (float)value(decisions[0]);
    std::vector<int> votes(m, 0);
    size_t k = 0;
    for (int a = 0; a < m; a++)
        for (int b = a + 1; b < m; b++) votes[value(decisions[k++]) > 0 ? b : a]++;
    // max_element() returns the first maximum, so a tie goes to the smallest label among the
    // leaders.
    return (float)class_labels[std::max_element(votes.begin(), votes.end()) - votes.begin()];
}

float GxSVM::predict(const GxMat* sample, bool returnDFVal) const {
    if (decisions.empty()) GX_Error(GX_ERR_GENERAL, "the SVM has not been trained yet");
    // The sample has to hold all var_all variables of the training data, even if the model uses
    // only some of them.
    if (vector_length(sample, "sample") != var_all || GX_MAT_DEPTH(sample->type) != GX_32F)
        GX_Error_(GX_ERR_BAD_ARG, ("sample must be a 32F vector of %d values", var_all));
    std::vector<float> x(var_count);
    for (int v = 0; v < var_count; v++) x[v] = (float)vector_at(sample, var_idx[v]);
    return predict_prepared(x.data(), returnDFVal);
}

bool GxSVM::train_auto(const GxMat* train_data, const GxMat* responses, const GxMat* var_idx_,
                       const GxMat* sample_idx, GxSVMParams p, int k_fold, GxParamGrid C_grid,
                       GxParamGrid gamma_grid, GxParamGrid p_grid, GxParamGrid nu_grid,
                       GxParamGrid coef_grid, GxParamGrid degree_grid) {
    // the data as train() prepares it, with the given parameters
    if (!train(train_data, responses, var_idx_, sample_idx, p)) return false;
    // The first train() call has checked the arguments and filled params, var_idx and
    // class_weights. Its decision functions are not used in the search.
    std::vector<int> rows = index_list(sample_idx, train_data->rows, "sample_idx", false);
    const int n = (int)rows.size(), d = var_count, type = p.svm_type, kt = p.kernel_type;
    std::vector<float> x((size_t)n * d), y(n, 0.f);
    for (int i = 0; i < n; i++) {
        const float* r = row_ptr(train_data, rows[i]);
        for (int v = 0; v < d; v++) x[(size_t)i * d + v] = r[var_idx[v]];
        if (type != ONE_CLASS) y[i] = (float)vector_at(responses, rows[i]);
    }
    // the values of each parameter: its grid where the type and kernel use it
    const bool uses[6] = {type == C_SVC || type == EPS_SVR || type == NU_SVR,
                          kt != LINEAR,
                          type == EPS_SVR,
                          type == NU_SVC || type == ONE_CLASS || type == NU_SVR,
                          kt == POLY || kt == SIGMOID,
                          kt == POLY};
    const GxParamGrid grids[6] = {C_grid, gamma_grid, p_grid, nu_grid, coef_grid, degree_grid};
    double* fields[6];
    GxSVMParams trial = params;
    trial.class_weights = p.class_weights;
    // The pointers lead into trial, so writing through fields[g] changes the parameters of the
    // next combination. Their order must match that of uses and grids.
    fields[0] = &trial.C, fields[1] = &trial.gamma, fields[2] = &trial.p;
    fields[3] = &trial.nu, fields[4] = &trial.coef0, fields[5] = &trial.degree;
    std::vector<std::vector<double>> values(6);
    for (int g = 0; g < 6; g++) {
        // The second condition lets a grid with min_val equal to max_val still give its one value.
        if (uses[g] && grids[g].check())
            for (double v = grids[g].min_val; v < grids[g].max_val || values[g].empty();
                 v *= grids[g].step)
                values[g].push_back(v);
        // A parameter that is not searched, or whose grid fails check(), keeps the value the
        // caller passed, as a list of one.
        if (values[g].empty()) values[g].push_back(*fields[g]);
    }
    // There are at least two folds but no more than samples: k_fold = 10 with 6 samples gives 6
    // folds of one held-out sample each.
    const int folds = std::min(std::max(k_fold, 2), n);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    gx::RNG rng(0x5EED);
    // Shuffling keeps data sorted by class from filling a fold with one class. The fixed seed lets
    // a repeated call compare the combinations on the same folds.
    for (int i = n - 1; i > 0; i--) std::swap(order[i], order[rng((unsigned)(i + 1))]);
    const std::vector<double> weights = class_weights;
    GxSVMParams best = params;
    double best_err = DBL_MAX;
    std::vector<size_t> pos(6, 0);
    for (bool more = true; more;) {
        for (int g = 0; g < 6; g++) *fields[g] = values[g][pos[g]];
        GxSVM fold_model;
        // var_count is set by hand because train_prepared() and kernel() need it, while train() is
        // not called here. x is already packed, so the fold model needs no var_idx.
        fold_model.var_count = d;
        fold_model.class_weights = weights;
        double err = 0;
        for (int f = 0; f < folds && err < DBL_MAX && fold_model.set_params(trial); f++) {
            std::vector<float> xt, yt;
            std::vector<int> held;
            for (int i = 0; i < n; i++) {
                int s = order[i];
                // Every folds-th shuffled sample is held out: 10 samples in 3 folds give groups of
                // 4, 3 and 3. Each sample is held out exactly once, so the error sums of all
                // combinations cover the same samples.
                if (i % folds == f) {
                    held.push_back(s);
                    continue;
                }
                xt.insert(xt.end(), &x[(size_t)s * d], &x[(size_t)s * d] + d);
                yt.push_back(y[s]);
            }
            if (!fold_model.train_prepared(xt, yt, (int)yt.size())) {
                err = DBL_MAX;
                break;
            }
            for (int s : held) {
                float r = fold_model.predict_prepared(&x[(size_t)s * d], false);
                // ONE_CLASS has no responses to compare with, so each training sample judged to be
                // outside counts as an error. Classifiers count wrong labels, and regression adds
                // up squared differences.
                if (type == ONE_CLASS)
                    err += r != 1.f;
                else if (is_classifier())
                    err += r != y[s];
                else
                    err += (double)(r - y[s]) * (r - y[s]);
            }
        }
        // If set_params() refuses the combination, for example a nu above 1 from the grid, no fold
        // runs and err is still 0; without this line such a combination would win.
        if (fold_model.decisions.empty()) err = DBL_MAX;
        // The strict comparison keeps the earliest combination on a tie.
        if (err < best_err) best_err = err, best = fold_model.params;
        // next combination
        more = false;
        // Counts through the combinations like an odometer, with C turning fastest; when every
        // position has wrapped to 0, the search ends. For C_SVC with RBF, the default grids give 6
        // values of C times 5 of gamma, so 30 combinations, each trained once per fold.
        for (int g = 0; g < 6 && !more; g++) {
            if (++pos[g] < values[g].size())
                more = true;
            else
                pos[g] = 0;
        }
    }
    if (best_err == DBL_MAX) return false;
    // set_params() removed the weights pointer from the fold model's parameters; it has to be put
    // back, or the final training would ignore the weights.
    best.class_weights = p.class_weights;
    return train(train_data, responses, var_idx_, sample_idx, best);
}

void GxSVM::write(GxFileStorage* fs, const char* name) const {
    if (decisions.empty()) GX_Error(GX_ERR_GENERAL, "the SVM has not been trained yet");
    gxStartWriteStruct(fs, name, GX_NODE_MAP);
    gxWriteString(fs, "svm_type", name_of(svm_types, params.svm_type));
    gxStartWriteStruct(fs, "kernel", GX_NODE_MAP);
    gxWriteString(fs, "type", name_of(kernel_types, params.kernel_type));
    gxWriteReal(fs, "degree", params.degree);
    gxWriteReal(fs, "gamma", params.gamma);
    gxWriteReal(fs, "coef0", params.coef0);
    gxEndWriteStruct(fs);
    gxWriteReal(fs, "C", params.C);
    gxWriteReal(fs, "nu", params.nu);
    gxWriteReal(fs, "p", params.p);
    // Optional entry: read() takes a missing one to mean equal weights.
    if (!class_weights.empty())
        write_reals(fs, "class_weights", class_weights.data(), (int)class_weights.size());
    gxStartWriteStruct(fs, "term_criteria", GX_NODE_MAP);
    gxWriteInt(fs, "type", params.term_crit.type);
    gxWriteInt(fs, "iterations", params.term_crit.max_iter);
    gxWriteReal(fs, "epsilon", params.term_crit.epsilon);
    gxEndWriteStruct(fs);
    gxWriteInt(fs, "var_all", var_all);
    gxWriteInt(fs, "var_count", var_count);
    write_ints(fs, "var_idx", var_idx.data(), var_count);
    // Written for classifiers only. read() decides by the same test whether to expect the labels,
    // so the two must change together.
    if (is_classifier())
        write_ints(fs, "class_labels", class_labels.data(), (int)class_labels.size());
    gxWriteInt(fs, "sv_total", sv_count);
    gxStartWriteStruct(fs, "support_vectors", GX_NODE_SEQ);
    for (int s = 0; s < sv_count; s++)
        write_floats(fs, nullptr, &support_vectors[(size_t)s * var_count], var_count);
    gxEndWriteStruct(fs);
    gxStartWriteStruct(fs, "decision_functions", GX_NODE_SEQ);
    // The functions carry no class names; their place in the sequence alone tells which pair they
    // belong to.
    for (const Decision& dec : decisions) {
        gxStartWriteStruct(fs, nullptr, GX_NODE_MAP);
        gxWriteReal(fs, "rho", dec.rho);
        write_reals(fs, "alpha", dec.alpha.data(), (int)dec.alpha.size());
        write_ints(fs, "index", dec.index.data(), (int)dec.index.size());
        gxEndWriteStruct(fs);
    }
    gxEndWriteStruct(fs);
    gxEndWriteStruct(fs);
}

void GxSVM::read(GxFileStorage* fs, GxFileNode* node) {
    clear();
    try {
        GxSVMParams p;
        p.svm_type =
            code_of(svm_types, gxReadString(gxGetFileNodeByName(fs, node, "svm_type"), ""));
        GxFileNode* k = read_struct(fs, node, "kernel", GX_NODE_MAP);
        p.kernel_type = code_of(kernel_types, gxReadString(gxGetFileNodeByName(fs, k, "type"), ""));
        p.degree = read_real(fs, k, "degree");
        p.gamma = read_real(fs, k, "gamma");
        p.coef0 = read_real(fs, k, "coef0");
        p.C = read_real(fs, node, "C");
        p.nu = read_real(fs, node, "nu");
        p.p = read_real(fs, node, "p");
        GxFileNode* tc = read_struct(fs, node, "term_criteria", GX_NODE_MAP);
        p.term_crit.type = read_int(fs, tc, "type", 1, 3);
        p.term_crit.max_iter = read_int(fs, tc, "iterations", INT_MIN, INT_MAX);
        p.term_crit.epsilon = read_real(fs, tc, "epsilon");
        // The same check as in training, made before anything that depends on the type is read.
        if (!set_params(p)) GX_Error(GX_ERR_PARSE_ERROR, "model file: SVM parameters out of range");
        if (gxGetFileNodeByName(fs, node, "class_weights"))
            class_weights = read_reals(fs, node, "class_weights", -1);
        var_all = read_int(fs, node, "var_all", 1, 1 << 24);
        var_count = read_int(fs, node, "var_count", 1, var_all);
        var_idx = read_ints(fs, node, "var_idx", var_count);
        // predict() uses these numbers to index the caller's sample without a further check, so
        // each must lie below var_all.
        for (int v = 0; v < var_count; v++)
            if (var_idx[v] < 0 || var_idx[v] >= var_all || (v && var_idx[v] <= var_idx[v - 1]))
                GX_Error(GX_ERR_PARSE_ERROR, "model file: var_idx is not an increasing list");
        size_t functions = 1;
        if (is_classifier()) {
            class_labels = read_ints(fs, node, "class_labels", -1);
            const size_t m = class_labels.size();
            if (m < 2 || m > 4096)
                GX_Error(GX_ERR_PARSE_ERROR, "model file: a wrong number of classes");
            for (size_t c = 1; c < m; c++)
                if (class_labels[c] <= class_labels[c - 1])
                    GX_Error(GX_ERR_PARSE_ERROR, "model file: class labels are not increasing");
            if (!class_weights.empty() && class_weights.size() != m)
                GX_Error(GX_ERR_PARSE_ERROR, "model file: one class weight per class is needed");
            // One function per pair of classes, so 4 classes need 6. predict_prepared() steps
            // through decisions without a bounds check and relies on this count.
            functions = m * (m - 1) / 2;
        }
        // The upper limit keeps sv_count * var_count within an int. Zero is valid: if no
        // coefficient differs from 0, each prediction is just -rho.
        sv_count = read_int(fs, node, "sv_total", 0, INT_MAX / var_count);
        GxFileNode* svs = read_struct(fs, node, "support_vectors", GX_NODE_SEQ);
        if (gxGetFileNodeCount(svs) != sv_count)
            GX_Error(GX_ERR_PARSE_ERROR, "model file: sv_total does not match the vectors");
        support_vectors.resize((size_t)sv_count * var_count);
        for (int s = 0; s < sv_count; s++) {
            GxFileNode* v = gxGetFileNode(svs, s);
            // The length is checked before the raw read, which fills exactly var_count floats of
            // the row.
            if (!GX_NODE_IS_SEQ(v->tag) || gxGetFileNodeCount(v) != var_count)
                GX_Error(GX_ERR_PARSE_ERROR, "model file: a support vector has a wrong size");
            gxReadRawData(fs, v, &support_vectors[(size_t)s * var_count], "f", var_count);
        }
        GxFileNode* dfs = read_struct(fs, node, "decision_functions", GX_NODE_SEQ);
        if ((size_t)gxGetFileNodeCount(dfs) != functions)
            GX_Error(GX_ERR_PARSE_ERROR, "model file: a wrong number of decision functions");
        for (size_t f = 0; f < functions; f++) {
            GxFileNode* dm = gxGetFileNode(dfs, (int)f);
            if (!GX_NODE_IS_MAP(dm->tag))
                GX_Error(GX_ERR_PARSE_ERROR, "model file: a decision function is not a map");
            Decision dec;
            dec.rho = read_real(fs, dm, "rho");
            dec.alpha = read_reals(fs, dm, "alpha", -1);
            // The length of alpha is demanded for index as well, since prediction walks both with
            // one counter.
            dec.index = read_ints(fs, dm, "index", (int)dec.alpha.size());
            for (int i : dec.index)
                if (i < 0 || i >= sv_count)
                    GX_Error(GX_ERR_PARSE_ERROR,
                             "model file: a support vector index is out of range");
            decisions.push_back(dec);
        }
    } catch (...) {
        // A file that fails halfway leaves an empty model rather than a partly filled one, so
        // predict() reports it as untrained.
        clear();
        throw;
    }
}

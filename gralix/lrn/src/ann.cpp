// Multilayer perceptrons: activations, scaling, back-propagation, RPROP and the model file.
#include "lrn/ann.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

#include "gycore/arithm.h"
#include "gycore/rng.h"
#include "lrn_util.hpp"
#include "model_io.hpp"

using namespace gx::lrn;

namespace {
// Row r of a 32F or 64F matrix as doubles.
std::vector<double> real_row(const GxMat* m, int r) {
    // The step is in bytes, so the row start is found on the uchar pointer before the cast.
    // Whatever is not 64F is read as float, so callers run check_real_rows first to rule out other
    // depths.
    std::vector<double> v(m->cols);
    const uchar* p = m->data.ptr + (size_t)r * m->step;
    for (int c = 0; c < m->cols; c++)
        v[c] = GX_MAT_DEPTH(m->type) == GX_64F ? ((const double*)p)[c] : ((const float*)p)[c];
    return v;
}

// Shared gate for training and prediction: single channel 32F or 64F, at least one row, and a
// column count equal to the layer it feeds. real_row and the output loop in predict rely on this
// when they cast raw rows.
void check_real_rows(const GxMat* m, int cols, const char* what) {
    if (!GX_IS_MAT(m) || (GX_MAT_TYPE(m->type) != GX_32FC1 && GX_MAT_TYPE(m->type) != GX_64FC1) ||
        m->cols != cols || m->rows < 1)
        GX_Error_(GX_ERR_BAD_ARG, ("%s must be a 32F or 64F matrix of %d columns", what, cols));
}

// The test is relative to the current error: with epsilon 0.01, going from 2.00 to 1.99 stops,
// because 0.01 <= 0.0199. Both trainers start prev at DBL_MAX, so an ordinary first epoch cannot
// satisfy it. An error of exactly zero stops once the previous one was zero too.
bool stop_by_error(const GxTermCriteria& c, double err, double prev) {
    return (c.type & GX_TERMCRIT_EPS) && std::fabs(prev - err) <= c.epsilon * err;
}

// Indexed by the activation constant, so the order here must follow IDENTITY to GAUSSIAN. write
// stores these strings and read looks them up, so changing one makes existing model files
// unreadable.
const char* const activation_names[] = {"IDENTITY", "SIGMOID_SYM", "GAUSSIAN"};

// Without the ITER flag the limit is 1000 epochs, which keeps a run that relies on epsilon alone
// from going on forever. A max_iter of zero or less still gives one epoch.
int epoch_limit(const GxTermCriteria& c) {
    return (c.type & GX_TERMCRIT_ITER) ? std::max(c.max_iter, 1) : 1000;
}
} // namespace

GxANN_MLP_TrainParams::GxANN_MLP_TrainParams()
    : term_crit(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 1000, 0.01), train_method(RPROP),
      bp_dw_scale(0.1), bp_moment_scale(0.1), rp_dw0(0.1), rp_dw_plus(1.2), rp_dw_minus(0.5),
      rp_dw_min(FLT_EPSILON), rp_dw_max(50) {}

// The meaning of the two numbers depends on the method: step and momentum scale for BACKPROP,
// initial and minimum step otherwise. Zero or a negative value keeps the default set by the
// delegated constructor. The method itself is checked later, in train.
GxANN_MLP_TrainParams::GxANN_MLP_TrainParams(GxTermCriteria crit, int method, double param1,
                                             double param2)
    : GxANN_MLP_TrainParams() {
    term_crit = crit;
    train_method = method;
    if (method == BACKPROP) {
        if (param1 > 0) bp_dw_scale = param1;
        if (param2 > 0) bp_moment_scale = param2;
    } else {
        if (param1 > 0) rp_dw0 = param1;
        if (param2 > 0) rp_dw_min = param2;
    }
}

GxANN_MLP::GxANN_MLP() : activ_func(SIGMOID_SYM), f_param1(0), f_param2(0) {
    default_model_name = "my_nn";
}

GxANN_MLP::GxANN_MLP(const GxMat* sizes, int activ, double p1, double p2) : GxANN_MLP() {
    create(sizes, activ, p1, p2);
}

GxANN_MLP::~GxANN_MLP() = default;

// An empty layer_sizes is the mark of a network that does not exist yet; train, predict and write
// test it. The activation and its parameters stay as they were.
void GxANN_MLP::clear() {
    layer_sizes.clear();
    weights.clear();
    input_scale.clear();
    output_scale.clear();
    inv_output_scale.clear();
}

// Builds a network that is usable at once, with identity scaling and random weights. The index of
// a weight matrix is the layer it leads into, so weights[0] stays empty and layer 0 only carries
// the inputs.
void GxANN_MLP::create(const GxMat* sizes, int activ, double p1, double p2) {
    clear();
    int n = vector_length(sizes, "layer_sizes");
    if (GX_MAT_TYPE(sizes->type) != GX_32SC1 || n < 2)
        GX_Error(GX_ERR_BAD_ARG, "layer_sizes must be a 32S vector of at least two counts");
    if (activ < IDENTITY || activ > GAUSSIAN) GX_Error(GX_ERR_BAD_ARG, "unknown activation");
    for (int i = 0; i < n; i++) {
        int s = (int)vector_at(sizes, i);
        if (s < 1 || s > (1 << 16)) GX_Error(GX_ERR_OUT_OF_RANGE, "layer sizes must be positive");
        layer_sizes.push_back(s);
    }
    activ_func = activ;
    bool sym = activ == SIGMOID_SYM;
    // Zero means "use the default", so a parameter of exactly 0 cannot be chosen. For SIGMOID_SYM
    // the defaults 2/3 and 1.7159 give 1.7159 tanh(x / 3); the other activations get 1 and 1.
    f_param1 = p1 != 0 ? p1 : sym ? 2.0 / 3 : 1;
    f_param2 = p2 != 0 ? p2 : sym ? 1.7159 : 1;
    weights.resize(n);
    // Each matrix has one row per source neuron plus a last row for the bias, and one column per
    // target neuron. For sizes 3 and 2 that is (3 + 1) * 2 = 8 values, with the biases at 6 and 7.
    for (int l = 1; l < n; l++)
        weights[l].assign((size_t)(layer_sizes[l - 1] + 1) * layer_sizes[l], 0);
    input_scale.assign(2 * layer_sizes[0], 0);
    output_scale.assign(2 * layer_sizes.back(), 0);
    inv_output_scale.assign(2 * layer_sizes.back(), 0);
    // Scales are stored as pairs, factor at 2v and offset at 2v + 1. Setting only the factors to 1
    // leaves the offsets at 0, which is the identity mapping until set_scales or read replaces it.
    for (int i = 0; i < layer_sizes[0]; i++) input_scale[2 * i] = 1;
    for (int i = 0; i < layer_sizes.back(); i++) output_scale[2 * i] = inv_output_scale[2 * i] = 1;
    init_weights();
}

const std::vector<double>& GxANN_MLP::get_weights(int layer) const {
    if (layer < 1 || layer >= (int)layer_sizes.size())
        GX_Error(GX_ERR_OUT_OF_RANGE, "no such layer");
    return weights[layer];
}

// The seed is constant, so equal layer sizes start from equal weights and training can be
// repeated. The range narrows with the number of incoming weights, bias included: 3 inputs give 1
// / sqrt(4), so values between -0.5 and 0.5.
void GxANN_MLP::init_weights() {
    gx::RNG rng(0x5EED);
    for (size_t l = 1; l < layer_sizes.size(); l++) {
        double r = 1.0 / std::sqrt((double)layer_sizes[l - 1] + 1);
        for (double& w : weights[l]) w = rng.uniform(-r, r);
    }
}

double GxANN_MLP::activation(double x) const {
    switch (activ_func) {
    case SIGMOID_SYM:
        // beta tanh(alpha x / 2) through one exponential, within 1e-16 of it
        return f_param2 * (1 - 2 / (1 + std::exp(f_param1 * x)));
    case GAUSSIAN:
        return f_param2 * std::exp(-f_param1 * x * x);
    default:
        return x;
    }
}

// Takes the activation fx as well as the sum x, so that the exponential from forward is reused.
// With fx = beta tanh(alpha x / 2) the slope is alpha / (2 beta) * (beta^2 - fx^2), which falls to
// 0 as fx nears beta. The pair must come from the same activation call.
double GxANN_MLP::derivative(double x, double fx) const {
    switch (activ_func) {
    case SIGMOID_SYM:
        return 0.5 * f_param1 / f_param2 * (f_param2 * f_param2 - fx * fx);
    case GAUSSIAN:
        return -2 * f_param1 * x * fx;
    default:
        return 1;
    }
}

// Derives the scaling from the selected samples, still in their original units, so train calls it
// before it scales them. A flag that turns one side off writes the identity for that side instead
// of leaving old values behind.
void GxANN_MLP::set_scales(const Layers& in, const Layers& out, int flags) {
    const int ni = layer_sizes[0], no = layer_sizes.back();
    const double n = (double)in.size();
    for (int v = 0; v < ni; v++) {
        double f = 1, o = 0;
        if (!(flags & NO_INPUT_SCALE)) {
            double s = 0, s2 = 0;
            for (const auto& x : in) s += x[v], s2 += x[v] * x[v];
            // Rounding can push the variance of a constant column slightly below zero, hence the
            // clamp before the root. Such a column gets factor 1 instead of a division by almost
            // nothing, and the offset then centres it on 0.
            double mean = s / n, sd = std::sqrt(std::max(s2 / n - mean * mean, 0.0));
            f = sd > 1e-12 ? 1 / sd : 1;
            o = -mean * f;
        }
        input_scale[2 * v] = f, input_scale[2 * v + 1] = o;
    }
    // targets into 95 % of the activation's range
    double lo = -1, hi = 1;
    // A target at the limit of the activation could be reached only with an unbounded sum. With
    // the default 1.7159 the sigmoid targets span about -1.63 to 1.63; IDENTITY has no limit and
    // uses -1 to 1.
    if (activ_func == SIGMOID_SYM) lo = -0.95 * f_param2, hi = 0.95 * f_param2;
    if (activ_func == GAUSSIAN) lo = 0.05 * f_param2, hi = 0.95 * f_param2;
    for (int v = 0; v < no; v++) {
        double f = 1, o = 0;
        if (!(flags & NO_OUTPUT_SCALE)) {
            double mn = DBL_MAX, mx = -DBL_MAX;
            for (const auto& t : out) mn = std::min(mn, t[v]), mx = std::max(mx, t[v]);
            // Maps mn to lo and mx to hi. Targets from 0 to 10 with lo = -1.63 and hi = 1.63 give
            // f = 0.326 and o = -1.63, so 10 becomes 1.63. A constant target has no spread and is
            // shifted to the middle of the range, with f = 1 keeping the inverse defined.
            f = mx > mn ? (hi - lo) / (mx - mn) : 1;
            o = mx > mn ? lo - mn * f : 0.5 * (lo + hi) - mn;
        }
        output_scale[2 * v] = f, output_scale[2 * v + 1] = o;
        // Solving y = t * f + o for t gives t = y / f - o / f, stored in the same pair layout so
        // that predict applies it like any other scale.
        inv_output_scale[2 * v] = 1 / f, inv_output_scale[2 * v + 1] = -o / f;
    }
}

// Runs a batch of already scaled rows through the network and leaves the sums and activations of
// each layer in w. backward and the weight updates read them from there, so w must not be reused
// for other rows in between.
void GxANN_MLP::forward(const double* in, int rows, Work& w) const {
    const int L = (int)layer_sizes.size();
    w.rows = rows;
    w.sum.resize(L), w.act.resize(L), w.delta.resize(L);
    w.act[0].assign(in, in + (size_t)rows * layer_sizes[0]);
    for (int l = 1; l < L; l++) {
        const int a = layer_sizes[l - 1], b = layer_sizes[l];
        const double* W = weights[l].data();
        std::vector<double>& s = w.sum[l];
        s.resize((size_t)rows * b);
        GxMat x = gxMat(rows, a, GX_64FC1, w.act[l - 1].data());
        // The header covers only the first a rows of the weight matrix. The bias row behind them
        // is left out of the product and added separately below.
        GxMat wm = gxMat(a, b, GX_64FC1, (void*)W), sm = gxMat(rows, b, GX_64FC1, s.data());
        gxGEMM(&x, &wm, 1, nullptr, 0, &sm);
        w.act[l].resize(s.size());
        const double* bias = W + (size_t)a * b;
        for (size_t k = 0; k < s.size(); k++) {
            // The sums lie row by row with b values per sample, so k % b is the target neuron and
            // picks its bias.
            s[k] += bias[k % b];
            w.act[l][k] = activation(s[k]);
        }
    }
}

// Needs the Work of a forward pass over the same rows, with the weights unchanged since. It fills
// delta with the derivative of the error by each neuron's sum and returns half the weighted
// squared error. Both carry the sample weight, so the gradient belongs to the returned error.
double GxANN_MLP::backward(const double* targets, const double* sw, Work& w) const {
    const int L = (int)layer_sizes.size(), rows = w.rows, no = layer_sizes[L - 1];
    double total = 0;
    std::vector<double>& d = w.delta[L - 1];
    d.resize((size_t)rows * no);
    for (int r = 0; r < rows; r++) {
        double err = 0;
        for (int j = 0; j < no; j++) {
            const size_t k = (size_t)r * no + j;
            double e = w.act[L - 1][k] - targets[k];
            err += e * e;
            d[k] = sw[r] * e * derivative(w.sum[L - 1][k], w.act[L - 1][k]);
        }
        total += 0.5 * sw[r] * err;
    }
    // Layer l depends on the finished deltas of layer l + 1, so the loop runs from the output side
    // down. It stops at 1 because the inputs have no weights leading into them.
    for (int l = L - 2; l >= 1; l--) {
        const int a = layer_sizes[l], b = layer_sizes[l + 1];
        std::vector<double>& dl = w.delta[l];
        dl.resize((size_t)rows * a);
        // the next layer's error terms back through its weights (without the bias row)
        GxMat next = gxMat(rows, b, GX_64FC1, w.delta[l + 1].data());
        GxMat wm = gxMat(a, b, GX_64FC1, (void*)weights[l + 1].data());
        GxMat dm = gxMat(rows, a, GX_64FC1, dl.data());
        gxGEMM(&next, &wm, 1, nullptr, 0, &dm, GX_GEMM_B_T);
        for (size_t k = 0; k < dl.size(); k++) dl[k] *= derivative(w.sum[l][k], w.act[l][k]);
    }
    return total;
}

int GxANN_MLP::train(const GxMat* inputs, const GxMat* outputs, const GxMat* sample_weights,
                     const GxMat* sample_idx, GxANN_MLP_TrainParams p, int flags) {
    if (layer_sizes.empty()) GX_Error(GX_ERR_GENERAL, "the network has not been created");
    check_real_rows(inputs, layer_sizes[0], "inputs");
    check_real_rows(outputs, layer_sizes.back(), "outputs");
    if (outputs->rows != inputs->rows)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "inputs and outputs must have the same rows");
    if (p.train_method != GxANN_MLP_TrainParams::BACKPROP &&
        p.train_method != GxANN_MLP_TrainParams::RPROP)
        GX_Error(GX_ERR_BAD_ARG, "unknown training method");
    std::vector<int> rows = index_list(sample_idx, inputs->rows, "sample_idx", false);
    if (rows.empty()) GX_Error(GX_ERR_BAD_SIZE, "no training samples");
    if (sample_weights && vector_length(sample_weights, "sample_weights") != inputs->rows)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "sample_weights must hold one weight per row");
    Layers in, out;
    std::vector<double> sw;
    for (int r : rows) {
        in.push_back(real_row(inputs, r));
        out.push_back(real_row(outputs, r));
        // sw is filled in step with in and out, so from here on it is indexed by position in the
        // selection, while sample_weights is indexed by the original row.
        sw.push_back(sample_weights ? vector_at(sample_weights, r) : 1.0);
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // weights.
        if (!(sw.back() > 0)) GX_Error(GX_ERR_BAD_ARG, "sample weights must be positive");
    }
    // With UPDATE_WEIGHTS both the weights and the scales are kept. Trained weights fit only the
    // scaling they were learned under, so new scales here would change what the network computes.
    if (!(flags & UPDATE_WEIGHTS)) {
        init_weights();
        set_scales(in, out, flags);
    }
    for (auto& x : in)
        for (int v = 0; v < layer_sizes[0]; v++)
            x[v] = x[v] * input_scale[2 * v] + input_scale[2 * v + 1];
    for (auto& t : out)
        for (int v = 0; v < layer_sizes.back(); v++)
            t[v] = t[v] * output_scale[2 * v] + output_scale[2 * v + 1];
    return p.train_method == GxANN_MLP_TrainParams::BACKPROP ? train_backprop(in, out, sw, p)
                                                             : train_rprop(in, out, sw, p);
}

// Online training: the weights move after each sample, so the epoch error is a sum taken while
// they change, not the error of the final weights. Returns the number of epochs run.
int GxANN_MLP::train_backprop(const Layers& in, const Layers& out, const std::vector<double>& sw,
                              const GxANN_MLP_TrainParams& p) {
    const int L = (int)layer_sizes.size(), n = (int)in.size(), epochs = epoch_limit(p.term_crit);
    Layers dw(L);
    for (int l = 1; l < L; l++) dw[l].assign(weights[l].size(), 0);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    gx::RNG rng(0x5EED);
    Work w;
    double prev = DBL_MAX;
    int epoch = 0;
    while (epoch < epochs) {
        // Shuffles in place, continuing from the previous epoch's order, so that samples are
        // visited in a different sequence. The fixed seed above keeps the sequences repeatable.
        for (int i = n - 1; i > 0; i--) std::swap(order[i], order[rng((unsigned)(i + 1))]);
        double err = 0;
        for (int s : order) {
            forward(in[s].data(), 1, w);
            err += backward(out[s].data(), &sw[s], w);
            // backward has already finished the deltas of all layers, so changing weights[l] here
            // cannot disturb the gradient of the layers that follow in this loop.
            for (int l = 1; l < L; l++) {
                const int a = layer_sizes[l - 1], b = layer_sizes[l];
                // the step shrinks with the fan-in, so that wide layers do not saturate
                const double rate = p.bp_dw_scale / std::sqrt(a + 1.0);
                double* W = weights[l].data();
                double* D = dw[l].data();
                for (int i = 0; i <= a; i++) {
                    // The extra pass at i == a is the bias row, whose input is constantly 1.
                    const double x = i < a ? w.act[l - 1][i] : 1.0;
                    for (int j = 0; j < b; j++) {
                        size_t k = (size_t)i * b + j;
                        // D keeps the last change of each weight. A share of it is added to the
                        // new downhill step, so steps in a steady direction build up and
                        // alternating ones partly cancel.
                        D[k] = p.bp_moment_scale * D[k] - rate * x * w.delta[l][j];
                        W[k] += D[k];
                    }
                }
            }
        }
        epoch++;
        if (!std::isfinite(err)) GX_Error(GX_ERR_BAD_ARG, "back-propagation diverged");
        if (stop_by_error(p.term_crit, err, prev)) break;
        prev = err;
    }
    return epoch;
}

// Batch training: the gradient is summed over the whole set before a weight moves, and only its
// sign is used. Each weight has its own step size, so the size of the gradient and the number of
// samples do not set the length of a move.
int GxANN_MLP::train_rprop(const Layers& in, const Layers& out, const std::vector<double>& sw,
                           const GxANN_MLP_TrainParams& p) {
    const int L = (int)layer_sizes.size(), n = (int)in.size(), epochs = epoch_limit(p.term_crit);
    Layers grad(L), prev_grad(L), step(L);
    for (int l = 1; l < L; l++) {
        grad[l].assign(weights[l].size(), 0);
        prev_grad[l].assign(weights[l].size(), 0);
        step[l].assign(weights[l].size(), p.rp_dw0);
    }
    // the samples in blocks of contiguous rows, their gradient summed by matrix products
    const int ni = layer_sizes[0], no = layer_sizes[L - 1], block = std::min(n, 2048);
    std::vector<double> x((size_t)n * ni), t((size_t)n * no);
    for (int s = 0; s < n; s++) {
        std::copy(in[s].begin(), in[s].end(), &x[(size_t)s * ni]);
        std::copy(out[s].begin(), out[s].end(), &t[(size_t)s * no]);
    }
    Work w;
    std::vector<double> part; // one block's gradient
    // One buffer serves every layer, so it takes the size of the largest weight matrix without
    // bias; smaller layers use its front part.
    for (int l = 1; l < L; l++)
        part.resize(std::max(part.size(), (size_t)layer_sizes[l - 1] * layer_sizes[l]));
    double prev = DBL_MAX;
    int epoch = 0;
    while (epoch < epochs) {
        double err = 0;
        for (int l = 1; l < L; l++) std::fill(grad[l].begin(), grad[l].end(), 0.0);
        for (int s0 = 0; s0 < n; s0 += block) {
            const int rows = std::min(block, n - s0);
            forward(&x[(size_t)s0 * ni], rows, w);
            err += backward(&t[(size_t)s0 * no], &sw[s0], w);
            for (int l = 1; l < L; l++) {
                const int a = layer_sizes[l - 1], b = layer_sizes[l];
                double* G = grad[l].data();
                GxMat am = gxMat(rows, a, GX_64FC1, w.act[l - 1].data());
                GxMat dm = gxMat(rows, b, GX_64FC1, w.delta[l].data());
                GxMat pm = gxMat(a, b, GX_64FC1, part.data());
                gxGEMM(&am, &dm, 1, nullptr, 0, &pm, GX_GEMM_A_T);
                for (int k = 0; k < a * b; k++) G[k] += part[k];
                // The bias input is 1, so its gradient is the plain sum of the deltas over the
                // rows of the block.
                for (int r = 0; r < rows; r++)
                    for (int j = 0; j < b; j++)
                        G[(size_t)a * b + j] += w.delta[l][(size_t)r * b + j];
            }
        }
        epoch++;
        if (!std::isfinite(err)) GX_Error(GX_ERR_BAD_ARG, "RPROP diverged");
        // Leaves before the update, so on this exit the weights are the ones the last error was
        // measured with.
        if (stop_by_error(p.term_crit, err, prev)) break;
        prev = err;
        // a sign change shrinks the step and skips the move; the same sign grows it
        for (int l = 1; l < L; l++)
            for (size_t k = 0; k < weights[l].size(); k++) {
                // The product with the previous gradient tells whether the sign held. With the
                // defaults a step of 0.1 grows to 0.12 and 0.144 while it holds, then drops to
                // 0.072 when it flips.
                double g = grad[l][k], s = g * prev_grad[l][k];
                double& st = step[l][k];
                if (s > 0) {
                    st = std::min(st * p.rp_dw_plus, p.rp_dw_max);
                } else if (s < 0) {
                    st = std::max(st * p.rp_dw_minus, p.rp_dw_min);
                    // Zeroing g skips this move and is also stored as the previous gradient. The
                    // next product is then 0, so the following epoch moves with the reduced step
                    // without shrinking or growing it again.
                    g = 0;
                }
                if (g > 0) weights[l][k] -= st;
                if (g < 0) weights[l][k] += st;
                prev_grad[l][k] = g;
            }
    }
    return epoch;
}

// Scales each row in, runs it alone through forward and scales the result back into outputs, which
// the caller must have allocated with matching rows. The return value concerns the first row only:
// the index of its largest output, the lowest index on a tie.
float GxANN_MLP::predict(const GxMat* inputs, GxMat* outputs) const {
    if (layer_sizes.empty()) GX_Error(GX_ERR_GENERAL, "the network has not been created");
    const int ni = layer_sizes[0], no = layer_sizes.back();
    check_real_rows(inputs, ni, "inputs");
    check_real_rows(outputs, no, "outputs");
    if (outputs->rows != inputs->rows)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "inputs and outputs must have the same rows");
    Work w;
    int first_best = 0;
    for (int r = 0; r < inputs->rows; r++) {
        std::vector<double> x = real_row(inputs, r);
        for (int v = 0; v < ni; v++) x[v] = x[v] * input_scale[2 * v] + input_scale[2 * v + 1];
        forward(x.data(), 1, w);
        uchar* p = outputs->data.ptr + (size_t)r * outputs->step;
        const std::vector<double>& y = w.act.back();
        for (int v = 0; v < no; v++) {
            double o = y[v] * inv_output_scale[2 * v] + inv_output_scale[2 * v + 1];
            if (GX_MAT_DEPTH(outputs->type) == GX_64F)
                ((double*)p)[v] = o;
            else
                ((float*)p)[v] = (float)o;
        }
        // The comparison uses the activations before the inverse scaling, so a different scale per
        // output does not affect which one wins.
        if (r == 0) first_best = (int)(std::max_element(y.begin(), y.end()) - y.begin());
    }
    return (float)first_best;
}

// The keys and the order of the weight lists form the format that read expects, so the two must
// change together. The activation goes in by name, which keeps the file independent of the
// constant's number.
void GxANN_MLP::write(GxFileStorage* fs, const char* name) const {
    if (layer_sizes.empty()) GX_Error(GX_ERR_GENERAL, "the network has not been created");
    gxStartWriteStruct(fs, name, GX_NODE_MAP);
    write_ints(fs, "layer_sizes", layer_sizes.data(), (int)layer_sizes.size());
    gxWriteString(fs, "activation_function", activation_names[activ_func]);
    gxWriteReal(fs, "f_param1", f_param1);
    gxWriteReal(fs, "f_param2", f_param2);
    write_reals(fs, "input_scale", input_scale.data(), (int)input_scale.size());
    write_reals(fs, "output_scale", output_scale.data(), (int)output_scale.size());
    write_reals(fs, "inv_output_scale", inv_output_scale.data(), (int)inv_output_scale.size());
    gxStartWriteStruct(fs, "weights", GX_NODE_SEQ);
    for (size_t l = 1; l < layer_sizes.size(); l++)
        write_reals(fs, nullptr, weights[l].data(), (int)weights[l].size());
    gxEndWriteStruct(fs);
    gxEndWriteStruct(fs);
}

// Replaces the network with the one in the file. The sizes are checked first because the expected
// length of each later list is derived from them.
void GxANN_MLP::read(GxFileStorage* fs, GxFileNode* node) {
    clear();
    try {
        std::vector<int> sizes = read_ints(fs, node, "layer_sizes", -1);
        if (sizes.size() < 2 || sizes.size() > 64)
            GX_Error(GX_ERR_PARSE_ERROR, "model file: layer_sizes must hold 2 to 64 counts");
        double total = 0;
        for (size_t l = 0; l < sizes.size(); l++) {
            if (sizes[l] < 1 || sizes[l] > (1 << 16))
                GX_Error(GX_ERR_PARSE_ERROR, "model file: a layer size is out of range");
            // Summed as double because two layers of 65536 would already exceed an int. Once the
            // total is known to be at most 2^26, the int product used for count below cannot
            // overflow.
            if (l) total += (double)(sizes[l - 1] + 1) * sizes[l];
        }
        if (total > (1 << 26)) GX_Error(GX_ERR_PARSE_ERROR, "model file: too many weights");
        const char* af = gxReadString(gxGetFileNodeByName(fs, node, "activation_function"), "");
        int activ = -1;
        for (int a = IDENTITY; a <= GAUSSIAN; a++)
            if (af && strcmp(af, activation_names[a]) == 0) activ = a;
        if (activ < 0) GX_Error(GX_ERR_PARSE_ERROR, "model file: unknown activation_function");
        layer_sizes = sizes;
        activ_func = activ;
        f_param1 = read_real(fs, node, "f_param1");
        f_param2 = read_real(fs, node, "f_param2");
        input_scale = read_reals(fs, node, "input_scale", 2 * sizes[0]);
        output_scale = read_reals(fs, node, "output_scale", 2 * sizes.back());
        inv_output_scale = read_reals(fs, node, "inv_output_scale", 2 * sizes.back());
        GxFileNode* seq = read_struct(fs, node, "weights", GX_NODE_SEQ);
        if (gxGetFileNodeCount(seq) != (int)sizes.size() - 1)
            GX_Error(GX_ERR_PARSE_ERROR, "model file: one weight list per layer is needed");
        weights.assign(sizes.size(), {});
        for (size_t l = 1; l < sizes.size(); l++) {
            // The sequence starts with layer 1, as written, so the list for layer l sits at l - 1.
            GxFileNode* list = gxGetFileNode(seq, (int)l - 1);
            int count = (sizes[l - 1] + 1) * sizes[l];
            if (!GX_NODE_IS_SEQ(list->tag) || gxGetFileNodeCount(list) != count)
                GX_Error(GX_ERR_PARSE_ERROR, "model file: a weight list has a wrong size");
            weights[l].resize(count);
            gxReadRawData(fs, list, weights[l].data(), "d", count);
        }
    } catch (...) {
        // A failure may come after some members have been filled. Clearing them leaves an empty
        // network, which the other methods refuse, instead of one with mismatched sizes.
        clear();
        throw;
    }
}

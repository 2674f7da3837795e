// The histogram family: random geometries of dense or sparse, uniform or non-uniform
// histograms; element access, extremes, normalisation, thresholding, comparison,
// calculation, back projection (plain and by patches) and Bayesian probabilities.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "gx/histogram.h"
#include "gx/histogram.hpp"
#include "gycore/array.h"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// Runs the library's histogram functions on random histograms and checks them against direct
// computations. For each case GX_BaseHistTest draws a geometry, builds bin ranges when a test
// wants them, creates the histograms and fills them; subclasses change single steps by overriding
// the virtual methods or setting flags in their constructors. GX_PlaneHistTest adds image planes
// and slow per-pixel references for the tests that start from pixels. The random draws come from
// one shared state, so adding, removing or reordering a draw changes what the later ones yield.
const int max_hist_count = 32;

// The common course of a case: clear, choose parameters, build ranges, create and fill. A subclass
// that extends prepare_test_case calls this one first, because dims, total_bins, image_size and
// the histograms exist only afterwards.
class GX_BaseHistTest : public GxTest {
  public:
    GX_BaseHistTest(const char* test_name, const char* test_funcs)
        : GxTest(test_name, test_funcs, "") {
        mode_mask = 1;
        case_count = 100;
        // release_histograms walks the whole array, whatever histogram_count is, so each slot must
        // hold either null or a histogram from the start.
        std::fill(histograms, histograms + max_hist_count, nullptr);
    }
    ~GX_BaseHistTest() override { release_histograms(); }

  protected:
    // Runs at the start of each prepare_test_case too, so the histograms of the previous case are
    // released before new ones take their slots.
    void clear() override {
        GxTest::clear();
        release_histograms();
    }
    int write_default_params(GxTsStorage* fs) override {
        GxTest::write_default_params(fs);
        if (ts->testing_mode != GxTS::MODE_TIMING) {
            start_write_param(fs);
            write_param(fs, "test_case_count", case_count);
            write_param(fs, "max_log_size", max_log_size);
            write_param(fs, "max_log_array_size", max_log_array_size);
            write_param(fs, "max_dims", max_dim_count);
        }
        return 0;
    }
    // Reads the keys written above and, winning over them, "struct_count" and "max_cdims".
    int read_params(GxTsStorage* fs) override {
        int code = GxTest::read_params(fs);
        if (code < 0) return code;
        // An absent key leaves the value untouched, so defaults set in a constructor survive and,
        // of two keys for one value, the one read later wins. Values out of range are clamped
        // rather than refused.
        auto read = [&](const char* key, int* value, int lo, int hi) {
            if (const GxTsNode* n = find_param(fs, key))
                *value = std::clamp(node_to_int(n), lo, hi);
        };
        read("test_case_count", &case_count, 0, 2147483647);
        read("struct_count", &case_count, 0, 2147483647);
        read("max_log_size", &max_log_size, 1, 20);
        read("max_log_array_size", &max_log_array_size, 1, 9);
        read("max_dims", &max_dim_count, 1, 6);
        read("max_cdims", &max_dim_count, 1, 6);
        return 0;
    }
    int prepare_test_case(int test_case_idx) override {
        clear();
        GxTest::prepare_test_case(test_case_idx);
        choose_histogram_parameters(test_case_idx);
        // The result is null unless make_ranges is set. The pointers lead into range_values, which
        // must not be resized while they are in use.
        float** ranges = build_bin_ranges(test_case_idx);
        for (int i = 0; i < histogram_count; i++) {
            histograms[i] = gxCreateHist(dim_count, dims, sparse, ranges, uniform);
            fill_histogram(test_case_idx, i);
        }
        // Drawn after the histograms are filled, so a fill_histogram override would still see the
        // choice of the previous case.
        use_class_interface = (gxTsRandomWord(&ts->random_state) & 1) != 0;
        return 1;
    }
    // These do-nothing bodies let the base class be instantiated on its own, as the registration
    // of the group at the end needs.
    int validate_test_results(int) override { return 0; }
    void run_func() override {}

    virtual void fill_histogram(int, int hist_i) {
        // Without random_fill the bins stay as gxCreateHist left them, for tests that write them
        // themselves.
        if (!random_fill) return;
        uint64_t* rng = &ts->random_state;
        GxArr* bins = histograms[hist_i]->bins;
        if (!sparse) {
            gxRandArr(rng, bins, GX_RAND_UNI, gxScalarAll(0), gxScalarAll(fill_max));
            return;
        }
        // The number of draws is below a quarter of the bins, or below 100 for small histograms,
        // and never above total_bins. With 1000 bins it is 0 to 249, with 40 bins 0 to 40. Zero
        // draws leave the sparse histogram empty, a case the tests must cope with.
        int c = std::max(total_bins / 4, 100),
            n = std::min((int)(gxTsRandomWord(rng) % c), total_bins);
        int idx[GX_MAX_DIM];
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < dim_count; j++) idx[j] = (int)(gxTsRandomWord(rng) % dims[j]);
            // An index drawn twice is overwritten, so fewer elements than n may end up stored.
            gxSetRealND(bins, idx, gxTsRandomFraction(rng) * fill_max);
        }
    }
    virtual void choose_histogram_parameters(int) {
        uint64_t* rng = &ts->random_state;
        dim_count = (int)(gxTsRandomWord(rng) % max_dim_count) + 1;
        double f = gxTsRandomFraction(rng);
        // Picks a total size of 2 to the power f * max_log_size and takes its dim_count-th root as
        // the typical side. With f = 0.5, a maximum of 20 and two dimensions, 1024 bins give m =
        // 32. Drawing the exponent makes small histograms as frequent as large ones.
        int m = (int)std::nearbyint(
            std::pow(std::exp(f * max_log_size * 0.6931471805599453), 1.0 / dim_count));
        uniform = gxTsRandomWord(rng) & 1;
        sparse = gxTsRandomWord(rng) & 1;
        total_bins = 1;
        for (int i = 0; i < dim_count; i++) {
            // Each side lies in 1..m + 1 and so is never empty. The product can pass the chosen
            // size a little: with m = 10 in six dimensions it reaches 11^6 = 1771561, which still
            // fits an int.
            dims[i] = (int)(gxTsRandomWord(rng) % (m + 1)) + 1;
            if (!uniform) dims[i] = std::min(dims[i], 31);
            total_bins *= dims[i];
        }
        image_depth = gxTsRandomWord(rng) & 1 ? GX_32F : GX_8U;
        // Scales a 32-bit word to a fraction g and returns 2^(g * max_log_array_size). With the
        // default 8, g = 0.5 gives 16; the result is at least 1, so images are not empty.
        auto side = [&] {
            double g = gxTsLibRandomWord(rng) * 2.3283064365386963e-10;
            return (int)std::nearbyint(std::pow(2.0, g * max_log_array_size));
        };
        image_size.width = side();
        image_size.height = side();
        range_low = gxTsMinVal(image_depth);
        range_high = gxTsMaxVal(image_depth);
        // Half the cases pull both ends of the bin ranges in by 5 percent of the span. Pixels are
        // still drawn from the full span, so some then fall outside the histogram.
        range_margin = (range_high - range_low) * (gxTsRandomWord(rng) & 1) * 0.05;
    }
    virtual float** build_bin_ranges(int) {
        if (!make_ranges) return nullptr;
        double low = range_low + range_margin, high = range_high - range_margin;
        // Non-uniform dimensions need dims[i] + 1 edges each, stored one after another. Sides 3
        // and 2 give the offsets 0, 4 and 7, the last being the total length.
        bin_offsets[0] = 0;
        for (int i = 0; i < dim_count; i++) bin_offsets[i + 1] = bin_offsets[i] + dims[i] + 1;
        // Sized in full before any pointer is taken, since growing the vector later would move the
        // values away from range_pointers.
        range_values.assign(uniform ? 2 * dim_count : bin_offsets[dim_count], 0.f);
        for (int i = 0; i < dim_count; i++) {
            float* r = range_pointers[i] = range_values.data() + (uniform ? 2 * i : bin_offsets[i]);
            if (uniform) {
                // A uniform dimension is described by its two outer limits alone.
                r[0] = (float)low, r[1] = (float)high;
                continue;
            }
            int n = dims[i], j = 0;
            double length = high - low, q = 1, step;
            // Looks for the first growth ratio among 1.1, 1.2 up to 2.0 at which n bins, starting
            // from width 1, would cover the whole length. The sum of such widths is (ratio^n - 1)
            // / (ratio - 1).
            for (; j < 10; j++) {
                double ratio = 1 + 0.1 * (j + 1);
                if ((std::pow(ratio, n) - 1) / (ratio - 1) >= length) break;
            }
            // Even the smallest ratio covers the length, so the bins get equal widths and q stays
            // 1.
            if (j == 0) {
                step = length / n;
            } else {
                // Steps back to the last ratio that did not cover the length and widens the first
                // bin to suit. For n = 4 and a length of 200 no ratio is enough, so j = 10, q = 2
                // and step = floor(200 / 15) = 13. The edges then lie 0, 13, 39, 91 and 195 above
                // low.
                q = 1 + 0.1 * j;
                step = std::max(std::floor(length * (q - 1) / (std::pow(q, n) - 1)), 1.0);
            }
            // The edges are sums of rounded steps, so each is capped at high to keep it inside the
            // range. There are n + 1 of them, hence the inclusive loop.
            double edge = low;
            for (int k = 0; k <= n; k++, edge += step, step *= q)
                r[k] = (float)std::min(edge, high);
        }
        return range_pointers;
    }

    void release_histograms() {
        for (GxHistogram*& h : histograms) gxReleaseHist(&h);
        // After this range_pointers no longer point at live values until build_bin_ranges runs
        // again.
        range_values.clear();
    }
    // The flat float array of dense bins.
    static float* dense_bins(const GxHistogram* h) { return (float*)gxPtr1D(h->bins, 0); }
    // Meaningful only when sparse is set; the cast is not checked.
    GxSparseMat* sparse_bins(int i) const { return (GxSparseMat*)histograms[i]->bins; }
    // Records the failure and hands the code back, so a validation can log and return in one
    // statement.
    int fail(int code) {
        ts->record_result(code);
        return code;
    }

    int max_log_size = 20, max_dim_count = 6, dim_count = 0;
    int dims[GX_MAX_DIM] = {}, bin_offsets[GX_MAX_DIM + 1] = {};
    // histogram_count slots are created per case. random_fill, like make_ranges below, is a switch
    // that subclasses set in their constructors.
    int total_bins = 0, sparse = 0, histogram_count = 1, uniform = 0, random_fill = 0;
    double fill_max = 100.0;
    int make_ranges = 0, image_depth = GX_8U, max_log_array_size = 8;
    // The span that pixel values are drawn from; the bin ranges are this span less range_margin at
    // both ends.
    double range_low = 0, range_high = 0, range_margin = 0;
    GxSize image_size;
    GxHistogram* histograms[max_hist_count];
    // Backing store of range_pointers: two limits per dimension when uniform, else all the edges.
    std::vector<float> range_values;
    float* range_pointers[GX_MAX_DIM] = {};
    bool use_class_interface = false;
};

// ---- element access ---------------------------------------------------------------------

class GX_QueryHistTest : public GX_BaseHistTest {
  public:
    GX_QueryHistTest()
        : GX_BaseHistTest("hist-query",
                          "gxGetReal1D, gxGetReal2D, gxGetReal3D, gxGetRealND, gxPtr1D, gxPtr2D, "
                          "gxPtr3D, gxPtrND, gxSetReal1D, gxSetReal2D, gxSetReal3D, gxSetRealND") {}

  protected:
    void fill_histogram(int, int hist_i) override {
        // Dense bins must start at zero, because bins that are never written are expected to read
        // as 0.
        if (!sparse) gxSetZero(histograms[hist_i]->bins);
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_BaseHistTest::prepare_test_case(test_case_idx);
        if (code < 1) return code;
        uint64_t* rng = &ts->random_state;
        int c = std::max(total_bins / 10, 100);
        // Between 1 and about nine tenths of the bins are visited, so the arrays below are not
        // empty. Indices are drawn independently and may repeat.
        int n = std::min((int)(gxTsRandomWord(rng) % c) + 1, total_bins * 9 / 10 + 1);
        bin_indices.assign((size_t)n * dim_count, 0);
        expected_values.assign(n, 0.f);
        read_values.assign(n, 0.f);
        linear.assign(n, 0);
        // One bit per bin, recording whether run_func will write it.
        std::vector<uchar> mask(((size_t)total_bins + 7) / 8, 0);
        for (int i = 0; i < n; i++) {
            int l = 0;
            for (int j = 0; j < dim_count; j++) {
                int k = (int)(gxTsRandomWord(rng) % dims[j]);
                bin_indices[(size_t)i * dim_count + j] = k;
                // Row-major position of the bin. For sides 4 and 5, index (2, 3) gives 2 * 5 + 3 =
                // 13, so its bit is bit 5 of byte 1 and its value 14.
                l = l * dims[j] + k;
            }
            linear[i] = l;
            bool set = (mask[l / 8] >> (l % 8)) & 1;
            // About one visit in eight does not ask for a write, which leaves some bins to be read
            // without ever having been set.
            if (gxTsRandomWord(rng) % 8 != 0) {
                mask[l / 8] |= (uchar)(1 << (l % 8));
                set = true;
            }
            // The value l + 1 differs for each bin and is never 0, so a value landing in the wrong
            // bin shows up, and 0 can stand for a bin not written.
            expected_values[i] = set ? (float)(l + 1) : 0.f;
        }
        // A second pass is needed for repeated bins: an early visit may have recorded 0 before a
        // later one chose to write the same bin. As run_func does its writes before its reads,
        // both visits must expect the written value.
        for (int i = 0; i < n; i++)
            if ((mask[linear[i] / 8] >> (linear[i] % 8)) & 1)
                expected_values[i] = (float)(linear[i] + 1);
        return code;
    }
    void run_func() override {
        GxArr* h = histograms[0]->bins;
        int n = (int)expected_values.size();
        for (int i = 0; i < n; i++) {
            float v = expected_values[i];
            // An expected 0 marks a bin that stays unwritten, so that the reading loop meets it
            // untouched.
            if (std::fabs(v) < FLT_EPSILON) continue;
            const int* idx = &bin_indices[(size_t)i * dim_count];
            // The write route depends on the position in the list. Above three dimensions it
            // alternates between gxSetRealND and a pointer; otherwise a run of four uses set_real,
            // gxSetRealND, a pointer and gxSetRealND again.
            if (dim_count > 3) {
                if (i % 2)
                    *(float*)gxPtrND(h, idx, nullptr, 1) = v;
                else
                    gxSetRealND(h, idx, v);
            } else if (i % 2) {
                gxSetRealND(h, idx, v);
            } else if (i % 4 == 2) {
                *(float*)element(h, idx) = v;
            } else {
                set_real(h, idx, v);
            }
        }
        for (int i = 0; i < n; i++) {
            const int* idx = &bin_indices[(size_t)i * dim_count];
            // Above three dimensions the routes are swapped against the writing loop: what went in
            // through a pointer is read by gxGetRealND, and the other way round.
            if (dim_count > 3)
                read_values[i] =
                    i % 2 ? (float)gxGetRealND(h, idx) : *(float*)gxPtrND(h, idx, nullptr, 1);
            else
                read_values[i] = i % 2 ? (float)get_real(h, idx) : *(float*)element(h, idx);
        }
    }
    int validate_test_results(int) override {
        int code = 0, n = (int)expected_values.size(), i = 0;
        // The loop stops after the first bad bin but still increments i, which is why the index
        // printed below is taken from i - 1.
        for (; i < n && code == 0; i++) {
            if (!std::isfinite(read_values[i])) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "The bin #%d has invalid value\n", i);
                code = GxTS::RESULT_BAD_OUTPUT;
            } else if (std::fabs(read_values[i] - expected_values[i]) > FLT_EPSILON) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "The bin #%d = %g, while it should be %g\n", i, read_values[i],
                                  expected_values[i]);
                code = GxTS::RESULT_INACCURATE;
            }
        }
        if (code == 0) return 0;
        ts->write_message(GxTS::STREAM_TEST_LOG, "The bin index = (");
        for (int j = 0; j < dim_count; j++)
            ts->write_message(GxTS::STREAM_TEST_LOG, "%d%s",
                              bin_indices[(size_t)(i - 1) * dim_count + j],
                              j < dim_count - 1 ? ", " : ")\n");
        return fail(code);
    }

    // This and the two accessors below serve one to three dimensions; a larger dim_count would
    // fall through to the three-index call with indices missing.
    uchar* element(GxArr* h, const int* idx) {
        if (dim_count == 1) return gxPtr1D(h, idx[0]);
        if (dim_count == 2) return gxPtr2D(h, idx[0], idx[1]);
        return gxPtr3D(h, idx[0], idx[1], idx[2]);
    }
    double get_real(GxArr* h, const int* idx) {
        if (dim_count == 1) return gxGetReal1D(h, idx[0]);
        if (dim_count == 2) return gxGetReal2D(h, idx[0], idx[1]);
        return gxGetReal3D(h, idx[0], idx[1], idx[2]);
    }
    void set_real(GxArr* h, const int* idx, double v) {
        if (dim_count == 1)
            gxSetReal1D(h, idx[0], v);
        else if (dim_count == 2)
            gxSetReal2D(h, idx[0], idx[1], v);
        else
            gxSetReal3D(h, idx[0], idx[1], idx[2], v);
    }

    std::vector<int> bin_indices, linear;
    std::vector<float> read_values, expected_values;
};

// ---- extremes ---------------------------------------------------------------------------

class GX_MinMaxHistTest : public GX_BaseHistTest {
  public:
    GX_MinMaxHistTest() : GX_BaseHistTest("hist-minmax", "gxGetMinMaxHistValue") {
        random_fill = 1;
    }

  protected:
    void fill_histogram(int test_case_idx, int hist_i) override {
        GX_BaseHistTest::fill_histogram(test_case_idx, hist_i);
        uint64_t* rng = &ts->random_state;
        // Draws two positions until they differ in some coordinate; otherwise the maximum would
        // overwrite the minimum. With a single bin they cannot differ, so the loop has to let that
        // case go.
        for (;;) {
            bool differ = false;
            for (int i = 0; i < dim_count; i++) {
                expected_min_index[i] = (int)(gxTsRandomWord(rng) % dims[i]);
                expected_max_index[i] = (int)(gxTsRandomWord(rng) % dims[i]);
                differ |= expected_min_index[i] != expected_max_index[i];
            }
            if (differ || total_bins == 1) break;
        }
        // The random fill stays between 0 and fill_max, so a negative value is sure to be the
        // minimum. The maximum is placed from fill_max upwards.
        expected_min_value = (float)(-(10 * gxTsRandomFraction(rng)) - FLT_EPSILON);
        expected_max_value = (float)(10 * gxTsRandomFraction(rng) + FLT_EPSILON + fill_max);
        // One bin holds both extremes, so both expectations must be the same number.
        if (total_bins == 1) expected_min_value = expected_max_value;
        gxSetRealND(histograms[hist_i]->bins, expected_min_index, expected_min_value);
        gxSetRealND(histograms[hist_i]->bins, expected_max_index, expected_max_value);
    }
    void run_func() override {
        // The class interface is exercised for sparse histograms only. It reports doubles,
        // narrowed here to the float type of the expected values.
        if (sparse && use_class_interface) {
            double lo = 0, hi = 0;
            gx::minMaxLoc(gx::SparseMat(sparse_bins(0)), &lo, &hi, min_index, max_index);
            min_value = (float)lo, max_value = (float)hi;
        } else {
            gxGetMinMaxHistValue(histograms[0], &min_value, &max_value, min_index, max_index);
        }
    }
    int validate_test_results(int) override {
        // Tested before the differences, because a comparison with NaN is false and would let an
        // invalid value through.
        if (!std::isfinite(min_value) || !std::isfinite(max_value)) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The extrema histogram bin values are invalid (min = %g, max = %g)\n",
                              min_value, max_value);
            return fail(GxTS::RESULT_BAD_OUTPUT);
        }
        if (std::fabs(min_value - expected_min_value) > FLT_EPSILON ||
            std::fabs(max_value - expected_max_value) > FLT_EPSILON) {
            ts->write_message(
                GxTS::STREAM_TEST_LOG,
                "The extrema histogram bin values are incorrect: (min = %g, should be "
                "= %g), (max = %g, should be = %g)\n",
                min_value, expected_min_value, max_value, expected_max_value);
            return fail(GxTS::RESULT_INACCURATE);
        }
        // Mismatching coordinates are logged for each dimension before the case fails.
        int code = 0;
        for (int i = 0; i < dim_count; i++)
            if (min_index[i] != expected_min_index[i] || max_index[i] != expected_max_index[i]) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "The %d-th coordinates of extrema histogram bin values are "
                                  "incorrect: (min = %d, should be = %d), (max = %d, should be = "
                                  "%d)\n",
                                  i, min_index[i], expected_min_index[i], max_index[i],
                                  expected_max_index[i]);
                code = GxTS::RESULT_INACCURATE;
            }
        return code ? fail(code) : 0;
    }

    int min_index[GX_MAX_DIM] = {}, max_index[GX_MAX_DIM] = {};
    float min_value = 0, max_value = 0;
    int expected_min_index[GX_MAX_DIM] = {}, expected_max_index[GX_MAX_DIM] = {};
    float expected_min_value = 0, expected_max_value = 0;
};

// Sum of every bin (stored bins of sparse ones), in double.
double bin_sum(const GxHistogram* h, int total_bins) {
    double sum = 0;
    // Bins that are not stored count as zero, so visiting the stored elements gives the full sum.
    if (GX_IS_SPARSE_MAT(h->bins)) {
        GxSparseMatIterator it;
        const GxSparseMat* m = (const GxSparseMat*)h->bins;
        for (GxSparseNode* n = gxInitSparseMatIterator(m, &it); n; n = gxGetNextSparseNode(&it))
            sum += *(float*)GX_NODE_VAL(m, n);
    } else {
        const float* v = (const float*)gxPtr1D(h->bins, 0);
        for (int i = 0; i < total_bins; i++) sum += v[i];
    }
    return sum;
}

class GX_NormHistTest : public GX_BaseHistTest {
  public:
    GX_NormHistTest() : GX_BaseHistTest("hist-normalize", "gxNormalizeHist") { random_fill = 1; }

  protected:
    int prepare_test_case(int test_case_idx) override {
        int code = GX_BaseHistTest::prepare_test_case(test_case_idx);
        norm_factor = 10 * gxTsRandomFraction(&ts->random_state) + 0.1;
        // An empty histogram has sum 0 whatever it is scaled by, so the expected sum becomes 0.
        if (sparse && gxSparseMatNodeCount(sparse_bins(0)) == 0) norm_factor = 0;
        return code;
    }
    void run_func() override {
        if (sparse && use_class_interface) {
            gx::SparseMat m(sparse_bins(0));
            gx::normalize(m, m, norm_factor, 2);
            // The normalised matrix takes the place of the old one. The histogram must point at
            // the replacement before this returns, since validation reads it and
            // release_histograms later frees it.
            GxSparseMat* old = sparse_bins(0);
            gxReleaseSparseMat(&old);
            histograms[0]->bins = (GxSparseMat*)m;
        } else {
            gxNormalizeHist(histograms[0], norm_factor);
        }
    }
    int validate_test_results(int) override {
        double sum = bin_sum(histograms[0], total_bins);
        if (!std::isfinite(sum)) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The normalized histogram has invalid sum =%g\n", sum);
            return fail(GxTS::RESULT_BAD_OUTPUT);
        }
        // The tolerance is relative: a factor of 5 allows about 6e-6. For the empty histogram with
        // factor 0 it is 0, and the sum must be exactly 0.
        if (std::fabs(sum - norm_factor) > std::fabs(norm_factor) * 1.1920928955078125e-06) {
            ts->write_message(
                GxTS::STREAM_TEST_LOG,
                "The normalized histogram has incorrect sum =%g, while it should be =%g\n", sum,
                norm_factor);
            return fail(GxTS::RESULT_INACCURATE);
        }
        return 0;
    }

    double norm_factor = 0;
};

class GX_ThreshHistTest : public GX_BaseHistTest {
  public:
    GX_ThreshHistTest() : GX_BaseHistTest("hist-threshold", "gxThreshHist") { random_fill = 1; }

  protected:
    int prepare_test_case(int test_case_idx) override {
        int code = GX_BaseHistTest::prepare_test_case(test_case_idx);
        threshold = fill_max * gxTsRandomFraction(&ts->random_state);
        // The bins are copied before run_func, because gxThreshHist changes the histogram in place
        // and validation needs the old values.
        kept_indices.clear();
        kept_values.clear();
        if (!sparse) {
            kept_count = total_bins;
            const float* v = dense_bins(histograms[0]);
            kept_values.assign(v, v + total_bins);
            return code;
        }
        const GxSparseMat* m = sparse_bins(0);
        kept_count = gxSparseMatNodeCount(m);
        int i = 0;
        GxSparseMatIterator it;
        for (GxSparseNode* n = gxInitSparseMatIterator(m, &it); n;
             n = gxGetNextSparseNode(&it), i++) {
            // The traversal must visit as many elements as the matrix reports; more or fewer stops
            // the test as an internal error, not as a failed result.
            if (i >= kept_count)
                gxError(GX_ERR_INTERNAL, "GX_ThreshHistTest::prepare_test_case", "Buffer overflow",
                        __FILE__, __LINE__);
            kept_values.push_back(*(float*)GX_NODE_VAL(m, n));
            const int* idx = GX_NODE_IDX(m, n);
            // Each stored element adds dim_count integers here and one entry to kept_values, so
            // element i starts at i * dim_count.
            kept_indices.insert(kept_indices.end(), idx, idx + dim_count);
        }
        if (i != kept_count)
            gxError(GX_ERR_INTERNAL, "GX_ThreshHistTest::prepare_test_case",
                    "Unmatched buffer size", __FILE__, __LINE__);
        return code;
    }
    void run_func() override { gxThreshHist(histograms[0], threshold); }
    // Dense bins: each bin keeps its value when it was above the threshold, else holds 0.
    // Sparse bins: exactly the elements above the threshold stay, with their values.
    int validate_test_results(int) override {
        if (!sparse) {
            const float* v = dense_bins(histograms[0]);
            for (int i = 0; i < total_bins; i++) {
                // The comparison is strict: a bin equal to the threshold becomes 0. Kept values
                // must match exactly, as thresholding does no arithmetic on them.
                float expected = kept_values[i] > threshold ? kept_values[i] : 0.f;
                if (v[i] != expected) {
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "The bin #%d = %g after thresholding %g at %g, while it "
                                      "should be %g\n",
                                      i, v[i], kept_values[i], threshold, expected);
                    return fail(GxTS::RESULT_BAD_OUTPUT);
                }
            }
            return 0;
        }
        // Elements are looked up by index, so the check does not depend on their order in the
        // matrix before and after.
        std::map<std::vector<int>, float> before;
        int above = 0;
        for (int i = 0; i < kept_count; i++) {
            before[std::vector<int>(&kept_indices[(size_t)i * dim_count],
                                    &kept_indices[(size_t)(i + 1) * dim_count])] = kept_values[i];
            above += kept_values[i] > threshold;
        }
        const GxSparseMat* m = sparse_bins(0);
        GxSparseMatIterator it;
        for (GxSparseNode* n = gxInitSparseMatIterator(m, &it); n; n = gxGetNextSparseNode(&it)) {
            const int* idx = GX_NODE_IDX(m, n);
            float v = *(float*)GX_NODE_VAL(m, n);
            auto found = before.find(std::vector<int>(idx, idx + dim_count));
            // A survivor must have been stored before, be unchanged and lie above the threshold.
            if (found == before.end() || found->second != v || !(v > threshold)) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "A stored bin holds %g after thresholding at %g (%s)\n", v,
                                  threshold,
                                  found == before.end() ? "it was not stored before"
                                                        : "it was not kept unchanged");
                return fail(GxTS::RESULT_BAD_OUTPUT);
            }
        }
        // The loop above shows that no wrong element survived, and the equal count shows that none
        // was lost. With 10, 40 and 70 stored and a threshold of 40, only 70 may stay and the
        // count is 1.
        if (gxSparseMatNodeCount(m) != above) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "%d bins stay after thresholding at %g, while %d were above it\n",
                              gxSparseMatNodeCount(m), threshold, above);
            return fail(GxTS::RESULT_BAD_OUTPUT);
        }
        return 0;
    }

    std::vector<int> kept_indices;
    std::vector<float> kept_values;
    int kept_count = 0;
    double threshold = 0;
};

// ---- comparison -------------------------------------------------------------------------

class GX_CompareHistTest : public GX_BaseHistTest {
  public:
    GX_CompareHistTest() : GX_BaseHistTest("hist-compare", "gxCompareHist") {
        histogram_count = 2;
        random_fill = 1;
    }

  protected:
    void run_func() override {
        // The method number doubles as the index into the expected values and the names used in
        // validation.
        for (int i = 0; i < 4; i++)
            comparison_results[i] = sparse && use_class_interface
                                        ? gx::compareHist(gx::SparseMat(sparse_bins(0)),
                                                          gx::SparseMat(sparse_bins(1)), i)
                                        : gxCompareHist(histograms[0], histograms[1], i);
    }
    int validate_test_results(int) override {
        double sx = 0, sy = 0, qx = 0, qy = 0, p = 0, inter = 0, bh = 0, chi = 0;
        // Adds one pair of bins to the sums of the first histogram and to the mixed terms. Values
        // 3 and 1 add 4 / 4 = 1 to chi; a pair summing to about 0 is left out to avoid dividing by
        // it. The sums of the second histogram are kept by the callers.
        auto pair = [&](double x, double y) {
            sx += x, qx += x * x, p += x * y, inter += std::min(x, y), bh += std::sqrt(x * y);
            if (std::fabs(x + y) > DBL_EPSILON) chi += (x - y) * (x - y) / (x + y);
        };
        if (!sparse) {
            const float *a = dense_bins(histograms[0]), *b = dense_bins(histograms[1]);
            for (int i = 0; i < total_bins; i++) {
                pair(a[i], b[i]);
                sy += b[i], qy += (double)b[i] * b[i];
            }
        } else {
            GxSparseMatIterator it;
            const GxSparseMat *a = sparse_bins(0), *b = sparse_bins(1);
            // Walking the elements of the first histogram is enough for products, minima and
            // roots, since these are zero wherever it has no element.
            for (GxSparseNode* n = gxInitSparseMatIterator(a, &it); n; n = gxGetNextSparseNode(&it))
                pair(*(float*)GX_NODE_VAL(a, n), gxGetRealND(b, GX_NODE_IDX(a, n)));
            for (GxSparseNode* n = gxInitSparseMatIterator(b, &it); n;
                 n = gxGetNextSparseNode(&it)) {
                double y = *(float*)GX_NODE_VAL(b, n), x = gxGetRealND(a, GX_NODE_IDX(b, n));
                sy += y, qy += y * y;
                // An element present only in the second histogram was missed by the first walk.
                // With x = 0 its term (x - y)^2 / (x + y) is y itself.
                if (std::fabs(x) < DBL_EPSILON) chi += y;
            }
        }
        // The correlation averages over total_bins for sparse histograms as well, because missing
        // bins count as zeros.
        double nb = total_bins, den = (qy - sy * sy / nb) * (qx - sx * sx / nb);
        // A histogram with no variance, such as one with a single bin, makes den 0 and the
        // correlation is taken as 1. In the last entry equal histograms give 1 - 1 = 0, and the
        // lower limit of 0 keeps a rounding error from reaching the square root as a negative
        // number.
        double expected[4] = {
            std::fabs(den) > DBL_EPSILON ? (p - sx * sy / nb) / std::sqrt(den) : 1.0, chi, inter,
            std::sqrt(
                std::max(1 - bh * (sx * sy > FLT_EPSILON ? 1 / std::sqrt(sx * sy) : 1.0), 0.0))};
        static const char* const names[] = {"Correlation", "Chi-Square", "Intersection",
                                            "Bhattacharyya"};
        for (int i = 0; i < 4; i++) {
            double r = comparison_results[i];
            if (!std::isfinite(r)) {
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "The comparison result using the method #%d (%s) is invalid (=%g)\n", i,
                    names[i], r);
                return fail(GxTS::RESULT_BAD_OUTPUT);
            }
            // The tolerance is relative but does not shrink below that of an expected value of
            // 0.1, so results near 0 can still pass.
            if (std::fabs(r - expected[i]) >
                std::max(std::fabs(expected[i]), 0.1) * 1.1920928955078125e-06) {
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "The comparison result using the method #%d (%s)\n\tis inaccurate (=%g, "
                    "should be =%g)\n",
                    i, names[i], r, expected[i]);
                return fail(GxTS::RESULT_INACCURATE);
            }
        }
        return 0;
    }

    double comparison_results[4] = {};
};

// ---- calculation and back projection ----------------------------------------------------

// The bin indices of pixel (x, y) of the planes under the test's ranges; false outside.
bool pixel_bins(GxArr** planes, int x, int y, const int* channels, int dims, const int* sizes,
                float* const* ranges, bool uniform, int* idx) {
    for (int i = 0; i < dims; i++) {
        GxMat hdr;
        const GxMat* m = gxGetMat(planes[i], &hdr);
        const uchar* px = m->data.ptr + (size_t)y * m->step + (size_t)x * GX_ELEM_SIZE(m->type);
        int depth = GX_MAT_DEPTH(m->type);
        // The channel number counts elements, not bytes, so the pointer is cast to float before it
        // is indexed.
        double v =
            depth == GX_8U ? (double)px[channels[i]] : (double)((const float*)px)[channels[i]];
        int n = sizes[i];
        if (uniform) {
            double lo = ranges[i][0], hi = ranges[i][1];
            // With limits 0 and 200 and four bins, 130 gives floor(2.6) = 2, while 200 gives 4 and
            // is outside: the upper limit is exclusive. The negated test also turns away NaN.
            double k = std::floor((v - lo) * n / (hi - lo));
            if (!(k >= 0 && k < n)) return false;
            idx[i] = (int)k;
        } else {
            int k = 0;
            while (k <= n && !(v < ranges[i][k])) k++;
            if (k == 0 || k > n) return false;
            idx[i] = k - 1;
        }
    }
    return true;
}

// Adds the images to the base class. The planes, one per dimension, take the first slots of
// images; slots 32 to 34 hold the mask or the output and reference images, depending on the test.
class GX_PlaneHistTest : public GX_BaseHistTest {
  public:
    GX_PlaneHistTest(const char* test_name, const char* test_funcs, int count)
        : GX_BaseHistTest(test_name, test_funcs) {
        histogram_count = count;
        make_ranges = 1;
        std::fill(images, images + 35, nullptr);
    }
    // The base destructor releases histograms only, so the images are released here.
    ~GX_PlaneHistTest() override { release_images(); }

  protected:
    void clear() override {
        release_images();
        GX_BaseHistTest::clear();
    }
    void release_images() {
        for (PxlImage*& im : images) gxReleaseImage(&im);
    }
    void make_planes() {
        int depth = image_depth == GX_8U ? PXL_DEPTH_8U : PXL_DEPTH_32F;
        for (int i = 0; i < dim_count; i++) {
            images[i] = gxCreateImage(image_size, depth, 1);
            // With one channel per plane the remainder is 0, yet the draw still advances the
            // random state.
            channels[i] = (int)(gxTsRandomWord(&ts->random_state) % 1);
            gxRandArr(&ts->random_state, images[i], GX_RAND_UNI, gxScalarAll(range_low),
                      gxScalarAll(range_high));
        }
    }
    void maybe_make_mask(int at) {
        // Half the cases leave the slot as clear left it; the references take a null mask to mean
        // that all pixels count.
        if (!(gxTsRandomWord(&ts->random_state) & 1)) return;
        images[at] = gxCreateImage(image_size, PXL_DEPTH_8U, 1);
        gxRandArr(&ts->random_state, images[at], GX_RAND_UNI, gxScalarAll(-2), gxScalarAll(2));
    }
    // Writes m random values at random element offsets of every plane.
    void disturb_planes(int divisor) {
        uint64_t* rng = &ts->random_state;
        int pixels = image_size.width * image_size.height;
        // The count runs from 0 to pixels / divisor: with 65536 pixels and a divisor of 20, at
        // most 3276 per plane. A position may be drawn twice.
        int m = (int)(gxTsRandomWord(rng) % (pixels / divisor + 1));
        for (int i = 0; i < dim_count; i++)
            for (int k = 0; k < m; k++) {
                int pos = (int)(gxTsRandomWord(rng) % pixels);
                double v = range_low +
                           gxTsRandomWord(rng) * 2.3283064365386963e-10 * (range_high - range_low);
                if (image_depth == GX_8U)
                    ((uchar*)images[i]->imageData)[pos] = (uchar)std::nearbyint(v);
                else
                    ((float*)images[i]->imageData)[pos] = (float)v;
            }
    }
    void calc_hist_reference(const PxlImage* mask, GxArr** planes, GxHistogram* hist, GxSize size) {
        // Cleared on each call, so one histogram can be reused for many patches.
        if (GX_IS_SPARSE_MAT(hist->bins))
            gxClearSparseMat((GxSparseMat*)hist->bins);
        else
            gxSetZero(hist->bins);
        int idx[GX_MAX_DIM];
        for (int y = 0; y < size.height; y++)
            for (int x = 0; x < size.width; x++) {
                if (mask && ((const uchar*)mask->imageData)[(size_t)y * mask->widthStep + x] == 0)
                    continue;
                // Pixels outside the ranges are not counted. The histogram must share the test's
                // dims and ranges, since the index is computed from those members.
                if (pixel_bins(planes, x, y, channels, dim_count, dims, range_pointers, uniform,
                               idx))
                    *(float*)gxPtrND(hist->bins, idx, nullptr, 1) += 1;
            }
    }
    void back_project_reference(GxArr** planes, const GxHistogram* hist, PxlImage* dst) {
        int idx[GX_MAX_DIM];
        for (int y = 0; y < image_size.height; y++)
            for (int x = 0; x < image_size.width; x++) {
                // A pixel outside the ranges projects to 0, the same as one whose bin is empty.
                double v = pixel_bins(planes, x, y, channels, dim_count, dims, range_pointers,
                                      uniform, idx)
                               ? gxGetRealND(hist->bins, idx)
                               : 0;
                uchar* p = (uchar*)dst->imageData + (size_t)y * dst->widthStep;
                gxTsWriteElem(p + x * (image_depth == GX_8U ? 1 : 4), image_depth, v);
            }
    }
    GxArr** planes() { return (GxArr**)images; }

    PxlImage* images[35];
    int channels[35] = {};
};

class GX_CalcHistTest : public GX_PlaneHistTest {
  public:
    GX_CalcHistTest() : GX_PlaneHistTest("hist-calc", "gxCalcHist", 2) {}

  protected:
    int prepare_test_case(int test_case_idx) override {
        int code = GX_PlaneHistTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        // The planes need image_size and the value span, which the base preparation has just
        // drawn.
        make_planes();
        maybe_make_mask(32);
        return code;
    }
    void run_func() override { gxCalcArrHist(planes(), histograms[0], 0, images[32]); }
    int validate_test_results(int) override {
        // The second histogram, created with the same geometry, receives the reference counts.
        calc_hist_reference(images[32], planes(), histograms[1], image_size);
        // Counts are whole numbers, so a real difference is far above the limit: 3 against 4 in
        // one bin already adds 1/7.
        if (gxCompareHist(histograms[0], histograms[1], GX_COMP_CHISQR) > DBL_EPSILON) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The histogram does not match to the reference one\n");
            return fail(GxTS::RESULT_INACCURATE);
        }
        return 0;
    }
};

class GX_CalcBackProjectTest : public GX_PlaneHistTest {
  public:
    GX_CalcBackProjectTest() : GX_PlaneHistTest("hist-backproj", "gxCalcBackProject", 1) {}

  protected:
    int prepare_test_case(int test_case_idx) override {
        int code = GX_PlaneHistTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        make_planes();
        maybe_make_mask(32);
        int depth = image_depth == GX_8U ? PXL_DEPTH_8U : PXL_DEPTH_32F;
        images[33] = gxCreateImage(image_size, depth, 1);
        images[34] = gxCreateImage(image_size, depth, 1);
        // The mask affects only how the histogram is built; the projection covers the whole image.
        calc_hist_reference(images[32], planes(), histograms[0], image_size);
        // The planes are changed after the histogram was built from them, so some pixels look up
        // bins they did not contribute to.
        disturb_planes(20);
        return code;
    }
    void run_func() override { gxCalcArrBackProject(planes(), images[33], histograms[0]); }
    int validate_test_results(int) override {
        back_project_reference(planes(), histograms[0], images[34]);
        // Library output in slot 33 and reference in slot 34 must agree with zero tolerance.
        int code = gxTsCmpEps2(ts, images[33], images[34], 0, true, "Back project image");
        return code < 0 ? fail(code) : code;
    }
};

class GX_CalcBackProjectPatchTest : public GX_PlaneHistTest {
  public:
    GX_CalcBackProjectPatchTest()
        : GX_PlaneHistTest("hist-backprojpatch", "gxCalcBackProjectPatch", 1) {
        // Sides are held to 64 by default, because validation builds a histogram for each position
        // of the patch.
        max_log_array_size = 6;
    }

  protected:
    int prepare_test_case(int test_case_idx) override {
        int code = GX_PlaneHistTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        uint64_t* rng = &ts->random_state;
        // The patch is at least 1 and at most 30 pixels a side and never larger than the image.
        patch_size.width = std::min((int)(gxTsRandomWord(rng) % image_size.width) + 1, 30);
        patch_size.height = std::min((int)(gxTsRandomWord(rng) % image_size.height) + 1, 30);
        norm_factor = 1.0;
        method = (int)(gxTsRandomWord(rng) & 3);
        make_planes();
        // One result per position at which the patch fits entirely: a width of 64 with a patch of
        // 30 gives 35. As the patch is no larger than the image, this is at least 1.
        GxSize dst(image_size.width - patch_size.width + 1,
                   image_size.height - patch_size.height + 1);
        images[32] = gxCreateImage(dst, PXL_DEPTH_32F, 1);
        images[33] = gxCreateImage(dst, PXL_DEPTH_32F, 1);
        calc_hist_reference(nullptr, planes(), histograms[0], image_size);
        gxNormalizeHist(histograms[0], norm_factor);
        disturb_planes(10);
        return code;
    }
    void run_func() override {
        gxCalcArrBackProjectPatch(planes(), images[32], patch_size, histograms[0], method,
                                  norm_factor);
    }
    int validate_test_results(int) override {
        GxHistogram* copy = nullptr;
        // The copy supplies a histogram of the same geometry; its contents are replaced at each
        // patch position.
        gxCopyHist(histograms[0], &copy);
        gxNormalizeHist(histograms[0], norm_factor);
        gxSetZero(images[33]);
        std::vector<GxMat> views(dim_count);
        std::vector<GxArr*> view_ptrs(dim_count);
        for (int y = 0; y < images[33]->height; y++)
            for (int x = 0; x < images[33]->width; x++) {
                for (int i = 0; i < dim_count; i++) {
                    // Each view covers the patch at (x, y), so calc_hist_reference can count from
                    // (0, 0) over patch_size.
                    gxGetSubRect(images[i], &views[i],
                                 GxRect{x, y, patch_size.width, patch_size.height});
                    view_ptrs[i] = &views[i];
                }
                calc_hist_reference(nullptr, view_ptrs.data(), copy, patch_size);
                gxNormalizeHist(copy, norm_factor);
                ((float*)(images[33]->imageData + (size_t)y * images[33]->widthStep))[x] =
                    (float)gxCompareHist(copy, histograms[0], method);
            }
        // The copy is not in histograms, so clear would not release it.
        gxReleaseHist(&copy);
        int code = gxTsCmpEps2(ts, images[32], images[33], 0.005, true, "BackProjectPatch result");
        return code < 0 ? fail(code) : code;
    }

    GxSize patch_size;
    double norm_factor = 0;
    int method = 0;
};

class GX_BayesianProbTest : public GX_BaseHistTest {
  public:
    GX_BayesianProbTest() : GX_BaseHistTest("hist-bayesianprob", "gxBayesianProb") {
        histogram_count = 32;
        random_fill = 1;
    }

  protected:
    int prepare_test_case(int test_case_idx) override {
        // Gives 4, 6, 8, 10 or 12 histograms. It must be set before the base preparation, which
        // creates that many, and be even, as the first half is input and the second half output.
        histogram_count = (int)(gxTsRandomWord(&ts->random_state) % 5) * 2 + 4;
        return GX_BaseHistTest::prepare_test_case(test_case_idx);
    }
    void choose_histogram_parameters(int test_case_idx) override {
        GX_BaseHistTest::choose_histogram_parameters(test_case_idx);
        // Overrides the drawn value after the base method has used up its draws; validation reads
        // the bins as a flat dense array.
        sparse = 0;
    }
    void fill_histogram(int test_case_idx, int hist_i) override {
        // Only the inputs are filled; the outputs are left for the library call to write.
        if (hist_i < histogram_count / 2) GX_BaseHistTest::fill_histogram(test_case_idx, hist_i);
    }
    void run_func() override {
        gxCalcBayesianProb(histograms, histogram_count / 2, histograms + histogram_count / 2);
    }
    int validate_test_results(int) override {
        int n = histogram_count / 2;
        for (int b = 0; b < total_bins; b++) {
            double sum = 0;
            for (int k = 0; k < n; k++) sum += dense_bins(histograms[k])[b];
            // In each bin an output is the input's share of the sum over all inputs: 30 and 10
            // give 0.75 and 0.25. Where the sum is about 0 the shares are 0.
            double s = sum > DBL_EPSILON ? 1 / sum : 0;
            for (int k = 0; k < n; k++) {
                double expected = s * dense_bins(histograms[k])[b];
                double r = dense_bins(histograms[n + k])[b];
                if (!std::isfinite(r)) {
                    ts->write_message(
                        GxTS::STREAM_TEST_LOG,
                        "The element #%d in the destination histogram #%d is invalid (=%g)\n", b, k,
                        r);
                    return fail(GxTS::RESULT_BAD_OUTPUT);
                }
                // The tolerance is relative, so where 0 is expected the result must be exactly 0.
                if (std::fabs(expected - r) > 1e-05 * std::fabs(expected)) {
                    ts->write_message(
                        GxTS::STREAM_TEST_LOG,
                        "The element #%d in the destination histogram #%d is inaccurate "
                        "(=%g, should be =%g)\n",
                        b, k, r, expected);
                    return fail(GxTS::RESULT_INACCURATE);
                }
            }
        }
        return 0;
    }
};

} // namespace

// Registers the base class itself under the name "hist"; the tests that follow do the checking.
VISPROBE_TEST(histGroup, GX_BaseHistTest, "hist", "")
VISPROBE_TEST(histQueryTest, GX_QueryHistTest)
VISPROBE_TEST(histMinMaxTest, GX_MinMaxHistTest)
VISPROBE_TEST(histNormalizeTest, GX_NormHistTest)
VISPROBE_TEST(histThresholdTest, GX_ThreshHistTest)
VISPROBE_TEST(histCompareTest, GX_CompareHistTest)
VISPROBE_TEST(histCalcTest, GX_CalcHistTest)
VISPROBE_TEST(histBackProjectTest, GX_CalcBackProjectTest)
VISPROBE_TEST(histBackProjectPatchTest, GX_CalcBackProjectPatchTest)
VISPROBE_TEST(histBayesianProbTest, GX_BayesianProbTest)

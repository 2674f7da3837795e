/*
 * Tests boosted-tree training, evaluation, the saved text form, training-data files, error reports
 * and shuffling. Small data sets with known answers go through create or train into an owning
 * Model, which is then read by evalAt or turned into text by savedText; loadText goes the other
 * way. The global operator new and delete are replaced for the whole test program and share two
 * counters, through which failEachAllocation makes one allocation after another fail and looks for
 * leaks. Error tests gather their calls in tables that expectErrors runs, comparing code, function
 * name and message exactly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "gxbtclassifier.h"
#include "gycore/error.h"
#include "gycore/rng.h"
#include "haartest_util.h"

namespace {

// Allocation failures on demand: with failAfter at n >= 0, n more allocations succeed and
// the next one fails. liveAllocations counts what operator new gave and delete did not free.
std::atomic<long> failAfter(-1);
std::atomic<long> liveAllocations(0);

} // namespace

// Replaces the global operator for the whole program, so allocations of the library and of the
// standard containers pass through here when they use new.
void* operator new(std::size_t size) {
    // The counter is lowered on each call while it is not negative. With 2 set, two calls pass and
    // the third finds 0, throws and leaves -1, so a failure strikes once and the handling of the
    // error can allocate again.
    if (failAfter >= 0 && failAfter-- == 0) throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure; asking for one byte avoids that.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    liveAllocations++;
    return p;
}
void operator delete(void* p) noexcept {
    // Deleting null is allowed and was not counted by operator new, so it must not lower the
    // count.
    if (p) liveAllocations--;
    std::free(p);
}
// Compilers may call this sized form instead; sending it on keeps both forms on the same counter.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

// Runs call with its first, second, ... allocation failing until it succeeds; no failure
// may leave anything allocated, and with inner set every failure must be an inner failure.
// Returns the number of failures.
int failEachAllocation(const std::function<void()>& call, bool inner = true) {
    call(); // static state of first calls is made here
    int failures = 0;
    // For a call that makes three allocations, n = 0, 1 and 2 fail and n = 3 passes, so the result
    // is 3.
    for (long n = 0;; n++) {
        // Taken anew in each round, after the first plain call, so lasting allocations of that
        // call are not mistaken for leaks.
        long live = liveAllocations;
        failAfter = n;
        try {
            call();
            // A call that succeeded may not have used up the count; without this a later,
            // unrelated allocation would fail.
            failAfter = -1;
            return failures;
        } catch (const gx::Exception& e) {
            failAfter = -1;
            if (inner) {
                EXPECT_EQ(e.code, GX_ERR_INNER_FAILED) << e.what();
                EXPECT_EQ(e.err, "Inner function failed.");
            }
        } catch (const std::bad_alloc&) {
            failAfter = -1;
            EXPECT_FALSE(inner) << "allocation " << n;
        }
        failures++;
        // Checked after the handler has ended, when the exception and the memory it holds are
        // gone.
        EXPECT_EQ(liveAllocations, live) << "allocation " << n;
    }
}

// Sends standard output to /dev/null for its lifetime without allocating, so that the
// progress lines of a call stay out of the log while gtest's own messages, written outside
// it, still show.
class QuietStdout {
  public:
    QuietStdout() {
        // Text that is still buffered belongs to the time before and has to reach the real output
        // first.
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // Standard output keeps the opened device alive, so the extra descriptor can go.
        close(null);
    }
    ~QuietStdout() {
        // Must come before the descriptor is put back, or buffered progress lines would appear in
        // the log after all.
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_;
};

struct ModelDeleter {
    void operator()(GxBtModel* m) const {
        // The release function takes the address of a base-class pointer, so the pointer is first
        // converted into a local one.
        GxWeakModel* p = m;
        if (p) gxReleaseBtClassifier(&p);
    }
};
typedef std::unique_ptr<GxBtModel, ModelDeleter> Model;

// Row samples with two components on a 0.01 grid and a response per sample.
struct Data {
    std::vector<float> x, y;
    GxMat mat, classes;
    int m;
    // m shares no factor with 37 in the sizes used, so x0 takes each multiple of 1/m once before
    // rounding, in a scattered order. With 40 samples, sample 2 gets 74 % 40 = 34 and so 0.85.
    Data(int count, const std::function<float(float, float, int)>& response) : m(count) {
        for (int i = 0; i < m; i++) {
            float x0 = (float)((i * 37) % m) / m, x1 = (float)((i * 53 + 11) % m) / m;
            x.push_back(std::round(x0 * 100) / 100);
            x.push_back(std::round(x1 * 100) / 100);
            // The response sees the rounded coordinates, the same ones that are trained on, so
            // class limits agree with the data.
            y.push_back(response(x[2 * i], x[2 * i + 1], i));
        }
        bind();
    }
    // The headers have to be set up again, since copied ones would point into the vectors of the
    // other object.
    Data(const Data& other) : x(other.x), y(other.y), m(other.m) { bind(); }
    // Needed again whenever x or y may have got a new buffer; changing single elements in place
    // does not need it.
    void bind() {
        gxInitMatHeader(&mat, m, 2, GX_32FC1, x.data());
        gxInitMatHeader(&classes, 1, m, GX_32FC1, y.data());
    }
};

Data twoClass() {
    return Data(40, [](float x0, float, int) { return x0 > 0.5f ? 1.0f : 0.0f; });
}
Data threeClass() {
    return Data(60, [](float x0, float, int) {
        return x0 < 0.33f ? 0.0f : x0 < 0.66f ? 1.0f : 2.0f;
    });
}
// y = 3 x0 - 2 x1 with a small deterministic noise.
Data linear() {
    return Data(80, [](float x0, float x1, int i) {
        // The remainder runs from 0 to 10, so the noise stays between -0.05 and 0.05 and repeats
        // exactly in each run.
        return 3 * x0 - 2 * x1 + 0.05f * (float)((i * 7919) % 11 - 5) / 5;
    });
}

float evalAt(GxWeakModel* model, float x0, float x1) {
    float v[2] = {x0, x1};
    GxMat s;
    gxInitMatHeader(&s, 1, 2, GX_32FC1, v);
    // The call goes through the record's own eval member, so a whole classifier and a single tree
    // can both be passed.
    return model->eval(model, &s);
}

// param[0] is the shrinkage. param[1] is the rate: the tests use it as the weight share that
// trimming keeps for class types and as the Huber rate for GX_MREG.
GxBtParams btParams(int type, int iterations, int splits, float shrinkage = 1.0f,
                    float rate = 1.0f) {
    GxBtParams p;
    p.type = type;
    p.numiter = iterations;
    p.param[0] = shrinkage;
    p.param[1] = rate;
    p.numsplits = splits;
    return p;
}

// Trains directly, without touching standard output. The allocation tests need this form, because
// capturing the output would allocate as well.
Model create(Data& d, GxBtParams p, int flags, GxMat* sampleIdx = nullptr) {
    return Model(gxCreateBtClassifier(&d.mat, flags, &d.classes, nullptr, nullptr, nullptr,
                                      sampleIdx, nullptr, &p));
}

// Trains with the progress output captured (into output when given).
Model train(Data& d, int type, int iterations, int splits, int flags = GX_ROW_SAMPLE,
            float shrinkage = 1.0f, float rate = 1.0f, GxMat* sampleIdx = nullptr,
            std::string* output = nullptr) {
    testing::internal::CaptureStdout();
    Model model;
    try {
        model = create(d, btParams(type, iterations, splits, shrinkage, rate), flags, sampleIdx);
    } catch (...) {
        // googletest allows one capture of standard output at a time, so it has to end before the
        // exception leaves, or the next capture would abort the program.
        testing::internal::GetCapturedStdout();
        throw;
    }
    std::string out = testing::internal::GetCapturedStdout();
    if (output) *output = out;
    return model;
}

std::string savedText(GxWeakModel* model) {
    TempDir dir;
    std::string path = dir.file("bt.txt");
    EXPECT_EQ(gxSaveBtClassifier(model, path.c_str()), 1);
    // The text is read before dir is destroyed and takes the file with it.
    return readText(path);
}

Model loadText(const std::string& text) {
    TempDir dir;
    std::string path = dir.file("bt.txt");
    writeText(path, text);
    // The model has to be complete in memory on return, because the file is deleted right after.
    return Model(gxCreateBtClassifierFromFile(path.c_str()));
}

int countOf(const std::string& text, const std::string& word) {
    int n = 0;
    // Searching goes on one character after each hit, so overlapping occurrences count too.
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) n++;
    return n;
}

// ---- fits --------------------------------------------------------------------------------

TEST(BtClassifier, TwoClassTypesSeparateTheClasses) {
    for (int type : {GX_DABCLASS, GX_RABCLASS, GX_LBCLASS, GX_GABCLASS, GX_BINLOGCLASS}) {
        SCOPED_TRACE(type);
        Data d = twoClass();
        Model model = train(d, type, 5, 2);
        // The two-class evaluation answers with the label 0 or 1 and not with the summed score,
        // which is why exact comparison works below.
        EXPECT_EQ(model->eval, gxEvalBtClassifier2);
        for (int i = 0; i < d.m; i++)
            EXPECT_EQ(evalAt(model.get(), d.x[2 * i], d.x[2 * i + 1]), d.y[i]) << i;
        EXPECT_EQ(evalAt(model.get(), 0.1f, 0.7f), 0.0f);
        EXPECT_EQ(evalAt(model.get(), 0.9f, 0.2f), 1.0f);
    }
}

TEST(BtClassifier, MultiClassLogisticFindsEveryClass) {
    Data d = threeClass();
    Model model = train(d, GX_MULTILOGCLASS, 10, 2);
    // The number of classes is not passed in; it comes from the labels 0, 1 and 2 in the data.
    EXPECT_EQ(model->numclasses, 3);
    EXPECT_EQ(model->eval, gxEvalBtClassifierK);
    for (int i = 0; i < d.m; i++)
        EXPECT_EQ(evalAt(model.get(), d.x[2 * i], d.x[2 * i + 1]), d.y[i]) << i;
    EXPECT_EQ(evalAt(model.get(), 0.1f, 0.5f), 0.0f);
    EXPECT_EQ(evalAt(model.get(), 0.5f, 0.5f), 1.0f);
    EXPECT_EQ(evalAt(model.get(), 0.9f, 0.5f), 2.0f);
}

TEST(BtClassifier, RegressionTypesFitALinearResponse) {
    for (int type : {GX_SQREG, GX_ABSREG, GX_MREG}) {
        SCOPED_TRACE(type);
        Data d = linear();
        Model model = train(d, type, 100, 3, GX_ROW_SAMPLE, 0.5f, 0.8f);
        EXPECT_EQ(model->eval, gxEvalBtClassifier);
        // sq is the mean squared error of the fit and var the variance of the responses, so the
        // limit below asks for at least 95 percent of the variance to be explained.
        double sq = 0, var = 0, mean = 0;
        for (float v : d.y) mean += v / d.m;
        for (int i = 0; i < d.m; i++) {
            float e = evalAt(model.get(), d.x[2 * i], d.x[2 * i + 1]) - d.y[i];
            sq += e * e / d.m;
            var += (d.y[i] - mean) * (d.y[i] - mean) / d.m;
        }
        EXPECT_LT(sq, 0.05 * var);
        // Between the samples too, on a grid inside the square.
        double held = 0;
        for (int a = 1; a <= 9; a++)
            for (int b = 1; b <= 9; b++) {
                // The comparison uses the formula without its noise: a = 5 and b = 2 stand for the
                // point (0.5, 0.2) with the value (15 - 4) / 10 = 1.1.
                float e = evalAt(model.get(), a / 10.0f, b / 10.0f) - (3 * a - 2 * b) / 10.0f;
                held += e * e / 81;
            }
        EXPECT_LT(held, 0.08 * var);
    }
}

TEST(BtClassifier, ColumnSamplesTrainTheSameTrees) {
    Data d = linear();
    std::vector<float> t(d.x.size());
    // Transposes the samples: component c of sample i moves from x[2i + c] to t[c m + i].
    for (int i = 0; i < d.m; i++)
        for (int c = 0; c < 2; c++) t[(size_t)c * d.m + i] = d.x[2 * i + c];
    Data cols = d;
    cols.x = t;
    // The copy's header describes rows of two components, so it is replaced by a 2 x m one once
    // the new data is in place.
    gxInitMatHeader(&cols.mat, 2, d.m, GX_32FC1, cols.x.data());
    Model a = train(d, GX_MREG, 5, 2, GX_ROW_SAMPLE, 0.7f, 0.5f);
    Model b = train(cols, GX_MREG, 5, 2, GX_COL_SAMPLE, 0.7f, 0.5f);
    EXPECT_EQ(savedText(a.get()), savedText(b.get()));
}

TEST(BtClassifier, SampleListLimitsTheTraining) {
    // Every odd sample has a wild response; listing only the even ones must ignore them.
    Data d = linear();
    Data wild = d;
    // The true responses lie roughly between -2 and 3, so a single 100 that slipped into a leaf
    // would break the tolerance of 0.5.
    for (int i = 1; i < d.m; i += 2) wild.y[i] = 100.0f;
    std::vector<float> even;
    for (int i = 0; i < d.m; i += 2) even.push_back((float)i);
    GxMat idx;
    gxInitMatHeader(&idx, 1, (int)even.size(), GX_32FC1, even.data());
    for (int type : {GX_SQREG, GX_ABSREG}) {
        SCOPED_TRACE(type);
        Model model = train(wild, type, 20, 2, GX_ROW_SAMPLE, 1.0f, 1.0f, &idx);
        for (int i = 0; i < d.m; i += 2)
            EXPECT_NEAR(evalAt(model.get(), d.x[2 * i], d.x[2 * i + 1]), d.y[i], 0.5) << i;
    }
}

// ---- structure of the trees ----------------------------------------------------------------

TEST(BtClassifier, DiscreteBoostingLeavesCarryTheClampedCoefficient) {
    Data d = twoClass();
    Model model = train(d, GX_DABCLASS, 1, 1, GX_ROW_SAMPLE);
    // Without GX_TUNABLE the result is final: the trainer is gone and the trees are reached
    // through trees.array instead of trees.seq.
    ASSERT_FALSE(GX_IS_TUNABLE(model->flags));
    EXPECT_EQ(model->trainer, nullptr);
    EXPECT_EQ(model->numiter, 1);
    GxCartModel* tree = model->trees.array[0];
    ASSERT_EQ(tree->count, 1);
    // One split separates the classes, so the error of 0 is clamped to 0.00001 and the leaves -1
    // and 1 are multiplied by ln(0.99999 / 0.00001) = 11.5129.
    EXPECT_NEAR(tree->val[0], -11.5129, 1e-3);
    EXPECT_NEAR(tree->val[1], 11.5129, 1e-3);
}

TEST(BtClassifier, InitialValueAndShrinkageShapeTheFirstTree) {
    Data d = linear();
    double mean = 0;
    for (float v : d.y) mean += v / d.m;
    Model full = train(d, GX_SQREG, 1, 1, GX_ROW_SAMPLE, 1.0f);
    Model half = train(d, GX_SQREG, 1, 1, GX_ROW_SAMPLE, 0.5f);
    GxCartModel *a = full->trees.array[0], *b = half->trees.array[0];
    EXPECT_EQ(a->compidx[0], b->compidx[0]);
    EXPECT_EQ(a->threshold[0], b->threshold[0]);
    // The starting value, the mean, is stored inside the first tree's leaves and is not shrunk.
    // Only the distance of a leaf from the mean is halved.
    for (int leaf = 0; leaf < 2; leaf++)
        EXPECT_NEAR(b->val[leaf] - mean, 0.5 * (a->val[leaf] - mean), 1e-5);
    // The two leaf means weighted by their samples give back the mean response.
    int left = 0;
    // Counts with the same strict comparison as the tree, where a value at the threshold goes
    // right.
    for (int i = 0; i < d.m; i++) left += d.x[2 * i + a->compidx[0]] < a->threshold[0];
    EXPECT_NEAR((left * a->val[0] + (d.m - left) * a->val[1]) / d.m, mean, 1e-5);
}

TEST(BtClassifier, HuberRateZeroClipsEveryResidualToTheSmallest) {
    // With an odd sample count the median sample's residual is 0, so rate 0 gives a Huber
    // threshold of 0: the tree adds nothing to the median, while rate 0.5 fits.
    Data d = Data(41, [](float x0, float, int) { return 4 * x0; });
    // The values of x0 are k / 41 rounded, so entry 20 of 0 to 40 is the median: 20 / 41 rounds to
    // 0.49 and gives 1.96.
    std::vector<float> sorted(d.y);
    std::sort(sorted.begin(), sorted.end());
    Model still = train(d, GX_MREG, 1, 2, GX_ROW_SAMPLE, 1.0f, 0.0f);
    Model moved = train(d, GX_MREG, 1, 2, GX_ROW_SAMPLE, 1.0f, 0.5f);
    // Exact equality is asked for, so the starting value has to be the median itself and the leaf
    // additions exactly 0.
    for (float x0 : {0.0f, 0.3f, 0.6f, 0.9f})
        EXPECT_EQ(evalAt(still.get(), x0, 0.5f), sorted[20]) << x0;
    EXPECT_LT(evalAt(moved.get(), 0.0f, 0.5f), sorted[20]);
    EXPECT_GT(evalAt(moved.get(), 0.9f, 0.5f), sorted[20]);
}

TEST(BtClassifier, TrainableClassifierGrowsAndBecomesFinal) {
    Data d = threeClass();
    Model model = train(d, GX_MULTILOGCLASS, 2, 2, GX_ROW_SAMPLE | GX_TUNABLE);
    ASSERT_TRUE(GX_IS_TUNABLE(model->flags));
    ASSERT_NE(model->trainer, nullptr);
    // Each iteration adds one tree per class, so 2 iterations of 3 classes make 6 trees and a
    // third makes 9.
    EXPECT_EQ(model->trees.seq->total, 6);
    testing::internal::CaptureStdout();
    // A call with GX_TUNABLE trains one more iteration. The null arguments supply no new data, so
    // the training goes on with what it was started with.
    model->tune(model.get(), nullptr, GX_TUNABLE, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iteration 3\n");
    EXPECT_EQ(model->numiter, 3);
    EXPECT_EQ(model->trees.seq->total, 9);
    // The text and the answers are kept here, because ending the training must change the storage
    // only and not the classifier.
    std::string before = savedText(model.get());
    std::vector<float> classes;
    for (int i = 0; i < d.m; i++)
        classes.push_back(evalAt(model.get(), d.x[2 * i], d.x[2 * i + 1]));

    // Without GX_TUNABLE the call adds nothing; it ends the training, drops the trainer and makes
    // the classifier final.
    model->tune(model.get(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(GX_IS_TUNABLE(model->flags));
    EXPECT_EQ(model->trainer, nullptr);
    EXPECT_EQ(savedText(model.get()), before);
    for (int i = 0; i < d.m; i++)
        EXPECT_EQ(evalAt(model.get(), d.x[2 * i], d.x[2 * i + 1]), classes[i]);
    // A final classifier ignores a further end of training.
    model->tune(model.get(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(savedText(model.get()), before);
}

TEST(BtClassifier, AllocationFailuresLeakNothing) {
    for (int type : {GX_GABCLASS, GX_MULTILOGCLASS, GX_MREG}) {
        SCOPED_TRACE(type);
        Data d = type == GX_MULTILOGCLASS ? threeClass() : twoClass();
        int failures = failEachAllocation(
            [&]() {
                // Declared before the model, so it is destroyed after it and output stays silenced
                // through the release as well.
                QuietStdout quiet;
                Model tunable =
                    create(d, btParams(type, 2, 2, 1.0f, 0.8f), GX_ROW_SAMPLE | GX_TUNABLE);
                // Ending the training is part of the call, so allocations made while the
                // classifier becomes final are failed too.
                tunable->tune(tunable.get(), nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
            },
            false);
        // Makes sure that failures really were provoked; a count near 0 would mean the counter was
        // not reached.
        EXPECT_GT(failures, 20);
    }
}

TEST(BtClassifier, ProgressLines) {
    Data d = twoClass();
    std::string out;
    // Two-class boosting reports its sample share in every iteration.
    train(d, GX_GABCLASS, 3, 1, GX_ROW_SAMPLE, 1.0f, 1.0f, nullptr, &out);
    EXPECT_EQ(out, "Iteration 1\nUsed samples %: 100\nIteration 2\nUsed samples %: 100\n"
                   "Iteration 3\nUsed samples %: 100\n");
    // The logistic types only when trimming leaves samples out.
    train(d, GX_BINLOGCLASS, 3, 1, GX_ROW_SAMPLE, 1.0f, 1.0f, nullptr, &out);
    EXPECT_EQ(out, "Iteration 1\nIteration 2\nIteration 3\n");
    Data k = threeClass();
    train(k, GX_MULTILOGCLASS, 2, 1, GX_ROW_SAMPLE, 1.0f, 1.0f, nullptr, &out);
    EXPECT_EQ(out, "Iteration 1\nIteration 2\n");
    // Rate 0 leaves samples out: the lines name the class and the share kept.
    train(k, GX_MULTILOGCLASS, 2, 1, GX_ROW_SAMPLE, 1.0f, 0.0f, nullptr, &out);
    EXPECT_EQ(countOf(out, "Iteration"), 2);
    int trimmed = 0;
    // Walks through the lines: p is the start of a line and e its newline. Text after the last
    // newline would not be looked at.
    for (size_t p = 0, e; (e = out.find('\n', p)) != std::string::npos; p = e + 1) {
        std::string line = out.substr(p, e - p);
        int c;
        double share;
        if (line.rfind("Iteration ", 0) == 0) continue;
        // Both numbers have to be read: "k: 1 Used samples %: 40", for instance, gives class 1 and
        // share 40.
        ASSERT_EQ(sscanf(line.c_str(), "k: %d Used samples %%: %lf", &c, &share), 2) << line;
        EXPECT_TRUE(c >= 0 && c < 3 && share > 0 && share < 100) << line;
        trimmed++;
    }
    // Without a trimmed line the checks in the loop would have passed unseen.
    EXPECT_GT(trimmed, 0);
}

TEST(BtClassifier, LogisticTrimmingKeepsTheHeaviestShare) {
    // Ten samples on x0 = 0, 0.1, ..., 0.9 with classes 0 0 0 1 0 0 1 1 1 1, so F0 = 0.
    // Iteration 1: z = -1 or 1 and h = |z| (2 - |z|) = 1 for all, so nothing is left out.
    // The best single split leaves six samples left (n - (sum z)^2 / n: 3.33 against 5.71,
    // 3.2, 6.4, ...); its leaves sum z / sum h are -4 / 6 and 4 / 4.
    // Iteration 2: the six on the left have F = -2/3, z = -2 / (1 + e^(4/3)) = -0.41722 for
    // class 0 and 2 / (1 + e^(-4/3)) = 1.58278 for class 1, h = 0.66036 either way; the four
    // on the right have F = 1, z = 2 / (1 + e^2) = 0.23841, h = 0.41997. Rate 0.65 lets the
    // lightest values go while they sum below 0.35 of all (5.64208): the four right ones
    // (1.67990) but not a fifth (2.34026). The six kept ones split after 0.2 (squared error 0
    // + 2.667 against 3.0 after 0.3), with leaves 3 (-0.41722) / 3 (0.66036) = -0.63180 and
    // (1.58278 - 2 x 0.41722) / (3 x 0.66036) = 0.37775; the samples left out reach the
    // right leaf without shaping it.
    Data d(10, [](float, float, int) { return 0.0f; });
    d.y = {0, 0, 0, 1, 0, 0, 1, 1, 1, 1};
    for (int i = 0; i < d.m; i++) {
        d.x[2 * i] = i / 10.0f;
        // A constant second component offers no split, so both trees have to divide x0.
        d.x[2 * i + 1] = 0.5f;
    }
    // The assignment to y may have moved its buffer, so the headers are set up again before
    // training.
    d.bind();
    std::string out;
    Model model = train(d, GX_BINLOGCLASS, 2, 1, GX_ROW_SAMPLE, 1.0f, 0.65f, nullptr, &out);
    // Six of ten samples are kept in the second iteration, and the first one prints no share
    // because nothing was left out.
    EXPECT_EQ(out, "Iteration 1\nIteration 2\nUsed samples %: 60\n");
    GxCartModel *first = model->trees.array[0], *second = model->trees.array[1];
    EXPECT_NEAR(first->val[0], -2.0f / 3, 1e-6);
    EXPECT_NEAR(first->val[1], 1.0f, 1e-6);
    for (int i = 0; i < d.m; i++) {
        // The second tree splits between 0.2 and 0.3, so samples 0 to 2 get the left leaf. It is
        // evaluated alone, without the first tree's share.
        float expected = i < 3 ? -0.63180f : 0.37775f;
        EXPECT_NEAR(evalAt(second, d.x[2 * i], 0.5f), expected, 1e-5) << i;
    }
}

// ---- files -----------------------------------------------------------------------------------

TEST(BtClassifierFile, SaveReadSaveGivesTheSameText) {
    // Relies on consecutive type codes from GX_DABCLASS to GX_MREG, with the regression types from
    // GX_SQREG on at the end.
    for (int type = GX_DABCLASS; type <= GX_MREG; type++) {
        SCOPED_TRACE(type);
        Data d = type == GX_MULTILOGCLASS ? threeClass() : type >= GX_SQREG ? linear() : twoClass();
        Model trained = train(d, type, 3, 3, GX_ROW_SAMPLE, 0.9f, 0.9f);
        std::string text = savedText(trained.get());
        Model loaded = loadText(text);
        // Numbers lose digits when first written, but a second round must not change them further,
        // so the texts are equal to the byte.
        EXPECT_EQ(savedText(loaded.get()), text);
        EXPECT_FALSE(GX_IS_TUNABLE(loaded->flags));
        EXPECT_EQ(loaded->eval, trained->eval);
        for (int i = 0; i < d.m; i++) {
            float a = evalAt(trained.get(), d.x[2 * i], d.x[2 * i + 1]);
            // The text keeps about six significant digits, so the loaded classifier is compared
            // with a tolerance that grows with the value.
            EXPECT_NEAR(evalAt(loaded.get(), d.x[2 * i], d.x[2 * i + 1]), a, 1e-4 * (1 + fabsf(a)));
        }
    }
}

TEST(BtClassifierFile, TextLayout) {
    Data d = twoClass();
    Model model = train(d, GX_DABCLASS, 1, 1);
    // Type, classes, features, iterations; one tree of one node: x0 split halfway between
    // 0.5 and 0.52, leaves -+ ln(0.99999 / 0.00001) (no sample on the wrong side).
    const char* expected = "0 1\n2\n1\n1\n0 0.51 0 -1\n-11.5129 11.5129 \n";
    EXPECT_EQ(savedText(model.get()), expected);
    // Missing folders are created.
    TempDir dir;
    std::string path = dir.file("a/b/bt.txt");
    EXPECT_EQ(gxSaveBtClassifier(model.get(), path.c_str()), 1);
    EXPECT_EQ(readText(path), expected);
}

TEST(BtClassifierFile, ClassCountMattersOnlyForMultiClass) {
    // Type 3 with class count 4 reads one tree per iteration.
    Model gab = loadText("3 4\n2\n2\n1\n0 0.5 0 -1\n-1 1 \n1\n1 0.5 0 -1\n-0.5 0.25 \n");
    EXPECT_EQ(gab->numclasses, 1);
    EXPECT_EQ(gab->numiter, 2);
    EXPECT_EQ(evalAt(gab.get(), 0.7f, 0.2f), 1.0f); // 1 - 0.5
    EXPECT_EQ(evalAt(gab.get(), 0.2f, 0.7f), 0.0f); // -1 + 0.25
    // The given class count 4 is not kept; saving writes 1 for this type, and the rest of the text
    // returns as it was.
    EXPECT_EQ(savedText(gab.get()), "3 1\n2\n2\n1\n0 0.5 0 -1\n-1 1 \n1\n1 0.5 0 -1\n-0.5 0.25 \n");
}

TEST(BtClassifierFile, MultiClassTiesGoToTheLowestClass) {
    // Each string holds the two leaves of one class's tree. At x0 = 0.7 the right leaf counts, so
    // the last row compares 5, -1 and 5, and class 0 wins the tie against class 2.
    struct Row {
        const char* leaves[3];
        float expected;
    } rows[] = {{{"1 1", "1 1", "1 1"}, 0.0f},
                {{"0 0", "2 2", "2 2"}, 1.0f},
                {{"0 0", "-1 -1", "3 3"}, 2.0f},
                {{"0 5", "-1 -1", "0 5"}, 0.0f}};
    for (const Row& row : rows) {
        // The header asks for type 5 with three classes, one feature and one iteration, so exactly
        // three trees follow.
        std::string text = "5 3\n1\n1\n";
        for (const char* leaves : row.leaves)
            text += std::string("1\n0 0.5 0 -1\n") + leaves + "\n";
        Model model = loadText(text);
        EXPECT_EQ(evalAt(model.get(), 0.7f, 0.0f), row.expected) << text;
    }
}

TEST(BtClassifierFile, DamagedFilesAreRefused) {
    const char* kNodes = "Invalid node count in boosted-tree file";
    const char* kCode = "Invalid node code in boosted-tree file";
    const char* kFeature = "Invalid feature index in boosted-tree file";
    const char* kDamaged = "Damaged boosted-tree file";
    const char* kTrees = "Invalid tree count in boosted-tree file";
    // The node-code rows cover a leaf past the last one, a node number past the count, a node that
    // points to itself, one that points back to an earlier node, and the smallest int, whose
    // negation would overflow. The first four could send an evaluation out of bounds or round in
    // circles. The huge counts ask for far more trees or nodes than the short text can hold.
    struct Row {
        const char* text;
        int code;
        const char* message;
    } rows[] = {
        {"", GX_ERR_PARSE_ERROR, "Invalid header of boosted-tree file"},
        {"6 1\n2\n", GX_ERR_PARSE_ERROR, "Invalid header of boosted-tree file"},
        {"9 1\n2\n1\n", GX_ERR_INTERNAL,
         "Assertion: type >= (int) GX_DABCLASS && type <= (int) GX_MREG failed"},
        {"-1 1\n2\n1\n", GX_ERR_INTERNAL,
         "Assertion: type >= (int) GX_DABCLASS && type <= (int) GX_MREG failed"},
        {"6 1\n0\n1\n", GX_ERR_INTERNAL, "Assertion: num_features > 0 failed"},
        {"6 1\n2\n0\n", GX_ERR_INTERNAL, "Assertion: num_classifiers > 0 failed"},
        {"5 1\n2\n1\n1\n0 0.5 0 -1\n1 2 \n", GX_ERR_INTERNAL, "Assertion: num_classes >= 2 failed"},
        {"6 1\n2\n1\n", GX_ERR_PARSE_ERROR, kTrees},
        {"6 1\n2\n2000000000\n1\n0 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kTrees},
        {"5 2000000000\n2\n2000000000\n1\n0 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kTrees},
        {"6 1\n2\n1\n0\n0 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kNodes},
        {"6 1\n2\n1\n-3\n0 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kNodes},
        {"6 1\n2\n1\n1000000\n0 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kNodes},
        {"6 1\n2\n1\n99999999999\n0 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kNodes},
        {"6 1\n2\n1\n1\n2 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kFeature},
        {"6 1\n2\n1\n1\n-1 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kFeature},
        {"6 1\n2\n1\n1\n0 0.5 0 -2\n1 2 \n", GX_ERR_PARSE_ERROR, kCode},
        {"6 1\n2\n1\n1\n0 0.5 1 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kCode},
        {"6 1\n2\n1\n2\n0 0.5 1 -1\n1 0.5 1 -2\n1 2 3 \n", GX_ERR_PARSE_ERROR, kCode},
        {"6 1\n2\n1\n3\n0 0.5 2 -1\n1 0.5 0 -2\n0 0.3 1 -3\n1 2 3 4 \n", GX_ERR_PARSE_ERROR, kCode},
        {"6 1\n2\n1\n2\n0 0.5 1 -2147483648\n1 0.5 0 -2\n1 2 3 \n", GX_ERR_PARSE_ERROR, kCode},
        {"6 1\n2\n1\n1\n0 x 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kDamaged},
        {"6 1\n2\n1\n1\n0 0.5 0 -1\n1 \n", GX_ERR_PARSE_ERROR, kDamaged},
        {"6 1\n2\n2\n1\n0 0.5 0 -1\n1 2 \n1\n0 0.5 0 -1\n1 \n", GX_ERR_PARSE_ERROR, kDamaged},
        {"6 1\n2\n1\n1\n0.5 0.5 0 -1\n1 2 \n", GX_ERR_PARSE_ERROR, kDamaged},
    };
    for (const Row& row : rows) {
        try {
            Model model = loadText(row.text);
            ADD_FAILURE() << "read: " << row.text;
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, row.code) << row.text;
            EXPECT_EQ(e.err, row.message) << row.text;
            // Whichever check refuses the text, the error carries the name of the reading
            // function.
            EXPECT_EQ(e.func, "gxCreateBtClassifierFromFile");
        }
    }
    // The unharmed file of the rows reads and evaluates.
    Model model = loadText("6 1\n2\n1\n2\n0 0.5 1 -2\n1 0.5 0 -1\n1 2 3 \n");
    // Both coordinates below 0.5 lead from node 0 to node 1 and on to leaf 0. A larger x1 ends in
    // leaf 1, and a larger x0 goes straight to leaf 2 by the code -2.
    EXPECT_EQ(evalAt(model.get(), 0.2f, 0.2f), 1.0f);
    EXPECT_EQ(evalAt(model.get(), 0.2f, 0.7f), 2.0f);
    EXPECT_EQ(evalAt(model.get(), 0.7f, 0.2f), 3.0f);
}

TEST(BtClassifierFile, AllocationFailuresFreeWhatWasRead) {
    Data d = threeClass();
    Model trained = train(d, GX_MULTILOGCLASS, 2, 2);
    std::string text = savedText(trained.get());
    TempDir dir;
    std::string path = dir.file("bt.txt");
    writeText(path, text);
    // Uses the strict form: the reader has to turn each failed allocation into an inner failure,
    // so a bare bad_alloc counts as an error.
    int failures = failEachAllocation([&]() {
        Model model(gxCreateBtClassifierFromFile(path.c_str()));
        EXPECT_EQ(model->numiter, 2);
    });
    EXPECT_GT(failures, 6); // at least the text, the trees and the record
    std::string data = dir.file("data.txt");
    gxWriteTrainData(data.c_str(), GX_ROW_SAMPLE, &d.mat, &d.classes, nullptr);
    failures = failEachAllocation([&]() {
        // The pointers live inside the call. If reading throws, the releases below are skipped, so
        // the reader has to free its matrices itself.
        GxMat *m = nullptr, *c = nullptr;
        gxReadTrainData(data.c_str(), GX_ROW_SAMPLE, &m, &c);
        gxReleaseMat(&m);
        gxReleaseMat(&c);
    });
    EXPECT_GT(failures, 0);
}

TEST(BtClassifierFile, ShortSamplesAreRefused) {
    // The one node asks for component 2 of three features, which a sample of two values does not
    // have; the length must be checked before a tree reads it.
    Model model = loadText("6 1\n3\n1\n1\n2 0.5 0 -1\n1 2 \n");
    float v[2] = {0, 0};
    GxMat s;
    gxInitMatHeader(&s, 1, 2, GX_32FC1, v);
    try {
        gxEvalBtClassifier(model.get(), &s);
        ADD_FAILURE() << "no error";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_UNMATCHED_SIZES);
        EXPECT_EQ(e.func, "gxEvalBtClassifier");
    }
}

// ---- training-data files ----------------------------------------------------------------------

struct MatDeleter {
    void operator()(GxMat* m) const { gxReleaseMat(&m); }
};
typedef std::unique_ptr<GxMat, MatDeleter> Mat;

TEST(TrainDataFile, WriteAndReadBack) {
    TempDir dir;
    std::string path = dir.file("data.txt");
    float x[6] = {1.5f, -2, 0.25f, 4, 5, 6e-7f};
    float y[3] = {1, 0, 2.5f};
    GxMat data, classes;
    gxInitMatHeader(&data, 3, 2, GX_32FC1, x);
    gxInitMatHeader(&classes, 3, 1, GX_32FC1, y);
    gxWriteTrainData(path.c_str(), GX_ROW_SAMPLE, &data, &classes, nullptr);
    // The first line holds the sample and feature counts; each later line holds the features of
    // one sample and then its response.
    EXPECT_EQ(readText(path), "3 2\n1.5 -2 1\n0.25 4 0\n5 6e-07 2.5\n");

    for (int flags : {GX_ROW_SAMPLE, GX_COL_SAMPLE}) {
        GxMat *rd = nullptr, *rc = nullptr;
        gxReadTrainData(path.c_str(), flags, &rd, &rc);
        Mat d(rd), c(rc);
        // The responses come back as one row, although they were written from a column.
        ASSERT_EQ(c->rows, 1);
        ASSERT_EQ(c->cols, 3);
        // A nonzero flag means samples in rows, so the sample count is found in rows or in cols
        // accordingly.
        ASSERT_EQ(flags ? d->rows : d->cols, 3);
        for (int s = 0; s < 3; s++) {
            EXPECT_EQ(c->data.fl[s], y[s]);
            for (int k = 0; k < 2; k++)
                EXPECT_EQ(flags ? GX_MAT_ELEM(*d, float, s, k) : GX_MAT_ELEM(*d, float, k, s),
                          x[2 * s + k]);
        }
        // Written back in its layout it gives the same text.
        std::string again = dir.file("again.txt");
        gxWriteTrainData(again.c_str(), flags, d.get(), c.get(), nullptr);
        EXPECT_EQ(readText(again), readText(path));
    }

    // A sample list chooses the samples and their order; entries of any type, truncated.
    short list[3] = {2, 0, 2};
    GxMat idx;
    // The count in the file is that of the list, so sample 2 is written twice and sample 1 not at
    // all.
    gxInitMatHeader(&idx, 3, 1, GX_16SC1, list);
    gxWriteTrainData(path.c_str(), GX_ROW_SAMPLE, &data, &classes, &idx);
    EXPECT_EQ(readText(path), "3 2\n5 6e-07 2.5\n1.5 -2 1\n5 6e-07 2.5\n");
    // 1.9 is cut to 1, which selects the middle sample.
    float flist[1] = {1.9f};
    gxInitMatHeader(&idx, 1, 1, GX_32FC1, flist);
    gxWriteTrainData(path.c_str(), GX_ROW_SAMPLE, &data, &classes, &idx);
    EXPECT_EQ(readText(path), "1 2\n0.25 4 0\n");
}

TEST(TrainDataFile, DamagedFilesAreRefused) {
    const char* kCount = "Invalid sample or feature count in training-data file";
    const char* kValue = "Damaged value in training-data file";
    // The row padded with blanks is long for its counts but holds two of its four values, and the
    // last row lacks the response of its sample. The row with a million samples claims more values
    // than its text could contain.
    struct Row {
        const char* text;
        const char* message;
    } rows[] = {
        {"", kCount},
        {"2", kCount},
        {"0 2\n", kCount},
        {"2 -1\n", kCount},
        {"1000000 1000\n1 2\n", kCount},
        {"2 1\n1 0      \n", kValue},
        {"2 1\n1 0\n2 x\n", kValue},
        {"1 2\n1 2\n", kValue},
    };
    TempDir dir;
    std::string path = dir.file("data.txt");
    for (const Row& row : rows) {
        writeText(path, row.text);
        // Starts from a nonnull dummy address, so the checks below show that the reader itself
        // sets both results to null when it fails.
        GxMat *d = (GxMat*)1, *c = (GxMat*)1;
        try {
            gxReadTrainData(path.c_str(), GX_ROW_SAMPLE, &d, &c);
            ADD_FAILURE() << "read: " << row.text;
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, GX_ERR_PARSE_ERROR) << row.text;
            EXPECT_EQ(e.err, row.message) << row.text;
        }
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(c, nullptr);
    }
}

// ---- errors -----------------------------------------------------------------------------------

struct ErrorRow {
    const char* name;
    std::function<void()> call;
    int code;
    const char* func;
    const char* message;
};

// Runs every row's call with its output silenced, then checks what it raised.
void expectErrors(const std::vector<ErrorRow>& rows) {
    for (const ErrorRow& row : rows) {
        // Keeps the exception beyond the silenced block, so that the comparisons and their
        // messages come after standard output is back.
        std::optional<gx::Exception> raised;
        {
            QuietStdout quiet;
            try {
                row.call();
            } catch (const gx::Exception& e) {
                raised = e;
            }
        }
        if (!raised) {
            ADD_FAILURE() << row.name << ": no error";
            continue;
        }
        EXPECT_EQ(raised->code, row.code) << row.name;
        EXPECT_EQ(raised->func, row.func) << row.name;
        EXPECT_EQ(raised->err, row.message) << row.name;
        // The library's error status has to hold the same code that the exception carried.
        EXPECT_EQ(gxGetErrStatus(), row.code) << row.name;
    }
}

TEST(BtClassifierErrors, TrainingRows) {
    Data d = twoClass();
    // Ten samples that are all of class 0. Alone they give too few classes for the multi-class
    // type, and next to the 40 samples of d their classes have the wrong length.
    Data k = Data(10, [](float, float, int) { return 0.0f; });
    GxBtParams p;
    GxMat* M = &d.mat;
    GxMat* Y = &d.classes;
    GxMat* X = &d.classes; // any matrix where null is required
    float one[1] = {0};
    GxMat idx;
    gxInitMatHeader(&idx, 1, 1, GX_32FC1, one);
    auto create = [&](GxMat* data, GxMat* classes, GxMat* mask, GxMat* missed, GxMat* comp,
                      GxMat* sidx, GxMat* w, void* params) {
        // Captures the pointers by value, since the arguments are gone when the call runs. The
        // matrices they refer to are locals of the test and outlive expectErrors.
        return [=]() {
            Model m(gxCreateBtClassifier(data, GX_ROW_SAMPLE, classes, mask, missed, comp, sidx, w,
                                         params));
        };
    };
    GxBtParams dab, multi, noIter, badType, noSplits;
    multi.type = GX_MULTILOGCLASS;
    noIter.numiter = 0;
    badType.type = 9;
    noSplits.numsplits = 0;
    const char* cb = "gxCreateBtClassifier";
    float param[2] = {1, 1};
    // Stays unfilled, because the rows that pass it are refused before a tree is stored.
    GxCartModel* trees[1];
    expectErrors({
        {"no data", create(nullptr, Y, 0, 0, 0, 0, 0, &p), -3, cb,
         "Assertion: trainData != NULL failed"},
        {"no classes", create(M, nullptr, 0, 0, 0, 0, 0, &p), -3, cb,
         "Assertion: trainClasses != NULL failed"},
        {"type mask", create(M, Y, X, 0, 0, 0, 0, &p), -3, cb,
         "Assertion: typeMask == NULL failed"},
        {"missed", create(M, Y, 0, X, 0, 0, 0, &p), -3, cb,
         "Assertion: missedMeasurementsMask == NULL failed"},
        {"comp", create(M, Y, 0, 0, X, 0, 0, &p), -3, cb, "Assertion: compIdx == NULL failed"},
        {"weights", create(M, Y, 0, 0, 0, 0, X, &p), -3, cb, "Assertion: weights == NULL failed"},
        {"params", create(M, Y, 0, 0, 0, 0, 0, nullptr), -3, cb,
         "Assertion: trainParams != NULL failed"},
        {"sample list", create(M, Y, 0, 0, 0, &idx, 0, &dab), -5, cb,
         "Sample indices are not supported for this type"},
        {"one class", create(&k.mat, &k.classes, 0, 0, 0, 0, 0, &multi), -3, cb,
         "Assertion: num_classes >= 2 failed"},
        {"no iterations", create(M, Y, 0, 0, 0, 0, 0, &noIter), -3, cb,
         "Assertion: num_iter > 0 failed"},
        {"type 9", create(M, Y, 0, 0, 0, 0, 0, &badType), -210, "gxBtStart",
         "Unsupported type parameter"},
        {"no splits", create(M, Y, 0, 0, 0, 0, 0, &noSplits), -3, "gxBtStart",
         "Assertion: numsplits > 0 failed"},
        {"classes of another length", create(M, &k.classes, 0, 0, 0, 0, 0, &p), -209, cb,
         "Incorrect trainData and trainClasses sizes"},
        {"start without trees",
         [&]() { gxBtStart(nullptr, M, GX_ROW_SAMPLE, Y, nullptr, 1, 0, 1, param); }, -27,
         "gxBtStart", "Invalid trees parameter"},
        {"start type -1",
         [&]() { gxBtStart(trees, M, GX_ROW_SAMPLE, Y, nullptr, 1, -1, 1, param); }, -210,
         "gxBtStart", "Unsupported type parameter"},
        {"start one class",
         [&]() { gxBtStart(trees, M, GX_ROW_SAMPLE, Y, nullptr, 1, 5, 1, param); }, -3, "gxBtStart",
         "Assertion: numclasses >= 2 failed"},
        {"start sample out of range",
         [&]() {
             // The data has 40 samples, numbered 0 to 39, so 40 is the first number out of range.
             float bad[1] = {40};
             GxMat list;
             gxInitMatHeader(&list, 1, 1, GX_32FC1, bad);
             gxBtStart(trees, M, GX_ROW_SAMPLE, Y, &list, 1, GX_SQREG, 1, param);
         },
         -211, "gxBtStart", "Sample index out of range"},
        {"end nothing", []() { gxBtEnd(nullptr); }, -27, "gxBtEnd", "Invalid trainer parameter"},
        {"end null",
         []() {
             // A valid address that holds a null trainer is refused in the same way as no address
             // at all.
             GxBtTrainer* t = nullptr;
             gxBtEnd(&t);
         },
         -27, "gxBtEnd", "Invalid trainer parameter"},
        {"release null", []() { gxReleaseBtClassifier(nullptr); }, -27, "gxReleaseBtClassifier",
         ""},
    });
}

TEST(BtClassifierErrors, ModelAndFileRows) {
    Data d = twoClass();
    // Final, so asking it for a further iteration is an error, while merely ending its training
    // again is accepted.
    Model final = train(d, GX_DABCLASS, 1, 1);
    TempDir dir;
    std::string missing = dir.file("missing.txt");
    GxMat* out = nullptr;
    double dbl[2] = {0, 1};
    GxMat d64, twoRows;
    gxInitMatHeader(&d64, 1, 2, GX_64FC1, dbl);
    float f4[4] = {0, 1, 0, 1};
    gxInitMatHeader(&twoRows, 2, 2, GX_32FC1, f4);
    float bad[1] = {-1};
    GxMat badIdx;
    gxInitMatHeader(&badIdx, 1, 1, GX_32FC1, bad);
    const char* wr = "gxWriteTrainData";
    auto write = [&](const char* name, GxMat* data, GxMat* classes, GxMat* idx) {
        return [=]() { gxWriteTrainData(name, GX_ROW_SAMPLE, data, classes, idx); };
    };
    // The string has to stay alive and unchanged, because the rows keep only its character
    // pointer.
    std::string file = dir.file("x.txt");
    const char* f = file.c_str();
    // /dev/null is no folder, so a path below it cannot be created. /dev/full can be opened but
    // refuses the data with a full-disk error, which may show up only when buffered text is
    // flushed, so opening the file successfully is not enough.
    expectErrors({
        {"tune final",
         [&]() {
             final->tune(final.get(), nullptr, GX_TUNABLE, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
         },
         -210, "gxTuneBtClassifier", "Classifier does not support tune function"},
        {"save nothing", [&]() { gxSaveBtClassifier(nullptr, f); }, -3, "gxSaveBtClassifier",
         "Assertion: classifier failed"},
        {"save no name", [&]() { gxSaveBtClassifier(final.get(), nullptr); }, -3,
         "gxSaveBtClassifier", "Assertion: filename failed"},
        {"save below a file", [&]() { gxSaveBtClassifier(final.get(), "/dev/null/bt.txt"); }, -2,
         "gxSaveBtClassifier", "Unable to create file"},
        {"save on a full disk", [&]() { gxSaveBtClassifier(final.get(), "/dev/full"); }, -2,
         "gxSaveBtClassifier", "Unable to write file"},
        {"read no name", []() { gxCreateBtClassifierFromFile(nullptr); }, -3,
         "gxCreateBtClassifierFromFile", "Assertion: filename != NULL failed"},
        {"read missing", [&]() { gxCreateBtClassifierFromFile(missing.c_str()); }, -2,
         "gxCreateBtClassifierFromFile", "Unable to open file"},
        {"data no name", [&]() { gxReadTrainData(nullptr, 1, &out, &out); }, -27, "gxReadTrainData",
         "filename must be specified"},
        {"data no matrix", [&]() { gxReadTrainData(f, 1, nullptr, &out); }, -27, "gxReadTrainData",
         "trainData must be not NULL"},
        {"data no classes", [&]() { gxReadTrainData(f, 1, &out, nullptr); }, -27, "gxReadTrainData",
         "trainClasses must be not NULL"},
        {"data missing", [&]() { gxReadTrainData(missing.c_str(), 1, &out, &out); }, -2,
         "gxReadTrainData", "Unable to open file"},
        {"write no name", write(nullptr, &d.mat, &d.classes, nullptr), -27, wr,
         "filename must be specified"},
        {"write no data", write(f, nullptr, &d.classes, nullptr), -210, wr, "Invalid trainData"},
        {"write 64F data", write(f, &d64, &d.classes, nullptr), -210, wr, "Invalid trainData"},
        {"write no classes", write(f, &d.mat, nullptr, nullptr), -210, wr, "Invalid trainClasses"},
        {"write 64F classes", write(f, &twoRows, &d64, nullptr), -210, wr, "Invalid trainClasses"},
        {"write matrix classes", write(f, &twoRows, &twoRows, nullptr), -210, wr,
         "Invalid trainClasses"},
        {"write lengths", write(f, &twoRows, &d.classes, nullptr), -209, wr,
         "Incorrect trainData and trainClasses sizes"},
        {"write bad index", write(f, &d.mat, &d.classes, &badIdx), -211, wr,
         "Sample index out of range"},
        {"write below a file", write("/dev/null/x.txt", &d.mat, &d.classes, nullptr), -2, wr,
         "Unable to create file"},
        {"write on a full disk", write("/dev/full", &d.mat, &d.classes, nullptr), -2, wr,
         "Unable to write file"},
    });
}

TEST(BtClassifierErrors, TreeFailuresAreInnerFailures) {
    Data d = twoClass();
    Model model = train(d, GX_GABCLASS, 2, 1);
    double v[2] = {0, 0};
    GxMat wrong;
    // Two values match the two features, so the length check passes and the error arises from the
    // element type inside the tree evaluation.
    gxInitMatHeader(&wrong, 1, 2, GX_64FC1, v);
    // The three evaluations are called directly, whatever the model's own type, since each has to
    // report the failing tree in the same way.
    for (auto eval : {gxEvalBtClassifier, gxEvalBtClassifier2, gxEvalBtClassifierK}) {
        try {
            eval(model.get(), &wrong);
            ADD_FAILURE() << "no error";
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, GX_ERR_INNER_FAILED);
            EXPECT_EQ(e.err, "Inner function failed.");
        }
    }
}

// ---- shuffling ---------------------------------------------------------------------------------

TEST(RandShuffle, TypeRows) {
    // Room for nine elements of eight bytes, enough for each shape and type in the table.
    std::vector<uchar> buf(9 * 8);
    struct Row {
        int rows, cols, type;
        bool ok;
    } rows[] = {{3, 3, GX_32FC1, false}, {1, 4, GX_32FC2, false}, {4, 1, GX_64FC1, false},
                {1, 9, GX_8UC1, true},   {9, 1, GX_16SC1, true},  {1, 9, GX_32SC1, true},
                {9, 1, GX_32FC1, true},  {1, 1, GX_32FC1, true}};
    for (const Row& row : rows) {
        GxMat m;
        gxInitMatHeader(&m, row.rows, row.cols, row.type, buf.data());
        if (!row.ok) {
            try {
                // The call without a generator is used here; the layout or type has to be refused
                // before elements are moved.
                gxRandShuffle(&m);
                ADD_FAILURE() << row.rows << "x" << row.cols << " type " << row.type;
            } catch (const gx::Exception& e) {
                EXPECT_EQ(e.code, GX_ERR_UNSUPPORTED_FORMAT);
                EXPECT_EQ(e.err, "");
            }
            continue;
        }
        int n = row.rows * row.cols;
        // Filling the vector with its own positions makes a moved element and a lost one easy to
        // recognise.
        for (int i = 0; i < n; i++) gxSetReal1D(&m, i, i);
        GxRNG rng = gxRNG(12345);
        gxRandShuffle(&m, &rng);
        std::vector<int> seen(n, 0);
        bool moved = false;
        for (int i = 0; i < n; i++) {
            int v = (int)gxGetReal1D(&m, i);
            ASSERT_TRUE(v >= 0 && v < n);
            seen[v]++;
            moved |= v != i;
        }
        // A shuffle may only exchange elements, so each of the n values must turn up exactly once.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n) << "type " << row.type;
        // A single element has nowhere to go. For nine elements the fixed seed makes the outcome
        // repeatable, so finding the old order is no matter of chance.
        EXPECT_EQ(moved, n > 1) << "type " << row.type;
    }
}

} // namespace

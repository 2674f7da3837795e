// Nearest-neighbour tests: one driver over 2000 random points with noisy queries of known
// source, bound to the LSH index, the plain spill and k-d trees, gx::KDTree and six
// configurations of gx::flann::Index.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "gx/nearest.hpp"
#include "gycore/arithm.hpp"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// Builds an index over random points, queries it with shifted copies of known points and counts
// how often the source point comes back. The base class owns that sequence, and the derived
// classes supply building, searching and release, plus extra checks where their index offers more
// calls. Several bindings also run the same search through two call forms and require identical
// answers before accuracy is judged. The points belong to run and outlive the index, which is
// released before run returns.
const int kPoints = 2000, kDims = 30, kQueries = 1000;

class NearestNeighborTest : public GxTest {
  public:
    NearestNeighborTest(const char* test_name, const char* test_funcs)
        : GxTest(test_name, test_funcs, "") {}

    void run(int) override {
        gx::Mat points(kPoints, kDims, GX_32FC1);
        gx::theRNG().fill(points, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(1));
        build_index(points);
        // A failed check does not stop the later ones, and the recorded result is the code of the
        // last one that failed.
        int result = 0, code;
        if ((code = check_get_points(points)) != 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy of GetPoints \n");
            result = code;
        }
        if ((code = check_find_boxed()) != 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy of FindBoxed \n");
            result = code;
        }
        if ((code = check_find(points)) != 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy of Find \n");
            result = code;
        }
        release_index();
        ts->record_result(result, -1);
    }

  protected:
    virtual int build_index(const gx::Mat& data) = 0;
    virtual int find_neighbors(const gx::Mat& queries, gx::Mat& neighbours) = 0;
    // The two optional checks pass by default, so an index without such calls need not override
    // them.
    virtual int check_get_points(const gx::Mat&) { return 0; }
    virtual int check_find_boxed() { return 0; }
    virtual int check_find(const gx::Mat& data) {
        gx::Mat queries(kQueries, kDims, GX_32FC1), answers(kQueries, 1, GX_32SC1);
        std::vector<int> expected(kQueries);
        gx::RNG rng;
        for (int i = 0; i < kQueries; i++) {
            int e = (int)(rng.next() % (unsigned)kPoints);
            expected[(size_t)i] = e;
            // The noise averages about 0.4 in squared distance over 30 dimensions, while two
            // random points are about 5 apart, so the source is normally the nearest point by far.
            for (int j = 0; j < kDims; j++)
                queries.at<float>(i, j) = (float)rng * 0.2f + data.at<float>(e, j);
        }
        int code = find_neighbors(queries, answers);
        // An error from the search itself, such as two call forms disagreeing, is returned before
        // accuracy is counted.
        if (code != 0) return code;
        int correct = 0;
        for (int i = 0; i < kQueries; i++) correct += answers.at<int>(i, 0) == expected[(size_t)i];
        // At least 750 of the 1000 queries must find their source, which leaves room for
        // approximate searches. Dividing by 10 turns the count into a percentage and holds only
        // for 1000 queries.
        if (correct < kQueries * 3 / 4) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "correct_perc = %d\n", correct / 10);
            return GxTS::RESULT_INACCURATE;
        }
        return 0;
    }
    virtual void release_index() = 0;

    // 0 when two answer matrices agree exactly.
    static int agree(const gx::Mat& a, const gx::Mat& b) {
        // Answers are integer indices, so a sum of absolute differences of 0 means that they all
        // match.
        return gx::norm(a, b, gx::NORM_L1) == 0 ? 0 : GxTS::RESULT_INACCURATE;
    }
};

// Distances of the plain searches, made and released by find_neighbors itself.
gx::Mat distancesFor(const gx::Mat& answers) {
    return gx::Mat(answers.rows, answers.cols, GX_64FC1);
}

class GX_LSHTest : public NearestNeighborTest {
  public:
    using NearestNeighborTest::NearestNeighborTest;

  protected:
    int build_index(const gx::Mat& data) override {
        // The header is a member, so the address passed to the index stays valid after this method
        // returns.
        header = data;
        index = gxCreateMemoryLSH(data.cols, data.rows, 70, 20, GX_32FC1, 4.0, (int64)-1);
        gxLSHAdd(index, &header, nullptr);
        return 0;
    }
    int find_neighbors(const gx::Mat& queries, gx::Mat& answers) override {
        gx::Mat dist = distancesFor(answers);
        // The C headers refer to the matrices' own data, so the query writes its results straight
        // into answers.
        GxMat q = queries, a = answers, d = dist;
        gxLSHQuery(index, &q, &a, &d, answers.cols, 20);
        return 0;
    }
    void release_index() override { gxReleaseLSH(&index); }

  private:
    GxLSH* index = nullptr;
    GxMat header;
};

// Shares search and release between the two C trees; a derived class only has to set tree in
// build_index, which must come before both.
class GX_FeatureTreeTest_C : public NearestNeighborTest {
  public:
    using NearestNeighborTest::NearestNeighborTest;

  protected:
    int find_neighbors(const gx::Mat& queries, gx::Mat& answers) override {
        gx::Mat dist = distancesFor(answers);
        GxMat q = queries, a = answers, d = dist;
        gxFindFeatures(tree, &q, &a, &d, answers.cols, 20);
        return 0;
    }
    void release_index() override {
        gxReleaseFeatureTree(tree);
        // The release call takes the pointer by value and cannot clear it, so it is cleared here.
        tree = nullptr;
    }

    GxFeatureTree* tree = nullptr;
    GxMat header;
};

class GX_SpillTreeTest_C : public GX_FeatureTreeTest_C {
  public:
    using GX_FeatureTreeTest_C::GX_FeatureTreeTest_C;

  protected:
    int build_index(const gx::Mat& data) override {
        header = data;
        tree = gxCreateSpillTree(&header, 50, 0.7, 0.1);
        return 0;
    }
};

class GX_KDTreeTest_C : public GX_FeatureTreeTest_C {
  public:
    using GX_FeatureTreeTest_C::GX_FeatureTreeTest_C;

  protected:
    int build_index(const gx::Mat& data) override {
        header = data;
        tree = gxCreateKDTree(&header);
        return 0;
    }
    // The box runs from 0 to 1 in each dimension, the range the points were drawn from, so the
    // returned count must be all 2000. The contents of out are not examined.
    int check_find_boxed() override {
        gx::Mat lower(1, kDims, GX_32FC1, gx::Scalar(0)), upper(1, kDims, GX_32FC1, gx::Scalar(1));
        gx::Mat out(1, 1, GX_32SC1);
        GxMat lo = lower, hi = upper, o = out;
        return gxFindFeaturesBoxed(tree, &lo, &hi, &o) == kPoints ? 0 : GxTS::RESULT_INACCURATE;
    }
};

class GX_KDTreeTest_CPP : public NearestNeighborTest {
  public:
    using NearestNeighborTest::NearestNeighborTest;

  protected:
    int build_index(const gx::Mat& data) override {
        tree = std::make_unique<gx::KDTree>(data, false);
        return 0;
    }
    // Reads the points back one at a time by pointer, in bulk by a raw index array and in bulk by
    // an index matrix. Each copy must equal the data exactly.
    int check_get_points(const gx::Mat& data) override {
        gx::Mat one(data.size(), data.type()), two(data.size(), data.type()),
            three(data.size(), data.type()), idx(1, data.rows, GX_32SC1);
        for (int i = 0; i < data.rows; i++) {
            // The loop also fills idx with 0, 1, 2 and so on, which both bulk calls below need in
            // order to return the rows in their original order.
            idx.at<int>(0, i) = i;
            const float* p = tree->getPoint(i);
            std::copy(p, p + data.cols, one.ptr<float>(i));
        }
        tree->getPoints(idx.ptr<int>(), (size_t)data.rows, two);
        tree->getPoints(idx, three);
        for (const gx::Mat* m : {&one, &two, &three})
            if (gx::norm(*m, data, gx::NORM_L1) != 0) return GxTS::RESULT_INACCURATE;
        return 0;
    }
    int check_find_boxed() override {
        std::vector<float> lower(kDims, 0.f), upper(kDims, 1.f);
        std::vector<int> inside;
        // Only indices are requested, and their number is compared with the total because the
        // bounds cover the whole range of the points.
        tree->findOrthoRange(lower, upper, &inside, nullptr);
        return inside.size() == (size_t)kPoints ? 0 : GxTS::RESULT_INACCURATE;
    }
    // Searches each query through the pointer form and then the vector form. The driver judges the
    // pointer results, and the vector results serve only to confirm them.
    int find_neighbors(const gx::Mat& queries, gx::Mat& answers) override {
        const int k = answers.cols;
        gx::Mat second(answers.size(), GX_32SC1);
        for (int i = 0; i < queries.rows; i++) {
            tree->findNearest(queries.ptr<float>(i), k, 20, answers.ptr<int>(i), nullptr, nullptr);
            std::vector<int> found((size_t)k, 0);
            tree->findNearest(queries.ptr<float>(i), k, 20, found, nullptr, nullptr);
            std::copy(found.begin(), found.end(), second.ptr<int>(i));
        }
        return agree(answers, second);
    }
    void release_index() override { tree.reset(); }

  private:
    std::unique_ptr<gx::KDTree> tree;
};

class GX_FlannTest : public NearestNeighborTest {
  public:
    using NearestNeighborTest::NearestNeighborTest;

  protected:
    void create_index(const gx::Mat& data, const gx::flann::IndexParams& params) {
        index = std::make_unique<gx::flann::Index>(data, params);
    }
    void release_index() override { index.reset(); }

    // Runs all queries in one matrix call, then one by one through vectors, and requires both to
    // give the same indices. One neighbour is requested, matching the single answer column that
    // check_find passes.
    int check_knn_search(const gx::Mat& queries, gx::Mat& answers) {
        const gx::flann::SearchParams params(32);
        gx::Mat dists(queries.rows, answers.cols, GX_32FC1), second(answers.size(), GX_32SC1);
        index->knnSearch(queries, answers, dists, 1, params);
        for (int i = 0; i < queries.rows; i++) {
            std::vector<float> q(queries.ptr<float>(i), queries.ptr<float>(i) + queries.cols);
            std::vector<int> idx((size_t)answers.cols, 0);
            std::vector<float> dist((size_t)dists.cols, 0.f);
            index->knnSearch(q, idx, dist, 1, params);
            std::copy(idx.begin(), idx.end(), second.ptr<int>(i));
        }
        return agree(answers, second);
    }

    int check_radius_search(const gx::Mat& queries, gx::Mat& answers) {
        const gx::flann::SearchParams params(32);
        const int k = answers.cols;
        gx::Mat distRow(1, k, GX_32FC1), second(answers.size(), GX_32SC1);
        for (int i = 0; i < queries.rows; i++) {
            // Both row headers wrap existing memory instead of copying it, so the search fills the
            // matching row of answers directly. The cast drops const because this constructor
            // takes a plain pointer.
            gx::Mat query(1, queries.cols, GX_32FC1, (void*)queries.ptr<float>(i));
            gx::Mat answerRow(1, k, GX_32SC1, answers.ptr<int>(i));
            index->radiusSearch(query, answerRow, distRow, 10.0f, params);
            std::vector<float> q(queries.ptr<float>(i), queries.ptr<float>(i) + queries.cols);
            // The vectors are sized like the rows, so both forms offer room for the same number of
            // results.
            std::vector<int> idx((size_t)k, 0);
            std::vector<float> dist((size_t)distRow.cols, 0.f);
            index->radiusSearch(q, idx, dist, 10.0f, params);
            std::copy(idx.begin(), idx.end(), second.ptr<int>(i));
        }
        return agree(answers, second);
    }

    std::unique_ptr<gx::flann::Index> index;
};

// A FLANN member: its index parameters and which of the two search checks it runs.
template <typename Params, bool radius> class GX_FlannIndexTest : public GX_FlannTest {
  public:
    GX_FlannIndexTest(const char* test_name, const char* test_funcs, Params params)
        : GX_FlannTest(test_name, test_funcs), params(params) {}

  protected:
    int build_index(const gx::Mat& data) override {
        // The parameters are kept in a member because the index is built later, when run calls
        // this method.
        create_index(data, params);
        return 0;
    }
    int find_neighbors(const gx::Mat& queries, gx::Mat& answers) override {
        // The choice is a template argument, so each alias is fixed to one kind of search for all
        // its queries.
        return radius ? check_radius_search(queries, answers) : check_knn_search(queries, answers);
    }

  private:
    Params params;
};

using GX_FlannLinearIndexTest = GX_FlannIndexTest<gx::flann::LinearIndexParams, false>;
using GX_FlannKMeansIndexTest = GX_FlannIndexTest<gx::flann::KMeansIndexParams, true>;
using GX_FlannKDTreeIndexTest = GX_FlannIndexTest<gx::flann::KDTreeIndexParams, true>;
using GX_FlannCompositeIndexTest = GX_FlannIndexTest<gx::flann::CompositeIndexParams, false>;
using GX_FlannAutotunedIndexTest = GX_FlannIndexTest<gx::flann::AutotunedIndexParams, false>;

// Saves a k-means or k-d index (picked from the runner's random state) to a private
// temporary file and searches the index read back from it.
class GX_FlannSavedIndexTest : public GX_FlannTest {
  public:
    using GX_FlannTest::GX_FlannTest;

  protected:
    int build_index(const gx::Mat& data) override {
        // The runner's state is advanced in a local copy and written back, so later draws do not
        // repeat this one.
        GxRNG state = ts->random_state;
        bool kdtree = (gxRandInt(&state) & 1) != 0;
        ts->random_state = state;
        if (kdtree)
            create_index(data, gx::flann::KDTreeIndexParams(4));
        else
            create_index(data, gx::flann::KMeansIndexParams(32, 11, 0, 0.2f));
        // mkstemp writes the chosen name over the trailing X characters, so path has to be a
        // writable array.
        char path[] = "/tmp/visprobe_flann_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "cannot create a temporary file\n");
            return GxTS::RESULT_NO_DATA;
        }
        // Only the name is needed from here on, as saving and loading both open the file by path.
        close(fd);
        // Deletes the file when build_index is left, which comes after the saved index has been
        // read back. It points at path, which is declared earlier and so outlives it.
        struct Remove {
            const char* path;
            ~Remove() { std::remove(path); }
        } removeOnExit{path};
        index->save(path);
        // The new index is complete before the assignment destroys the one that was saved. The
        // points are passed again along with the file.
        index = std::make_unique<gx::flann::Index>(data, gx::flann::SavedIndexParams(path));
        return 0;
    }
    int find_neighbors(const gx::Mat& queries, gx::Mat& answers) override {
        return check_knn_search(queries, answers);
    }
};

} // namespace

// The arguments after the class name follow its constructor: a test name and a function label, and
// for the templated FLANN tests also the index parameters.
VISPROBE_TEST(nnLshTest, GX_LSHTest, "lsh", "gxLSHQuery")
VISPROBE_TEST(nnSpillTreeTest, GX_SpillTreeTest_C, "spilltree_c", "gxFindFeatures-spill")
VISPROBE_TEST(nnKdTreeCTest, GX_KDTreeTest_C, "kdtree_c", "gxFindFeatures-kd")
VISPROBE_TEST(nnKdTreeCppTest, GX_KDTreeTest_CPP, "kdtree_cpp", "gx::KDTree funcs")
VISPROBE_TEST(nnFlannLinearTest, GX_FlannLinearIndexTest, "flann_linear", "LinearIndex",
              gx::flann::LinearIndexParams())
VISPROBE_TEST(nnFlannKMeansTest, GX_FlannKMeansIndexTest, "flann_kmeans", "KMeansIndex",
              gx::flann::KMeansIndexParams(32, 11, 0, 0.2f))
VISPROBE_TEST(nnFlannKdTreeTest, GX_FlannKDTreeIndexTest, "flann_kdtree", "KDTreeIndex",
              gx::flann::KDTreeIndexParams(4))
VISPROBE_TEST(nnFlannCompositeTest, GX_FlannCompositeIndexTest, "flann_composite", "CompositeIndex",
              gx::flann::CompositeIndexParams(4, 32, 11, 0, 0.2f))
VISPROBE_TEST(nnFlannAutotunedTest, GX_FlannAutotunedIndexTest, "flann_autotuned", "AutotunedIndex",
              gx::flann::AutotunedIndexParams(0.9f, 0.01f, 0, 0.1f))
VISPROBE_TEST(nnFlannSavedTest, GX_FlannSavedIndexTest, "flann_saved", "SavedIndex")

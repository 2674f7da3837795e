/*
 * Checks how GxMLData reads comma-separated tables and how choices made on a loaded table reach
 * the models. Each test writes its text to a temporary file, loads it with read_csv and then sets
 * the response, variable types or split, which all refer to columns or rows of the loaded table. A
 * data object is often loaded or configured again, so later checks also cover the replacement of
 * earlier state. The mixed split draws on the library's default generator, which the tests reset
 * where they need a repeatable result.
 */
#include <cfloat>
#include <numeric>

#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// The base class is constructed first, so path already exists when the text is written to it.
struct CsvFile : TempFile {
    explicit CsvFile(const std::string& text) : TempFile(".data") { write_file(path, text); }
};

// Reads the first row of a byte or int matrix into a vector. A null matrix gives an empty vector,
// so tests that care about null compare the pointer itself.
std::vector<int> ints(const GxMat* m) {
    if (!m) return {};
    std::vector<int> v;
    for (int i = 0; i < m->cols; i++)
        v.push_back(GX_MAT_DEPTH(m->type) == GX_8U ? m->data.ptr[i] : m->data.i[i]);
    return v;
}

} // namespace

TEST(MLData, ReadsNumbersMissingValuesAndTextColumns) {
    // The text mixes spaces after commas, both kinds of line end and an empty line, which must not
    // count as a row: three rows are expected.
    CsvFile f("1.5, red, 3\n"
              "?, blue, 4\r\n"
              "\n"
              "-2e1,red,?\n");
    GxMLData d;
    ASSERT_EQ(d.read_csv(f.c_str()), 0);
    const GxMat* v = d.get_values();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->rows, 3);
    EXPECT_EQ(v->cols, 3);
    auto at = [v](int r, int c) { return ((const float*)(v->data.ptr + (size_t)r * v->step))[c]; };
    EXPECT_EQ(at(0, 0), 1.5f);
    EXPECT_EQ(at(2, 0), -20.f);
    EXPECT_EQ(at(0, 1), 0.f); // "red"
    EXPECT_EQ(at(1, 1), 1.f); // "blue"
    EXPECT_EQ(at(2, 1), 0.f);
    EXPECT_EQ(at(1, 2), 4.f);
    const GxMat* m = d.get_missing();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->data.ptr[1 * m->step + 0], 1);
    EXPECT_EQ(m->data.ptr[2 * m->step + 2], 1);
    EXPECT_EQ(m->data.ptr[0], 0);
    EXPECT_EQ(ints(d.var_types), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(d.get_class_labels(1), (std::vector<std::string>{"red", "blue"}));

    // The same object loads a complete table, so the mask of the earlier file must not remain.
    CsvFile full("1,2\n3,4\n");
    ASSERT_EQ(d.read_csv(full.c_str()), 0);
    EXPECT_EQ(d.get_missing(), nullptr);
}

TEST(MLData, UnreadableOrMalformedFilesFail) {
    GxMLData d;
    EXPECT_EQ(d.read_csv("/nonexistent/file.data"), -1);
    EXPECT_EQ(d.read_csv(nullptr), -1);
    CsvFile uneven("1,2,3\n4,5\n");
    EXPECT_EQ(d.read_csv(uneven.c_str()), -1);
    // After a failed load there are no values, and asking for the variable list throws.
    EXPECT_EQ(d.get_values(), nullptr);
    EXPECT_THROW(d.get_var_idx(), gx::Exception);
    CsvFile empty("\n\n");
    EXPECT_EQ(d.read_csv(empty.c_str()), -1);
}

TEST(MLData, ResponseVariableListsAndTypes) {
    CsvFile f("1,2,3,4\n5,6,7,8\n9,10,11,12\n");
    GxMLData d;
    ASSERT_EQ(d.read_csv(f.c_str()), 0);
    d.set_response_idx(2);
    EXPECT_EQ(ints(d.get_var_idx()), (std::vector<int>{0, 1, 3}));
    d.set_var_types("ord[0-1,3],cat[2]");
    // the active predictors' types, then the response's
    EXPECT_EQ(ints(d.get_var_types()), (std::vector<int>{0, 0, 0, 1}));
    // Only the listed variable changes: column 0 becomes categorical, and the response, column 2,
    // stays so from the call before.
    d.set_var_types("cat[0]");
    EXPECT_EQ(ints(d.get_var_types()), (std::vector<int>{1, 0, 0, 1}));
    const GxMat* r = d.get_responses();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, 3);
    EXPECT_EQ(r->data.fl[1], 7.f);
    d.set_response_idx(0);
    EXPECT_EQ(ints(d.get_var_idx()), (std::vector<int>{1, 2, 3}));
    // In turn: an unfinished range, an unknown kind, a column beyond the four, a reversed range,
    // text after the list and an empty list.
    for (const char* bad : {"ord[0-", "foo[1]", "cat[7]", "ord[2-1]", "ord[1]x", "cat[]"})
        EXPECT_THROW(d.set_var_types(bad), gx::Exception) << bad;
    EXPECT_THROW(d.set_response_idx(4), gx::Exception);

    CsvFile text("a,1\nb,2\n");
    ASSERT_EQ(d.read_csv(text.c_str()), 0);
    EXPECT_THROW(d.set_var_types("ord[0]"), gx::Exception); // text cannot be ordered
}

TEST(MLData, TrainTestSplitIsMixedByTheLibraryGenerator) {
    std::string text;
    for (int i = 0; i < 20; i++) text += std::to_string(i) + "," + std::to_string(i % 2) + "\n";
    CsvFile f(text);
    GxMLData a, b;
    ASSERT_EQ(a.read_csv(f.c_str()), 0);
    ASSERT_EQ(b.read_csv(f.c_str()), 0);
    EXPECT_EQ(a.get_train_sample_idx(), nullptr);
    GxTrainTestSplit spl(15, true);
    // The generator is reset before each of the two splits; otherwise b would continue from the
    // state that a left behind and get another order.
    gx::restoreDefaultRNG();
    a.set_train_test_split(&spl);
    gx::restoreDefaultRNG();
    b.set_train_test_split(&spl);
    std::vector<int> train = ints(a.get_train_sample_idx()), test = ints(a.get_test_sample_idx());
    EXPECT_EQ(train.size(), 15u);
    EXPECT_EQ(test.size(), 5u);
    EXPECT_EQ(train, ints(b.get_train_sample_idx())); // same generator state, same split
    // Both parts joined and sorted must give 0 to 19, which shows that no sample is lost or used
    // twice.
    std::vector<int> all = train;
    all.insert(all.end(), test.begin(), test.end());
    std::sort(all.begin(), all.end());
    for (int i = 0; i < 20; i++) EXPECT_EQ(all[i], i);
    std::vector<int> sorted15(15);
    std::iota(sorted15.begin(), sorted15.end(), 0);
    EXPECT_NE(train, sorted15); // mixed
    a.mix_train_and_test_idx();
    EXPECT_NE(ints(a.get_train_sample_idx()), train);
    EXPECT_EQ(a.get_train_sample_idx()->cols, 15);

    GxTrainTestSplit unmixed(8, false);
    a.set_train_test_split(&unmixed);
    EXPECT_EQ(ints(a.get_train_sample_idx()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // A share of 0.99 of 20 samples is 19.8, and the split is expected to take all 20, leaving no
    // test part.
    GxTrainTestSplit all_train(0.99f, false);
    a.set_train_test_split(&all_train);
    EXPECT_EQ(a.get_train_sample_idx()->cols, 20);
    EXPECT_EQ(a.get_test_sample_idx(), nullptr);
    GxTrainTestSplit none(0, true);
    EXPECT_THROW(a.set_train_test_split(&none), gx::Exception);
}

TEST(MLData, ModelsMeasureTheirErrorOnEachPart) {
    // response = (x0 > 5) as a category; one wrong label among the test samples
    std::string text;
    // x0 runs through 0 to 9 four times, so the 30 training rows hold three full rounds and the 10
    // test rows one.
    for (int i = 0; i < 40; i++)
        text += std::to_string(i % 10) + "," + std::to_string(i % 10 > 5) + "\n";
    CsvFile f(text);
    GxMLData d;
    ASSERT_EQ(d.read_csv(f.c_str()), 0);
    // The split is not mixed, so rows 30 to 39 are the test part and row 35, whose label is
    // flipped below, is surely in it.
    GxTrainTestSplit spl(30, false);
    d.set_train_test_split(&spl);
    d.set_response_idx(1);
    d.set_var_types("ord[0],cat[1]");
    // flip one test label in the loaded table
    GxMat* v = d.values;
    ((float*)(v->data.ptr + 35 * (size_t)v->step))[1] =
        1.f - ((float*)(v->data.ptr + 35 * (size_t)v->step))[1];

    GxDTree tree;
    ASSERT_TRUE(tree.train(&d, GxDTreeParams(5, 2, 0, false, 10, 0, false, false, nullptr)));
    std::vector<float> resp;
    // Classification errors are percentages, so one wrong sample in ten gives 10.
    EXPECT_FLOAT_EQ(tree.calc_error(&d, GX_TRAIN_ERROR, &resp), 0.f);
    EXPECT_EQ(resp.size(), 30u);
    EXPECT_FLOAT_EQ(tree.calc_error(&d, GX_TEST_ERROR, &resp), 10.f); // 1 of 10
    EXPECT_EQ(resp.size(), 10u);
    EXPECT_EQ(resp[5], 0.f); // sample 35 (x0 = 5) is predicted as its rule says

    GxBoost boost;
    ASSERT_TRUE(boost.train(&d, GxBoostParams(GxBoost::DISCRETE, 5, 0.95, 1, false, nullptr)));
    EXPECT_FLOAT_EQ(boost.calc_error(&d, GX_TEST_ERROR, &resp), 10.f);

    // With all 40 rows in training there is nothing to test on, which calc_error reports as
    // -FLT_MAX.
    GxTrainTestSplit all_train(40, false);
    d.set_train_test_split(&all_train);
    EXPECT_EQ(tree.calc_error(&d, GX_TEST_ERROR), -FLT_MAX);

    // a regression response: mean squared error
    d.set_var_types("ord[1]");
    // The flipped label is now in the training data. A split between 5 and 6 leaves one 1 among 24
    // rows on the left, a squared error of 23/24, and over 40 rows a mean of about 0.024, between
    // the two bounds.
    ASSERT_TRUE(tree.train(&d, GxDTreeParams(1, 2, 0, false, 10, 0, false, false, nullptr)));
    EXPECT_GT(tree.calc_error(&d, GX_TRAIN_ERROR), 0.f);
    EXPECT_LT(tree.calc_error(&d, GX_TRAIN_ERROR), 0.05f);
}

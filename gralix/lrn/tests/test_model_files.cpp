/*
 * Trains decision trees and boosted ensembles on a synthetic table of ordered, categorical and
 * missing values, writes them to temporary files and checks that reading them back changes neither
 * the text nor the predictions. MixedSet supplies the data, predict_all turns a model into a list
 * of outputs through a bound Predict function, and check_round_trip compares those lists and the
 * file texts before and after loading. The later tests take a text table through the same cycle,
 * look an object up by name and load damaged files, which must raise an exception and leave no
 * usable model.
 */
#include "gycore/datastruct.h"
#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// Ordered x0, x1 (x1 blurred copy of x0, a surrogate), categorical x2 (labels 3, 5, 7, 9);
// x0 missing for 10 %; class from x0 and x2 with 10 % noise.
struct MixedSet {
    DataSet s{600, 3, GX_32SC1};
    Mat miss{600, 3, GX_8UC1};
    // One entry per variable and a last one for the response; 0 means ordered, 1 categorical.
    std::vector<uchar> types{0, 0, 1, 1};
    explicit MixedSet(uint64 seed, bool regression = false) {
        gx::RNG rng(seed);
        if (regression) {
            // Regression needs a real-valued, ordered response, so the set is rebuilt and the
            // response's type entry cleared before any sample is written.
            s = DataSet(600, 3, GX_32FC1);
            types[3] = 0;
        }
        for (int i = 0; i < s.n; i++) {
            float x0 = (float)rng;
            int cat = (int)(rng.next() % 4);
            s.x.f(i, 0) = x0;
            // The noise lies within 0.1 either way, close enough for a split on x1 to stand in for
            // one on x0.
            s.x.f(i, 1) = x0 + ((float)rng - 0.5f) * 0.2f;
            s.x.f(i, 2) = (float)(3 + 2 * cat);
            // Just the mask marks x0 as missing: its true value stays in the table and still
            // decides the response below, so a model has to recover it through x1.
            miss.u(i, 0) = (float)rng < 0.1f;
            // Without noise, x0 = 0.7 and cat = 2 give class 1 ^ 1 = 0, and 1.4 + 2 = 3.4 in
            // regression.
            double y = regression ? x0 * 2 + cat + rng.gaussian(0.1)
                                  : (double)((x0 > 0.4f) ^ (cat == 2) ^ ((float)rng < 0.1f));
            s.set_y(i, y);
        }
    }
    GxMat vt() { return var_types(types); }
};

// Predictions of every sample, as the model gives them.
using Predict = std::function<float(const GxMat* row, const GxMat* miss)>;
std::vector<float> predict_all(MixedSet& m, const Predict& f) {
    std::vector<float> out;
    for (int i = 0; i < m.s.n; i++) {
        GxMat r = row_of(m.s.x, i), mr = row_of(m.miss, i);
        out.push_back(f(&r, &mr));
    }
    return out;
}

// with_model must refer to model itself, not to a copy, because model is overwritten by its own
// file halfway through and then asked again. bind makes the same kind of function for the freshly
// loaded object. On return model holds what was read from the last file, so the .yml pass already
// starts from a model loaded from XML.
template <typename Model>
void check_round_trip(Model& model, MixedSet& data, const Predict& with_model,
                      const std::function<Predict(Model&)>& bind) {
    for (const char* ext : {".xml", ".yml"}) {
        SCOPED_TRACE(ext);
        TempFile f1(ext), f2(ext), f3(ext);
        std::vector<float> before = predict_all(data, with_model);
        model.save(f1.c_str());
        Model loaded;
        loaded.load(f1.c_str());
        loaded.save(f2.c_str());
        std::string t1 = read_file(f1.path), t2 = read_file(f2.path);
        // Two empty files would also compare equal, hence the minimum size.
        ASSERT_GT(t1.size(), 100u);
        EXPECT_EQ(t1, t2);
        // The comparison is exact, so the text has to carry enough digits to restore the numbers
        // that decide a prediction.
        EXPECT_EQ(predict_all(data, bind(loaded)), before);
        // loading into a trained object replaces it wholly
        model.load(f2.c_str());
        model.save(f3.c_str());
        EXPECT_EQ(read_file(f3.path), t1);
        EXPECT_EQ(predict_all(data, with_model), before);
        // the object name is the model's own, never the file's
        EXPECT_EQ(t1.find("lrntest"), std::string::npos);
    }
}

// The tree is captured by reference and has to outlive the returned function; a later load into it
// changes what the function answers.
Predict tree_predict(GxDTree& t) {
    return [&t](const GxMat* r, const GxMat* m) { return (float)t.predict(r, m)->value; };
}

// With sum set the result is the sum of the weak trees' answers instead of a class label, which
// also shows small changes that would leave the label as it was.
Predict boost_predict(GxBoost& b, bool sum) {
    return [&b, sum](const GxMat* r, const GxMat* m) {
        return b.predict(r, m, nullptr, GX_WHOLE_SEQ, false, sum);
    };
}

} // namespace

TEST(ModelFiles, TreesRoundTripInBothDialects) {
    struct Case {
        const char* name;
        bool regression;
        int cv_folds;
        bool truncate;
        const float* priors;
    };
    static const float priors[2] = {2, 1};
    // The cases vary how the tree is cut back: pruned branches kept or dropped, no
    // cross-validation but unequal class weights, and a real-valued response.
    const Case cases[] = {{"pruned", false, 5, false, nullptr},
                          {"truncated", false, 5, true, nullptr},
                          {"priors", false, 0, false, priors},
                          {"regression", true, 5, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixedSet data(41, c.regression);
        GxMat vt = data.vt();
        GxDTree tree;
        ASSERT_TRUE(tree.train(
            data.s.x, GX_ROW_SAMPLE, data.s.y, nullptr, nullptr, &vt, data.miss,
            GxDTreeParams(8, 5, 0.01f, true, 10, c.cv_folds, true, c.truncate, c.priors)));
        check_round_trip<GxDTree>(tree, data, tree_predict(tree), tree_predict);
        TempFile f(".xml");
        tree.save(f.c_str());
        GxDTree loaded;
        loaded.load(f.c_str());
        // tree was itself reloaded inside check_round_trip, so both importances belong to trees
        // read from a file.
        const GxMat *a = tree.get_var_importance(), *b = loaded.get_var_importance();
        ASSERT_TRUE(a && b);
        for (int i = 0; i < 3; i++) EXPECT_EQ(a->data.db[i], b->data.db[i]);
        // x1 is left out of the sum because, as a blurred copy, it can take over part of the
        // weight of x0.
        EXPECT_GT(a->data.db[0] + a->data.db[2], 0.5); // x0 and the category carry the class
    }
}

TEST(ModelFiles, BoostedEnsemblesRoundTripInBothDialects) {
    MixedSet data(42);
    GxMat vt = data.vt();
    // Stepping by one relies on the boosting types being consecutive values.
    for (int type = GxBoost::DISCRETE; type <= GxBoost::GENTLE; type++) {
        SCOPED_TRACE(type);
        GxBoost boost;
        ASSERT_TRUE(boost.train(data.s.x, GX_ROW_SAMPLE, data.s.y, nullptr, nullptr, &vt, data.miss,
                                GxBoostParams(type, 15, 0.95, 2, true, nullptr)));
        check_round_trip<GxBoost>(boost, data, boost_predict(boost, true),
                                  [](GxBoost& b) { return boost_predict(b, true); });
        EXPECT_EQ(predict_all(data, boost_predict(boost, false)).size(), (size_t)data.s.n);
    }
}

TEST(ModelFiles, DataSetModelsPredictAlikeAfterLoading) {
    // a table with a text column, missing values and a categorical response, read from text
    std::string text;
    gx::RNG rng(45);
    const char* colours[] = {"red", "green", "blue"};
    for (int i = 0; i < 300; i++) {
        // The class comes from x even where the file shows "?"; the third column, 2 x plus at most
        // 0.1, still hints at it. For x = 0.7 and green the class is 1 ^ 1 = 0 unless the noise
        // flips it.
        float x = (float)rng;
        int c = (int)(rng.next() % 3);
        bool missing = (float)rng < 0.1f;
        int y = (x > 0.5f) ^ (c == 1) ^ ((float)rng < 0.05f);
        text += (missing ? std::string("?") : std::to_string(x)) + "," + colours[c] + "," +
                std::to_string(x * 2 + (float)rng * 0.1f) + "," + std::to_string(y) + "\n";
    }
    TempFile csv(".data");
    write_file(csv.path, text);
    GxMLData d;
    ASSERT_EQ(d.read_csv(csv.c_str()), 0);
    GxTrainTestSplit spl(200, true);
    d.set_train_test_split(&spl);
    d.set_response_idx(3);
    // The classes are written as the digits 0 and 1, so column 3 is declared categorical to get
    // classification and not regression.
    d.set_var_types("ord[0,2],cat[1,3]");
    // Mixing comes before both trainings and is not repeated, so the errors before and after
    // loading are measured on the same 100 test samples.
    d.mix_train_and_test_idx();
    GxDTree tree;
    GxBoost boost;
    ASSERT_TRUE(tree.train(&d, GxDTreeParams(6, 5, 0, true, 10, 4, false, true, nullptr)));
    ASSERT_TRUE(boost.train(&d, GxBoostParams(GxBoost::GENTLE, 20, 0.95, 2, true, nullptr)));
    std::vector<float> r1, r2;
    for (GxStatModel* model : {(GxStatModel*)&tree, (GxStatModel*)&boost}) {
        // Picks the concrete object, while saving and loading below go through the common base
        // pointer.
        auto err = [&](std::vector<float>& r) {
            return model == &tree ? tree.calc_error(&d, GX_TEST_ERROR, &r)
                                  : boost.calc_error(&d, GX_TEST_ERROR, &r);
        };
        float e1 = err(r1);
        // The error is in percent: fewer than 15 of the 100 test samples may be wrong.
        EXPECT_LT(e1, 15.f); // 5 % label noise, some of it missing x
        TempFile f1(""), f2("");
        model->save(f1.c_str());
        model->load(f1.c_str());
        EXPECT_EQ(err(r2), e1);
        model->save(f2.c_str());
        EXPECT_EQ(r1, r2);
        // r1 and r2 are shared by both models, so calc_error has to replace their contents;
        // appending would give 200 here on the second pass.
        EXPECT_EQ(r1.size(), 100u);
        EXPECT_EQ(read_file(f1.path), read_file(f2.path));
        EXPECT_EQ(read_file(f1.path).compare(0, 5, "<?xml"), 0); // no extension: XML
    }
}

TEST(ModelFiles, NamedObjectsAreFoundByName) {
    MixedSet data(43);
    GxMat vt = data.vt();
    GxDTree tree;
    ASSERT_TRUE(tree.train(data.s.x, GX_ROW_SAMPLE, data.s.y, nullptr, nullptr, &vt, data.miss));
    TempFile f(".yml");
    tree.save(f.c_str(), "first_tree");
    GxDTree loaded;
    loaded.load(f.c_str(), "first_tree");
    EXPECT_EQ(predict_all(data, tree_predict(loaded)), predict_all(data, tree_predict(tree)));
    // An unknown name is an error; the load does not fall back on the tree that is in the file.
    EXPECT_THROW(loaded.load(f.c_str(), "no_such_tree"), gx::Exception);
    EXPECT_THROW(loaded.load("/nonexistent/dir/tree.xml"), gx::Exception);
    GxDTree untrained;
    EXPECT_THROW(untrained.save(f.c_str()), gx::Exception);
}

TEST(ModelFiles, DamagedFilesRaiseErrors) {
    MixedSet data(44);
    GxMat vt = data.vt();
    GxBoost boost;
    ASSERT_TRUE(boost.train(data.s.x, GX_ROW_SAMPLE, data.s.y, nullptr, nullptr, &vt, data.miss,
                            GxBoostParams(GxBoost::REAL, 3, 0.95, 2, true, nullptr)));
    // The replacements below are spelled as "key: value", which needs the YAML dialect;
    // "RealAdaboost" likewise needs the REAL type trained above.
    TempFile good(".yml");
    boost.save(good.c_str());
    const std::string text = read_file(good.path);
    // Changes the first occurrence alone. If the wanted text is absent, the expectation reports it
    // and the guard keeps replace from throwing std::out_of_range on npos.
    auto replaced = [&](const std::string& from, const std::string& to) {
        size_t pos = text.find(from);
        EXPECT_NE(pos, std::string::npos) << from;
        std::string t = text;
        if (pos != std::string::npos) t.replace(pos, from.size(), to);
        return t;
    };
    // Several entries are well-formed but contradict the rest of the file: cat_count 4, 3 claims a
    // third class where the response has two, and 9 before 7 breaks the ascending order of the
    // labels in cat_map.
    const std::string damaged[] = {
        text.substr(0, text.size() / 2),  // cut short
        replaced("var: 0", "var: 99"),    // variable out of range
        replaced("depth: 1", "depth: 3"), // a node in the wrong place
        replaced("boosting_type: RealAdaboost", "boosting_type: Other"),
        replaced("var_count: 3", "var_count: 2"),
        replaced("cat_count: [ 4, 2 ]", "cat_count: [ 4, 3 ]"),
        replaced("cat_map: [ 3, 5, 7, 9", "cat_map: [ 3, 5, 9, 7"),
        replaced("norm_class_idx: 1", "norm_class_idx: 5"),
    };
    for (size_t i = 0; i < sizeof(damaged) / sizeof(damaged[0]); i++) {
        SCOPED_TRACE(i);
        TempFile bad(".yml");
        write_file(bad.path, damaged[i]);
        GxBoost loaded;
        EXPECT_THROW(loaded.load(bad.c_str()), gx::Exception);
        GxMat r = row_of(data.s.x, 0);
        EXPECT_THROW(loaded.predict(&r), gx::Exception); // nothing half-loaded stays
    }
}

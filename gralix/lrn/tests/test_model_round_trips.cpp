// Model files of the Bayes, nearest-neighbour, SVM, perceptron, forest and mixture models.
#include <cmath>

#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// Three classes (labels 1, 4, 6) of four features with a categorical response type row.
DataSet three_classes(int n, uint64 seed) {
    return make_set(n, 4, seed, [](const float* x, gx::RNG& rng) {
        // Leaving the noise aside, x0 = 0.6 and x1 = 0.4 give 0.8 and so label 4. The other two
        // features have no influence.
        double s = x[0] + 0.5 * x[1] + 0.2 * rng.gaussian(1);
        return s < 0.5 ? 1.0 : s < 1.0 ? 4.0 : 6.0;
    });
}

// The model's outputs for every row of s, as one list.
template <typename Model>
using Outputs = std::function<std::vector<float>(const Model&, const DataSet&)>;

// save(load(f)) is byte-identical to f in both dialects, the loaded model gives the same
// outputs, and a file cut short is refused without leaving half a model.
template <typename Model>
void check_files(const Model& model, const DataSet& s, const Outputs<Model>& outputs) {
    // Taken once from the untouched model, which is const here and never loaded over; both
    // dialects are measured against this list.
    const std::vector<float> before = outputs(model, s);
    for (const char* ext : {".xml", ".yml"}) {
        SCOPED_TRACE(ext);
        TempFile f1(ext), f2(ext), cut(ext);
        model.save(f1.c_str());
        Model loaded;
        loaded.load(f1.c_str());
        loaded.save(f2.c_str());
        const std::string text = read_file(f1.path);
        ASSERT_GT(text.size(), 50u);
        EXPECT_EQ(text, read_file(f2.path));
        EXPECT_EQ(outputs(loaded, s), before);
        EXPECT_EQ(text.find("lrntest"), std::string::npos);
        // Two thirds of the text keeps a plausible beginning, so the reader has to notice the
        // missing end.
        write_file(cut.path, text.substr(0, text.size() * 2 / 3));
        Model damaged;
        EXPECT_THROW(damaged.load(cut.c_str()), gx::Exception);
        // This needs a non-empty s and an outputs function that predicts before anything else,
        // since the exception comes from predicting with an object that holds no model.
        EXPECT_THROW(outputs(damaged, s), gx::Exception);
    }
}

// Turns a function for one row into one for a whole set. Model has to be named by the caller
// because it cannot be deduced from F; f is copied into the result, so a temporary lambda may be
// passed.
template <typename Model, typename F> Outputs<Model> per_row(F f) {
    return [f](const Model& m, const DataSet& s) {
        std::vector<float> out;
        for (int i = 0; i < s.n; i++) {
            GxMat r = row_of(s.x, i);
            out.push_back(f(m, &r));
        }
        return out;
    };
}

} // namespace

TEST(ModelRoundTrips, NormalBayes) {
    DataSet s = three_classes(300, 81);
    GxNormalBayesClassifier nb;
    ASSERT_TRUE(nb.train(s.x, s.y));
    check_files<GxNormalBayesClassifier>(
        nb, s,
        per_row<GxNormalBayesClassifier>(
            [](const GxNormalBayesClassifier& m, const GxMat* r) { return m.predict(r); }));
}

TEST(ModelRoundTrips, NearestNeighbours) {
    DataSet s = three_classes(200, 82);
    // The flag has to survive in the file: neighbours labelled 1, 4, 4, 4, 6 give 3.8 as a mean
    // but 4 as a vote.
    for (bool regression : {false, true}) {
        GxKNearest knn;
        ASSERT_TRUE(knn.train(s.x, s.y, nullptr, regression, 7));
        check_files<GxKNearest>(knn, s,
                                per_row<GxKNearest>([](const GxKNearest& m, const GxMat* r) {
                                    return m.find_nearest(r, 5);
                                }));
    }
}

TEST(ModelRoundTrips, EverySvmType) {
    DataSet s = three_classes(150, 83);
    for (int type = GxSVM::C_SVC; type <= GxSVM::NU_SVR; type++) {
        SCOPED_TRACE(type);
        // The kernel is taken from the type's offset modulo 4, so neighbouring types use different
        // kernels and offset 4 wraps round to the first one again.
        GxSVMParams p(type, (type - GxSVM::C_SVC) % 4, 2, 0.5, 1, 5, 0.2, 0.1, nullptr,
                      GxTermCriteria(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 100000, 1e-4));
        GxSVM svm;
        ASSERT_TRUE(svm.train(s.x, s.y, nullptr, nullptr, p));
        check_files<GxSVM>(svm, s, per_row<GxSVM>([](const GxSVM& m, const GxMat* r) {
                               // The type is asked of the model at hand, so a loaded one must have
                               // brought its svm_type back from the file.
                               return m.predict(r, m.get_params().svm_type == GxSVM::ONE_CLASS);
                           }));
    }
}

TEST(ModelRoundTrips, PerceptronsOfBothMethods) {
    DataSet s = three_classes(100, 84);
    Mat out(s.n, 3, GX_32FC1);
    // One output column per class: labels 1, 4 and 6 set column 0, 1 and 2. The rest of the row is
    // not written and counts on starting at zero.
    for (int i = 0; i < s.n; i++) out.f(i, s.get_y(i) == 1 ? 0 : s.get_y(i) == 4 ? 1 : 2) = 1;
    int sizes[] = {4, 6, 5, 3};
    GxMat layers = gxMat(1, 4, GX_32SC1, sizes);
    for (int method : {GxANN_MLP_TrainParams::BACKPROP, GxANN_MLP_TrainParams::RPROP}) {
        GxANN_MLP mlp(&layers, GxANN_MLP::SIGMOID_SYM);
        ASSERT_GT(
            mlp.train(s.x, out, nullptr, nullptr,
                      GxANN_MLP_TrainParams(GxTermCriteria(GX_TERMCRIT_ITER, 50, 0), method, 0)),
            0);
        check_files<GxANN_MLP>(mlp, s, [](const GxANN_MLP& m, const DataSet& d) {
            Mat o(d.n, 3, GX_32FC1);
            m.predict(d.x, o);
            // Copies the n by 3 outputs as one run of floats before the matrix goes out of scope.
            return std::vector<float>(o.m->data.fl, o.m->data.fl + d.n * 3);
        });
    }
}

TEST(ModelRoundTrips, ForestsWithVariableImportance) {
    DataSet s = three_classes(300, 85);
    GxRTParams p(6, 5, 0, true, 10, nullptr, true, 2, 20, 0, GX_TERMCRIT_ITER);
    GxRTrees rt;
    GxERTrees et;
    for (GxRTrees* f : {(GxRTrees*)&rt, (GxRTrees*)&et}) {
        ASSERT_TRUE(f->train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, nullptr, nullptr, p));
        // x0 and x1 carry the class, x2 and x3 are noise
        const GxMat* imp = f->get_var_importance();
        ASSERT_TRUE(imp);
        const double* v = imp->data.db;
        EXPECT_NEAR(v[0] + v[1] + v[2] + v[3], 1, 1e-12);
        EXPECT_GT(v[0], v[2] + v[3]);
        // x1 enters the class with half the weight of x0, so it has to beat each noise variable
        // singly and not their sum.
        EXPECT_GT(v[1], std::max(v[2], v[3]));
    }
    auto outputs = [](const GxRTrees& m, const DataSet& d) {
        std::vector<float> out;
        for (int i = 0; i < d.n; i++) {
            GxMat r = row_of(d.x, i);
            out.push_back(m.predict(&r));
        }
        // The importances are appended to the predictions so that check_files compares them as
        // well; a loaded forest without them would give a shorter list and fail.
        if (m.get_var_importance())
            for (int i = 0; i < 4; i++) out.push_back((float)m.get_var_importance()->data.db[i]);
        return out;
    };
    check_files<GxRTrees>(rt, s, outputs);
    check_files<GxERTrees>(et, s,
                           [&](const GxERTrees& m, const DataSet& d) { return outputs(m, d); });
}

TEST(ModelRoundTrips, MixturesOfEveryCovarianceType) {
    DataSet s = three_classes(300, 86);
    for (int cov = GxEM::COV_MAT_SPHERICAL; cov <= GxEM::COV_MAT_GENERIC; cov++) {
        GxEM em;
        ASSERT_TRUE(em.train(s.x, nullptr, GxEMParams(2, cov)));
        check_files<GxEM>(em, s, [](const GxEM& m, const DataSet& d) {
            std::vector<float> out;
            for (int i = 0; i < d.n; i++) {
                GxMat r = row_of(d.x, i);
                // Room for one probability per cluster; the size must match the 2 given to
                // GxEMParams.
                double p[2];
                GxMat pr = gxMat(1, 2, GX_64FC1, p);
                out.push_back(m.predict(&r, &pr));
                // Read after predict has filled p. The cluster number alone would hide small
                // shifts in the means and covariances, while the probability shows them.
                out.push_back((float)p[0]);
            }
            return out;
        });
    }
}

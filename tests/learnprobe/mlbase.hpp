// The family base of the data-driven model tests and the registered test objects.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gycore/arithm.h"
#include "gycore/persistence.hpp"
#include "gyts/gyts.h"
#include "lrn/lrn.h"

// Reads the data sets of its model from a model validation file below the data folder, and
// for each of them loads the set, trains the model and lets the derived class judge it.
class GX_MLBaseTest : public GxTest {
  public:
    GX_MLBaseTest(const char* model_name, const char* test_name, const char* test_funcs);
    ~GX_MLBaseTest() override;

    int init(GxTS* system) override;
    // Runs every case and records the code of the last failing one (or 0).
    void run(int start_from) override;
    int prepare_test_case(int test_case_idx) override;
    int validate_test_results(int test_case_idx) override = 0;

    virtual std::string& validation_file() { return validation_file_name; }
    // One case's work before its validation: 0 or a result code.
    virtual int run_data_set(int test_case_idx) = 0;

  protected:
    // Takes the data-set list of the model from the validation storage (null: none).
    int read_case_list(GxFileStorage* fs);
    // The node first top-level node / "validation" / model / data set / key.
    gx::FileNode case_node(int test_case_idx, const char* key) const;

    // 0 when the model trained, RESULT_BAD_OUTPUT after a message otherwise.
    int train_model(int test_case_idx);
    // The model's error on the test (part 1) or training (part 0) samples; responses, when
    // given, gets one prediction per measured sample.
    float model_error(int test_case_idx, int part, std::vector<float>* responses);
    void save_model(const char* path);
    void load_model(const char* path);
    // The model object of the test (null for an unknown model name).
    GxStatModel* model() const;

    // Data checks of the families that take plain matrices; they raise -5.
    void check_bayes_data();
    void check_svm_data();
    // The perceptron's inputs: the predictor columns of the values (a view).
    GxMat mlp_inputs();

    GxMLData data_set;
    std::string model_name;
    std::string validation_file_name;
    std::vector<std::string> data_set_names;
    gx::FileStorage validation_storage;
    GxNormalBayesClassifier* nbayes_model = nullptr;
    GxKNearest* knn_model = nullptr;
    GxSVM* svm_model = nullptr;
    GxEM* em_model = nullptr;
    GxANN_MLP* mlp_model = nullptr;
    GxDTree* tree_model = nullptr;
    GxBoost* boost_model = nullptr;
    GxRTrees* forest_model = nullptr;
    GxERTrees* extra_forest_model = nullptr;
    std::map<int, int> label_index_map; // class label -> output of the perceptron
};

// Train-and-predict: the test error of a freshly trained model lies within six sigma of the
// stored mean.
class GX_ALearnprobe : public GX_MLBaseTest {
  public:
    GX_ALearnprobe(const char* model_name, const char* test_name);

    int run_data_set(int test_case_idx) override;
    int validate_test_results(int test_case_idx) override;
};

// Save-and-load: a loaded model predicts as the saved one did and saves to the same text.
class GX_SLLearnprobe : public GX_MLBaseTest {
  public:
    GX_SLLearnprobe(const char* model_name, const char* test_name);
    ~GX_SLLearnprobe() override;

    void clear() override;
    int run_data_set(int test_case_idx) override;
    int validate_test_results(int test_case_idx) override;

  private:
    // Creates an empty temporary model file and returns its name.
    static std::string make_temp_file();
    void remove_temp_files();

    std::vector<float> test_resps1, test_resps2;
    std::string first_file_name, second_file_name;
};

// Clustering, nearest-neighbour and mixture tests on three normal distributions in the plane.
class GX_KMeansTest : public GxTest {
  public:
    GX_KMeansTest() : GxTest("kmeans", "kmeans", "") {}
    void run(int start_from) override;
};

class GX_KNearestTest : public GxTest {
  public:
    GX_KNearestTest() : GxTest("knearest", "GxKNearest funcs", "") {}
    void run(int start_from) override;
};

class GX_EMTest : public GxTest {
  public:
    GX_EMTest() : GxTest("em", "GxEM funcs", "") {}
    void run(int start_from) override;
};

GxTest& kmeansTest();
GxTest& knearestTest();
GxTest& emTest();
GxTest& adtreeTest();
GxTest& aboostTest();
GxTest& artreesTest();
GxTest& aertreesTest();
GxTest& slnbayesTest();
GxTest& slsvmTest();
GxTest& slannTest();
GxTest& sldtreeTest();
GxTest& slboostTest();
GxTest& slrtreesTest();
GxTest& slertreesTest();

// The model-test base: model creation, the validation file, the case loop, training and
// error measurement per model family.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "mlbase.hpp"

namespace {

// Pairs the spelling used in the validation file with the library's constant. To accept another
// spelling, add a row to the table concerned; codeOf takes the table length from the array type.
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

const NamedCode ann_methods[] = {{"BACKPROP", GxANN_MLP_TrainParams::BACKPROP},
                                 {"RPROP", GxANN_MLP_TrainParams::RPROP}};

const NamedCode boost_types[] = {{"DISCRETE", GxBoost::DISCRETE},
                                 {"REAL", GxBoost::REAL},
                                 {"LOGIT", GxBoost::LOGIT},
                                 {"GENTLE", GxBoost::GENTLE}};

// The code of a named value of "model_params"; an unknown name raises -5 with message.
template <size_t N>
int codeOf(const NamedCode (&table)[N], const std::string& name, const char* message) {
    // The comparison is exact and case-sensitive, so "rbf" does not match "RBF", and an empty
    // string matches no entry.
    for (const NamedCode& entry : table)
        if (name == entry.name) return entry.code;
    // Control must not come back from gx::error, as there is no code to return for an unknown
    // name.
    gx::error(gx::Exception(GX_ERR_BAD_ARG, message, "", __FILE__, __LINE__));
}

// Most cross-validation folds of a tree: the tree reader refuses a saved tree with more, and
// each fold takes memory in every node.
const int kMaxFolds = 1 << 16;

// Flags are read as integers: 0 is false and every other number is true.
bool readBool(const gx::FileNode& node) {
    return (int)node != 0;
}

} // namespace

// At most one model pointer is set, and a name outside this list sets none. The other pointers
// have to stay null, because model() and model_error find the model by looking for the one that is
// not.
GX_MLBaseTest::GX_MLBaseTest(const char* model_name_, const char* test_name, const char* test_funcs)
    : GxTest(test_name, test_funcs, ""), model_name(model_name_) {
    if (model_name == "nbayes")
        nbayes_model = new GxNormalBayesClassifier;
    else if (model_name == "knearest")
        knn_model = new GxKNearest;
    else if (model_name == "svm")
        svm_model = new GxSVM;
    else if (model_name == "em")
        em_model = new GxEM;
    else if (model_name == "ann")
        mlp_model = new GxANN_MLP;
    else if (model_name == "dtree")
        tree_model = new GxDTree;
    else if (model_name == "boost")
        boost_model = new GxBoost;
    else if (model_name == "rtrees")
        forest_model = new GxRTrees;
    else if (model_name == "ertrees")
        extra_forest_model = new GxERTrees;
}

GX_MLBaseTest::~GX_MLBaseTest() {
    if (validation_storage.isOpened()) validation_storage.release();
    // Deletes the model through its base class pointer; when no model was created this is a delete
    // of null, which does nothing.
    delete model();
}

// Gives the common base pointer of whichever model the constructor made, so that saving, loading
// and deleting need no branch per family. A new family needs its pointer in this array, or its
// model is neither saved nor deleted.
GxStatModel* GX_MLBaseTest::model() const {
    GxStatModel* const models[] = {nbayes_model, knn_model,    svm_model,
                                   em_model,     mlp_model,    tree_model,
                                   boost_model,  forest_model, extra_forest_model};
    for (GxStatModel* m : models)
        if (m) return m;
    return nullptr;
}

// ts has to be set before the data path is asked for, and a file still open from an earlier init
// is released before the next one is opened.
int GX_MLBaseTest::init(GxTS* system) {
    clear();
    ts = system;
    if (validation_storage.isOpened()) validation_storage.release();
    validation_storage.open(ts->get_data_path() + validation_file(), gx::FileStorage::READ);
    // The result of open is not examined here. If the handle passed on is null, read_case_list
    // leaves case_count at -1 and run reports the bad file.
    return read_case_list(*validation_storage);
}

// Returns 0 even when there is no list; the failure shows only in case_count, which run tests. fs
// serves just for the null check, while the nodes are read from validation_storage.
int GX_MLBaseTest::read_case_list(GxFileStorage* fs) {
    case_count = -1;
    data_set_names.clear();
    if (!fs) return 0;
    gx::FileNode list = validation_storage.getFirstTopLevelNode()["run_params"][model_name];
    // Anything but a sequence (a missing entry included) gives no cases.
    if (!list.isSeq()) return 0;
    // An empty sequence gives 0 here, which run treats like the -1 of a missing list.
    case_count = (int)list.size();
    for (int i = 0; i < case_count; i++) data_set_names.push_back((std::string)list[i]);
    return 0;
}

// Looks up validation, model name, data set name and key, in that order. The index is not checked,
// so it must lie in 0 to case_count - 1.
gx::FileNode GX_MLBaseTest::case_node(int test_case_idx, const char* key) const {
    return validation_storage
        .getFirstTopLevelNode()["validation"][model_name][data_set_names[test_case_idx]][key];
}

// A failed case does not stop the loop, and the last nonzero code is the one recorded: codes 0, a,
// 0, b give b. With case_count at -1 or 0 the loop body never runs and the check below sets the
// result.
void GX_MLBaseTest::run(int) {
    int code = GxTS::RESULT_OK;
    for (int i = 0; i < case_count; i++) {
        int c = run_data_set(i);
        if (c == 0) c = validate_test_results(i);
        if (c != 0) code = c;
    }
    if (case_count < 1) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "validation file is not determined or not correct\n");
        code = GxTS::RESULT_BAD_TEST_DATA;
    }
    ts->record_result(code, -1);
}

int GX_MLBaseTest::prepare_test_case(int test_case_idx) {
    clear();
    const std::string root = ts->get_data_path();
    if (root.empty()) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "data path is empty\n");
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    // The parts are joined without a separator: "data/" and "set1" give "data/set1.data", so the
    // data path must end with its own slash.
    const std::string file = root + data_set_names[test_case_idx] + ".data";
    if (data_set.read_csv(file.c_str()) != 0) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "file %s can not be read\n", file.c_str());
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    // The split, response column and variable types apply to the table just read, so they follow
    // read_csv.
    gx::FileNode params = case_node(test_case_idx, "data_params");
    GxTrainTestSplit split((int)params["LS"], true);
    data_set.set_train_test_split(&split);
    data_set.set_response_idx((int)params["resp_idx"]);
    data_set.set_var_types(((std::string)params["types"]).c_str());
    return 0;
}

// Expects the data set as prepare_test_case leaves it. The names "knearest" and "em" have no
// branch here, so trained stays false and they end in RESULT_BAD_OUTPUT.
int GX_MLBaseTest::train_model(int test_case_idx) {
    gx::FileNode params = case_node(test_case_idx, "model_params");
    bool trained = false;
    if (model_name == "nbayes") {
        check_bayes_data();
        trained =
            nbayes_model->train(data_set.get_values(), data_set.get_responses(),
                                data_set.get_var_idx(), data_set.get_train_sample_idx(), false);
    } else if (model_name == "svm") {
        GxSVMParams p;
        p.svm_type =
            codeOf(svm_types, (std::string)params["svm_type"], "incorrect svm type string");
        p.kernel_type =
            codeOf(kernel_types, (std::string)params["kernel_type"], "incorrect svm type string");
        p.degree = (double)params["degree"];
        p.gamma = (double)params["gamma"];
        p.coef0 = (double)params["coef0"];
        p.C = (double)params["C"];
        p.nu = (double)params["nu"];
        p.p = (double)params["p"];
        check_svm_data();
        trained = svm_model->train(data_set.get_values(), data_set.get_responses(),
                                   data_set.get_var_idx(), data_set.get_train_sample_idx(), p);
    } else if (model_name == "ann") {
        int method = codeOf(ann_methods, (std::string)params["train_method"],
                            "incorrect ann train method string");
        GxANN_MLP_TrainParams p(GxTermCriteria(GX_TERMCRIT_ITER, 300, 0.01f), method,
                                (double)params["param1"], (double)params["param2"]);
        GxMat inputs = mlp_inputs();
        // one output per class, numbered in order of first appearance among the training
        // samples
        const GxMat* responses = data_set.get_responses();
        const GxMat* train_idx = data_set.get_train_sample_idx();
        // The index is a row vector, so its column count is the number of training samples;
        // without an index every row of the table is one.
        const int train_count = train_idx ? train_idx->cols : responses->rows;
        label_index_map.clear();
        for (int i = 0; i < train_count; i++) {
            int s = train_idx ? train_idx->data.i[i] : i;
            // Rounds to the nearest integer, where a plain cast would turn a label stored as
            // 2.9999 into 2.
            int label = (int)lrint(responses->data.fl[s]);
            if (!label_index_map.count(label)) {
                // The size is taken before the subscript inserts the new key, so numbering starts
                // at 0: labels 3, 1, 3, 2 map to 3→0, 1→1, 2→2.
                int next = (int)label_index_map.size();
                label_index_map[label] = next;
            }
        }
        // Has a row for every sample, not just the training ones, so that s indexes inputs and
        // outputs alike. Rows outside the training part stay zero; with three classes, class 1
        // becomes 0 1 0.
        gx::Mat outputs = gx::Mat::zeros(responses->rows, (int)label_index_map.size(), GX_32FC1);
        for (int i = 0; i < train_count; i++) {
            int s = train_idx ? train_idx->data.i[i] : i;
            outputs.at<float>(s, label_index_map[(int)lrint(responses->data.fl[s])]) = 1;
        }
        // Four inputs and three classes give layers of 4, 100, 100 and 3 neurons. The last size
        // must equal the column count of outputs.
        int sizes[] = {inputs.cols, 100, 100, (int)label_index_map.size()};
        GxMat layers = gxMat(1, 4, GX_32SC1, sizes);
        mlp_model->create(&layers, GxANN_MLP::SIGMOID_SYM, 0, 0);
        GxMat out = outputs;
        // Only a negative return counts as failure here; 0 still counts as trained.
        trained = mlp_model->train(&inputs, &out, nullptr, train_idx, p, 0) >= 0;
    } else if (model_name == "rtrees" || model_name == "ertrees") {
        // Both forest kinds share these parameters except for one flag, which is true for "rtrees"
        // alone.
        GxRTParams p((int)params["max_depth"], (int)params["min_sample_count"], 0,
                     readBool(params["use_surrogate"]), (int)params["max_categories"], nullptr,
                     model_name == "rtrees", (int)params["nactive_vars"],
                     (int)params["max_trees_num"], 0, GX_TERMCRIT_ITER);
        trained = model_name == "rtrees" ? forest_model->train(&data_set, p)
                                         : extra_forest_model->train(&data_set, p);
    } else if (model_name == "dtree") {
        const int folds = (int)params["cv_folds"];
        // Tested before any training starts: 65536 folds pass, 65537 are reported as bad test data
        // rather than as a failed training.
        if (folds > kMaxFolds) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "validation file: cv_folds of %s is %d, more than the %d folds a "
                              "saved tree may hold\n",
                              data_set_names[test_case_idx].c_str(), folds, kMaxFolds);
            return GxTS::RESULT_BAD_TEST_DATA;
        }
        GxDTreeParams p((int)params["max_depth"], (int)params["min_sample_count"], 0,
                        readBool(params["use_surrogate"]), (int)params["max_categories"], folds,
                        false, readBool(params["is_pruned"]), nullptr);
        trained = tree_model->train(&data_set, p);
    } else if (model_name == "boost") {
        int type = codeOf(boost_types, (std::string)params["type"], "incorrect boost type string");
        // The rate passes through float first, so 0.95 reaches the model as about 0.94999999.
        GxBoostParams p(type, (int)params["weak_count"], (double)(float)params["weight_trim_rate"],
                        (int)params["max_depth"], readBool(params["use_surrogate"]), nullptr);
        trained = boost_model->train(&data_set, p, false);
    }
    if (!trained) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "in test case %d model training was failed\n",
                          test_case_idx);
        return GxTS::RESULT_BAD_OUTPUT;
    }
    return 0;
}

// Called before training and again before prediction; it raises an error instead of returning a
// code.
void GX_MLBaseTest::check_bayes_data() {
    if (data_set.get_missing())
        gx::error(gx::Exception(GX_ERR_BAD_ARG, "missing values are not supported", "", __FILE__,
                                __LINE__));
    const GxMat* types = data_set.get_var_types();
    // The type codes must sum to 1 and the last one, that of the response, must be categorical.
    // Codes 0 0 0 1 pass the sum test; 0 1 0 1 sum to 2 and raise.
    if (std::fabs(gxNorm(types, nullptr, GX_L1) - 1.) > FLT_EPSILON ||
        types->data.ptr[types->cols - 1] != GX_VAR_CATEGORICAL)
        gx::error(gx::Exception(GX_ERR_BAD_ARG, "incorrect types of predictors or responses", "",
                                __FILE__, __LINE__));
}

void GX_MLBaseTest::check_svm_data() {
    if (data_set.get_missing())
        gx::error(gx::Exception(GX_ERR_BAD_ARG, "missing values are not supported", "", __FILE__,
                                __LINE__));
    const GxMat* types = data_set.get_var_types();
    // Stops before the last entry, the type of the response, which may be either kind: model_error
    // picks its error measure by it. The number in the message counts from 0.
    for (int i = 0; i < types->cols - 1; i++)
        if (types->data.ptr[i] != GX_VAR_ORDERED)
            gx::error(gx::Exception(GX_ERR_BAD_ARG, gx::format("incorrect type of %d-predictor", i),
                                    "", __FILE__, __LINE__));
}

// The result is a header onto the columns of the data set's own values, not a copy, so it must not
// outlive them. Both training and model_error use it, which keeps the input layout the same.
GxMat GX_MLBaseTest::mlp_inputs() {
    const GxMat* values = data_set.get_values();
    const GxMat* var_idx = data_set.get_var_idx();
    auto bad = [](const char* message) {
        gx::error(gx::Exception(GX_ERR_BAD_ARG, message, "", __FILE__, __LINE__));
    };
    // For a vector of n indices, rows + cols is n + 1. With 5 columns a 1 x 4 index gives 5,
    // meaning every column but the response is used.
    if (var_idx->rows + var_idx->cols != values->cols) bad("var_idx is not supported");
    if (data_set.get_missing()) bad("missing values are not supported");
    int resp = data_set.get_response_idx();
    GxMat inputs;
    // The end column is exclusive: of 5 columns, response 0 leaves 1 to 4 and response 4 leaves 0
    // to 3. A response in the middle would split the inputs, which one header cannot describe.
    if (resp == 0)
        gxGetCols(values, &inputs, 1, values->cols);
    else if (resp == values->cols - 1)
        gxGetCols(values, &inputs, 0, values->cols - 1);
    else
        bad("outputs must be in the first or last column; other cases are not supported");
    return inputs;
}

// Tree families compute their error themselves. For the others the result is the percentage of
// wrong predictions, or the mean squared error for an SVM with an ordered response. With responses
// given, the predictions are returned in sample order.
float GX_MLBaseTest::model_error(int, int part, std::vector<float>* responses) {
    // An empty part leaves no predictions of an earlier case behind.
    if (responses) responses->clear();
    if (tree_model) return tree_model->calc_error(&data_set, part, responses);
    if (boost_model) return boost_model->calc_error(&data_set, part, responses);
    if (forest_model) return forest_model->calc_error(&data_set, part, responses);
    if (extra_forest_model) return extra_forest_model->calc_error(&data_set, part, responses);
    if (!nbayes_model && !svm_model && !mlp_model) return 0;

    const GxMat* values = data_set.get_values();
    const GxMat* idx =
        part == GX_TEST_ERROR ? data_set.get_test_sample_idx() : data_set.get_train_sample_idx();
    // Without an index the training part is the whole table and the test part is empty.
    const int count = idx ? idx->cols : (part == GX_TRAIN_ERROR ? values->rows : 0);
    // Marks a part without samples, which an error of 0 could not be told from; responses stays
    // empty.
    if (count == 0) return -FLT_MAX;
    if (responses) responses->resize(count);
    const int resp_col = data_set.get_response_idx();
    GxMat inputs;
    gx::Mat output;
    if (nbayes_model) check_bayes_data();
    if (svm_model) check_svm_data();
    if (mlp_model) {
        inputs = mlp_inputs();
        // One column per class known from training, so label_index_map must still be the one
        // train_model built for this network.
        output = gx::Mat::zeros(1, (int)label_index_map.size(), GX_32FC1);
    }
    const GxMat* types = data_set.get_var_types();
    const bool categorical = types->data.ptr[types->cols - 1] == GX_VAR_CATEGORICAL;
    float err = 0;
    for (int j = 0; j < count; j++) {
        const int s = idx ? idx->data.i[j] : j;
        GxMat row;
        // The full row still holds the response column, from which the expected value is read; the
        // network gets its row from inputs, where that column is cut off.
        gxGetRow(values, &row, s);
        const float response = row.data.fl[resp_col];
        float prediction;
        bool wrong;
        if (mlp_model) {
            GxMat in, out = output;
            gxGetRow(&inputs, &in, s);
            mlp_model->predict(&in, &out);
            GxPoint best;
            gxMinMaxLoc(&out, nullptr, nullptr, nullptr, &best);
            // The output is a single row, so x of its maximum is the class number: 0.1 0.9 -0.2
            // gives 1. Responses of a network therefore hold class numbers, not the labels of the
            // file.
            prediction = (float)best.x;
            wrong = best.x != label_index_map[(int)lrint(response)];
        } else {
            prediction = nbayes_model ? nbayes_model->predict(&row, nullptr)
                                      : svm_model->predict(&row, false);
            wrong = std::fabs(prediction - response) > FLT_EPSILON;
        }
        if (responses) (*responses)[j] = prediction;
        if (svm_model && !categorical) {
            float d = prediction - response;
            err += d * d;
        } else {
            err += wrong ? 1.f : 0.f;
        }
    }
    // Three wrong out of 50 give 6 percent; SVM regression errors of 1 and 2 give (1 + 4) / 2 =
    // 2.5.
    return svm_model && !categorical ? err / count : err / count * 100;
}

void GX_MLBaseTest::save_model(const char* path) {
    if (GxStatModel* m = model()) m->save(path, nullptr);
}

// Fills the model made by the constructor, so the file must hold the same family. label_index_map
// is not set here, though model_error needs it for a network.
void GX_MLBaseTest::load_model(const char* path) {
    if (GxStatModel* m = model()) m->load(path, nullptr);
}

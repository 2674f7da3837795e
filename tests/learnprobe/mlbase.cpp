// The model-test base: model creation, the validation file, the case loop, training and
// error measurement per model family.
#include <cfloat>
#include <cstring>

#include "mlbase.hpp"

namespace {

struct NamedCode {
    const char* name;
    int code;
};

const NamedCode boost_types[] = {{"DISCRETE", GxBoost::DISCRETE},
                                 {"REAL", GxBoost::REAL},
                                 {"LOGIT", GxBoost::LOGIT},
                                 {"GENTLE", GxBoost::GENTLE}};

// The code of a named value of "model_params"; an unknown name raises -5 with message.
template <size_t N>
int codeOf(const NamedCode (&table)[N], const std::string& name, const char* message) {
    for (const NamedCode& entry : table)
        if (name == entry.name) return entry.code;
    gx::error(gx::Exception(GX_ERR_BAD_ARG, message, "", __FILE__, __LINE__));
}

bool readBool(const gx::FileNode& node) {
    return (int)node != 0;
}

} // namespace

GX_MLBaseTest::GX_MLBaseTest(const char* model_name_, const char* test_name, const char* test_funcs)
    : GxTest(test_name, test_funcs, ""), model_name(model_name_) {
    if (model_name == "dtree")
        tree_model = new GxDTree;
    else if (model_name == "boost")
        boost_model = new GxBoost;
}

GX_MLBaseTest::~GX_MLBaseTest() {
    if (validation_storage.isOpened()) validation_storage.release();
    delete tree_model;
    delete boost_model;
}

int GX_MLBaseTest::init(GxTS* system) {
    clear();
    ts = system;
    if (validation_storage.isOpened()) validation_storage.release();
    validation_storage.open(ts->get_data_path() + validation_file(), gx::FileStorage::READ);
    return read_case_list(*validation_storage);
}

int GX_MLBaseTest::read_case_list(GxFileStorage* fs) {
    case_count = -1;
    data_set_names.clear();
    if (!fs) return 0;
    gx::FileNode list = validation_storage.getFirstTopLevelNode()["run_params"][model_name];
    // Anything but a sequence (a missing entry included) gives no cases.
    if (!list.isSeq()) return 0;
    case_count = (int)list.size();
    for (int i = 0; i < case_count; i++) data_set_names.push_back((std::string)list[i]);
    return 0;
}

gx::FileNode GX_MLBaseTest::case_node(int test_case_idx, const char* key) const {
    return validation_storage
        .getFirstTopLevelNode()["validation"][model_name][data_set_names[test_case_idx]][key];
}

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
    const std::string file = root + data_set_names[test_case_idx] + ".data";
    if (data_set.read_csv(file.c_str()) != 0) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "file %s can not be read\n", file.c_str());
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    gx::FileNode params = case_node(test_case_idx, "data_params");
    GxTrainTestSplit split((int)params["LS"], true);
    data_set.set_train_test_split(&split);
    data_set.set_response_idx((int)params["resp_idx"]);
    data_set.set_var_types(((std::string)params["types"]).c_str());
    return 0;
}

int GX_MLBaseTest::train_model(int test_case_idx) {
    gx::FileNode params = case_node(test_case_idx, "model_params");
    bool trained = false;
    if (model_name == "dtree") {
        GxDTreeParams p((int)params["max_depth"], (int)params["min_sample_count"], 0,
                        readBool(params["use_surrogate"]), (int)params["max_categories"],
                        (int)params["cv_folds"], false, readBool(params["is_pruned"]), nullptr);
        trained = tree_model->train(&data_set, p);
    } else if (model_name == "boost") {
        int type = codeOf(boost_types, (std::string)params["type"], "incorrect boost type string");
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

float GX_MLBaseTest::model_error(int, int part, std::vector<float>* responses) {
    // An empty part leaves no predictions of an earlier case behind.
    if (responses) responses->clear();
    if (tree_model) return tree_model->calc_error(&data_set, part, responses);
    if (boost_model) return boost_model->calc_error(&data_set, part, responses);
    return 0;
}

void GX_MLBaseTest::save_model(const char* path) {
    if (tree_model) tree_model->save(path, nullptr);
    if (boost_model) boost_model->save(path, nullptr);
}

void GX_MLBaseTest::load_model(const char* path) {
    if (tree_model) tree_model->load(path, nullptr);
    if (boost_model) boost_model->load(path, nullptr);
}

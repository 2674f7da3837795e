// Train-and-predict tests of the tree models.
#include <cmath>

#include "mlbase.hpp"

GX_ALearnprobe::GX_ALearnprobe(const char* model_name, const char* test_name)
    : GX_MLBaseTest(model_name, test_name, "train-predict") {
    validation_file_name = "avalidation.xml";
}

// Called by the base class's run for each case; a nonzero code makes run skip
// validate_test_results, so no error is measured on an untrained model.
int GX_ALearnprobe::run_data_set(int test_case_idx) {
    int code = prepare_test_case(test_case_idx);
    if (code != 0) return code;
    // Mixing needs the train/test split, which prepare_test_case has just set, and must come
    // before training, which uses the training part.
    data_set.mix_train_and_test_idx();
    return train_model(test_case_idx);
}

int GX_ALearnprobe::validate_test_results(int test_case_idx) {
    gx::FileNode result = case_node(test_case_idx, "result");
    if ((int)result["iter_count"] < 1) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "validation info is not suitable\n");
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    float mean = (float)result["mean"];
    float sigma = (float)result["sigma"];
    // The expected mean and sigma have to be in the same unit as this error of the test part.
    float err = model_error(test_case_idx, GX_TEST_ERROR, nullptr);
    float deviation = std::fabs(err - mean);
    // Written so that a NaN error fails as well.
    if (!(deviation <= 6.0 * sigma)) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "in test case %d test error is out of range:\nabs(%f/*curEr*/ - "
                          "%f/*mean*/ > %f/*6*sigma*/\n",
                          test_case_idx, err, mean, 6.0 * sigma);
        return GxTS::RESULT_INACCURATE;
    }
    return 0;
}

GxTest& adtreeTest() {
    static GX_ALearnprobe test("dtree", "adtree");
    return test;
}

GxTest& aboostTest() {
    static GX_ALearnprobe test("boost", "aboost");
    return test;
}

GxTest& artreesTest() {
    static GX_ALearnprobe test("rtrees", "artrees");
    return test;
}

GxTest& aertreesTest() {
    static GX_ALearnprobe test("ertrees", "aertrees");
    return test;
}

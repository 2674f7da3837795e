// Save-and-load tests of the tree models.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "mlbase.hpp"

// Checks that a trained model survives a round trip through a file, for the seven model names
// given at the end. For each data set, run_data_set trains, predicts, saves, loads, predicts again
// and saves a second time. validate_test_results then compares the two texts and the two
// prediction lists that those steps left in the members. The temporary files belong to the test
// object; validation, clear and the destructor delete them.
GX_SLLearnprobe::GX_SLLearnprobe(const char* model_name, const char* test_name)
    : GX_MLBaseTest(model_name, test_name, "load-save") {
    validation_file_name = "slvalidation.xml";
}

GX_SLLearnprobe::~GX_SLLearnprobe() {
    remove_temp_files();
}

void GX_SLLearnprobe::clear() {
    remove_temp_files();
    GX_MLBaseTest::clear();
}

std::string GX_SLLearnprobe::make_temp_file() {
    const char* dir = getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : P_tmpdir) + "/learnprobe-XXXXXX.xml";
    // mkstemps replaces the six X in place, so it gets the string's own buffer, and creates the
    // file. 4 is the length of the ".xml" suffix, which it leaves alone.
    int fd = mkstemps(&name[0], 4);
    if (fd < 0) GX_Error(GX_ERR_GENERAL, "cannot create a temporary file");
    close(fd);
    return name;
}

// Clearing each name makes a repeated call do nothing, so several owners of the cleanup can call
// it in turn.
void GX_SLLearnprobe::remove_temp_files() {
    for (std::string* name : {&first_file_name, &second_file_name}) {
        if (!name->empty()) remove(name->c_str());
        name->clear();
    }
}

int GX_SLLearnprobe::run_data_set(int test_case_idx) {
    int code = prepare_test_case(test_case_idx);
    if (code != 0) return code;
    data_set.mix_train_and_test_idx();
    code = train_model(test_case_idx);
    if (code != 0) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "model can not be trained\n");
        return code;
    }
    model_error(test_case_idx, GX_TEST_ERROR, &test_resps1);
    first_file_name = make_temp_file();
    save_model(first_file_name.c_str());
    // The first predictions must be taken before this load and the second after it, or both would
    // come from the same model.
    load_model(first_file_name.c_str());
    model_error(test_case_idx, GX_TEST_ERROR, &test_resps2);
    second_file_name = make_temp_file();
    save_model(second_file_name.c_str());
    return 0;
}

int GX_SLLearnprobe::validate_test_results(int test_case_idx) {
    std::ifstream f1(first_file_name), f2(second_file_name);
    if (!f1.is_open() || !f2.is_open()) {
        remove_temp_files();
        GX_Assert(f1.is_open() && f2.is_open());
    }
    int code = 0;
    int i = 0;
    std::string s1, s2;
    while (!f1.eof()) {
        if (f2.eof()) break;
        std::getline(f1, s1);
        std::getline(f2, s2);
        if (s1 != s2) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "first and second saved files differ in %d-line; first %d line: "
                              "%s; second %d-line: %s\n",
                              i, i, s1.c_str(), i, s2.c_str());
            code = GxTS::RESULT_BAD_OUTPUT;
        }
        i++;
    }
    // Equal line counts set eof on both streams in the same pass. With 3 lines against 5 only one
    // stream has reached its end here, which reveals the difference in length.
    if (!f1.eof() || !f2.eof()) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "in test case %d first and second saved files differ in %d-line; "
                          "first %d line: %s; second %d-line: %s\n",
                          test_case_idx, i, i, s1.c_str(), i, s2.c_str());
        code = GxTS::RESULT_BAD_OUTPUT;
    }
    f1.close();
    f2.close();
    // Deleted before the assertion below, so the files are gone even when the response counts
    // differ.
    remove_temp_files();

    GX_Assert(test_resps1.size() == test_resps2.size());
    for (size_t k = 0; k < test_resps1.size(); k++) {
        // The tolerance is absolute: neighbouring floats of magnitude 2 or more are at least
        // 2.4e-7 apart, above FLT_EPSILON (about 1.2e-7), so such responses must match exactly.
        if (std::fabs(test_resps1[k] - test_resps2[k]) > FLT_EPSILON) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "in test case %d responses predicted before saving and after "
                              "loading is different\n",
                              test_case_idx);
            code = GxTS::RESULT_BAD_OUTPUT;
        }
    }
    return code;
}

GxTest& slnbayesTest() {
    static GX_SLLearnprobe test("nbayes", "slnbayes");
    return test;
}

GxTest& slsvmTest() {
    static GX_SLLearnprobe test("svm", "slsvm");
    return test;
}

GxTest& slannTest() {
    static GX_SLLearnprobe test("ann", "slann");
    return test;
}

GxTest& sldtreeTest() {
    static GX_SLLearnprobe test("dtree", "sldtree");
    return test;
}

GxTest& slboostTest() {
    static GX_SLLearnprobe test("boost", "slboost");
    return test;
}

GxTest& slrtreesTest() {
    static GX_SLLearnprobe test("rtrees", "slrtrees");
    return test;
}

GxTest& slertreesTest() {
    static GX_SLLearnprobe test("ertrees", "slertrees");
    return test;
}

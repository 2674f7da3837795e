// Table data sets read from comma-separated files, with a train / test split.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gycore/types.h"

#define GX_COUNT 0
#define GX_PORTION 1

struct GxTrainTestSplit {
    GxTrainTestSplit();
    GxTrainTestSplit(int train_sample_count, bool mix = true);
    GxTrainTestSplit(float train_sample_portion, bool mix = true);

    union {
        int count;
        float portion;
    } train_sample_part;
    int train_sample_part_mode; // GX_COUNT or GX_PORTION
    bool mix;
};

// Format: one sample per line, values separated by the delimiter (','); a value equal to the
// missing-value character ('?') is missing; blank lines are skipped; a column holding any
// token that is not a number is categorical and its tokens are numbered 0, 1, ... in order
// of first appearance. Variable-type strings: "ord[0-15,17],cat[16]" ("ord[]" / "cat[]"
// lists of columns and ranges); columns not listed keep their type.
class GxMLData {
  public:
    GxMLData();
    virtual ~GxMLData();

    // 0 on success, -1 when the file cannot be read or is malformed (uneven rows).
    int read_csv(const char* filename);

    const GxMat* get_values() const { return values; }
    const GxMat* get_responses(); // N x 1 32F copy of the response column
    const GxMat* get_missing() const { return missing; }

    void set_response_idx(int idx); // -1: no response (the state after read_csv)
    int get_response_idx() const { return response_idx; }

    void set_train_test_split(const GxTrainTestSplit* spl);
    const GxMat* get_train_sample_idx() const { return train_sample_idx; }
    const GxMat* get_test_sample_idx() const { return test_sample_idx; }
    // New random assignment of the samples to the two parts (sizes kept), drawn from
    // the library's generator gx::theRNG().
    void mix_train_and_test_idx();

    // Active predictors (every column but the response), 1 x k 32S; never null (raises
    // -27 when no data set is loaded).
    const GxMat* get_var_idx();
    void change_var_idx(int vi, bool state);

    // Types of the active predictors followed by the response's type (1 x (k + 1) 8U).
    const GxMat* get_var_types();
    int get_var_type(int var_idx) const;
    void change_var_type(int var_idx, int type);
    // Raises -5 on a malformed string or a string column declared ordered.
    void set_var_types(const char* str);

    void set_delimiter(char ch);
    char get_delimiter() const { return delimiter; }
    void set_miss_ch(char ch);
    char get_miss_ch() const { return miss_ch; }

    // Category labels of a categorical column read from text, in code order.
    const std::vector<std::string>& get_class_labels(int col) const;

    void clear();

    // Public state, readable by the caller.
    GxMat* values;           // N x M 32F, all columns, response included
    GxMat* missing;          // N x M 8U, null when no value is missing
    GxMat* var_types;        // 1 x M 8U per column, 0 ordered, 1 categorical
    GxMat* var_idx_mask;     // 1 x M 8U, 1 = active predictor
    GxMat* var_idx_out;      // get_var_idx's list
    GxMat* var_types_out;    // get_var_types's list
    GxMat* response_out;     // get_responses's column
    GxMat* train_sample_idx; // 1 x n 32S, null when absent
    GxMat* test_sample_idx;  // 1 x m 32S, null when absent
    GxMat* sample_idx;       // 1 x N 32S, the mixed order of all samples
    int response_idx;
    int train_sample_count;
    bool mix;

  private:
    char delimiter, miss_ch;
    std::vector<char> text_column; // columns that held non-numeric tokens
    std::vector<std::vector<std::string>> labels;
    void update_split();
};

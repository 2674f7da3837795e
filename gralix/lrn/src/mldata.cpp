// GxMLData: comma-separated tables, variable types and the train / test split.
#include "lrn/mldata.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>

#include "gycore/rng.h"
#include "lrn/statmodel.h"
#include "lrn_util.hpp"

using namespace gx::lrn;

// The mode tells set_train_test_split which member of train_sample_part to read. The default is a
// portion of 1, meaning that all rows train and no test part exists.
GxTrainTestSplit::GxTrainTestSplit() : train_sample_part_mode(GX_PORTION), mix(true) {
    train_sample_part.portion = 1.f;
}

// The argument type selects the mode: an int 1 asks for one training row, whereas a float 1 asks
// for all of them.
GxTrainTestSplit::GxTrainTestSplit(int count, bool mix_)
    : train_sample_part_mode(GX_COUNT), mix(mix_) {
    train_sample_part.count = count;
}

GxTrainTestSplit::GxTrainTestSplit(float portion, bool mix_)
    : train_sample_part_mode(GX_PORTION), mix(mix_) {
    train_sample_part.portion = portion;
}

// A response index or training count of -1 means not set. The delimiter and the missing-value
// character get their defaults here and not in clear().
GxMLData::GxMLData()
    : values(nullptr), missing(nullptr), var_types(nullptr), var_idx_mask(nullptr),
      var_idx_out(nullptr), var_types_out(nullptr), response_out(nullptr),
      train_sample_idx(nullptr), test_sample_idx(nullptr), sample_idx(nullptr), response_idx(-1),
      train_sample_count(-1), mix(false), delimiter(','), miss_ch('?') {}

GxMLData::~GxMLData() {
    clear();
}

// Drops the table and everything derived from it, including matrices whose pointers the getters
// handed out. The delimiter and the missing-value character survive, so they can be set before
// read_csv, which starts by calling this.
void GxMLData::clear() {
    for (GxMat** m : {&values, &missing, &var_types, &var_idx_mask, &var_idx_out, &var_types_out,
                      &response_out, &train_sample_idx, &test_sample_idx, &sample_idx})
        gxReleaseMat(m);
    response_idx = -1;
    train_sample_count = -1;
    mix = false;
    text_column.clear();
    labels.clear();
}

namespace {

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Accepts a token only if strtod consumes it to the end, so "12a" fails. NaN is refused too, which
// makes a column containing "nan" a text column.
bool parse_number(const std::string& s, float& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    double d = strtod(s.c_str(), &end);
    if (*end != '\0' || std::isnan(d)) return false;
    v = (float)d;
    return true;
}

} // namespace

// Returns 0 on success and -1 on failure. The table is built only after the whole input has been
// split into rows of equal width, so a failed read leaves an empty data set, not the previous one.
// Types are decided in one pass over the cells and values filled in a second, because a single
// text cell changes how its whole column is stored.
int GxMLData::read_csv(const char* filename) {
    clear();
    if (!filename) return -1;
    std::ifstream f(filename);
    if (!f) return -1;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(f, line)) {
        // Lines ending in CR LF keep the CR after getline, and it would otherwise become part of
        // the last cell.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trim(line).empty()) continue;
        std::vector<std::string> tok;
        size_t start = 0;
        for (;;) {
            size_t pos = line.find(delimiter, start);
            // Without a further delimiter the length is npos, which takes the rest of the line. A
            // trailing delimiter therefore yields one more, empty cell.
            tok.push_back(trim(line.substr(start, pos == std::string::npos ? pos : pos - start)));
            if (pos == std::string::npos) break;
            start = pos + 1;
        }
        if (!rows.empty() && tok.size() != rows[0].size()) return -1;
        rows.push_back(std::move(tok));
    }
    if (f.bad() || rows.empty()) return -1;
    int n = (int)rows.size(), m = (int)rows[0].size();
    const std::string miss(1, miss_ch);
    text_column.assign(m, 0);
    labels.assign(m, {});
    float v;
    // One cell that is neither missing nor a number turns the column into text. An empty cell
    // counts as such, since parse_number refuses it.
    for (const auto& r : rows)
        for (int c = 0; c < m; c++)
            if (r[c] != miss && !parse_number(r[c], v)) text_column[c] = 1;
    values = gxCreateMat(n, m, GX_32FC1);
    GxMat* miss_mask = gxCreateMat(n, m, GX_8UC1);
    gxSetZero(miss_mask);
    bool any_missing = false;
    for (int i = 0; i < n; i++) {
        float* out = (float*)(values->data.ptr + (size_t)i * values->step);
        uchar* mout = miss_mask->data.ptr + (size_t)i * miss_mask->step;
        for (int c = 0; c < m; c++) {
            const std::string& t = rows[i][c];
            if (t == miss) {
                // The 0 is only a placeholder; the mask is what tells a missing cell from a real
                // zero.
                out[c] = 0.f;
                mout[c] = 1;
                any_missing = true;
            } else if (text_column[c]) {
                auto& l = labels[c];
                auto it = std::find(l.begin(), l.end(), t);
                // Text is stored as its position in the column's label list, in order of first
                // appearance: red, blue, red becomes 0, 1, 0. For a new label the search ends at
                // l.end(), so the code equals the current list size, and the label must be
                // appended after the code is taken. Numbers in a text column are coded the same
                // way.
                out[c] = (float)(it - l.begin());
                if (it == l.end()) l.push_back(t);
            } else {
                parse_number(t, out[c]);
            }
        }
    }
    // A null missing matrix stands for a table without gaps, and part_error tests for that before
    // it takes a mask row.
    if (any_missing)
        missing = miss_mask;
    else
        gxReleaseMat(&miss_mask);
    var_types = make_row(m, GX_8UC1);
    var_idx_mask = make_row(m, GX_8UC1);
    for (int c = 0; c < m; c++) {
        var_types->data.ptr[c] = text_column[c] ? GX_VAR_CATEGORICAL : GX_VAR_ORDERED;
        var_idx_mask->data.ptr[c] = 1;
    }
    // Row order starts as 0 .. n-1. No split exists yet, so both index matrices stay null.
    sample_idx = make_row(n, GX_32SC1);
    std::iota(sample_idx->data.i, sample_idx->data.i + n, 0);
    return 0;
}

// Copies the response column into a matrix owned by this object. Each successful call frees the
// matrix of the previous one, so callers must not hold on to the old pointer. Returns null when
// there is no table or no response.
const GxMat* GxMLData::get_responses() {
    if (!values || response_idx < 0) return nullptr;
    gxReleaseMat(&response_out);
    response_out = gxCreateMat(values->rows, 1, GX_32FC1);
    for (int i = 0; i < values->rows; i++)
        response_out->data.fl[i] =
            ((const float*)(values->data.ptr + (size_t)i * values->step))[response_idx];
    return response_out;
}

void GxMLData::set_response_idx(int idx) {
    if (!values) GX_Error(GX_ERR_NULL_POINTER, "no data set is loaded");
    if (idx < -1 || idx >= values->cols) GX_Error(GX_ERR_BAD_ARG, "response index out of range");
    // The former response column becomes a predictor again, then the new one is masked out. This
    // order also works when the same column is set twice. An index of -1 just leaves the data set
    // without a response.
    if (response_idx >= 0) var_idx_mask->data.ptr[response_idx] = 1;
    response_idx = idx;
    if (idx >= 0) var_idx_mask->data.ptr[idx] = 0;
}

void GxMLData::set_train_test_split(const GxTrainTestSplit* spl) {
    if (!values) GX_Error(GX_ERR_NULL_POINTER, "no data set is loaded");
    if (!spl) GX_Error(GX_ERR_NULL_POINTER, "no split is given");
    int n = values->rows;
    // A portion is turned into a row count by rounding: 0.25 of 10 rows is 2.5, which lrint takes
    // to 2 in the default rounding mode. A portion small enough to round to 0 is refused below,
    // and a count above n is cut to n.
    int count = spl->train_sample_part_mode == GX_COUNT
                    ? spl->train_sample_part.count
                    : (int)lrint(spl->train_sample_part.portion * (double)n);
    if (spl->train_sample_part_mode != GX_COUNT && spl->train_sample_part_mode != GX_PORTION)
        GX_Error(GX_ERR_BAD_ARG, "unknown split mode");
    if (count <= 0) GX_Error(GX_ERR_BAD_ARG, "the training part must hold at least one sample");
    train_sample_count = std::min(count, n);
    mix = spl->mix;
    // Starts again from the natural order, so an unmixed split trains on the first rows of the
    // table even if an earlier split had shuffled them.
    std::iota(sample_idx->data.i, sample_idx->data.i + n, 0);
    if (mix)
        mix_train_and_test_idx();
    else
        update_split();
}

// Shuffles the present order and cuts it again at the same training count, so it can be called
// repeatedly for new random splits of equal size. Does nothing until a split has been set.
void GxMLData::mix_train_and_test_idx() {
    if (!values || train_sample_count < 0) return;
    int n = values->rows;
    gx::RNG& rng = gx::theRNG();
    int* idx = sample_idx->data.i;
    // Fisher-Yates shuffle from the end: entry i trades places with one drawn from the first i + 1
    // entries, itself included.
    for (int i = n - 1; i > 0; i--) std::swap(idx[i], idx[rng((unsigned)(i + 1))]);
    update_split();
}

// Cuts sample_idx at train_sample_count into two matrices, replacing the old ones and ending the
// life of pointers to them. With 10 rows and a count of 7, the test part gets the last 3 entries.
// If training takes every row, test_sample_idx stays null, which part_error treats as an empty
// test part.
void GxMLData::update_split() {
    int n = values->rows;
    gxReleaseMat(&train_sample_idx);
    gxReleaseMat(&test_sample_idx);
    train_sample_idx = make_row(train_sample_count, GX_32SC1);
    std::copy(sample_idx->data.i, sample_idx->data.i + train_sample_count,
              train_sample_idx->data.i);
    if (train_sample_count < n) {
        test_sample_idx = make_row(n - train_sample_count, GX_32SC1);
        std::copy(sample_idx->data.i + train_sample_count, sample_idx->data.i + n,
                  test_sample_idx->data.i);
    }
}

// Lists the columns whose mask is set, in increasing order. The matrix belongs to this object and
// is replaced on the next call, also when that call comes from get_var_types.
const GxMat* GxMLData::get_var_idx() {
    if (!values) GX_Error(GX_ERR_NULL_POINTER, "no data set is loaded");
    gxReleaseMat(&var_idx_out);
    int k = 0;
    for (int c = 0; c < values->cols; c++) k += var_idx_mask->data.ptr[c] != 0;
    if (k == 0) GX_Error(GX_ERR_BAD_SIZE, "the data set has no predictor column");
    var_idx_out = make_row(k, GX_32SC1);
    for (int c = 0, j = 0; c < values->cols; c++)
        if (var_idx_mask->data.ptr[c]) var_idx_out->data.i[j++] = c;
    return var_idx_out;
}

void GxMLData::change_var_idx(int vi, bool state) {
    if (!values || vi < 0 || vi >= values->cols)
        GX_Error(GX_ERR_BAD_ARG, "variable index out of range");
    // Keeps the response out of the predictor list; set_response_idx cleared its mask.
    if (vi == response_idx && state) GX_Error(GX_ERR_BAD_ARG, "the response cannot be a predictor");
    var_idx_mask->data.ptr[vi] = state;
}

// Gives one type per active predictor, in the order of get_var_idx, followed by the response type.
// Without a response the last entry is ordered. Entry j therefore belongs to the j-th active
// predictor, not to column j.
const GxMat* GxMLData::get_var_types() {
    if (!values) GX_Error(GX_ERR_NULL_POINTER, "no data set is loaded");
    const GxMat* vidx = get_var_idx();
    int k = vidx->cols;
    gxReleaseMat(&var_types_out);
    var_types_out = make_row(k + 1, GX_8UC1);
    for (int j = 0; j < k; j++) var_types_out->data.ptr[j] = var_types->data.ptr[vidx->data.i[j]];
    var_types_out->data.ptr[k] =
        response_idx >= 0 ? var_types->data.ptr[response_idx] : (uchar)GX_VAR_ORDERED;
    return var_types_out;
}

int GxMLData::get_var_type(int vi) const {
    if (!values || vi < 0 || vi >= values->cols)
        GX_Error(GX_ERR_BAD_ARG, "variable index out of range");
    return var_types->data.ptr[vi];
}

void GxMLData::change_var_type(int vi, int type) {
    if (!values || vi < 0 || vi >= values->cols)
        GX_Error(GX_ERR_BAD_ARG, "variable index out of range");
    if (type != GX_VAR_ORDERED && type != GX_VAR_CATEGORICAL)
        GX_Error(GX_ERR_BAD_ARG, "unknown variable type");
    // Text columns hold label codes whose order only reflects first appearance. Numeric columns
    // may be switched either way.
    if (type == GX_VAR_ORDERED && text_column[vi])
        GX_Error_(GX_ERR_BAD_ARG, ("column %d holds text and cannot be ordered", vi));
    var_types->data.ptr[vi] = (uchar)type;
}

// Parses groups such as "ord[0-2,4],cat[3]", where ranges include both ends. Columns that are not
// named keep their type, and a later group overrides an earlier one.
void GxMLData::set_var_types(const char* str) {
    if (!values) GX_Error(GX_ERR_NULL_POINTER, "no data set is loaded");
    if (!str) GX_Error(GX_ERR_NULL_POINTER, "no type string is given");
    int m = values->cols;
    // Edits go to a copy that is stored only after the whole string has been accepted, so an error
    // leaves the types as they were.
    std::vector<uchar> types(var_types->data.ptr, var_types->data.ptr + m);
    const char* p = str;
    auto fail = [&]() {
        GX_Error_(GX_ERR_BAD_ARG, ("incorrect variable type string \"%s\"", str));
    };
    while (*p) {
        int type;
        if (!strncmp(p, "ord[", 4))
            type = GX_VAR_ORDERED;
        else if (!strncmp(p, "cat[", 4))
            type = GX_VAR_CATEGORICAL;
        else
            fail();
        p += 4;
        for (;;) {
            char* end;
            long a = strtol(p, &end, 10);
            if (end == p || a < 0 || a >= m) fail();
            long b = a;
            p = end;
            // In "0-2" strtol stops at the dash with a = 0, then reads b = 2 from the character
            // after it. Both ends are checked against the column count before types is indexed.
            if (*p == '-') {
                b = strtol(p + 1, &end, 10);
                if (end == p + 1 || b < a || b >= m) fail();
                p = end;
            }
            for (long c = a; c <= b; c++) {
                if (type == GX_VAR_ORDERED && text_column[c])
                    GX_Error_(GX_ERR_BAD_ARG, ("column %ld holds text and cannot be ordered", c));
                types[c] = (uchar)type;
            }
            if (*p == ',') {
                p++;
                continue;
            }
            if (*p != ']') fail();
            p++;
            break;
        }
        // A group must be followed by a comma or the end of the string.
        if (*p == ',')
            p++;
        else if (*p)
            fail();
    }
    std::copy(types.begin(), types.end(), var_types->data.ptr);
}

// Characters that occur inside numbers are refused because they would cut a number into several
// cells. The setting affects the next read_csv, not a table already loaded.
void GxMLData::set_delimiter(char ch) {
    if (ch == miss_ch || ch == '.' || (ch >= '0' && ch <= '9') || ch == '-' || ch == '+')
        GX_Error(GX_ERR_BAD_ARG,
                 "delimiter must differ from the missing-value character and digits");
    delimiter = ch;
}

// Checked against the current delimiter, as set_delimiter checks against this character, so the
// two stay different whichever is set first.
void GxMLData::set_miss_ch(char ch) {
    if (ch == delimiter || ch == '.' || (ch >= '0' && ch <= '9') || ch == '-' || ch == '+')
        GX_Error(GX_ERR_BAD_ARG,
                 "missing-value character must differ from the delimiter and digits");
    miss_ch = ch;
}

// The position of a label in the list is the code stored in values. A numeric column has an empty
// list, even after it was made categorical.
const std::vector<std::string>& GxMLData::get_class_labels(int col) const {
    if (col < 0 || col >= (int)labels.size()) GX_Error(GX_ERR_BAD_ARG, "column index out of range");
    return labels[col];
}

bool gx::lrn::train_on_data_set(GxMLData* mld, const TrainCall& train) {
    const GxMat* values = mld->get_values();
    if (!values) GX_Error(GX_ERR_BAD_ARG, "the data set holds no values");
    int cols = values->cols, resp = mld->get_response_idx();
    if (resp < 0 || resp >= cols) GX_Error(GX_ERR_BAD_ARG, "the data set has no response column");
    // Types cover all columns by table position, not just active ones, because values is passed
    // whole. This is why get_var_types, which skips inactive columns, is not used.
    std::vector<uchar> types(cols + 1);
    for (int c = 0; c < cols; c++) types[c] = (uchar)mld->get_var_type(c);
    types[cols] = (uchar)mld->get_var_type(resp);
    // Wraps the local vector, so train may use the type row only during the call.
    GxMat type_row = gxMat(1, cols + 1, GX_8UC1, types.data());
    // The response column is still inside values but is absent from the predictor list. Before a
    // split is set, the training index is null.
    return train(values, mld->get_responses(), mld->get_var_idx(), mld->get_train_sample_idx(),
                 &type_row, mld->get_missing());
}

float gx::lrn::part_error(GxMLData* mld, int type, std::vector<float>* resp,
                          const std::function<float(const GxMat*, const GxMat*)>& predict) {
    const GxMat* values = mld->get_values();
    int resp_col = mld->get_response_idx();
    if (!values || resp_col < 0) GX_Error(GX_ERR_BAD_ARG, "the data set has no response column");
    const GxMat* idx =
        type == GX_TEST_ERROR ? mld->get_test_sample_idx() : mld->get_train_sample_idx();
    // A missing index means all rows for the training error, but no rows for the test error.
    int count = idx ? idx->cols : (type == GX_TRAIN_ERROR ? values->rows : 0);
    if (count == 0) return -FLT_MAX;
    // Entry j will match the j-th row of the part, not row j of the table. For an empty part the
    // vector is left as it was.
    if (resp) resp->resize(count);
    const GxMat* miss = mld->get_missing();
    bool categorical = mld->get_var_type(resp_col) == GX_VAR_CATEGORICAL;
    float err = 0;
    for (int j = 0; j < count; j++) {
        int s = idx ? idx->data.i[j] : j;
        GxMat row, mrow;
        gxGetRow(values, &row, s);
        if (miss) gxGetRow(miss, &mrow, s);
        float p = predict(&row, miss ? &mrow : nullptr);
        float r = row.data.fl[resp_col];
        if (resp) (*resp)[j] = p;
        float d = p - r;
        // Class codes are compared with a small tolerance. Two mismatches in 8 rows give 25, while
        // ordered responses average the squared differences.
        err += categorical ? (std::fabs(d) > FLT_EPSILON ? 1.f : 0.f) : d * d;
    }
    return categorical ? err / count * 100 : err / count;
}

// GxArrTest: the arrays of a case, their filling and the comparison of the outputs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gycore/array.h"
#include "gyts/gyts.h"

namespace {

// A slot whose width or height is zero or negative counts as absent: prepare_test_case allocates
// nothing for it and its entry in array_groups stays null.
bool present(GxSize s) {
    return s.width > 0 && s.height > 0;
}

// Side of a random array: log-uniform in [1, 2^max_log).
int randomSide(uint64_t* rng, int max_log) {
    // Each power of two is equally likely, so small arrays are as common as large ones. With
    // max_log 5 a fraction of 0.5 gives 2^2.5 = 5.66, truncated to 5. The fraction stays below 1,
    // so the side never reaches 2^max_log, and max_log 0 gives 1.
    return std::max(1, (int)std::exp2(gxTsRandomFraction(rng) * max_log));
}

// Timing list of a test, or of its family's group object when the test has none.
const GxArrTest* timingListOwner(const GxArrTest* test, bool (*has)(const GxArrTest*)) {
    // The test's own list wins over the family's.
    if (has(test)) return test;
    std::string name = test->get_name();
    // "arithm-add" gives "arithm". In a name without a dash find returns npos, and substr then
    // keeps the whole name.
    std::string family = name.substr(0, name.find('-'));
    // The group object must carry exactly the family name, be a GxArrTest and have the list
    // itself; otherwise the search goes on and may end in null, which callers must handle.
    for (const GxTest* t : gxTsRegistry())
        if (t->is_group() && family == t->get_name())
            if (const GxArrTest* g = dynamic_cast<const GxArrTest*>(t))
                if (has(g)) return g;
    return nullptr;
}

} // namespace

GxArrTest::GxArrTest(const char* test_name, const char* test_funcs, const char* test_descr)
    : GxTest(test_name, test_funcs, test_descr) {
    static const char* const default_timing_names[] = {"size", "channels", "depth", nullptr};
    // The base keeps only the pointer, so the list has to be static; the null entry marks its end.
    timing_param_names = default_timing_names;
    case_count = 500;
    mode_mask = 3; // the timing lists give every array test a timing run
}

GxArrTest::~GxArrTest() {
    release_arrays();
}

void GxArrTest::clear() {
    release_arrays();
    GxTest::clear();
}

// Frees what prepare_test_case allocated and returns the groups to their empty state. The number
// of slots in each group is kept, because it describes which arrays the test uses and the next
// case is sized from it.
void GxArrTest::release_arrays() {
    for (Owned& o : owned) {
        // The owned list holds both kinds of header behind one pointer type, so the header itself
        // has to tell which release function fits.
        if (GX_IS_IMAGE_HDR(o.header)) {
            PxlImage* img = (PxlImage*)o.header;
            gxReleaseImageHeader(&img);
        } else {
            GxMat* m = (GxMat*)o.header;
            gxReleaseMat(&m);
        }
        // The elements were attached with gxSetData and do not belong to the header, so releasing
        // the header leaves them allocated and they are freed here.
        gxFree_(o.data);
    }
    owned.clear();
    for (int g = 0; g < GROUP_COUNT; g++) {
        std::fill(array_groups[g].begin(), array_groups[g].end(), nullptr);
        // The matrix views point into the freed data, so they are reset along with the headers.
        group_matrices[g].assign(array_groups[g].size(), GxMat());
    }
}

int GxArrTest::write_default_params(GxTsStorage* fs) {
    int code = GxTest::write_default_params(fs);
    if (code < 0) return code;
    // The size limit only steers the random sizes of correctness runs; timing runs take their
    // sizes from the timing lists.
    if (ts->testing_mode == GxTS::MODE_CORRECTNESS)
        write_param(fs, "max_log_array_size", max_log_array_size);
    return 0;
}

int GxArrTest::read_params(GxTsStorage* fs) {
    int code = GxTest::read_params(fs);
    if (code < 0) return code;
    if (const GxTsNode* node = find_param(fs, "max_log_array_size"))
        max_log_array_size = std::min(std::max(node_to_int(node), 0), 12);
    return 0;
}

// Gives all arrays of a case one common size and one common type, except masks, which are 8UC1.
// The draws advance the shared ts->random_state, so adding, removing or reordering one changes
// everything generated after it.
void GxArrTest::get_test_array_types_and_sizes(int, std::vector<GxSize>* sizes,
                                               std::vector<int>* types) {
    uint64_t* rng = &ts->random_state;
    GxSize size;
    size.width = randomSide(rng, max_log_array_size);
    size.height = randomSide(rng, max_log_array_size);
    int depth = gxTsRandomWord(rng) % (GX_64F + 1);
    int cn = gxTsRandomWord(rng) % 4 + 1;
    // Drawn even when in_place_result is false, so that flag does not shift the later random
    // values.
    bool use_mask = gxTsRandomWord(rng) % 2 != 0;
    for (int g = 0; g < GROUP_COUNT; g++)
        for (size_t i = 0; i < sizes[g].size(); i++) {
            sizes[g][i] = size;
            types[g][i] = g == GROUP_MASK ? GX_8UC1 : GX_MAKETYPE(depth, cn);
            // A zero size leaves the mask out. Elements outside a mask can only be compared if
            // their old value is known on both sides: the in/out arrays are copied to their
            // expected twins, while plain outputs and their expected arrays start with different
            // junk.
            if (g == GROUP_MASK && !(in_place_result && use_mask)) sizes[g][i] = GxSize(0, 0);
        }
}

bool GxArrTest::has_timing_lists() const {
    return timingListOwner(this, [](const GxArrTest* t) {
               return t->timing_sizes || t->timing_depths || t->timing_channels;
           }) != nullptr;
}

// Builds the default list for one timing parameter; an unknown name gives an empty list. The owner
// is looked up per parameter, so a test may use its own sizes together with the depths of its
// family.
std::vector<GxTsNode> GxArrTest::default_timing_values(const char* param_name) {
    std::vector<GxTsNode> values;
    std::string p = param_name;
    if (p == "size") {
        const GxArrTest* owner =
            timingListOwner(this, [](const GxArrTest* t) { return t->timing_sizes != nullptr; });
        // A negative width ends the list. timing_whole_sizes is read with the same index, so it
        // needs an entry for each size before that end.
        for (int i = 0; owner && owner->timing_sizes[i].width >= 0; i++) {
            GxSize s = owner->timing_sizes[i];
            GxSize w = owner->timing_whole_sizes ? owner->timing_whole_sizes[i] : s;
            values.push_back(
                GxTsNode::of_seq({GxTsNode::of_int(s.width), GxTsNode::of_int(s.height),
                                  GxTsNode::of_int(w.width), GxTsNode::of_int(w.height)}));
        }
    } else if (p == "depth" || p == "channels") {
        bool depth = p == "depth";
        const GxArrTest* owner = timingListOwner(
            this, depth ? [](const GxArrTest* t) { return t->timing_depths != nullptr; }
                        : [](const GxArrTest* t) { return t->timing_channels != nullptr; });
        const int* list = !owner ? nullptr : depth ? owner->timing_depths : owner->timing_channels;
        // Ends at the first negative entry, since 0 is a valid depth.
        for (int i = 0; list && list[i] >= 0; i++) values.push_back(GxTsNode::of_int(list[i]));
    } else if (p == "use_mask") {
        values = {GxTsNode::of_int(0), GxTsNode::of_int(1)};
    }
    return values;
}

void GxArrTest::get_timing_test_array_types_and_sizes(int, std::vector<GxSize>* sizes,
                                                      std::vector<int>* types,
                                                      std::vector<GxSize>* whole_sizes,
                                                      bool* use_roi) {
    // Used when no usable "size" value is set.
    GxSize size(64, 64), whole(64, 64);
    const GxTsNode* s = find_timing_param("size");
    if (s && s->kind == GxTsNode::SEQ && s->seq.size() >= 2) {
        size = GxSize(node_to_int(&s->seq[0]), node_to_int(&s->seq[1]));
        // Four numbers are the array and the larger array around it: 320, 240, 640, 480 means a
        // 320x240 part of a 640x480 array and sets use_roi. With two numbers both sizes are equal.
        whole =
            s->seq.size() >= 4 ? GxSize(node_to_int(&s->seq[2]), node_to_int(&s->seq[3])) : size;
    }
    auto intParam = [this](const char* key, int def) {
        const GxTsNode* n = find_timing_param(key);
        return n ? node_to_int(n) : def;
    };
    // Values come from a configuration file, so depth and channels are clamped to what GX_MAKETYPE
    // is given elsewhere here.
    int depth = std::min(std::max(intParam("depth", GX_8U), 0), GX_64F);
    int cn = std::min(std::max(intParam("channels", 1), 1), 4);
    bool use_mask = intParam("use_mask", 0) != 0;
    *use_roi = whole.width != size.width || whole.height != size.height;
    for (int g = 0; g < GROUP_COUNT; g++)
        for (size_t i = 0; i < sizes[g].size(); i++) {
            sizes[g][i] = size;
            whole_sizes[g][i] = whole;
            types[g][i] = g == GROUP_MASK ? GX_8UC1 : GX_MAKETYPE(depth, cn);
            if (g == GROUP_MASK && !use_mask) sizes[g][i] = GxSize(0, 0);
        }
}

void GxArrTest::get_minmax_bounds(int, int, int type, GxScalar* low, GxScalar* high) {
    // Integers over their whole range (32-bit: a range that products still leave);
    // reals in [-1000, 1000).
    static const double lo[] = {0, -128, 0, -32768, -1000000, -1000, -1000};
    // The upper bounds are exclusive: fill_array rounds down, so 256 for 8u yields at most 255.
    // Both tables are indexed by depth and must follow the order of the depth constants.
    static const double hi[] = {256, 128, 65536, 32768, 1000000, 1000, 1000};
    int depth = GX_MAT_DEPTH(type);
    *low = gxScalarAll(lo[depth]);
    *high = gxScalarAll(hi[depth]);
}

// Fills one array through its matrix view, row by row using step, so bytes outside the view are
// left alone.
void GxArrTest::fill_array(int, int group, int index, GxMat* arr) {
    uint64_t* rng = &ts->random_state;
    int depth = GX_MAT_DEPTH(arr->type), cn = GX_MAT_CN(arr->type);
    int esz1 = GX_DEPTH_BYTES(depth);
    if (group == GROUP_MASK) {
        // About half the bytes zero, the others 1..255.
        for (int r = 0; r < arr->rows; r++)
            for (int c = 0; c < arr->cols * cn * esz1; c++) {
                // The lowest bit decides between zero and non-zero, the bits above it give the
                // value: w = 11 is odd, and 5 % 255 + 1 stores 6.
                unsigned w = gxTsRandomWord(rng);
                arr->data.ptr[(size_t)arr->step * r + c] =
                    (w & 1) ? (uchar)((w >> 1) % 255 + 1) : 0;
            }
        return;
    }
    GxScalar low, high;
    get_minmax_bounds(group, index, arr->type, &low, &high);
    // Only component 0 of the bounds is used, so all channels share one range.
    double lo = low.val[0], span = high.val[0] - low.val[0];
    for (int r = 0; r < arr->rows; r++) {
        uchar* row = arr->data.ptr + (size_t)arr->step * r;
        for (int c = 0; c < arr->cols * cn; c++) {
            double v = lo + gxTsRandomFraction(rng) * span;
            // Rounding down gives each integer in the range the same share. Left to the rounding
            // in gxTsWriteElem, the lowest value would get half a share and values near the top
            // would round up to the excluded bound.
            gxTsWriteElem(row + (size_t)c * esz1, depth, depth < GX_32F ? std::floor(v) : v);
        }
    }
}

// Builds a case in a fixed order: free the previous one, choose sizes and types, allocate, fill,
// and finally copy the in/out arrays to their expected twins.
int GxArrTest::prepare_test_case(int test_case_idx) {
    release_arrays();
    std::vector<GxSize> sizes[GROUP_COUNT], whole_sizes[GROUP_COUNT];
    std::vector<int> types[GROUP_COUNT];
    for (int g = 0; g < GROUP_COUNT; g++) {
        // Starting from size 0x0 means a slot that the size method does not set stays absent.
        sizes[g].assign(array_groups[g].size(), GxSize(0, 0));
        whole_sizes[g].assign(array_groups[g].size(), GxSize(0, 0));
        types[g].assign(array_groups[g].size(), GX_8UC1);
    }
    uint64_t* rng = &ts->random_state;
    bool use_roi = false;
    if (ts->testing_mode == GxTS::MODE_TIMING) {
        get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes, &use_roi);
    } else {
        get_test_array_types_and_sizes(test_case_idx, sizes, types);
        // Half the arrays lie inside larger ones, so that rows are not continuous.
        for (int g = 0; g < GROUP_COUNT; g++)
            for (size_t i = 0; i < sizes[g].size(); i++) {
                unsigned w = gxTsRandomWord(rng);
                whole_sizes[g][i] = sizes[g][i];
                // The additions are 0 to 4 and may both be 0. For w = 35, bit 0 is set, 17 % 5
                // adds 2 columns and 2 % 5 adds 2 rows.
                if (w & 1) {
                    whole_sizes[g][i].width += (w >> 1) % 5;
                    whole_sizes[g][i].height += (w >> 4) % 5;
                }
            }
    }

    for (int g = 0; g < GROUP_COUNT; g++)
        for (size_t i = 0; i < sizes[g].size(); i++) {
            GxSize size = sizes[g][i], whole = whole_sizes[g][i];
            if (!present(size)) continue;
            // Keeps the enclosing array at least as large as the array itself, so the divisors
            // below are at least 1 and the offsets stay inside.
            whole.width = std::max(whole.width, size.width);
            whole.height = std::max(whole.height, size.height);
            int type = types[g][i], depth = GX_MAT_DEPTH(type), cn = GX_MAT_CN(type);
            // Timing runs draw nothing and always place the array at the top left corner.
            unsigned w = ts->testing_mode == GxTS::MODE_TIMING ? 0 : gxTsRandomWord(rng);
            int x = (int)(w % (unsigned)(whole.width - size.width + 1));
            int y = (int)((w >> 16) % (unsigned)(whole.height - size.height + 1));
            GxArr* header = nullptr;
            void* data = nullptr;
            if (matrix_headers_allowed) {
                int step = whole.width * GX_ELEM_SIZE(type);
                data = gxAlloc((size_t)step * whole.height);
                GxMat* m = gxCreateMatHeader(size.height, size.width, type);
                // The matrix header covers only the inner part: its data starts at element (y, x)
                // while its step is that of the enclosing rows. The start of the allocation is
                // therefore kept separately in owned, as m->data cannot be used to free it.
                gxSetData(m, (uchar*)data + (size_t)y * step + (size_t)x * GX_ELEM_SIZE(type),
                          step);
                header = m;
            } else {
                PxlImage* img = gxCreateImageHeader(whole, gxDepthToPxlDepth(depth), cn);
                // Uses the row size stored in the image header, which may include padding.
                data = gxAlloc((size_t)img->widthStep * whole.height);
                gxSetData(img, data, img->widthStep);
                // An image header describes the whole array, and the region of interest selects
                // the tested part.
                if (whole.width != size.width || whole.height != size.height)
                    gxSetImageROI(img, GxRect(x, y, size.width, size.height));
                header = img;
            }
            owned.push_back({header, data});
            array_groups[g][i] = header;
            GxMat view;
            int coi = 0;
            // Copies only the header; the view shares its elements with the array, so filling the
            // view fills the array handed to the test.
            group_matrices[g][i] = *gxGetMat(header, &view, &coi);
        }

    for (int g = 0; g < GROUP_COUNT; g++)
        for (size_t i = 0; i < array_groups[g].size(); i++) {
            if (!array_groups[g][i]) continue;
            GxMat* m = &group_matrices[g][i];
            if (g == GROUP_IN || g == GROUP_IN_OUT || g == GROUP_MASK) {
                fill_array(test_case_idx, g, (int)i, m);
            } else {
                // Outputs start as junk, so that an element the call leaves out shows.
                for (int r = 0; r < m->rows; r++)
                    for (int c = 0; c < m->cols * GX_ELEM_SIZE(m->type); c++)
                        m->data.ptr[(size_t)m->step * r + c] = (uchar)gxTsRandomWord(rng);
            }
        }
    // Must follow the filling above, which puts random data in the inputs and junk in the expected
    // arrays. The twins are matched by index.
    for (size_t i = 0; i < array_groups[GROUP_EXPECTED_IN_OUT].size(); i++)
        if (array_groups[GROUP_EXPECTED_IN_OUT][i] && i < array_groups[GROUP_IN_OUT].size() &&
            array_groups[GROUP_IN_OUT][i])
            gxTsCopy(&group_matrices[GROUP_IN_OUT][i], &group_matrices[GROUP_EXPECTED_IN_OUT][i]);
    return 1;
}

// Called before the comparison, as the place to compute the expected arrays. With this empty body
// the expected outputs still hold junk and the expected in/out arrays still equal the input.
void GxArrTest::prepare_to_validation(int) {}

double GxArrTest::get_success_error_level(int, int group, int index) {
    int depth = GX_MAT_DEPTH(group_matrices[group][index].type);
    // Integer depths must match exactly. For floats the level is absolute for values up to 1 and
    // relative above: at 1000, a 32f element may be off by about 0.01.
    return depth == GX_32F ? 1e-5 : depth == GX_64F ? 1e-10 : 0;
}

int GxArrTest::validate_test_results(int test_case_idx) {
    prepare_to_validation(test_case_idx);
    static const char* const group_names[] = {"input", "in/out", "output"};
    const int pairs[][2] = {{GROUP_IN_OUT, GROUP_EXPECTED_IN_OUT}, {GROUP_OUT, GROUP_EXPECTED_OUT}};
    for (const auto& pair : pairs) {
        int g = pair[0], eg = pair[1];
        for (size_t i = 0; i < array_groups[g].size(); i++) {
            // An array without an expected twin is not compared.
            if (!array_groups[g][i] || i >= array_groups[eg].size() || !array_groups[eg][i])
                continue;
            GxMat ha, hb;
            int coi = 0;
            const GxMat* a = gxGetMat(array_groups[g][i], &ha, &coi);
            const GxMat* b = gxGetMat(array_groups[eg][i], &hb, &coi);
            double level = get_success_error_level(test_case_idx, g, (int)i);
            GxTsMismatch m;
            int code = gxTsCmpEps(a, b, level, &m);
            if (code < 0) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "case %d: %s array %d (%dx%d, type %d): element (row %d, col "
                                  "%d, channel %d) is %.17g, expected %.17g; error %g > %g\n",
                                  test_case_idx, group_names[g], (int)i, a->cols, a->rows,
                                  GX_MAT_TYPE(a->type), m.row, m.col, m.channel, m.a, m.b,
                                  m.max_err, level);
                // Stops at the first array that differs, so the log shows the worst element of
                // that array only.
                return code;
            }
        }
    }
    return 0;
}

// Writes each known parameter followed by a comma, in the order of timing_param_values, for
// example "64x64,C1,8u,".
void GxArrTest::print_timing_params(int, char* ptr, int params_left) {
    for (const auto& p : timing_param_values) {
        // Entries that print nothing also use up the count.
        if (params_left-- <= 0) break;
        const GxTsNode& v = p.second;
        if (p.first == "size" && v.kind == GxTsNode::SEQ && v.seq.size() >= 2)
            ptr += sprintf(ptr, "%dx%d,", (int)v.seq[0].i, (int)v.seq[1].i);
        else if (p.first == "depth" && v.kind == GxTsNode::INT)
            ptr += sprintf(ptr, "%s,", gxTsGetTypeName((int)v.i) ? gxTsGetTypeName((int)v.i) : "?");
        else if (p.first == "channels" && v.kind == GxTsNode::INT)
            ptr += sprintf(ptr, "C%d,", (int)v.i);
        else if (p.first == "use_mask" && v.kind == GxTsNode::INT)
            ptr += sprintf(ptr, "%s,", v.i ? "mask" : "no_mask");
    }
    *ptr = '\0';
}

void GxArrTest::print_time(int test_case_idx, double time_usecs) {
    char params[1024] = "";
    // The test prints its own entries first, then the framework's.
    print_timing_params(test_case_idx, params, 16);
    size_t n = strlen(params);
    // Drops the comma left after the last parameter; the length check covers an empty list.
    if (n && params[n - 1] == ',') params[n - 1] = '\0';
    ts->write_message(GxTS::STREAM_CONSOLE, "  %s %s: %.3f us\n", get_name(), params, time_usecs);
}

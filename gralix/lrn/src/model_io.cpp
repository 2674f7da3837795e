/*
 * Wraps the file storage calls in checked helpers that move lists and scalars to and from a model
 * file. The typed writers share write_list and the typed list readers share read_list, differing
 * in element type and format letter. A reader looks a node up by name in its parent map, checks
 * its tag and size or range, and then converts it. A failed check goes through bad_file, which
 * raises a parse error with the field name and does not return.
 */
#include "model_io.hpp"

#include <cmath>

namespace gx {
namespace lrn {

namespace {
[[noreturn]] void bad_file(const char* name, const char* what) {
    GX_Error_(GX_ERR_PARSE_ERROR, ("model file: \"%s\" %s", name, what));
}
} // namespace

// With n of 0 the raw write is skipped but the sequence is still opened and closed, so the field
// exists for the reader.
static void write_list(GxFileStorage* fs, const char* name, const void* v, int n, const char* dt) {
    gxStartWriteStruct(fs, name, GX_NODE_SEQ | GX_NODE_FLOW);
    if (n > 0) gxWriteRawData(fs, v, n, dt);
    gxEndWriteStruct(fs);
}

void write_ints(GxFileStorage* fs, const char* name, const int* v, int n) {
    write_list(fs, name, v, n, "i");
}

void write_reals(GxFileStorage* fs, const char* name, const double* v, int n) {
    write_list(fs, name, v, n, "d");
}

void write_floats(GxFileStorage* fs, const char* name, const float* v, int n) {
    write_list(fs, name, v, n, "f");
}

// The vector is sized from the node's own count, which was compared with n beforehand, so the raw
// read fills it exactly. A negative n accepts whatever length is stored.
template <typename T>
static std::vector<T> read_list(GxFileStorage* fs, const GxFileNode* map, const char* name, int n,
                                const char* dt) {
    GxFileNode* node = read_struct(fs, map, name, GX_NODE_SEQ);
    int count = gxGetFileNodeCount(node);
    if (n >= 0 && count != n) bad_file(name, "holds a wrong number of values");
    std::vector<T> v(count);
    if (count > 0) gxReadRawData(fs, node, v.data(), dt, count);
    return v;
}

std::vector<int> read_ints(GxFileStorage* fs, const GxFileNode* map, const char* name, int n) {
    return read_list<int>(fs, map, name, n, "i");
}

std::vector<double> read_reals(GxFileStorage* fs, const GxFileNode* map, const char* name, int n) {
    return read_list<double>(fs, map, name, n, "d");
}

std::vector<float> read_floats(GxFileStorage* fs, const GxFileNode* map, const char* name, int n) {
    return read_list<float>(fs, map, name, n, "f");
}

// The tag test refuses a real number instead of rounding it, and both bounds are inclusive.
int read_int(GxFileStorage* fs, const GxFileNode* map, const char* name, int lo, int hi) {
    GxFileNode* node = gxGetFileNodeByName(fs, map, name);
    if (!node || !GX_NODE_IS_INT(node->tag)) bad_file(name, "is missing or not an integer");
    int v = gxReadInt(node);
    if (v < lo || v > hi) bad_file(name, "is out of range");
    return v;
}

// An integer node passes too, so a real stored as plain 2 can still be read.
double read_real(GxFileStorage* fs, const GxFileNode* map, const char* name) {
    GxFileNode* node = gxGetFileNodeByName(fs, map, name);
    if (!node || !(GX_NODE_IS_REAL(node->tag) || GX_NODE_IS_INT(node->tag)))
        bad_file(name, "is missing or not a number");
    return gxReadReal(node);
}

GxFileNode* read_struct(GxFileStorage* fs, const GxFileNode* map, const char* name, int kind) {
    GxFileNode* node = gxGetFileNodeByName(fs, map, name);
    if (!node || GX_NODE_TYPE(node->tag) != kind)
        bad_file(name,
                 kind == GX_NODE_MAP ? "is missing or not a map" : "is missing or not a sequence");
    return node;
}

} // namespace lrn
} // namespace gx

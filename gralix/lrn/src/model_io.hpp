// Reading and writing helpers of the model files: checked lists and scalars.
#pragma once

#include <vector>

#include "gycore/persistence.h"

namespace gx {
namespace lrn {

// A flow sequence of ints / doubles named name.
void write_ints(GxFileStorage* fs, const char* name, const int* v, int n);
void write_reals(GxFileStorage* fs, const char* name, const double* v, int n);
void write_floats(GxFileStorage* fs, const char* name, const float* v, int n);
// The list name of map; raises -212 unless it holds exactly n values (n < 0: any number).
std::vector<int> read_ints(GxFileStorage* fs, const GxFileNode* map, const char* name, int n);
std::vector<double> read_reals(GxFileStorage* fs, const GxFileNode* map, const char* name, int n);
std::vector<float> read_floats(GxFileStorage* fs, const GxFileNode* map, const char* name, int n);
// An int of map that must lie in [lo, hi]; raises -212 otherwise (also when missing).
int read_int(GxFileStorage* fs, const GxFileNode* map, const char* name, int lo, int hi);
// A real of map; raises -212 when it is missing or not a number.
double read_real(GxFileStorage* fs, const GxFileNode* map, const char* name);
// A map or sequence element of map; raises -212 when it is missing or of another kind.
GxFileNode* read_struct(GxFileStorage* fs, const GxFileNode* map, const char* name, int kind);

} // namespace lrn
} // namespace gx

// Reading the point sets and curves that the shape functions take: sequences of points or
// one-row / one-column point matrices.
#pragma once

#include <vector>

#include "gycore/curves.h"
#include "gycore/error.h"

namespace gx {
namespace shape {

struct PointSet {
    int dims = 2;
    bool isFloat = false;
    int type = 0;                     // element type of the source
    std::vector<double> v;            // dims values per point
    std::vector<const schar*> source; // address of each point's element in the source
    const GxSeq* seq = nullptr;       // the source, when a sequence
    int size() const { return (int)source.size(); }
    double x(int i) const { return v[(size_t)i * dims]; }
    double y(int i) const { return v[(size_t)i * dims + 1]; }
};

// The points of a sequence or matrix of GX_32SC<d> or GX_32FC<d> elements, d in
// [minDims, maxDims]; anything else raises GX_ERR_UNSUPPORTED_FORMAT (null: GX_ERR_NULL_POINTER).
PointSet readPoints(const GxArr* arr, int minDims = 2, int maxDims = 2);

} // namespace shape
} // namespace gx

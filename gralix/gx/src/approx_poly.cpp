// Douglas-Peucker polygon approximation of point sequences.
#include <cmath>
#include <vector>

#include "gx/shape.h"
#include "points.hpp"

using gx::shape::PointSet;

namespace {

// Distance of point k from the line through a and b (from a when they coincide).
double lineDistance(const PointSet& ps, int k, int a, int b) {
    double dx = ps.x(b) - ps.x(a), dy = ps.y(b) - ps.y(a), len = std::hypot(dx, dy);
    double px = ps.x(k) - ps.x(a), py = ps.y(k) - ps.y(a);
    if (len == 0) return std::hypot(px, py);
    return std::fabs(dx * py - dy * px) / len;
}

// Marks the kept points of the chain first..last (indices modulo n, last may pass n).
void simplify(const PointSet& ps, int first, int last, double eps, std::vector<char>& keep) {
    const int n = ps.size();
    std::vector<std::pair<int, int>> stack{{first, last}};
    while (!stack.empty()) {
        auto [a, b] = stack.back();
        stack.pop_back();
        double worst = -1;
        int at = -1;
        for (int k = a + 1; k < b; k++) {
            double d = lineDistance(ps, k % n, a % n, b % n);
            if (d > worst) worst = d, at = k;
        }
        if (at >= 0 && worst > eps) {
            keep[(size_t)(at % n)] = 1;
            stack.push_back({a, at});
            stack.push_back({at, b});
        }
    }
}

// Indices of the approximation's vertices in source order.
std::vector<int> approximate(const PointSet& ps, bool closed, double eps) {
    const int n = ps.size();
    std::vector<int> out;
    if (n <= 2) {
        for (int i = 0; i < n; i++) out.push_back(i);
        return out;
    }
    std::vector<char> keep((size_t)n, 0);
    keep[0] = 1;
    if (closed) {
        // Split the polygon at the point farthest from the first one.
        int far = 0;
        double farDist = -1;
        for (int i = 1; i < n; i++) {
            double d = std::hypot(ps.x(i) - ps.x(0), ps.y(i) - ps.y(0));
            if (d > farDist) farDist = d, far = i;
        }
        if (farDist > 0) {
            keep[(size_t)far] = 1;
            simplify(ps, 0, far, eps, keep);
            simplify(ps, far, n, eps, keep);
        }
    } else {
        keep[(size_t)n - 1] = 1;
        simplify(ps, 0, n - 1, eps, keep);
    }
    for (int i = 0; i < n; i++)
        if (keep[(size_t)i]) out.push_back(i);
    return out;
}

GxSeq* approximateOne(const GxSeq* src, int header_size, GxMemStorage* storage, double eps) {
    PointSet ps = gx::shape::readPoints(src);
    bool closed = GX_IS_SEQ_CLOSED(src);
    GxSeq* dst = gxCreateSeq(src->flags & ~GX_MAGIC_MASK, header_size, src->elem_size, storage);
    for (int i : approximate(ps, closed, eps)) gxSeqPush(dst, ps.source[(size_t)i]);
    return dst;
}

// Approximates src and (recursive) its siblings and children, linking the copies as the
// sources are linked.
GxSeq* approximateTree(const GxSeq* src, int header_size, GxMemStorage* storage, double eps,
                       bool recursive, GxSeq* parent) {
    GxSeq *first = nullptr, *prev = nullptr;
    for (const GxSeq* s = src; s; s = recursive ? s->h_next : nullptr) {
        GxSeq* copy = approximateOne(s, header_size, storage, eps);
        copy->v_prev = parent;
        copy->h_prev = prev;
        if (prev) prev->h_next = copy;
        if (!first) first = copy;
        if (recursive && s->v_next)
            copy->v_next = approximateTree(s->v_next, header_size, storage, eps, true, copy);
        prev = copy;
    }
    return first;
}

} // namespace

GxSeq* gxApproxPoly(const void* src_seq, int header_size, GxMemStorage* storage, int method,
                    double eps, int recursive) {
    if (method != GX_POLY_APPROX_DP) GX_Error(GX_ERR_BAD_ARG, "unknown approximation method");
    if (eps < 0) GX_Error(GX_ERR_BAD_ARG, "eps must not be negative");
    if (!GX_IS_STORAGE(storage)) GX_Error(GX_ERR_NULL_POINTER, "null storage");
    if (header_size < (int)sizeof(GxSeq)) GX_Error(GX_ERR_BAD_SIZE, "header too small");
    if (GX_IS_SEQ(src_seq))
        return approximateTree((const GxSeq*)src_seq, header_size, storage, eps, recursive != 0,
                               nullptr);
    // A point matrix is a closed polygon.
    PointSet ps = gx::shape::readPoints(src_seq);
    GxSeq* dst = gxCreateSeq(GX_SEQ_KIND_CURVE | GX_SEQ_FLAG_CLOSED | ps.type, header_size,
                             GX_ELEM_SIZE(ps.type), storage);
    for (int i : approximate(ps, true, eps)) gxSeqPush(dst, ps.source[(size_t)i]);
    return dst;
}

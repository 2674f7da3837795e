// Small data sets with known answers for the learning-module tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "gycore/array.h"
#include "gycore/rng.h"
#include "lrn/lrn.h"

namespace lrntest {

// Owned GxMat.
struct Mat {
    GxMat* m = nullptr;
    Mat() = default;
    Mat(int rows, int cols, int type) : m(gxCreateMat(rows, cols, type)) { gxSetZero(m); }
    ~Mat() { gxReleaseMat(&m); }
    Mat(Mat&& o) noexcept : m(o.m) { o.m = nullptr; }
    Mat& operator=(Mat&& o) noexcept {
        std::swap(m, o.m);
        return *this;
    }
    float& f(int r, int c) { return ((float*)(m->data.ptr + (size_t)r * m->step))[c]; }
    uchar& u(int r, int c) { return m->data.ptr[(size_t)r * m->step + c]; }
    operator GxMat*() const { return m; }
};

// A data set of n samples x d features plus responses.
struct DataSet {
    Mat x, y, missing;
    int n = 0, d = 0;
    DataSet(int n_, int d_, int resp_type = GX_32FC1)
        : x(n_, d_, GX_32FC1), y(n_, 1, resp_type), n(n_), d(d_) {}
    float& yv(int i) { return y.f(i, 0); }
    // responses as floats (32F) or ints (32S)
    void set_y(int i, double v) {
        if (GX_MAT_DEPTH(y.m->type) == GX_32S)
            y.m->data.i[i] = (int)v;
        else
            y.f(i, 0) = (float)v;
    }
    double get_y(int i) const {
        return GX_MAT_DEPTH(y.m->type) == GX_32S ? y.m->data.i[i] : y.m->data.fl[i];
    }
};

// Samples x uniform in [0, 1)^d with a response from f (and the rng for noise).
inline DataSet make_set(int n, int d, uint64 seed,
                        const std::function<double(const float*, gx::RNG&)>& f,
                        int resp_type = GX_32SC1) {
    DataSet s(n, d, resp_type);
    gx::RNG rng(seed);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < d; j++) s.x.f(i, j) = (float)rng;
        s.set_y(i, f(&s.x.f(i, 0), rng));
    }
    return s;
}

// Row i of a matrix as a header.
inline GxMat row_of(const Mat& m, int i) {
    GxMat r;
    gxGetRow(m.m, &r, i);
    return r;
}

// Share of samples where pred(i) differs from the response.
inline double error_rate(const DataSet& s, const std::function<double(int)>& pred) {
    int err = 0;
    for (int i = 0; i < s.n; i++) err += std::fabs(pred(i) - s.get_y(i)) > 1e-6;
    return (double)err / s.n;
}

inline GxMat var_types(std::vector<uchar>& t) {
    return gxMat(1, (int)t.size(), GX_8UC1, t.data());
}

// A temporary file name with the given suffix, removed at scope exit.
struct TempFile {
    std::string path;
    explicit TempFile(const char* suffix) {
        std::string tmpl = std::string(P_tmpdir) + "/lrntestXXXXXX" + suffix;
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        int fd = mkstemps(buf.data(), (int)strlen(suffix));
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
        path = buf.data();
    }
    ~TempFile() { std::remove(path.c_str()); }
    const char* c_str() const { return path.c_str(); }
};

inline std::string read_file(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
}

// Internal nodes of the tree as it predicts (pruned part excluded).
inline int count_leaves(const GxDTreeNode* n, int pruned_idx) {
    if (!n->left || n->Tn <= pruned_idx) return 1;
    return count_leaves(n->left, pruned_idx) + count_leaves(n->right, pruned_idx);
}

} // namespace lrntest

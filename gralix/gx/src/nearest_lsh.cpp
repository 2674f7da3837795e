// Locality-sensitive hashing in memory: L tables keyed by k Gaussian projections cut into
// bins of width r.
#include <memory>
#include <unordered_map>

#include "gx/nearest.h"
#include "nearest_impl.hpp"

// Finds approximate neighbours by hashing rows so that close ones tend to share a bucket.
// gxCreateMemoryLSH draws the directions and offsets once; gxLSHAdd copies each row into points
// and files its id under one key per table; gxLSHQuery computes the same keys for a query and
// ranks the ids found by true distance. Ids are positions in insertion order. Changing dirs or
// offsets once rows are stored would leave them under keys that no longer match.
struct GxLSH {
    int d, capacity, L, k, type;
    double r;
    std::vector<double> dirs;    // L x k x d Gaussian directions
    std::vector<double> offsets; // L x k offsets in [0, r)
    std::vector<std::unordered_map<uint64, std::vector<int>>> tables;
    std::vector<double> points; // the stored points, row by row
    int count = 0;

    uint64 key(int table, const double* p) const {
        uint64 h = 0x9E3779B97F4A7C15ULL;
        for (int f = 0; f < k; f++) {
            const double* a = &dirs[((size_t)table * k + f) * d];
            double s = offsets[(size_t)table * k + f];
            for (int j = 0; j < d; j++) s += a[j] * p[j];
            // floor, unlike a cast, keeps the bins equally wide across zero: with r = 2, s = -0.5
            // falls in bin -1 and s = 0.5 in bin 0, where truncation would put both in 0.
            int64 bin = (int64)std::floor(s / r);
            // Mixes the bins in order. Different bins that end in the same hash merely share a
            // bucket, as the query still ranks by real distance.
            h ^= (uint64)bin + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        }
        return h;
    }
    const double* point(int i) const { return &points[(size_t)i * d]; }
};

namespace {

// Copies one row of a 32F or 64F matrix into doubles.
void rowAsDouble(const GxMat* m, int row, int type, std::vector<double>& out) {
    const uchar* p = m->data.ptr + (size_t)m->step * row;
    out.resize((size_t)m->cols);
    for (int j = 0; j < m->cols; j++)
        out[(size_t)j] = type == GX_32FC1 ? ((const float*)p)[j] : ((const double*)p)[j];
}

void checkRows(const GxLSH* lsh, const GxMat* m, const char* what) {
    if (!lsh) GX_Error(GX_ERR_NULL_POINTER, "null index");
    if (!GX_IS_MAT(m)) GX_Error_(GX_ERR_NULL_POINTER, ("%s must be a matrix", what));
    if (GX_MAT_TYPE(m->type) != lsh->type)
        GX_Error_(GX_ERR_UNMATCHED_FORMATS, ("%s must have the index's type", what));
    if (m->cols != lsh->d) GX_Error_(GX_ERR_UNMATCHED_SIZES, ("%s must have d columns", what));
}

} // namespace

GxLSH* gxCreateMemoryLSH(int d, int n, int L, int k, int type, double r, int64 seed) {
    if (d < 1 || n < 1 || L < 1 || k < 1 || !(r > 0))
        GX_Error(GX_ERR_BAD_ARG, "d, n, L, k and r must be positive");
    if (type != GX_32FC1 && type != GX_64FC1)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the points must be GX_32FC1 or GX_64FC1");
    auto lsh = std::make_unique<GxLSH>();
    *lsh = GxLSH{d, n, L, k, type, r, {}, {}, {}, {}, 0};
    gx::RNG rng((uint64)seed);
    lsh->dirs.resize((size_t)L * k * d);
    for (double& v : lsh->dirs) v = rng.gaussian(1.0);
    lsh->offsets.resize((size_t)L * k);
    for (double& v : lsh->offsets) v = rng.uniform(0.0, r);
    lsh->tables.resize((size_t)L);
    // The caller owns the result and frees it with gxReleaseLSH.
    return lsh.release();
}

void gxReleaseLSH(GxLSH** lsh) {
    if (!lsh) GX_Error(GX_ERR_NULL_POINTER, "null pointer");
    delete *lsh;
    *lsh = nullptr;
}

unsigned int gxLSHSize(GxLSH* lsh) {
    if (!lsh) GX_Error(GX_ERR_NULL_POINTER, "null index");
    return (unsigned)lsh->count;
}

void gxLSHAdd(GxLSH* lsh, const GxMat* data, GxMat* indices) {
    checkRows(lsh, data, "data");
    // Checked before the first row is stored, so a batch that does not fit adds nothing: with
    // capacity 100 and 90 stored, 11 rows are refused.
    if (data->rows > lsh->capacity - lsh->count) GX_Error(GX_ERR_OUT_OF_RANGE, "the index is full");
    if (indices && (!GX_IS_MAT(indices) || GX_MAT_TYPE(indices->type) != GX_32SC1 ||
                    (size_t)indices->rows * indices->cols != (size_t)data->rows))
        GX_Error(GX_ERR_BAD_ARG, "indices must be a GX_32SC1 matrix with one element per row");
    std::vector<double> row;
    for (int i = 0; i < data->rows; i++) {
        rowAsDouble(data, i, lsh->type, row);
        int id = lsh->count++;
        lsh->points.insert(lsh->points.end(), row.begin(), row.end());
        for (int t = 0; t < lsh->L; t++)
            lsh->tables[(size_t)t][lsh->key(t, row.data())].push_back(id);
        // indices may have any shape and is filled row by row: with 3 columns, i = 4 goes to row
        // 1, column 1.
        if (indices)
            ((int*)(indices->data.ptr +
                    (size_t)indices->step * (i / indices->cols)))[i % indices->cols] = id;
    }
}

void gxLSHQuery(GxLSH* lsh, const GxMat* query_points, GxMat* indices, GxMat* dist, int k,
                int emax) {
    checkRows(lsh, query_points, "query_points");
    gx::nn::Rows<double> queries;
    // findEach reads the queries through a view of this buffer, so copy must outlive the call.
    std::vector<double> copy((size_t)query_points->rows * lsh->d), row;
    for (int i = 0; i < query_points->rows; i++) {
        rowAsDouble(query_points, i, lsh->type, row);
        std::copy(row.begin(), row.end(), copy.begin() + (long)i * lsh->d);
    }
    queries.data = (const uchar*)copy.data();
    queries.step = sizeof(double) * lsh->d;
    queries.rows = query_points->rows;
    queries.dims = lsh->d;
    gx::nn::VisitedSet visited;
    gx::nn::findEach(queries, indices, dist, k, [&](const double* q, gx::nn::KnnList& best) {
        visited.start(std::max(lsh->count, 1));
        int examined = 0;
        // emax limits the buckets found, not the tables tried or the points compared, and 0 or
        // less means no limit. With emax 2 and hits in tables 0 and 3, table 4 is not looked at.
        for (int t = 0; t < lsh->L && (emax <= 0 || examined < emax); t++) {
            const auto& table = lsh->tables[(size_t)t];
            auto bucket = table.find(lsh->key(t, q));
            if (bucket == table.end()) continue;
            examined++;
            // A close point may sit in the matching bucket of several tables; visited lets it into
            // best once.
            for (int id : bucket->second)
                if (visited.first(id))
                    best.add(gx::nn::squaredDistance(q, lsh->point(id), lsh->d), id);
        }
    });
}

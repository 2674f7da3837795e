// gx::flann::Index: the linear scan, the randomised k-d forest, the composite and the
// autotuned index, and the index file.
#include <cstdio>

#include "nearest_index.hpp"

namespace gx {
namespace nn {

using namespace flann;

namespace {

// Answers nearest-neighbour queries over rows of float features with interchangeable indexes, and
// saves an index to a file or loads it back. The constructor of Index picks the implementation
// from the parameters; a search then fills a bounded KnnList under a SearchBudget, and searchOne
// copies the result into the caller's arrays. Autotuning builds several candidates, measures them
// on sampled points against a linear scan, and keeps the cheapest. The file holds the search
// structure but not the points, so loading needs the same features again, confirmed by their
// dimensions and a checksum.
class LinearIndex : public IndexImpl {
  public:
    explicit LinearIndex(const Rows<float>& pts) : pts(pts) {}
    int kind() const override { return FLANN_INDEX_LINEAR; }
    // The requested number of checks is ignored, because the scan visits all points and its result
    // is exact.
    int checksFor(int) const override { return pts.rows; }
    void search(const float* q, KnnList& best, SearchBudget& budget) override {
        for (int i = 0; i < pts.rows; i++) best.add(squaredDistance(q, pts[i], pts.dims), i);
        budget.checks += pts.rows;
        budget.distances += pts.rows;
    }
    // Nothing is stored: readIndex rebuilds this index from the points alone.
    void write(ByteWriter&) const override {}

  private:
    Rows<float> pts;
};

class KdForestIndex : public IndexImpl {
  public:
    KdForestIndex(const Rows<float>& pts, int trees) : pts(pts) {
        if (trees < 1) GX_Error(GX_ERR_BAD_ARG, "a k-d forest needs at least one tree");
        // One generator runs through the whole loop, so each tree continues the random sequence
        // instead of restarting it.
        RNG rng;
        for (int t = 0; t < trees; t++) forest.push_back(KdTreeCore<float>::randomised(pts, rng));
    }
    KdForestIndex(const Rows<float>& pts, ByteReader& in) : pts(pts) {
        // The value passed to count matches the smallest size of an item in bytes: 8 for a tree
        // (its two counts), 24 for a node (six 4-byte fields), 4 for a point index.
        size_t trees = in.count(8);
        if (trees == 0) ByteReader::fail();
        for (size_t t = 0; t < trees; t++) {
            std::vector<KdTreeCore<float>::Node> nodes(in.count(24));
            // Braces guarantee that the reads run left to right, which a parenthesised argument
            // list would not; the fields must arrive in the order write emits them.
            for (auto& nd : nodes)
                nd = KdTreeCore<float>::Node{in.i32(), in.f32(), in.i32(),
                                             in.i32(), in.i32(), in.i32()};
            std::vector<int> order(in.count(4));
            for (int& i : order) i = in.i32();
            forest.push_back(KdTreeCore<float>::fromParts(pts, std::move(nodes), std::move(order)));
        }
    }
    int kind() const override { return FLANN_INDEX_KDTREE; }
    void search(const float* q, KnnList& best, SearchBudget& budget) override {
        std::vector<const KdTreeCore<float>*> trees;
        for (const auto& t : forest) trees.push_back(&t);
        // All trees are searched in one run with one budget. The visited set is a member reused
        // across calls, so a search modifies the index.
        ForestSearch<float>(trees).run(q, best, budget, &visited);
    }
    // The order of fields here is the file format; the reading constructor must change in step
    // with it.
    void write(ByteWriter& out) const override {
        out.u32((uint32_t)forest.size());
        for (const auto& tree : forest) {
            out.u32((uint32_t)tree.nodeList().size());
            for (const auto& nd : tree.nodeList()) {
                out.i32(nd.dim);
                out.f32(nd.split);
                out.i32(nd.left);
                out.i32(nd.right);
                out.i32(nd.begin);
                out.i32(nd.end);
            }
            out.u32((uint32_t)tree.pointOrder().size());
            for (int i : tree.pointOrder()) out.i32(i);
        }
    }
    double buildCost() const override {
        // For 4 trees, 1024 points and 32 dimensions this is 4 * 1024 * 10 / 32 = 1280. The max
        // keeps the logarithm at 1 or more, so a single point does not make the cost zero.
        return forest.size() * (double)pts.rows * std::log2(std::max(pts.rows, 2)) / pts.dims;
    }
    double memoryCost() const override { return forest.size() * 2.0 * pts.rows * 6 / pts.dims; }

  private:
    Rows<float> pts;
    std::vector<KdTreeCore<float>> forest;
    VisitedSet visited;
};

// A k-d forest and a k-means tree over the same points, each searched with the budget; a
// point both find is listed once.
class CompositeIndex : public IndexImpl {
  public:
    CompositeIndex(std::unique_ptr<IndexImpl> kd, std::unique_ptr<IndexImpl> kmeans)
        : kd(std::move(kd)), kmeans(std::move(kmeans)) {}
    int kind() const override { return FLANN_INDEX_COMPOSITE; }
    void search(const float* q, KnnList& best, SearchBudget& budget) override {
        // The second search gets the same limits but fresh counters, so each half has the full
        // allowance and the two together may use twice maxChecks. The counters are added to the
        // caller's budget afterwards.
        SearchBudget second;
        second.maxLeaves = budget.maxLeaves;
        second.maxChecks = budget.maxChecks;
        kd->search(q, best, budget);
        // The k-means results go to their own list first, so that merge can recognise points the
        // forest has already put into best.
        KnnList found(best.capacity());
        kmeans->search(q, found, second);
        best.merge(found);
        budget.checks += second.checks;
        budget.leaves += second.leaves;
        budget.distances += second.distances;
    }
    // No kind tags are needed between the parts because readIndex reads them in this fixed order.
    void write(ByteWriter& out) const override {
        kd->write(out);
        kmeans->write(out);
    }

  private:
    std::unique_ptr<IndexImpl> kd, kmeans;
};

// An index chosen by tuning, searched with the checks the tuning found.
class TunedIndex : public IndexImpl {
  public:
    TunedIndex(std::unique_ptr<IndexImpl> inner, int checks)
        : inner(std::move(inner)), checks(checks) {}
    int kind() const override { return FLANN_INDEX_AUTOTUNED; }
    // The checks found by tuning replace whatever the caller asks for.
    int checksFor(int) const override { return checks; }
    void search(const float* q, KnnList& best, SearchBudget& budget) override {
        inner->search(q, best, budget);
    }
    void write(ByteWriter& out) const override {
        out.i32(checks);
        // The kind of the inner index is stored so that readIndex can dispatch on it when loading.
        out.u32((uint32_t)inner->kind());
        inner->write(out);
    }

  private:
    std::unique_ptr<IndexImpl> inner;
    int checks;
};

std::unique_ptr<IndexImpl> readIndex(const Rows<float>& pts, ByteReader& in, uint32_t kind,
                                     bool nested) {
    switch (kind) {
    case FLANN_INDEX_LINEAR:
        return std::make_unique<LinearIndex>(pts);
    case FLANN_INDEX_KDTREE:
        return std::make_unique<KdForestIndex>(pts, in);
    case FLANN_INDEX_KMEANS:
        return readKMeansIndex(pts, in);
    case FLANN_INDEX_COMPOSITE: {
        // The forest is read in a statement of its own because the evaluation order of function
        // arguments is unspecified; as two arguments, the k-means part could be read first from
        // the wrong bytes.
        auto kd = std::make_unique<KdForestIndex>(pts, in);
        return std::make_unique<CompositeIndex>(std::move(kd), readKMeansIndex(pts, in));
    }
    case FLANN_INDEX_AUTOTUNED: {
        // An autotuned index may not contain another one, which bounds the recursion whatever the
        // file says.
        if (nested) ByteReader::fail();
        int checks = in.i32();
        if (checks < 1) ByteReader::fail();
        uint32_t inner = in.u32();
        return std::make_unique<TunedIndex>(readIndex(pts, in, inner, true), checks);
    }
    default:
        ByteReader::fail();
    }
}

// ---- tuning --------------------------------------------------------------------------------

struct Candidate {
    std::unique_ptr<IndexImpl> index;
    int checks = 0;
    // The cost stays at DBL_MAX when the target precision is missed, so such a candidate cannot
    // beat the linear scan.
    double cost = DBL_MAX;
};

// Sample points with the index of their nearest other point, by a linear scan.
struct TuningSample {
    std::vector<int> query, truth;
};

TuningSample drawSample(const Rows<float>& pts, float fraction, RNG& rng) {
    TuningSample s;
    // With fraction 0.1, 5000 points give 500 queries, 50 points give 10 and 4 points give 4. The
    // cap of 1000 below bounds the scan, which costs n times the number of points.
    int n = std::min(pts.rows, std::max(10, (int)std::lround(fraction * pts.rows)));
    n = std::min(n, 1000);
    std::vector<int> pool((size_t)pts.rows);
    for (int i = 0; i < pts.rows; i++) pool[(size_t)i] = i;
    for (int i = 0; i < n; i++) {
        // A partial shuffle: slot i is swapped with a random slot from i onwards, so no point is
        // drawn twice.
        std::swap(pool[(size_t)i], pool[(size_t)i + rng((unsigned)(pts.rows - i))]);
        int q = pool[(size_t)i];
        // Two places are needed because the query finds itself at distance 0.
        KnnList best(2);
        for (int j = 0; j < pts.rows; j++) best.add(squaredDistance(pts[q], pts[j], pts.dims), j);
        // A set with one point has no other neighbour, so the sample stays empty.
        if (best.size() < 2) continue;
        s.query.push_back(q);
        // The query need not come first when duplicates share its distance 0, so both slots are
        // considered.
        s.truth.push_back(best[0].second == q ? best[1].second : best[0].second);
    }
    return s;
}

// Share of sample points whose nearest other point the index finds with checks, and the
// mean distance computations per query.
double precision(IndexImpl& index, const Rows<float>& pts, const TuningSample& s, int checks,
                 double* distancesPerQuery) {
    int hits = 0;
    double distances = 0;
    for (size_t i = 0; i < s.query.size(); i++) {
        KnnList best(2);
        SearchBudget budget;
        budget.maxChecks = checks;
        index.search(pts[s.query[i]], best, budget);
        distances += budget.distances;
        // The first result other than the query itself decides. Indices are compared, not
        // distances, so another point at an equal distance counts as a miss.
        for (int j = 0; j < best.size(); j++)
            if (best[j].second != s.query[i]) {
                hits += best[j].second == s.truth[i];
                break;
            }
    }
    *distancesPerQuery = distances / std::max<size_t>(s.query.size(), 1);
    // An empty sample counts as perfect, which also avoids dividing zero by zero.
    return s.query.empty() ? 1.0 : (double)hits / s.query.size();
}

// The fewest checks (up to all points) that reach the target, by doubling then bisection;
// the cost of the index at those checks.
void tune(Candidate& c, const Rows<float>& pts, const TuningSample& s,
          const AutotunedIndexParams& p) {
    double perQuery = 0;
    int hi = 1;
    // Doubling stops at the first success or past the point count: with 1000 points, hi can reach
    // 1024 and is then cut to 1000.
    while (hi < pts.rows && precision(*c.index, pts, s, hi, &perQuery) < p.target_precision)
        hi *= 2;
    hi = std::min(hi, pts.rows);
    // If hi is 64, then 32 has already failed and bisection starts at 33. It relies on precision
    // not falling as checks grow.
    int lo = hi / 2 + 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (precision(*c.index, pts, s, mid, &perQuery) >= p.target_precision)
            hi = mid;
        else
            lo = mid + 1;
    }
    // Measured again because the last bisection step may have tried another value, and perQuery
    // must belong to hi. This also catches an index that misses the target even with all points
    // allowed.
    if (precision(*c.index, pts, s, hi, &perQuery) < p.target_precision) return;
    c.checks = hi;
    // Build and memory costs are spread over the points and weighted, then added to the mean
    // number of distances per query.
    c.cost = perQuery + p.build_weight * c.index->buildCost() / std::max(pts.rows, 1) +
             p.memory_weight * c.index->memoryCost() / std::max(pts.rows, 1);
}

std::unique_ptr<IndexImpl> autotune(const Rows<float>& pts, const AutotunedIndexParams& p) {
    // The negated range tests also reject NaN.
    if (!(p.target_precision > 0 && p.target_precision <= 1) || p.build_weight < 0 ||
        p.memory_weight < 0 || !(p.sample_fraction > 0 && p.sample_fraction <= 1))
        GX_Error(GX_ERR_BAD_ARG, "bad autotuning parameters");
    RNG rng;
    TuningSample sample = drawSample(pts, p.sample_fraction, rng);
    std::vector<Candidate> candidates;
    for (int trees : {1, 4, 8, 16}) {
        candidates.emplace_back();
        candidates.back().index = std::make_unique<KdForestIndex>(pts, trees);
    }
    for (int branching : {16, 32, 64}) {
        // A branching factor above the number of points is skipped.
        if (branching > pts.rows) continue;
        candidates.emplace_back();
        candidates.back().index = makeKMeansIndex(pts, branching, 5, FLANN_CENTERS_RANDOM, 0.2f);
    }
    Candidate linear;
    linear.index = std::make_unique<LinearIndex>(pts);
    linear.checks = pts.rows;
    // The linear scan is the fallback, at one distance per point and with no build or memory cost.
    // The strict comparison below lets it win ties.
    linear.cost = pts.rows;
    Candidate* chosen = &linear;
    for (Candidate& c : candidates) {
        tune(c, pts, sample, p);
        if (c.cost < chosen->cost) chosen = &c;
    }
    // chosen points either to the local or into the vector, which no longer grows at this stage;
    // the losing candidates are freed on return.
    return std::make_unique<TunedIndex>(std::move(chosen->index), chosen->checks);
}

// ---- the index file --------------------------------------------------------------------------

const char kMagic[8] = {'G', 'X', 'N', 'N', 'I', 'D', 'X', '1'};

// Hashes the bytes of the dims floats in each row, leaving out row padding, so the same points
// with a different step match. Reordering rows alters the result, as does a change from 0 to -0.
// Changing the constants would make existing files fail the comparison in loadIndex.
uint64_t pointsChecksum(const Rows<float>& pts) {
    uint64_t h = 1469598103934665603ULL;
    for (int i = 0; i < pts.rows; i++) {
        const uchar* p = (const uchar*)pts[i];
        for (size_t b = 0; b < sizeof(float) * pts.dims; b++) h = (h ^ p[b]) * 1099511628211ULL;
    }
    return h;
}

std::unique_ptr<IndexImpl> loadIndex(const Rows<float>& pts, const std::string& filename) {
    // The deleter closes the file on every way out of the function once it is open.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(filename.c_str(), "rb"), std::fclose);
    if (!f) GX_Error_(GX_ERR_OBJECT_NOT_FOUND, ("cannot open the index file %s", filename.c_str()));
    std::vector<uchar> bytes;
    uchar chunk[65536];
    size_t got;
    // A file larger than the biggest index these points can have is not ours.
    const size_t limit = (size_t)64 * 1024 * 1024 + (size_t)pts.rows * (pts.dims + 64) * 64;
    while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Tested after each chunk, so an oversized file is rejected before it is read whole into
        // memory.
        if (bytes.size() > limit) ByteReader::fail();
    }
    ByteReader in(bytes.data(), bytes.size());
    char magic[8];
    in.raw(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof magic) != 0)
        GX_Error_(GX_ERR_PARSE_ERROR, ("%s is not an index file", filename.c_str()));
    uint32_t kind = in.u32(), rows = in.u32(), dims = in.u32();
    uint64_t checksum = in.u64();
    // Compared before the body is parsed, since the stored trees refer to points by row number and
    // fit no other set.
    if (rows != (uint32_t)pts.rows || dims != (uint32_t)pts.dims || checksum != pointsChecksum(pts))
        GX_Error_(GX_ERR_BAD_ARG,
                  ("the index in %s was built over other points", filename.c_str()));
    auto index = readIndex(pts, in, kind, false);
    // Leftover bytes mean that the body did not have the expected layout.
    if (!in.atEnd()) ByteReader::fail();
    return index;
}

} // namespace

} // namespace nn

namespace flann {

namespace {

// The view holds a raw pointer into the matrix, so the matrix must outlive anything built on it.
nn::Rows<float> rowsOfMat(const Mat& m) {
    if (m.type() != GX_32FC1 || m.empty())
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the features must be a non-empty GX_32FC1 matrix");
    nn::Rows<float> r;
    r.data = m.data;
    r.step = m.step;
    r.rows = m.rows;
    r.dims = m.cols;
    return r;
}

// The algorithm field and the dynamic type of params must agree. A mismatch makes the reference
// cast throw std::bad_cast, which the Index constructor turns into a library error.
std::unique_ptr<nn::IndexImpl> makeIndex(const nn::Rows<float>& pts, const IndexParams& params) {
    switch (params.algorithm) {
    case FLANN_INDEX_LINEAR:
        return std::make_unique<nn::LinearIndex>(pts);
    case FLANN_INDEX_KDTREE:
        return std::make_unique<nn::KdForestIndex>(
            pts, dynamic_cast<const KDTreeIndexParams&>(params).trees);
    case FLANN_INDEX_KMEANS: {
        const auto& p = dynamic_cast<const KMeansIndexParams&>(params);
        return nn::makeKMeansIndex(pts, p.branching, p.iterations, p.centers_init, p.cb_index);
    }
    case FLANN_INDEX_COMPOSITE: {
        const auto& p = dynamic_cast<const CompositeIndexParams&>(params);
        return std::make_unique<nn::CompositeIndex>(
            std::make_unique<nn::KdForestIndex>(pts, p.trees),
            nn::makeKMeansIndex(pts, p.branching, p.iterations, p.centers_init, p.cb_index));
    }
    case FLANN_INDEX_AUTOTUNED:
        return nn::autotune(pts, dynamic_cast<const AutotunedIndexParams&>(params));
    case FLANN_INDEX_SAVED:
        return nn::loadIndex(pts, dynamic_cast<const SavedIndexParams&>(params).filename);
    default:
        GX_Error(GX_ERR_BAD_ARG, "unknown index algorithm");
    }
}

} // namespace

Index::Index(const Mat& feats, const IndexParams& params) : features(feats) {
    try {
        // The view is taken from the member rather than the argument, because the index keeps
        // using the points after construction.
        impl = makeIndex(rowsOfMat(features), params);
    } catch (const std::bad_cast&) {
        GX_Error(GX_ERR_BAD_ARG, "the parameters do not match their algorithm");
    }
}

Index::~Index() = default;

int Index::veclen() const {
    return features.cols;
}
int Index::size() const {
    return features.rows;
}

namespace {

// Searches one query into the first n slots of idx and dist (nearest first, -1 and FLT_MAX
// past the points found); radius (squared) drops farther points. Returns how many it wrote.
int searchOne(nn::IndexImpl& impl, const float* q, int n, int* idx, float* dist,
              const SearchParams& params, float radius) {
    // A radius search with empty output arrays ends here and reports 0.
    if (n <= 0) return 0;
    nn::KnnList best(n);
    nn::SearchBudget budget;
    // The index has the last word on the checks: linear and autotuned indexes override the
    // request.
    budget.maxChecks = impl.checksFor(params.checks);
    impl.search(q, best, budget);
    int written = 0;
    for (int j = 0; j < n; j++) {
        // The radius is applied after the n nearest are found. As the list is ordered by distance,
        // the slots past the first one outside the radius are empty too.
        bool found = j < best.size() && best[j].first <= radius;
        idx[j] = found ? best[j].second : -1;
        dist[j] = found ? (float)best[j].first : FLT_MAX;
        written += found;
    }
    return written;
}

void needQuery(size_t values, int veclen) {
    if (values != (size_t)veclen)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "the query must have veclen values");
}

} // namespace

void Index::knnSearch(const std::vector<float>& query, std::vector<int>& indices,
                      std::vector<float>& dists, int knn, const SearchParams& params) {
    needQuery(query.size(), veclen());
    if (knn < 1) GX_Error(GX_ERR_BAD_ARG, "knn must be positive");
    // Both vectors end up with knn entries even when fewer points are found; the rest hold the
    // empty markers.
    indices.resize((size_t)knn);
    dists.resize((size_t)knn);
    searchOne(*impl, query.data(), knn, indices.data(), dists.data(), params, FLT_MAX);
}

void Index::knnSearch(const Mat& queries, Mat& indices, Mat& dists, int knn,
                      const SearchParams& params) {
    if (queries.type() != GX_32FC1 || queries.cols != veclen())
        GX_Error(GX_ERR_UNMATCHED_SIZES, "the queries must be GX_32FC1 rows of veclen values");
    if (knn < 1) GX_Error(GX_ERR_BAD_ARG, "knn must be positive");
    // One output row per query, each filled independently by its own search.
    indices.create(queries.rows, knn, GX_32SC1);
    dists.create(queries.rows, knn, GX_32FC1);
    for (int i = 0; i < queries.rows; i++)
        searchOne(*impl, queries.ptr<float>(i), knn, indices.ptr<int>(i), dists.ptr<float>(i),
                  params, FLT_MAX);
}

int Index::radiusSearch(const std::vector<float>& query, std::vector<int>& indices,
                        std::vector<float>& dists, float radius, const SearchParams& params) {
    needQuery(query.size(), veclen());
    // The size of indices on entry is the maximum number of results, so the caller sizes it
    // beforehand. A return value equal to that size may mean that more points lie within the
    // radius.
    dists.resize(indices.size());
    return searchOne(*impl, query.data(), (int)indices.size(), indices.data(), dists.data(), params,
                     radius);
}

int Index::radiusSearch(const Mat& query, Mat& indices, Mat& dists, float radius,
                        const SearchParams& params) {
    // Since just the total number of values is compared with veclen, a continuous column is
    // accepted as well as a row.
    if (query.type() != GX_32FC1 || !query.isContinuous())
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the query must be a continuous GX_32FC1 row");
    needQuery((size_t)query.rows * query.cols, veclen());
    // Unlike in knnSearch, the outputs are not created here; their existing size sets how many
    // neighbours can be returned.
    if (indices.type() != GX_32SC1 || !indices.isContinuous() || dists.type() != GX_32FC1 ||
        !dists.isContinuous())
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "indices must be GX_32SC1 and dists GX_32FC1");
    int n = indices.rows * indices.cols;
    if (dists.rows * dists.cols < n)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "dists is smaller than indices");
    return searchOne(*impl, query.ptr<float>(), n, indices.ptr<int>(), dists.ptr<float>(), params,
                     radius);
}

void Index::save(std::string filename) const {
    nn::Rows<float> pts = rowsOfMat(features);
    nn::ByteWriter out;
    // The header order (magic, kind, rows, dims, checksum) must match the reads in loadIndex.
    out.raw(nn::kMagic, sizeof nn::kMagic);
    out.u32((uint32_t)impl->kind());
    out.u32((uint32_t)pts.rows);
    out.u32((uint32_t)pts.dims);
    out.u64(nn::pointsChecksum(pts));
    impl->write(out);
    // The content is complete in memory before the file is opened, because opening with "wb"
    // discards what it held.
    FILE* f = std::fopen(filename.c_str(), "wb");
    bool ok = f && std::fwrite(out.bytes.data(), 1, out.bytes.size(), f) == out.bytes.size();
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its result counts because buffered data may fail to reach the disk only at this point.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) GX_Error_(GX_ERR_GENERAL, ("cannot write the index file %s", filename.c_str()));
}

} // namespace flann
} // namespace gx

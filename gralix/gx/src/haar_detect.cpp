// Multi-scale detection with a cascade, and grouping of the accepted windows.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "gx/color.h"
#include "gx/geometric.h"
#include "gx/integral.h"
#include "gx/objdetect.hpp"
#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "haar_scan.h"

namespace {

using gx::haar::Integrals;
using gx::haar::ScanCascade;

// Integral images of an 8-bit grey image, owned; the squared and tilted sums only when the
// cascade reads them.
struct IntegralImages {
    IntegralImages(const GxMat& grey, const ScanCascade& cascade) {
        // The sums have one more row and column than the image, so a rectangle touching the right
        // or bottom edge still has its far corner in the table.
        const int rows = grey.rows + 1, cols = grey.cols + 1;
        sum = gxCreateMat(rows, cols, GX_32SC1);
        if (cascade.needsSquares()) sqsum = gxCreateMat(rows, cols, GX_64FC1);
        if (cascade.needsTilted()) tilted = gxCreateMat(rows, cols, GX_32SC1);
        gxIntegral(&grey, sum, sqsum, tilted);
        if (cascade.usesLowSums())
            low.assign(sum->data.i, sum->data.i + (size_t)rows * (size_t)cols);
    }
    ~IntegralImages() {
        gxReleaseMat(&sum);
        gxReleaseMat(&sqsum);
        gxReleaseMat(&tilted);
    }
    // The destructor releases raw matrix pointers, so a copy would release them twice.
    IntegralImages(const IntegralImages&) = delete;
    IntegralImages& operator=(const IntegralImages&) = delete;
    // The view only borrows the tables and must not outlive this object. Its stride is counted in
    // elements, and a null pointer stands for a table that was not built.
    Integrals view() const {
        return Integrals{sum->data.i, sqsum ? sqsum->data.db : nullptr,
                         tilted ? tilted->data.i : nullptr, sum->cols,
                         low.empty() ? nullptr : low.data()};
    }

    GxMat* sum = nullptr;
    GxMat* sqsum = nullptr;
    GxMat* tilted = nullptr;
    std::vector<std::uint16_t> low; // sum modulo 2^16
};

// The image as an 8-bit grey matrix; conversion into `buffer` when it has colour.
GxMat greyView(const GxArr* image, GxMat** buffer) {
    // The header is a local, so the result is returned by value. For a grey input it shares the
    // pixels of the caller's image, and *buffer stays null.
    GxMat header;
    GxMat* src = gxGetMat(image, &header);
    const int type = GX_MAT_TYPE(src->type);
    if (type == GX_8UC1) return *src;
    if (type != GX_8UC3 && type != GX_8UC4)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "Only 8-bit images with 1, 3 or 4 channels");
    *buffer = gxCreateMat(src->rows, src->cols, GX_8UC1);
    // The new matrix is already in *buffer at this point, so the caller can release it even if the
    // conversion fails.
    gxCvtColor(src, *buffer, type == GX_8UC3 ? GX_BGR2GRAY : GX_BGRA2GRAY);
    return **buffer;
}

struct MatRelease {
    // gxReleaseMat wants the address of a pointer, and the address of the parameter serves;
    // unique_ptr drops its own copy itself.
    void operator()(GxMat* m) const { gxReleaseMat(&m); }
};

// The cascade scaled by 1, f, f^2, ... over the image.
std::vector<GxRect> acceptedWindows(const GxMat& grey, const ScanCascade& cascade,
                                    double scale_factor, GxSize min_size) {
    IntegralImages integrals(grey, cascade);
    return cascade.scan(integrals.view(), grey.cols, grey.rows, scale_factor, min_size);
}

// The image shrunk by 1, f, f^2, ... (bilinear) while the window fits it, the cascade run at
// its own size in one-pixel steps, and the windows mapped back onto the image.
std::vector<GxRect> acceptedWindowsOfShrunkImages(const GxMat& grey, const ScanCascade& cascade,
                                                  double scale_factor, GxSize min_size) {
    const GxSize win = cascade.window();
    std::vector<GxRect> found, hits;
    // With a 24 x 24 window, a 100 x 80 image and factor 1.25, the scale 3.05 gives 32 x 26 and is
    // scanned; 3.81 gives 26 x 20 and ends the loop.
    for (double scale = 1.0;; scale *= scale_factor) {
        const int cols = (int)(grey.cols / scale), rows = (int)(grey.rows / scale);
        if (cols < win.width || rows < win.height) break;
        const int w = gxRound(win.width * scale), h = gxRound(win.height * scale);
        // Windows grow with the scale, so a size below the minimum is skipped and the loop goes on
        // to larger ones.
        if (w < min_size.width || h < min_size.height) continue;
        std::unique_ptr<GxMat, MatRelease> small(gxCreateMat(rows, cols, GX_8UC1));
        gxResize(&grey, small.get(), GX_INTER_LINEAR);
        // Each shrunken image needs its own integral images; those of the full image cannot be
        // reused.
        IntegralImages integrals(*small, cascade);
        hits.clear();
        cascade.scanScale(integrals.view(), cols, rows, 1.0, 1, hits);
        // Rounding corner and size apart can overshoot by a pixel. At scale 1.5 on 33 columns, a
        // 21 pixel window at x = 1 becomes 32 wide at x = 2, ending at 34, so x is held to 33 - 32
        // = 1.
        for (const GxRect& r : hits)
            found.emplace_back(std::min(gxRound(r.x * scale), grey.cols - w),
                               std::min(gxRound(r.y * scale), grey.rows - h), w, h);
    }
    return found;
}

// The common path of both interfaces: grey image, accepted windows, grouping, then the optional
// choice of the largest group.
std::vector<GxAvgComp> detect(const GxArr* image, const ScanCascade& cascade, double scale_factor,
                              int min_neighbors, int flags, GxSize min_size) {
    // Written as a negated test so that NaN is refused too. A factor of 1 or less would keep the
    // scale loops from ever reaching their end.
    if (!(scale_factor > 1.0)) GX_Error(GX_ERR_OUT_OF_RANGE, "scale factor must be > 1");
    if (min_neighbors < 0) GX_Error(GX_ERR_OUT_OF_RANGE, "min_neighbors must be >= 0");
    GxMat* buffer = nullptr;
    std::vector<GxRect> windows;
    try {
        GxMat grey = greyView(image, &buffer);
        windows = flags & GX_HAAR_SCALE_IMAGE
                      ? acceptedWindowsOfShrunkImages(grey, cascade, scale_factor, min_size)
                      : acceptedWindows(grey, cascade, scale_factor, min_size);
    } catch (...) {
        // The buffer is a raw pointer, so it has to be released on this path before the exception
        // goes on.
        gxReleaseMat(&buffer);
        throw;
    }
    // The windows are plain rectangles that no longer refer to the pixels, so the buffer can go
    // before grouping.
    gxReleaseMat(&buffer);
    std::vector<GxAvgComp> result = gx::groupDetections(windows, min_neighbors);
    // Chosen after grouping, so a large window with too few neighbours cannot win. Among equal
    // areas the earliest group is kept, with its neighbour count.
    if ((flags & GX_HAAR_FIND_BIGGEST_OBJECT) && result.size() > 1) {
        auto area = [](const GxAvgComp& c) { return (int64)c.rect.width * c.rect.height; };
        GxAvgComp biggest = *std::max_element(
            result.begin(), result.end(),
            [&](const GxAvgComp& a, const GxAvgComp& b) { return area(a) < area(b); });
        result.assign(1, biggest);
    }
    return result;
}

// The stages in use of a record, ready to scan.
ScanCascade scanOf(const GxHaarClassifierCascade* cascade) {
    // The check comes first because describeRecord follows the record's pointers.
    if (!GX_IS_HAAR_CLASSIFIER(cascade)) GX_Error(GX_ERR_BAD_ARG, "Invalid classifier cascade");
    // ScanCascade uses at most count leading stages, so a caller can lower count to run a shorter
    // cascade. The description is rebuilt on each call, so changes to the record's arrays take
    // effect in the next one.
    return ScanCascade(gx::haar::describeRecord(*cascade), cascade->count);
}

// Union-find over window indices.
int findRoot(std::vector<int>& parent, int i) {
    while (parent[(size_t)i] != i) i = parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
    // The loop points each visited entry at its grandparent, which shortens the path for later
    // calls. A root is its own parent: for 3 -> 2 -> 1 -> 1 the first step moves 3 straight to 1.
    return i;
}

bool similar(const GxRect& a, const GxRect& b, double eps) {
    // The smaller width and height set the tolerance, so the test is symmetric. Two 30 x 30
    // windows with eps 0.2 may differ by 0.2 * 60 * 0.5 = 6 pixels at each edge.
    double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
    return std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
           std::abs(a.x + a.width - b.x - b.width) <= delta &&
           std::abs(a.y + a.height - b.y - b.height) <= delta;
}

bool inside(const GxRect& inner, const GxRect& outer) {
    // The outer rectangle is widened on every side by a fifth of its size: one 50 pixels wide
    // accepts an inner one that sticks out by up to 10.
    int dx = gxRound(outer.width * 0.2), dy = gxRound(outer.height * 0.2);
    return inner.x >= outer.x - dx && inner.y >= outer.y - dy &&
           inner.x + inner.width <= outer.x + outer.width + dx &&
           inner.y + inner.height <= outer.y + outer.height + dy;
}

// Groups by width level (a level's widths lie in [cell, 2 cell) for a power of two cell),
// each level in a grid of such cells, so a group meets only the groups near it whose size
// could contain it.
class GroupIndex {
  public:
    // Only a reference to the groups is kept, along with indices into it, so the vector must
    // outlive the index and stay unchanged.
    explicit GroupIndex(const std::vector<GxAvgComp>& groups) : groups_(groups) {
        for (size_t i = 0; i < groups.size(); i++) {
            const GxRect& r = groups[i].rect;
            const int level = levelOf(r.width);
            // Levels are created as widths call for them, and those in between may stay empty.
            if ((int)levels_.size() <= level) levels_.resize((size_t)level + 1);
            levels_[(size_t)level].cells[key(r.x / cellOf(level), r.y / cellOf(level))].push_back(
                i);
        }
    }

    // True when f(j) holds for a group j whose rectangle may contain group i's (with the
    // margin of a fifth of its size).
    template <typename F> bool any(size_t i, F f) const {
        // The grid only narrows the candidates; f has to make the exact containment test itself.
        const GxRect& r = groups_[i].rect;
        // A container is at least r.width / 1.4 wide.
        for (int level = std::max(0, levelOf(r.width) - 1); level < (int)levels_.size(); level++) {
            const int cell = cellOf(level);
            // Widths of a level are below two cells, so a container's corner lies between 2.4
            // cells before and 0.4 cells after r's corner.
            const int x0 = std::max(0, r.x / cell - 3), y0 = std::max(0, r.y / cell - 3);
            for (int cx = x0; cx <= r.x / cell + 1; cx++)
                for (int cy = y0; cy <= r.y / cell + 1; cy++) {
                    auto it = levels_[(size_t)level].cells.find(key(cx, cy));
                    if (it == levels_[(size_t)level].cells.end()) continue;
                    // The group itself lies in one of the searched cells and must not count as its
                    // own container.
                    for (size_t j : it->second)
                        if (j != i && f(j)) return true;
                }
        }
        return false;
    }

  private:
    struct Level {
        std::unordered_map<int64, std::vector<size_t>> cells;
    };
    static int levelOf(int width) {
        // Width 24 passes 2, 4, 8 and 16 but not 32, so it gets level 4, which takes the widths 16
        // to 31.
        int level = 0;
        while ((2 << level) <= width) level++;
        return level;
    }
    static int cellOf(int level) { return 2 << level; }
    // The mask keeps a negative cy from spilling into the upper half, which belongs to cx.
    static int64 key(int64 cx, int64 cy) { return (cx << 32) ^ (cy & 0xffffffff); }

    const std::vector<GxAvgComp>& groups_;
    std::vector<Level> levels_;
};

// Stronger means more neighbours, or as many and a larger area. The order is strict, so two groups
// cannot remove each other, and groups equal in both stay. Containers that are themselves nested
// still count.
bool nestedInStronger(const std::vector<GxAvgComp>& groups, const GroupIndex& index, size_t i) {
    const GxAvgComp& a = groups[i];
    return index.any(i, [&](size_t j) {
        const GxAvgComp& b = groups[j];
        bool stronger = b.neighbors > a.neighbors ||
                        (b.neighbors == a.neighbors &&
                         (int64)b.rect.width * b.rect.height > (int64)a.rect.width * a.rect.height);
        return stronger && inside(a.rect, b.rect);
    });
}

// Unites the similar pairs. A rectangle is similar only to rectangles of close size within
// eps * (w + h) / 2 of its corner, so each size class keeps its rectangles in a grid of that
// reach and a rectangle looks only at the nearby cells of the size classes close to its own.
void linkSimilar(const std::vector<GxRect>& rects, double eps, std::vector<int>& parent) {
    struct SizeClass {
        int w, h, cell;
        std::unordered_map<int64, std::vector<int>> cells;
    };
    auto reachOf = [eps](int w, int h) { return eps * (w + h) * 0.5; };
    auto cellKey = [](int64 cx, int64 cy) { return (cx << 32) ^ (cy & 0xffffffff); };
    std::vector<SizeClass> classes;
    // All rectangles are filed before any is looked up, so the second loop sees the complete
    // grids.
    for (size_t i = 0; i < rects.size(); i++) {
        const GxRect& r = rects[i];
        size_t c = 0;
        while (c < classes.size() && (classes[c].w != r.width || classes[c].h != r.height)) c++;
        // The cell side is at least 1, since it is used as a divisor even when the reach rounds
        // down to 0.
        if (c == classes.size())
            classes.push_back(
                SizeClass{r.width, r.height, std::max(1, (int)reachOf(r.width, r.height)), {}});
        classes[c].cells[cellKey(r.x / classes[c].cell, r.y / classes[c].cell)].push_back((int)i);
    }
    for (size_t a = 0; a < rects.size(); a++) {
        const GxRect& r = rects[a];
        // The reach comes from this rectangle alone and is never below the tolerance in similar,
        // which takes the smaller sides, so no similar pair is missed.
        const double reach = reachOf(r.width, r.height);
        for (const SizeClass& k : classes) {
            // When left and right edges each differ by at most the reach, the widths differ by at
            // most twice that; the same goes for heights.
            if (std::abs(k.w - r.width) > 2 * reach || std::abs(k.h - r.height) > 2 * reach)
                continue;
            // At x = 100 with reach 6 and cell 6 this gives the columns 94 / 6 = 15 to 106 / 6 =
            // 17.
            const int x0 = std::max(0, (int)((r.x - reach) / k.cell)),
                      x1 = (int)((r.x + reach) / k.cell);
            const int y0 = std::max(0, (int)((r.y - reach) / k.cell)),
                      y1 = (int)((r.y + reach) / k.cell);
            for (int cx = x0; cx <= x1; cx++)
                for (int cy = y0; cy <= y1; cy++) {
                    auto it = k.cells.find(cellKey(cx, cy));
                    if (it == k.cells.end()) continue;
                    // Each pair is tested once, from its lower index, as similarity is symmetric.
                    // Links chain: if a is similar to b and b to c, all three share a group even
                    // when a and c are far apart.
                    for (int b : it->second)
                        if (b > (int)a && similar(r, rects[(size_t)b], eps))
                            parent[(size_t)findRoot(parent, b)] = findRoot(parent, (int)a);
                }
        }
    }
}

} // namespace

namespace gx {

std::vector<GxAvgComp> groupDetections(const std::vector<GxRect>& rects, int min_neighbors,
                                       double eps) {
    std::vector<GxAvgComp> out;
    // Zero asks for the raw windows: nothing is merged or dropped, and each counts as one
    // neighbour.
    if (min_neighbors == 0) {
        for (const GxRect& r : rects) out.push_back(GxAvgComp{r, 1});
        return out;
    }
    const int n = (int)rects.size();
    std::vector<int> parent((size_t)n);
    // Every window starts as its own root, which findRoot relies on to stop.
    std::iota(parent.begin(), parent.end(), 0);
    linkSimilar(rects, eps, parent);

    // Groups in the order of their first window.
    std::vector<int> group_of((size_t)n, -1);
    std::vector<int64> sx, sy, sw, sh;
    std::vector<int> count;
    for (int i = 0; i < n; i++) {
        int root = findRoot(parent, i);
        // The first window of a group gives its root the next free group number, so the output
        // order does not depend on which window became the root.
        if (group_of[(size_t)root] < 0) {
            group_of[(size_t)root] = (int)count.size();
            sx.push_back(0), sy.push_back(0), sw.push_back(0), sh.push_back(0);
            count.push_back(0);
        }
        size_t g = (size_t)group_of[(size_t)root];
        const GxRect& r = rects[(size_t)i];
        sx[g] += r.x, sy[g] += r.y, sw[g] += r.width, sh[g] += r.height;
        count[g]++;
    }
    std::vector<GxAvgComp> groups;
    for (size_t g = 0; g < count.size(); g++) {
        // Dropping weak groups before the nesting test changes no outcome: whatever is stronger
        // than a kept group has at least as many windows and is kept too.
        if (count[g] < min_neighbors) continue;
        // Integer mean rounded to nearest, halves up for sums of 0 or more: the values 10 and 11
        // give (42 + 2) / 4 = 11, and 10, 10, 11 give (62 + 3) / 6 = 10.
        auto avg = [&](int64 s) { return (int)((2 * s + count[g]) / (2 * (int64)count[g])); };
        groups.push_back(
            GxAvgComp{GxRect(avg(sx[g]), avg(sy[g]), avg(sw[g]), avg(sh[g])), count[g]});
    }
    // A group nested in a stronger one is a part of the same object.
    const GroupIndex index(groups);
    for (size_t i = 0; i < groups.size(); i++)
        if (!nestedInStronger(groups, index, i)) out.push_back(groups[i]);
    return out;
}

struct CascadeClassifier::Impl {
    // scan is built from the member cascade, which therefore has to be declared before it. All
    // stages are in use here.
    explicit Impl(const haar::Cascade& c) : cascade(c), scan(cascade, (int)cascade.stages.size()) {}
    const haar::Cascade cascade;
    const ScanCascade scan;
};

CascadeClassifier::CascadeClassifier() = default;
CascadeClassifier::CascadeClassifier(const std::string& filename) {
    load(filename);
}
CascadeClassifier::~CascadeClassifier() = default;

bool CascadeClassifier::load(const std::string& filename) {
    // The old cascade goes first, so a failed load leaves the classifier empty rather than holding
    // the previous one.
    impl_.reset();
    error_.clear();
    struct stat st;
    if (filename.empty()) {
        error_ = "no cascade name";
    } else if (stat(filename.c_str(), &st) != 0) {
        error_ = filename + ": no such file or directory";
    } else if (S_ISDIR(st.st_mode)) {
        error_ = filename +
                 " is a cascade directory, whose window size is not stored in it; load "
                 "its cascade XML file, or the directory with gxLoadHaarClassifierCascade and the "
                 "window size";
    } else {
        haar::Cascade cascade;
        std::string reason;
        const haar::CascadeFile kind = haar::readCascadeFile(filename.c_str(), cascade, reason);
        // Both layouts are accepted here because the description goes to the scan directly, with
        // its feature kind and split rule, and not through a record.
        if (kind == haar::CascadeFile::OlderLayout || kind == haar::CascadeFile::TrainerLayout)
            impl_ = std::make_unique<Impl>(cascade);
        else
            error_ = filename + ": " + reason;
    }
    return impl_ != nullptr;
}

bool CascadeClassifier::empty() const {
    return impl_ == nullptr;
}

const std::string& CascadeClassifier::loadError() const {
    return error_;
}

Size CascadeClassifier::getOriginalWindowSize() const {
    // Without a loaded cascade the result is a default Size.
    return impl_ ? Size(impl_->cascade.window.width, impl_->cascade.window.height) : Size();
}

void CascadeClassifier::detectMultiScale(const Mat& image, std::vector<Rect>& objects,
                                         double scaleFactor, int minNeighbors, int flags,
                                         Size minSize) {
    // Cleared before any check, so no results of an earlier image remain if the call fails.
    objects.clear();
    if (!impl_) GX_Error(GX_ERR_NULL_POINTER, "The cascade is not loaded");
    GxMat header = image;
    // Only the rectangles are handed on; the neighbour counts are dropped here, while
    // gxHaarDetectObjects keeps them.
    for (const GxAvgComp& c : detect(&header, impl_->scan, scaleFactor, minNeighbors, flags,
                                     GxSize(minSize.width, minSize.height)))
        objects.emplace_back(c.rect.x, c.rect.y, c.rect.width, c.rect.height);
}

} // namespace gx

// Tests a single window at pt and returns 1 if it is accepted, else 0. The scan is rebuilt on
// every call, which makes this costly for sweeping a whole image.
int gxRunHaarClassifierCascade(const GxHaarClassifierCascade* cascade, const GxArr* sum,
                               const GxArr* sqsum, const GxArr* tilted_sum, GxPoint pt,
                               double scale) {
    const ScanCascade scan = scanOf(cascade);
    GxMat sh, qh, th;
    GxMat* s = gxGetMat(sum, &sh);
    GxMat* q = gxGetMat(sqsum, &qh);
    GxMat* t = gxGetMat(tilted_sum, &th);
    if (GX_MAT_TYPE(s->type) != GX_32SC1 || GX_MAT_TYPE(q->type) != GX_64FC1 ||
        GX_MAT_TYPE(t->type) != GX_32SC1)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "Integral images must be 32SC1, 64FC1 and 32SC1");
    // One stride, s->cols, serves all three tables, so they must have the same size and no padding
    // between rows.
    if (!GX_ARE_SIZES_EQ(s, q) || !GX_ARE_SIZES_EQ(s, t) || !GX_IS_MAT_CONT(s->type) ||
        !GX_IS_MAT_CONT(q->type) || !GX_IS_MAT_CONT(t->type))
        GX_Error(GX_ERR_UNMATCHED_SIZES, "Integral images must be continuous and of one size");
    // The low 16-bit sums are left out, as the single-window test does not read them.
    Integrals in{s->data.i, q->data.db, t->data.i, s->cols};
    // These are the sizes of the sums, one above the image's, and a window must end before them: a
    // 24 x 24 window at (0, 0) needs sums of at least 25 x 25. Outside positions give 0.
    return scan.acceptsWindow(in, s->cols, s->rows, pt, scale);
}

GxSeq* gxHaarDetectObjects(const GxArr* image, GxHaarClassifierCascade* cascade,
                           GxMemStorage* storage, double scale_factor, int min_neighbors, int flags,
                           GxSize min_size) {
    // Checked before the detection so that a missing storage does not cost a full scan.
    if (!storage) GX_Error(GX_ERR_NULL_POINTER, "Null storage pointer");
    std::vector<GxAvgComp> found =
        detect(image, scanOf(cascade), scale_factor, min_neighbors, flags, min_size);
    // Created even when nothing was found, so the caller then gets an empty sequence.
    GxSeq* seq = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxAvgComp), storage);
    for (const GxAvgComp& c : found) gxSeqPush(seq, &c);
    return seq;
}

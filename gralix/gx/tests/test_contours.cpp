// Contour retrieval: the nesting of a ring with an island in every mode, chain codes of a
// small square, the run approximation, and a find-draw-find round trip of random blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "gx/contours.h"
#include "gx/drawing.h"
#include "gycore/array.h"
#include "gycore/rng.h"

namespace {

// Owns one zeroed 8-bit matrix and frees it at the end of the scope. It must not be copied, since
// both copies would release the same matrix. The constructor takes the width first, while
// gxCreateMat takes the rows first.
struct Image {
    GxMat* m;
    Image(int w, int h) : m(gxCreateMat(h, w, GX_8UC1)) { gxSetZero(m); }
    ~Image() { gxReleaseMat(&m); }
    // Both ends are included, so 2 to 16 sets 15 pixels. Nothing is clipped: the rectangle must
    // lie inside the image.
    void fill(int x0, int y0, int x1, int y1, int v) {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) m->data.ptr[(size_t)y * m->step + x] = (uchar)v;
    }
    // Compares row by row and only cols bytes of each, because step may be larger than the width
    // and the padding holds no pixels. Both images must have the same size.
    bool operator==(const Image& o) const {
        for (int y = 0; y < m->rows; y++)
            if (memcmp(m->data.ptr + (size_t)y * m->step, o.m->data.ptr + (size_t)y * o.m->step,
                       m->cols))
                return false;
        return true;
    }
};

// The contours found are kept in this storage, so their pointers are valid only while the object
// lives.
struct Storage {
    GxMemStorage* s = gxCreateMemStorage(0);
    ~Storage() { gxReleaseMemStorage(&s); }
};

std::vector<GxPoint> pointsOf(const GxSeq* c) {
    std::vector<GxPoint> v((size_t)c->total);
    // A sequence may be spread over several blocks, so it is copied into one array. A contour
    // without points skips the copy and gives an empty vector.
    if (c->total) gxCvtSeqToArray(c, v.data(), GX_WHOLE_SEQ);
    return v;
}

// Depth of every node in pre-order, and whether it is a hole.
std::vector<std::pair<int, bool>> shape(GxSeq* first) {
    std::vector<std::pair<int, bool>> out;
    std::function<void(GxSeq*, int)> walk = [&](GxSeq* s, int depth) {
        // Siblings are followed by the loop and children by the recursion, one level deeper. Each
        // node is noted before its children, and a null start gives an empty list.
        for (; s; s = s->h_next) {
            out.push_back({depth, GX_IS_SEQ_HOLE(s)});
            walk(s->v_next, depth + 1);
        }
    };
    walk(first, 0);
    return out;
}

TEST(Contours, NestingInEveryMode) {
    Image img(20, 20);
    img.fill(2, 2, 16, 16, 1); // ring
    img.fill(5, 5, 13, 13, 0); // its hole
    img.fill(8, 8, 10, 10, 1); // an island in the hole
    Storage st;
    struct {
        int mode;
        std::vector<std::pair<int, bool>> want;
    } const rows[] = {
        {GX_RETR_EXTERNAL, {{0, false}}},
        {GX_RETR_LIST, {{0, false}, {0, true}, {0, false}}},
        {GX_RETR_CCOMP, {{0, false}, {1, true}, {0, false}}},
        {GX_RETR_TREE, {{0, false}, {1, true}, {2, false}}},
    };
    // One image serves all the modes and the call after them, so gxFindContours must leave its
    // input unchanged. The island shows the difference between the modes: depth 0 in the list, a
    // new top-level entry in CCOMP, and a child of the hole at depth 2 in the tree.
    for (const auto& r : rows) {
        GxSeq* first = nullptr;
        int n =
            gxFindContours(img.m, st.s, &first, sizeof(GxContour), r.mode, GX_CHAIN_APPROX_SIMPLE);
        EXPECT_EQ(n, (int)r.want.size()) << r.mode;
        EXPECT_EQ(shape(first), r.want) << r.mode;
    }
    GxSeq* first = nullptr;
    gxFindContours(img.m, st.s, &first, sizeof(GxContour), GX_RETR_EXTERNAL,
                   GX_CHAIN_APPROX_SIMPLE);
    std::vector<GxPoint> corners = pointsOf(first);
    ASSERT_EQ(corners.size(), 4u); // runs leave only the corners, counter-clockwise on the screen
    // The walk starts at the top left corner (2, 2) and goes down first, so the second point is
    // (2, 16).
    EXPECT_EQ(corners[0].x, 2);
    EXPECT_EQ(corners[1].y, 16);
    // The rectangle counts both end columns: 16 - 2 + 1 = 15.
    EXPECT_EQ(((GxContour*)first)->rect.width, 15);
}

TEST(Contours, ChainCodesOfASquareAndAPixel) {
    Image img(6, 6);
    img.fill(1, 1, 2, 2, 1);
    img.fill(4, 4, 4, 4, 1);
    Storage st;
    GxSeq* first = nullptr;
    ASSERT_EQ(gxFindContours(img.m, st.s, &first, sizeof(GxChain), GX_RETR_LIST, GX_CHAIN_CODE), 2);
    std::vector<uchar> codes((size_t)first->total);
    gxCvtSeqToArray(first, codes.data(), GX_WHOLE_SEQ);
    // From (1, 1) the steps lead to (1, 2), (2, 2), (2, 1) and back to the origin, so four codes
    // describe four pixels.
    EXPECT_EQ(codes, (std::vector<uchar>{6, 0, 2, 4})); // down, right, up, left
    EXPECT_EQ(((GxChain*)first)->origin.x, 1);
    GxSeq* pixel = first->h_next;
    // A single pixel has no step to a neighbour, so its chain is empty and only its origin tells
    // where it lies.
    EXPECT_EQ(pixel->total, 0);
    GxSeq* approx = gxApproxChains(first, st.s, GX_CHAIN_APPROX_NONE, 0, 0, 1);
    EXPECT_EQ(approx->total, 4);
    // The second chain was converted along with the first, and its missing codes still give one
    // point, the origin.
    EXPECT_EQ(approx->h_next->total, 1);
}

TEST(Contours, FindDrawFindRoundTrip) {
    gx::RNG rng(21);
    for (int trial = 0; trial < 20; trial++) {
        Image img(64, 48), drawn(64, 48), again(64, 48);
        for (int b = 0; b < 12; b++) {
            GxPoint c(2 + (int)(rng.next() % 60), 2 + (int)(rng.next() % 44));
            GxSize axes(1 + (int)(rng.next() % 12), 1 + (int)(rng.next() % 12));
            // The colour is 0 or 1, so later ellipses also cut holes and gaps into earlier ones,
            // which gives the tree several levels.
            gxEllipse(img.m, c, axes, rng.next() % 180, 0, 360, gxScalarAll(rng.next() % 2), -1);
        }
        // An ellipse may run over the edge: a centre at x = 2 with a half axis of 12 reaches -10.
        // Clearing the outer rows and columns keeps every blob at least one pixel inside.
        img.fill(0, 0, 63, 0, 0), img.fill(0, 47, 63, 47, 0), img.fill(0, 0, 0, 47, 0),
            img.fill(63, 0, 63, 47, 0);
        for (int method : {GX_CHAIN_APPROX_NONE, GX_CHAIN_APPROX_SIMPLE}) {
            Storage st;
            GxSeq *first = nullptr, *second = nullptr;
            int n = gxFindContours(img.m, st.s, &first, sizeof(GxContour), GX_RETR_TREE, method);
            gxSetZero(drawn.m);
            // An image without blobs gives no contour, and drawn then stays black like img.
            // Otherwise the largest level count draws every nesting depth, filled with 1 to match
            // img's values byte for byte.
            if (first)
                gxDrawContours(drawn.m, first, gxScalarAll(1), gxScalarAll(1), 0x7fffffff, -1);
            ASSERT_TRUE(drawn == img) << "trial " << trial << " method " << method;
            ASSERT_EQ(
                gxFindContours(drawn.m, st.s, &second, sizeof(GxContour), GX_RETR_TREE, method), n);
            // Only the top level of the two trees is compared here; the total with all nested
            // contours was compared through n. Equal totals don't ensure equally long top levels,
            // so b is checked before it is used.
            for (GxSeq *a = first, *b = second; a; a = a->h_next, b = b->h_next) {
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(pointsOf(a).size(), pointsOf(b).size());
            }
        }
    }
}

TEST(Contours, BadArguments) {
    Image img(4, 4);
    Storage st;
    GxSeq* first;
    GxMat* f = gxCreateMat(4, 4, GX_32FC1);
    EXPECT_THROW(gxFindContours(f, st.s, &first), gx::Exception);
    EXPECT_THROW(gxFindContours(img.m, st.s, &first, sizeof(GxContour), 7), gx::Exception);
    // A plain GxSeq header is too small to hold the fields of a contour, so this size must be
    // refused.
    EXPECT_THROW(gxFindContours(img.m, st.s, &first, sizeof(GxSeq)), gx::Exception);
    EXPECT_EQ(gxFindContours(img.m, st.s, &first), 0);
    // first is declared without a value, so null here shows that it was written even though
    // nothing was found.
    EXPECT_EQ(first, nullptr);
    gxReleaseMat(&f);
}

} // namespace

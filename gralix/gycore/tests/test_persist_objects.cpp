// Objects in file storages: arrays of every element type, raw records, registered types,
// gxSave / gxLoad, node iteration and the writer's checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <unistd.h>

#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "gycore/graph.h"
#include "gycore/persistence.hpp"
#include "gycore/sparse.hpp"

namespace {

// With the MEMORY flag these strings select the output format, and TempFile takes them as file
// name suffixes.
const char* const kExts[] = {".xml", ".yml"};

// Fills every byte pattern a depth can hold; floats get wide magnitudes and both signs.
void fillRandom(uchar* data, size_t count, int depth, std::mt19937& rng) {
    // The count is in single channel values, so callers multiply the number of elements by the
    // channels. The values are written one after another, which needs a buffer without gaps or one
    // whose padding may be overwritten too.
    for (size_t i = 0; i < count; i++) {
        // The exponent is spread evenly over -10 to 10, so magnitudes run from about 0.000045 to
        // about 22026. No NaN or infinity can arise.
        double mag = std::exp(std::uniform_real_distribution<double>(-10, 10)(rng));
        double v = (rng() & 1 ? mag : -mag);
        switch (depth) {
        case GX_32F:
            ((float*)data)[i] = (float)v;
            break;
        case GX_64F:
            ((double*)data)[i] = v;
            break;
        // Integer depths take raw random bytes, so extreme and negative values turn up as well.
        // For a depth of 2 bytes, value i fills bytes 2i and 2i+1.
        default:
            for (int b = 0; b < GX_DEPTH_BYTES(depth); b++)
                data[i * GX_DEPTH_BYTES(depth) + b] = (uchar)rng();
        }
    }
}

// The members follow the format "2ifdu": two ints, a float, a double and a byte. Where doubles are
// aligned to 8 bytes, d starts at offset 16 and the size is 32, which leaves padding after f and
// u. Changing a member means changing the format string as well.
struct Record {
    int a, b;
    float f;
    double d;
    uchar u;
};

// The comparison is by bits, so -0 and 0 count as different. Each matrix is walked by its own row
// step, which lets a view into a wider matrix be compared with a compact copy.
bool sameRows(const GxMat* a, const GxMat* b) {
    if (GX_MAT_TYPE(a->type) != GX_MAT_TYPE(b->type) || a->rows != b->rows || a->cols != b->cols)
        return false;
    // Just the bytes in use are compared, not the gap up to the next row. Five columns of GX_32FC3
    // give 5 * 12 = 60 bytes.
    size_t row = (size_t)a->cols * GX_ELEM_SIZE(a->type);
    for (int y = 0; y < a->rows; y++)
        if (std::memcmp(a->data.ptr + y * a->step, b->data.ptr + y * b->step, row)) return false;
    return true;
}

// In memory mode the extension merely selects the format and no file is made. The text is complete
// once the storage is released, so it is taken after the body has run.
std::string writeToMemory(const char* ext, const std::function<void(gx::FileStorage&)>& body) {
    gx::FileStorage fs(ext, gx::FileStorage::WRITE | gx::FileStorage::MEMORY);
    body(fs);
    return fs.releaseAndGetString();
}

// In memory mode the first argument is the document itself, not a path. Callers keep the returned
// storage in a local variable while they use nodes taken from it.
gx::FileStorage readMemory(const std::string& text) {
    return gx::FileStorage(text, gx::FileStorage::READ | gx::FileStorage::MEMORY);
}

// A temporary file with the given suffix, removed at the end of the scope.
struct TempFile {
    // mkstemps replaces the six X characters in place, so it needs a writable buffer ending in
    // NUL, and the suffix length tells it where they stop. The descriptor is closed at once
    // because the tests open the file again by name; the empty file stays and reserves that name.
    explicit TempFile(const char* suffix) {
        std::string templ = std::string(P_tmpdir) + "/gxpersistXXXXXX" + suffix;
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        int fd = mkstemps(buf.data(), (int)std::strlen(suffix));
        if (fd >= 0) close(fd);
        name = buf.data();
    }
    ~TempFile() { std::remove(name.c_str()); }
    std::string name;
};

// Every depth with 1 to 4 channels, written as GxMat (plain) and gx::Mat (class), read back
// through readObj and gx::read, bit for bit.
TEST(PersistObjects, MatricesOfEveryTypeAreExact) {
    // A fixed seed gives the same sizes and values on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const char* ext : kExts)
        for (int depth = GX_8U; depth <= GX_64F; depth++)
            for (int cn = 1; cn <= 4; cn++) {
                SCOPED_TRACE(std::string(ext) + " type " + std::to_string(GX_MAKETYPE(depth, cn)));
                // Both sizes lie between 1 and 30, so single rows and single columns can occur.
                int rows = 1 + rng() % 30, cols = 1 + rng() % 30;
                GxMat* m = gxCreateMat(rows, cols, GX_MAKETYPE(depth, cn));
                fillRandom(m->data.ptr, (size_t)rows * cols * cn, depth, rng);
                // The view drops the first third of the columns. With 10 columns it starts at
                // column 3 and keeps 7, so the writer has to step over the gap between rows. With
                // 1 or 2 columns the start is 0 and the view covers the whole matrix.
                gx::Mat view = gx::Mat(m).colRange(cols / 3, cols);
                std::string text = writeToMemory(ext, [&](gx::FileStorage& fs) {
                    fs.writeObj("plain", m);
                    fs << "view" << view << "empty" << gx::Mat();
                });
                gx::FileStorage fs = readMemory(text);
                // readObj picks the reader by the type name in the node and returns an untyped
                // pointer, so the kind is checked before use. The caller owns this matrix and
                // releases it below.
                GxMat* back = (GxMat*)fs["plain"].readObj();
                ASSERT_TRUE(GX_IS_MAT(back));
                EXPECT_TRUE(sameRows(m, back));
                gxReleaseMat(&back);
                gx::Mat v2;
                gx::read(fs["view"], v2);
                // GxMat headers are made from both matrices so that sameRows can compare them.
                GxMat a = view, b = v2;
                EXPECT_TRUE(sameRows(&a, &b));
                // The destination starts as 3 by 3 to show that reading an empty matrix clears
                // what was there.
                gx::Mat e(3, 3, GX_8UC1);
                gx::read(fs["empty"], e);
                EXPECT_TRUE(e.empty());
                gxReleaseMat(&m);
            }
}

TEST(PersistObjects, NdArraysAndImages) {
    std::mt19937 rng(11);
    for (const char* ext : kExts) {
        SCOPED_TRACE(ext);
        int sizes[] = {3, 4, 5};
        GxMatND* nd = gxCreateMatND(3, sizes, GX_32FC3);
        // There are 3 * 4 * 5 = 60 elements of three floats, hence 180 values here and 60 * 12 =
        // 720 bytes in the comparisons below.
        fillRandom(nd->data.ptr, 60 * 3, GX_32F, rng);
        PxlImage* img = gxCreateImage(GxSize(7, 5), PXL_DEPTH_16S, 3);
        // imageSize is in bytes and covers row padding too, so halving it gives the number of
        // 16-bit values that fill the whole buffer.
        fillRandom((uchar*)img->imageData, (size_t)img->imageSize / 2, GX_16S, rng);
        // The region fits exactly at the bottom: y 2 plus height 3 equals the image height 5. It
        // is expected back together with the channel of interest.
        gxSetImageROI(img, GxRect(1, 2, 4, 3));
        gxSetImageCOI(img, 2);
        std::string text = writeToMemory(ext, [&](gx::FileStorage& fs) {
            fs.writeObj("nd", nd);
            fs.writeObj("img", img);
        });
        gx::FileStorage fs = readMemory(text);
        GxMatND* nd2 = (GxMatND*)fs["nd"].readObj();
        ASSERT_TRUE(GX_IS_MATND(nd2));
        EXPECT_EQ(nd2->dims, 3);
        EXPECT_EQ(nd2->dim[2].size, 5);
        EXPECT_EQ(std::memcmp(nd->data.ptr, nd2->data.ptr, 60 * 12), 0);
        // The same node is read a second time through the C++ interface, which must give the same
        // type and bytes.
        gx::MatND nd3;
        gx::read(fs["nd"], nd3);
        EXPECT_EQ(nd3.type(), GX_32FC3);
        EXPECT_EQ(std::memcmp(nd->data.ptr, nd3.data, 60 * 12), 0);
        PxlImage* img2 = (PxlImage*)fs["img"].readObj();
        ASSERT_TRUE(GX_IS_IMAGE(img2));
        EXPECT_EQ(gxGetImageCOI(img2), 2);
        EXPECT_EQ(gxGetImageROI(img2).y, 2);
        // Rows are compared over their full width of 7 * 6 = 42 bytes, so pixels outside the
        // region of interest must survive too. Each image uses its own widthStep, and padding is
        // left out.
        for (int y = 0; y < 5; y++)
            EXPECT_EQ(std::memcmp(img->imageData + y * img->widthStep,
                                  img2->imageData + y * img2->widthStep, 7 * 6),
                      0);
        gxReleaseImage(&img2);
        gxReleaseImage(&img);
        gxReleaseMatND(&nd2);
        gxReleaseMatND(&nd);
    }
}

// Sequences of typed elements, of records described by a "dt" attribute and of bytes.
TEST(PersistObjects, SequencesRoundTrip) {
    // The sequences built here, and those read back with this storage, live in it. They are not
    // released one by one but go together when it is released at the end.
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* points = gxCreateSeq(GX_32FC2, sizeof(GxSeq), sizeof(GxPoint2D32f), storage);
    for (int i = 0; i < 700; i++) {
        GxPoint2D32f p(i * 0.1f, -i / 3.0f);
        gxSeqPush(points, &p);
    }
    // Element type 0 says nothing about the fields of Record, so their layout is passed to the
    // writer in the "dt" attribute.
    GxSeq* recs = gxCreateSeq(0, sizeof(GxSeq), sizeof(Record), storage);
    // 1e-300 is far below the range of a float, so it would come back as 0 if d passed through
    // one.
    Record r{-1, 2, 0.5f, 1e-300, 7};
    gxSeqPush(recs, &r);
    // One element of three bytes, with no type and no "dt", must be written as plain bytes. The
    // push copies "abc" without its terminating NUL.
    GxSeq* bytes = gxCreateSeq(0, sizeof(GxSeq), 3, storage);
    gxSeqPush(bytes, "abc");
    // Attributes are name and value pairs ended by a null pointer. The format has to match the
    // layout of Record.
    const char* dt_attr[] = {"dt", "2ifdu", nullptr};
    for (const char* ext : kExts) {
        SCOPED_TRACE(ext);
        std::string text = writeToMemory(ext, [&](gx::FileStorage& fs) {
            fs.writeObj("points", points);
            // gxWrite is called directly because the attribute list has to be passed along; *fs
            // gives the underlying C storage.
            gxWrite(*fs, "recs", recs, gxAttrList(dt_attr));
            fs.writeObj("bytes", bytes);
        });
        // Passing the memory storage makes gxRead place the sequences there and not in the file
        // storage.
        GxFileStorage* fs =
            gxOpenFileStorage(text.c_str(), storage, GX_STORAGE_READ | GX_STORAGE_MEMORY);
        GxSeq* p2 = (GxSeq*)gxRead(fs, gxGetFileNodeByName(fs, nullptr, "points"));
        ASSERT_EQ(p2->total, 700);
        EXPECT_EQ(GX_SEQ_ELTYPE(p2), GX_32FC2);
        // The last of the 700 points is checked, so values lost or shifted on the way would show:
        // its y is -699 / 3 = -233.
        GxPoint2D32f* last = (GxPoint2D32f*)gxGetSeqElem(p2, 699);
        EXPECT_EQ(last->y, -699 / 3.0f);
        GxSeq* r2 = (GxSeq*)gxRead(fs, gxGetFileNodeByName(fs, nullptr, "recs"));
        EXPECT_EQ(((Record*)gxGetSeqElem(r2, 0))->d, 1e-300);
        GxSeq* b2 = (GxSeq*)gxRead(fs, gxGetFileNodeByName(fs, nullptr, "bytes"));
        EXPECT_EQ(std::memcmp(gxGetSeqElem(b2, 0), "abc", 3), 0);
        gxReleaseFileStorage(&fs);
        // Without a memory storage the sequence lives in the file storage's own.
        gx::FileStorage without = readMemory(text);
        EXPECT_EQ(700, ((GxSeq*)without["points"].readObj())->total);
    }
    gxReleaseMemStorage(&storage);
}

// The stored elements of a sparse matrix by their indices.
std::map<std::vector<int>, double> sparseContents(const gx::SparseMat& m) {
    // A map sorted by index makes two matrices comparable with == whatever order their iterators
    // follow. Just the first channel is kept, which is enough for the single-channel matrices used
    // here.
    std::map<std::vector<int>, double> c;
    for (gx::SparseMatConstIterator it = m.begin(); it != m.end(); ++it) {
        GxScalar v;
        gxRawDataToScalar(it.ptr(), m.type(), &v);
        // idx() points to dims() consecutive ints, which are copied to form the key.
        c[std::vector<int>(it.idx(), it.idx() + m.dims())] = v.val[0];
    }
    return c;
}

// Sparse matrices keep their sizes, type and every element (zeros and an empty matrix
// included); graphs keep their vertices, edges, weights and data, removed vertices dropped.
TEST(PersistObjects, SparseMatricesAndGraphsRoundTrip) {
    // The first shape has 3 * 10 * 1 * 7 = 210 cells and the second 2000. The dimension of size 1
    // is why the third index below is 0.
    const int sizes4[] = {3, 10, 1, 7}, sizes2[] = {1000, 2};
    gx::SparseMat floats(4, sizes4, GX_32FC1), bytes(2, sizes2, GX_8UC1),
        empty(4, sizes4, GX_64FC1);
    std::mt19937 rng(99);
    for (int i = 0; i < 150; i++) {
        int idx[] = {(int)(rng() % 3), (int)(rng() % 10), 0, (int)(rng() % 7)};
        // ref creates the element if it is absent, so the zeros written for i = 0, 9, 18 and so on
        // become stored elements. The other values have either sign and are scaled down by up to 2
        // to the power 59. Indices may repeat, and the later value then replaces the earlier one.
        floats.ref<float>(idx) = i % 9 ? std::ldexp((float)rng() - 2e9f, -(int)(rng() % 60)) : 0.f;
    }
    for (int i = 0; i < 400; i++)
        bytes.ref<uchar>((int)(rng() % 1000), (int)(rng() % 2)) = (uchar)rng();

    // User data placed directly behind the vertex header. The vertex size passed to gxCreateGraph
    // must include it, and it is reached as v + 1.
    struct Extra {
        double d;
        int i;
    };
    GxMemStorage* storage = gxCreateMemStorage(0);
    // An edge carries 8 extra bytes, exactly the letters of "edgedata" without a NUL.
    int vsize = (int)(sizeof(GxGraphVtx) + sizeof(Extra)), esize = (int)(sizeof(GxGraphEdge) + 8);
    GxGraph* graph = gxCreateGraph(GX_GRAPH_FLAG_ORIENTED, sizeof(GxGraph), vsize, esize, storage);
    for (int i = 0; i < 6; i++) {
        GxGraphVtx* v;
        gxGraphAddVtx(graph, nullptr, &v);
        *(Extra*)(v + 1) = Extra{i * 1.5, -i};
    }
    // The edges are directed and numbered by row. Rows 1 and 2 touch vertex 2 and vanish with it,
    // which leaves 6 - 2 = 4 edges and 5 vertices.
    const int ends[][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {5, 3}, {4, 1}};
    for (int e = 0; e < 6; e++) {
        GxGraphEdge* edge;
        gxGraphAddEdge(graph, ends[e][0], ends[e][1], nullptr, &edge);
        // The weight encodes the edge number, so the checks below can tell which edge they found.
        edge->weight = e + 0.25f;
        std::memcpy(edge + 1, "edgedata", 8);
    }
    gxGraphRemoveVtx(graph, 2); // vertices 3, 4, 5 become 2, 3, 4 in the file
    // The clone is made after the removal and is checked below with the same vertex numbers as the
    // graph from the file, so cloning must close the gap in the numbering too.
    GxGraph* clone = (GxGraph*)gxClone(graph);
    EXPECT_EQ(5, clone->active_count);
    EXPECT_EQ(4, clone->edges->active_count);

    for (const char* ext : kExts) {
        SCOPED_TRACE(ext);
        // The conversion creates a separate C matrix, made anew for each format. It is released
        // through gxRelease, which has to recognise the type from the object itself.
        GxSparseMat* plain = floats;
        std::string text = writeToMemory(ext, [&](gx::FileStorage& fs) {
            fs.writeObj("plain", plain);
            fs << "floats" << floats << "bytes" << bytes << "empty" << empty;
            fs.writeObj("graph", graph);
        });
        void* obj = plain;
        gxRelease(&obj);
        gx::FileStorage fs = readMemory(text);
        GxSparseMat* read_plain = (GxSparseMat*)fs["plain"].readObj();
        ASSERT_TRUE(GX_IS_SPARSE_MAT(read_plain));
        EXPECT_EQ(sparseContents(floats), sparseContents(gx::SparseMat(read_plain)));
        gxReleaseSparseMat(&read_plain);
        for (const gx::SparseMat* m : {&floats, &bytes, &empty}) {
            gx::SparseMat back;
            gx::read(fs[m == &floats ? "floats" : m == &bytes ? "bytes" : "empty"], back);
            ASSERT_EQ(m->dims(), back.dims());
            EXPECT_EQ(m->type(), back.type());
            EXPECT_EQ(std::vector<int>(m->size(), m->size() + m->dims()),
                      std::vector<int>(back.size(), back.size() + back.dims()));
            // Stored zeros count here, so a writer that skipped them would fail.
            EXPECT_EQ(m->nzcount(), back.nzcount());
            EXPECT_EQ(sparseContents(*m), sparseContents(back));
        }
        // The graph must not be released separately or used after fs is gone.
        GxGraph* g = (GxGraph*)fs["graph"].readObj(); // in the file storage's own storage
        ASSERT_TRUE(GX_IS_GRAPH(g));
        EXPECT_TRUE(GX_IS_GRAPH_ORIENTED(g));
        ASSERT_EQ(5, g->active_count);
        ASSERT_EQ(4, g->edges->active_count);
        // Vertex 2 in the file was vertex 3, so its d is 3 * 1.5 = 4.5. Vertex 4 was vertex 5, so
        // its i is -5.
        EXPECT_EQ(4.5, ((Extra*)(gxGetGraphVtx(g, 2) + 1))->d);
        EXPECT_EQ(-5, ((Extra*)(gxGetGraphVtx(g, 4) + 1))->i);
        // The third number is the row in ends, from which the weight follows. Row 4, {5, 3},
        // became {4, 2} after the renumbering and has weight 4.25.
        const int kept[][3] = {{0, 1, 0}, {2, 3, 3}, {4, 2, 4}, {3, 1, 5}}; // new ends, number
        for (const auto& k : kept) {
            for (GxGraph* h : {g, clone}) {
                GxGraphEdge* e = gxFindGraphEdge(h, k[0], k[1]);
                ASSERT_NE(nullptr, e) << k[0] << " " << k[1];
                EXPECT_EQ(k[2] + 0.25f, e->weight);
                EXPECT_EQ(0, std::memcmp(e + 1, "edgedata", 8));
            }
            // No kept edge has a partner in the opposite direction, so finding one would mean that
            // the direction was lost.
            EXPECT_EQ(nullptr, gxFindGraphEdge(g, k[1], k[0])); // oriented
        }
    }
    gxReleaseMemStorage(&storage);
}

// Damaged sparse matrices and graphs are refused with a parse error.
TEST(PersistObjects, BadSparseMatricesAndGraphsAreRefused) {
    // In order: the same index stored twice, an index equal to its size, a size of 0, indices
    // without a value, an edge to vertex 2 of a graph with vertices 0 and 1, the same edge given
    // from both ends in a graph that is not oriented, and 3 values where two vertices of "4u" need
    // 8.
    const char* const bad[] = {
        "%YAML:1.0\nm: !gx-sparse-matrix\n  sizes: [2, 2]\n  dt: f\n  data: [0, 1, 2., 0, 1, 3.]\n",
        "%YAML:1.0\nm: !gx-sparse-matrix\n  sizes: [2, 2]\n  dt: f\n  data: [0, 2, 2.]\n",
        "%YAML:1.0\nm: !gx-sparse-matrix\n  sizes: [2, 0]\n  dt: f\n  data: []\n",
        "%YAML:1.0\nm: !gx-sparse-matrix\n  sizes: [2, 2]\n  dt: f\n  data: [0, 1]\n",
        "%YAML:1.0\nm: !gx-graph\n  flags: 0\n  vertex_count: 2\n  vertex_dt: \"\"\n"
        "  edge_dt: \"\"\n  vertices: []\n  edges: [0, 2, 1.]\n",
        "%YAML:1.0\nm: !gx-graph\n  flags: 0\n  vertex_count: 2\n  vertex_dt: \"\"\n"
        "  edge_dt: \"\"\n  vertices: []\n  edges: [0, 1, 1., 1, 0, 2.]\n",
        "%YAML:1.0\nm: !gx-graph\n  flags: 0\n  vertex_count: 2\n  vertex_dt: 4u\n"
        "  edge_dt: \"\"\n  vertices: [1, 2, 3]\n  edges: []\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Parsing happens outside the try block, so these texts must be well-formed YAML. The
        // refusal has to come from the object reader.
        gx::FileStorage fs = readMemory(text);
        try {
            void* obj = fs["m"].readObj();
            gxRelease(&obj);
            ADD_FAILURE() << "accepted";
        } catch (const gx::Exception& e) {
            EXPECT_EQ(GX_ERR_PARSE_ERROR, e.code);
        }
    }
}

// A tree: two roots linked by h_next, the first with two children (v_next, then h_next)
// and a grandchild.
TEST(PersistObjects, SequenceTreesKeepTheirLinks) {
    GxMemStorage* storage = gxCreateMemStorage(0);
    // Sequence v holds v + 1 points {v, i}. The first number of a point therefore names its
    // sequence, and the length confirms it: make(4) gives 5 points.
    auto make = [&](int v) {
        GxSeq* s = gxCreateSeq(GX_32SC2, sizeof(GxSeq), 8, storage);
        for (int i = 0; i <= v; i++) {
            int pt[2] = {v, i};
            gxSeqPush(s, pt);
        }
        return s;
    };
    GxSeq *a = make(0), *b = make(1), *a1 = make(2), *a2 = make(3), *a11 = make(4);
    // Just the forward links are set here. The back links h_prev and v_prev have to be rebuilt by
    // the reader, as the checks below require.
    a->h_next = b;
    a->v_next = a1;
    a1->h_next = a2;
    a1->v_next = a11;
    // This attribute asks the writer to follow the links from the given sequence and not to store
    // that one alone.
    const char* recursive[] = {"recursive", "1", nullptr};
    for (const char* ext : kExts) {
        SCOPED_TRACE(ext);
        std::string text = writeToMemory(
            ext, [&](gx::FileStorage& fs) { gxWrite(*fs, "tree", a, gxAttrList(recursive)); });
        GxFileStorage* fs =
            gxOpenFileStorage(text.c_str(), storage, GX_STORAGE_READ | GX_STORAGE_MEMORY);
        // The tree is placed in the memory storage, so it stays usable after the file storage is
        // released on the next line.
        GxSeq* r = (GxSeq*)gxRead(fs, gxGetFileNodeByName(fs, nullptr, "tree"));
        gxReleaseFileStorage(&fs);
        auto first = [](const GxSeq* s) { return ((const int*)gxGetSeqElem(s, 0))[0]; };
        // The links are asserted together first, because the checks below follow them without
        // testing for null.
        ASSERT_TRUE(r && r->h_next && r->v_next && r->v_next->h_next && r->v_next->v_next);
        EXPECT_EQ(first(r), 0);
        EXPECT_EQ(first(r->h_next), 1);
        EXPECT_EQ(r->h_next->h_prev, r);
        EXPECT_EQ(r->h_next->v_next, nullptr);
        EXPECT_EQ(first(r->v_next), 2);
        EXPECT_EQ(r->v_next->v_prev, r);
        EXPECT_EQ(first(r->v_next->h_next), 3);
        EXPECT_EQ(r->v_next->v_next->total, 5);
        EXPECT_EQ(r->v_next->v_next->v_prev, r->v_next);
    }
    // The one sequence claims level 1 although no sequence of level 0 comes before it to be its
    // parent, so the tree cannot be built.
    GxFileStorage* fs = gxOpenFileStorage("t: !gx-sequence-tree {sequences: [{level: 1, flags: 0, "
                                          "dt: u, data: []}]}",
                                          storage, GX_STORAGE_READ | GX_STORAGE_MEMORY);
    EXPECT_THROW(gxRead(fs, gxGetFileNodeByName(fs, nullptr, "t")), gx::Exception);
    gxReleaseFileStorage(&fs);
    gxReleaseMemStorage(&storage);
}

// Objects whose stored counts or types do not fit raise the parse error.
TEST(PersistObjects, BadArrayNodesAreRefused) {
    // The wrong values are a count of 3 where 4 are needed, sizes too large to allocate, a
    // negative size, bad element types, text as data, missing data and an empty size list. The
    // second matrix would take 2000000000 * 2000000000 * 8 bytes, more than 64 bits can hold, so
    // the size check must not wrap. The image's region ends at x 1 + 2 = 3, beyond width 2.
    const char* bad[] = {
        "m: !gx-matrix {rows: 2, cols: 2, dt: f, data: [1, 2, 3]}",
        "m: !gx-matrix {rows: 2000000000, cols: 2000000000, dt: d, data: [1]}",
        "m: !gx-matrix {rows: -1, cols: 1, dt: f, data: []}",
        "m: !gx-matrix {rows: 1, cols: 1, dt: 65f, data: [1]}",
        "m: !gx-matrix {rows: 1, cols: 1, dt: x, data: [1]}",
        "m: !gx-matrix {rows: 1, cols: 1, dt: f, data: [abc]}",
        "m: !gx-matrix {rows: 1, cols: 1, dt: f}",
        "m: !gx-nd-matrix {sizes: [], dt: f, data: []}",
        "m: !gx-nd-matrix {sizes: [65536, 65536, 65536], dt: u, data: [1]}",
        ("m: !gx-image {width: 2, height: 1, dt: u, data: [1, 2], roi: {x: 1, y: 0, width: 2, "
         "height: 1}}"),
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        gx::FileStorage fs = readMemory(text);
        try {
            void* obj = fs["m"].readObj();
            ADD_FAILURE() << "read " << obj;
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, GX_ERR_PARSE_ERROR);
            EXPECT_NE(e.err.find("(1):"), std::string::npos) << e.err;
        }
    }
}

TEST(PersistObjects, RawRecordsRoundTrip) {
    std::vector<Record> recs;
    // The values need full precision to survive: fractions such as 1/3 as floats, powers of two
    // down to 2 to the power -49, and large ints of both signs. The byte stays in range, as 49 * 5
    // = 245.
    for (int i = 0; i < 50; i++)
        recs.push_back(
            {i * 7919 - 100000, -i, 1.0f / (i + 1), std::ldexp(1.0, -i), (uchar)(i * 5)});
    // The raw calls step through memory by the size computed from the format, so it must equal the
    // size of the struct with its padding.
    ASSERT_EQ(gxCalcElemSize("2ifdu"), (int)sizeof(Record));
    for (const char* ext : kExts) {
        SCOPED_TRACE(ext);
        std::string text = writeToMemory(ext, [&](gx::FileStorage& fs) {
            fs << "recs"
               << "[:";
            // The length is given in bytes here, while the reading calls below count records.
            fs.writeRaw("2ifdu", (const uchar*)recs.data(), recs.size() * sizeof(Record));
            fs << "]";
        });
        gx::FileStorage fs = readMemory(text);
        gx::FileNode n = fs["recs"];
        // The records are stored as one flat list of numbers without padding: 50 records of 5
        // fields give 250 nodes.
        EXPECT_EQ(n.size(), recs.size() * 5);
        std::vector<Record> back(recs.size());
        gx::FileNodeIterator it = n.begin();
        // The iterator moves on by 20 * 5 = 100 nodes, and the next call continues from there.
        // That call allows 1000 records but finds 30 left, so it must stop at the end without
        // failing.
        it.readRaw("2ifdu", (uchar*)back.data(), 20);
        it.readRaw("2ifdu", (uchar*)(back.data() + 20), 1000);
        EXPECT_EQ(it, n.end());
        // The fields are compared one by one because padding bytes are not stored and may differ.
        for (size_t i = 0; i < recs.size(); i++) {
            EXPECT_EQ(back[i].a, recs[i].a);
            EXPECT_EQ(back[i].b, recs[i].b);
            EXPECT_EQ(back[i].f, recs[i].f);
            EXPECT_EQ(back[i].d, recs[i].d);
            EXPECT_EQ(back[i].u, recs[i].u);
        }
        // Plain reads: bounded by the destination, and in slices.
        std::vector<Record> small(10);
        // The node holds 50 records and the destination has room for 10. The call must refuse and
        // not write past the buffer.
        EXPECT_THROW(gxReadRawData(*fs, *n, small.data(), "2ifdu", 10), gx::Exception);
        // The reader keeps its position between slices. After 10 records the next 40 are records
        // 10 to 49, so back[39] is recs[49], and one more record must be refused because nothing
        // is left.
        GxFileNodeReader reader;
        gxStartReadRawData(*fs, *n, &reader);
        gxReadRawDataSlice(*fs, &reader, 10, small.data(), "2ifdu");
        EXPECT_EQ(small[9].a, recs[9].a);
        gxReadRawDataSlice(*fs, &reader, 40, back.data(), "2ifdu");
        EXPECT_EQ(back[39].d, recs[49].d);
        EXPECT_THROW(gxReadRawDataSlice(*fs, &reader, 1, small.data(), "2ifdu"), gx::Exception);
    }
    // The refused formats are an unknown type letter, a count of 0 and an empty string.
    EXPECT_THROW(gxCalcElemSize("2q"), gx::Exception);
    EXPECT_THROW(gxCalcElemSize("0i"), gx::Exception);
    EXPECT_THROW(gxCalcElemSize(""), gx::Exception);
}

// The iterator arithmetic walks the eight "lbp" bytes to the bit value 0xB6.
TEST(PersistObjects, IteratorArithmetic) {
    for (const char* ext : kExts) {
        std::string text = writeToMemory(ext, [&](gx::FileStorage& fs) {
            // Element k supplies bit k of the result. Bits 1, 2, 4, 5 and 7 are set, which gives 2
            // + 4 + 16 + 32 + 128 = 182, or 0xB6.
            uchar bits[] = {0, 1, 1, 0, 1, 1, 0, 1};
            fs << "test_map"
               << "{"
               << "x" << 1 << "lbp"
               << "[:";
            fs.writeRaw("u", bits, 8);
            fs << "]"
               << "}";
        });
        gx::FileStorage fs = readMemory(text);
        gx::FileNode lbp = fs["test_map"]["lbp"];
        gx::FileNodeIterator a = lbp.begin();
        int v = (int)*a;
        // Prefix ++ moves to element 1 before reading. Postfix ++ on the next line still reads
        // element 1 and then moves to 2; had it read element 2, nothing would change here, but the
        // later positions fix where a must stand.
        v |= (int)*(++a) << 1;
        v |= (int)*(a++) << 1; // the same element again
        v |= (int)*a << 2;
        a += 1;
        v |= (int)*a << 3;
        gx::FileNodeIterator b = a;
        // From element 3 this goes to 7. Prefix -- then reads element 6, postfix -- reads 6 again
        // and leaves b at 5, and the steps below bring it back to 3, where a stands.
        b += 4;
        v |= (int)*b << 7;
        v |= (int)*(--b) << 6;
        v |= (int)*(b--) << 6;
        v |= (int)*b << 5;
        b -= 1;
        v |= (int)*b << 4;
        // A negative step in += must move back like -=.
        b += -1;
        EXPECT_EQ(a, b);
        EXPECT_EQ(v, 0xB6);
        EXPECT_EQ(lbp.end() - lbp.begin(), 8);
        // Steps beyond either end stop there. From element 3, +100 gives the end and not position
        // 103, so -100 from the end lands on the first element.
        b += 100;
        EXPECT_EQ(b, lbp.end());
        b -= 100;
        EXPECT_EQ(b, lbp.begin());
        int sum = 0;
        // The loop has no increment because >> reads the element and moves the iterator on.
        for (gx::FileNodeIterator it = lbp.begin(); it != lbp.end();) {
            int x;
            it >> x;
            sum += x;
        }
        EXPECT_EQ(sum, 5);
    }
}

// A type of this test, registered at load time like a module's own type.
struct Pair {
    // It must stay the first member, since isPair reads the first int of an object to recognise
    // it.
    int magic = 0x7E570000;
    int first, second;
};
// This may be called with an object of another type, so it reads no more than one int.
int isPair(const void* p) {
    return *(const int*)p == 0x7E570000;
}
void releasePair(void** p) {
    delete (Pair*)*p;
    *p = nullptr;
}
// The caller owns the result. The magic value comes from its default initialiser, so isPair
// recognises the new object at once.
void* readPair(GxFileStorage* fs, GxFileNode* node) {
    Pair* p = new Pair;
    p->first = gxReadIntByName(fs, node, "first");
    p->second = gxReadIntByName(fs, node, "second");
    return p;
}
void writePair(GxFileStorage* fs, const char* name, const void* obj, GxAttrList) {
    const Pair* p = (const Pair*)obj;
    // The type name stored with the node is how the reader finds readPair, so it must equal the
    // name registered below.
    gxStartWriteStruct(fs, name, GX_NODE_MAP | GX_NODE_FLOW, "test-pair");
    gxWriteInt(fs, "first", p->first);
    gxWriteInt(fs, "second", p->second);
    gxEndWriteStruct(fs);
}
void* clonePair(const void* p) {
    return new Pair(*(const Pair*)p);
}
// The constructor registers the type before main runs, so it is in place when the tests start.
GxType pair_type("test-pair", isPair, releasePair, readPair, writePair, clonePair);

TEST(PersistObjects, RegisteredTypesSaveLoadAndClone) {
    EXPECT_EQ(gxFindType("test-pair"), pair_type.info);
    EXPECT_NE(gxFindType(GX_TYPE_NAME_MAT), nullptr);
    Pair p;
    p.first = 3;
    p.second = -4;
    EXPECT_EQ(gxTypeOf(&p), pair_type.info);
    Pair* c = (Pair*)gxClone(&p);
    EXPECT_EQ(c->second, -4);
    // Releasing through the type's own function frees the clone and clears the pointer.
    pair_type.info->release((void**)&c);
    EXPECT_EQ(c, nullptr);
    // The type is registered already, so doing it a second time must fail.
    EXPECT_THROW(gxRegisterType(pair_type.info), gx::Exception);

    for (const char* ext : kExts) {
        TempFile file(ext);
        // With a null name the object is stored under a name derived from the file name, which
        // gxLoad reports back below.
        gxSave(file.name.c_str(), &p, nullptr, "a saved pair");
        std::string name;
        Pair* q = (Pair*)gxLoad(file.name.c_str(), nullptr, nullptr, &name);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(name, gx::FileStorage::getDefaultObjectName(file.name));
        EXPECT_EQ(q->first, 3);
        delete q;
        // A name that is not in the file gives null and not an exception, as does a missing file
        // below.
        EXPECT_EQ(gxLoad(file.name.c_str(), nullptr, "other"), nullptr);
    }
    EXPECT_EQ(gxLoad("/nonexistent/file.xml"), nullptr);
    // A bare int matches no registered type, so it has no type to report and writing it as an
    // object must fail.
    int plain = 5;
    EXPECT_EQ(gxTypeOf(&plain), nullptr);
    gx::FileStorage fs(".xml", gx::FileStorage::WRITE | gx::FileStorage::MEMORY);
    EXPECT_THROW(fs.writeObj("x", &plain), gx::Exception);
}

// Output is deterministic, and a file holds the same text as memory.
TEST(PersistObjects, FilesMatchMemoryOutput) {
    for (const char* ext : kExts) {
        // One lambda without captures drives both outputs, so a difference in the text can come
        // just from the target.
        auto body = [](gx::FileStorage& fs) {
            fs << "a" << 1.5f << "b"
               << "["
               << "x" << 2 << "]";
            gxWriteComment(*fs, "done", 0);
        };
        std::string text = writeToMemory(ext, body);
        EXPECT_EQ(text, writeToMemory(ext, body));
        TempFile file(ext);
        gx::FileStorage fs(file.name, gx::FileStorage::WRITE);
        ASSERT_TRUE(fs.isOpened());
        body(fs);
        // The file must be released before it is read, as the end of the document and any buffered
        // text are written then.
        fs.release();
        std::string stored;
        FILE* f = std::fopen(file.name.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Reading byte by byte in binary mode keeps line ends unchanged for the comparison.
        for (int ch; (ch = std::fgetc(f)) != EOF;) stored += (char)ch;
        std::fclose(f);
        EXPECT_EQ(stored, text);
        gx::FileStorage back(file.name, gx::FileStorage::READ);
        EXPECT_EQ((float)back["a"], 1.5f);
    }
    // A name without a known extension is written as XML; the reader goes by content.
    TempFile dat(".dat");
    gx::FileStorage w(dat.name, gx::FileStorage::WRITE);
    w << "k" << 1;
    w.release();
    gx::FileStorage r(dat.name, gx::FileStorage::READ);
    EXPECT_EQ((int)r["k"], 1);
    // An explicit format flag decides over the extension, so the output must begin with the YAML
    // directive.
    gx::FileStorage y(".dat", gx::FileStorage::WRITE | gx::FileStorage::MEMORY |
                                  gx::FileStorage::FORMAT_YAML);
    EXPECT_EQ(y.releaseAndGetString().substr(0, 5), "%YAML");
}

TEST(PersistObjects, WriterRefusesMisuse) {
    // In order: a missing name inside a map, three invalid names, a repeated key, a name inside a
    // sequence, a close without an open structure, a structure that is neither sequence nor map,
    // raw data directly in the top-level map, "--" in an XML comment, and a null string.
    const std::function<void(GxFileStorage*)> cases[] = {
        [](GxFileStorage* fs) { gxWriteInt(fs, nullptr, 1); },
        [](GxFileStorage* fs) { gxWriteInt(fs, "1abc", 1); },
        [](GxFileStorage* fs) { gxWriteInt(fs, "a b", 1); },
        [](GxFileStorage* fs) { gxWriteInt(fs, "_", 1); },
        [](GxFileStorage* fs) {
            gxWriteInt(fs, "a", 1);
            gxWriteInt(fs, "a", 2);
        },
        [](GxFileStorage* fs) {
            gxStartWriteStruct(fs, "s", GX_NODE_SEQ);
            gxWriteInt(fs, "named", 1);
        },
        [](GxFileStorage* fs) { gxEndWriteStruct(fs); },
        [](GxFileStorage* fs) { gxStartWriteStruct(fs, "s", GX_NODE_INT); },
        [](GxFileStorage* fs) { gxWriteRawData(fs, "ab", 2, "u"); },
        [](GxFileStorage* fs) { gxWriteComment(fs, "a -- b", 0); },
        [](GxFileStorage* fs) { gxWriteString(fs, "s", nullptr); },
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        // A fresh storage keeps one refused call from affecting the next case. It must still be
        // possible to release it after the exception.
        GxFileStorage* fs =
            gxOpenFileStorage(".xml", nullptr, GX_STORAGE_WRITE | GX_STORAGE_MEMORY);
        EXPECT_THROW(cases[i](fs), gx::Exception) << "case " << i;
        gxReleaseFileStorage(&fs);
    }
    gx::FileStorage fs(".yml", gx::FileStorage::WRITE | gx::FileStorage::MEMORY);
    // At the top level a key is expected, so a bare number is refused, and so is a bracket that
    // closes nothing.
    EXPECT_THROW(fs << 5, gx::Exception);
    EXPECT_THROW(fs << "]", gx::Exception);
    fs << "s"
       << "[";
    EXPECT_THROW(fs << "}", gx::Exception);
    // The refused "}" must leave the sequence open, so the matching bracket still works.
    fs << "]";
    gx::FileStorage closed;
    EXPECT_THROW(closed << "k", gx::Exception);
    // A storage opened for reading must refuse writes.
    gx::FileStorage reader("a: 1", gx::FileStorage::READ | gx::FileStorage::MEMORY);
    EXPECT_THROW(gxWriteInt(*reader, "b", 2), gx::Exception);
}

// Comments between the elements of structures, on their own lines or at line ends.
TEST(PersistObjects, CommentsBetweenElements) {
    for (const char* ext : kExts) {
        std::string text = writeToMemory(ext, [&](gx::FileStorage& fs) {
            fs << "size"
               << "[:" << 24 << 24;
            // The last argument 1 puts the comment at the end of the current line; 0 gives it a
            // line of its own.
            gxWriteComment(*fs, "width, height", 1);
            fs << "]"
               << "stages"
               << "[";
            for (int i = 0; i < 3; i++) {
                gxWriteComment(*fs, gx::format("stage %d", i).c_str(), 0);
                fs << "{"
                   << "threshold" << -1.5 * i;
                // A comment holding a newline must still be skipped as a whole when the text is
                // read back.
                gxWriteComment(*fs, "two lines\nof comment", 0);
                fs << "}";
            }
            fs << "]"
               << "empty"
               << "[";
            gxWriteComment(*fs, "nothing here", 0);
            fs << "]";
        });
        SCOPED_TRACE(text);
        gx::FileStorage fs = readMemory(text);
        EXPECT_EQ((int)fs["size"][1], 24);
        // Comments must not count as elements: three were written before the stages and three
        // inside them, and the size is still 3.
        ASSERT_EQ(fs["stages"].size(), 3u);
        EXPECT_EQ((double)fs["stages"][2]["threshold"], -3.0);
        // A sequence holding nothing but a comment must come back as an empty sequence and not as
        // a missing value.
        EXPECT_TRUE(fs["empty"].isSeq());
        EXPECT_EQ(fs["empty"].size(), 0u);
    }
}

// A file that cannot be written raises at release; a moved storage keeps writing.
TEST(PersistObjects, WriteFailuresAreReported) {
    // On Linux this device can be opened, but writes to it fail as if the disk were full, so the
    // error appears after the storage was opened normally.
    gx::FileStorage fs("/dev/full", gx::FileStorage::WRITE);
    if (!fs.isOpened()) GTEST_SKIP() << "no /dev/full";
    gx::FileStorage moved(std::move(fs));
    // The moved-from storage is queried on purpose: it must report itself closed, so that the file
    // has a single owner.
    EXPECT_FALSE(fs.isOpened());
    // 100 * 100 values make a large text, and the writes must hold any error back until release.
    moved << "m" << gx::Mat(100, 100, GX_64FC1, gx::Scalar(0.5));
    EXPECT_THROW(moved.release(), gx::Exception);
    // The storage counts as closed even though release threw.
    EXPECT_FALSE(moved.isOpened());
}

// Open structures are closed when the storage is released.
TEST(PersistObjects, ReleaseClosesOpenStructures) {
    for (const char* ext : kExts) {
        // Neither bracket is closed by the body. Releasing has to close the sequence first and
        // then the map, or the text would not parse below.
        gx::FileStorage fs(ext, gx::FileStorage::WRITE | gx::FileStorage::MEMORY);
        fs << "a"
           << "{"
           << "b"
           << "[" << 1 << 2;
        gx::FileStorage back = readMemory(fs.releaseAndGetString());
        EXPECT_EQ((int)back["a"]["b"][1], 2);
    }
}

} // namespace

// Test of the XML and YAML file storages: one temporary file per case (XML, then YAML) with
// every kind of node, read back through both interfaces and compared with what was written.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "baseprobe.hpp"
#include "gycore/arithm.hpp"
#include "gycore/datastruct.h"
#include "gycore/graph.h"
#include "gycore/mathfuncs.hpp"
#include "gycore/persistence.hpp"
#include "gycore/rng.h"
#include "gycore/sparse.hpp"

namespace {

// Writes random and fixed data to a temporary file, reopens it and checks that each value read
// back matches the one kept in memory. The test class runs one case per file format, and a case
// draws its sizes and values from the suite's random state, so the order of draws decides the
// data. Helpers build the arrays and the sparse matrix, and small owner types release what the
// library hands out. Values go through the streaming interface and the C interface on both ways.
// The storage has to be released after writing, before the same file is opened for reading.
const int depth_low[] = {0, -128, 0, -32768, -1000000, -10, -10};
// Paired with depth_low and indexed by depth code, so both tables must keep the order 8U, 8S, 16U,
// 16S, 32S, 32F, 64F. For 8 and 16 bits the bound is one past the largest value, such as 256 for
// 8U. The last two entries bound an exponent, not the value itself.
const int depth_high[] = {256, 128, 65536, 32768, 1000000, 10, 10};
// Endpoints are vertex indices from 0 to 4. Edge i gets weight i + 1, so (2, 0) has weight 3, and
// the final check looks up the same pairs.
const int graph_edges[][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 1}};

// A new file with the suffix in the system's temporary folder, removed when this ends.
class TempFile {
  public:
    // mkstemps creates the file as well as choosing its name, so the name is taken at once. The
    // descriptor is closed because the storage opens the file by name. On failure the name stays
    // empty, and callers must test for that.
    explicit TempFile(const char* suffix) {
        std::string templ = std::string(P_tmpdir) + "/gxioXXXXXX" + suffix;
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        // The suffix length tells mkstemps where the six X characters end. It rewrites them in
        // place, which is why a writable, null-terminated copy is passed.
        int fd = mkstemps(buf.data(), (int)std::strlen(suffix));
        if (fd >= 0) {
            close(fd);
            name = buf.data();
        }
    }
    ~TempFile() {
        if (!name.empty()) std::remove(name.c_str());
    }
    std::string name;
};

// Sets count randomly placed elements of a one-channel matrix. Indices may repeat, so the result
// can hold fewer than count elements: with all sizes 1, any positive count leaves a single one.
gx::SparseMat make_random_sparse_mat(int dims, const int* sizes, int type, int count, double low,
                                     double high, uint64_t* rng) {
    gx::SparseMat m(dims, sizes, type);
    GX_Assert(GX_MAT_CN(type) == 1);
    int idx[GX_MAX_DIM];
    for (int i = 0; i < count; i++) {
        for (int k = 0; k < dims; k++) idx[k] = gxTsRandomWord(rng) % sizes[k];
        double v = low + gxTsRandomFraction(rng) * (high - low);
        // The matrix starts with no elements, so ptr has to create the one asked for. A repeated
        // index leads to the same element, and the later value replaces the earlier one.
        uchar* p = m.ptr(idx, true);
        switch (GX_MAT_DEPTH(type)) {
        case GX_8U:
            *p = gx::saturate_cast<uchar>(v);
            break;
        case GX_8S:
            *(schar*)p = gx::saturate_cast<schar>(v);
            break;
        case GX_16U:
            *(ushort*)p = gx::saturate_cast<ushort>(v);
            break;
        case GX_16S:
            *(short*)p = gx::saturate_cast<short>(v);
            break;
        case GX_32S:
            *(int*)p = gx::saturate_cast<int>(v);
            break;
        case GX_32F:
            *(float*)p = (float)v;
            break;
        default:
            *(double*)p = v;
        }
    }
    return m;
}

// Compares in one direction only. This is enough because the node counts are equal and an index
// occurs once per matrix: if each node of a is found in b, b has no room for an extra one.
bool sparse_mats_equal(GxSparseMat* a, GxSparseMat* b, double eps) {
    if (gxSparseMatNodeCount(a) != gxSparseMatNodeCount(b) || a->dims != b->dims ||
        GX_MAT_TYPE(a->type) != GX_MAT_TYPE(b->type))
        return false;
    const int depth = GX_MAT_DEPTH(a->type);
    GxSparseMatIterator it;
    for (GxSparseNode* n = gxInitSparseMatIterator(a, &it); n; n = gxGetNextSparseNode(&it)) {
        const uchar* va = (const uchar*)GX_NODE_VAL(a, n);
        // The hash stored in the node spares computing it again, and the zero flag keeps a lookup
        // from adding the element, so a missing one comes back as null.
        const uchar* vb = gxPtrND(b, GX_NODE_IDX(a, n), nullptr, 0, &n->hashval);
        if (!vb) return false;
        if (depth == GX_32F) {
            float x = *(const float*)va, y = *(const float*)vb;
            // The tolerance grows with the value: for y = 99 and eps = 0.01 a difference of 1 is
            // allowed. With eps = 0 any difference fails. Integer depths ignore eps and compare
            // bytes.
            if ((float)std::fabs(x - y) > (std::fabs(y) + 1) * eps) return false;
        } else if (depth == GX_64F) {
            double x = *(const double*)va, y = *(const double*)vb;
            if (std::fabs(x - y) > (std::fabs(y) + 1) * eps) return false;
        } else if (std::memcmp(va, vb, GX_ELEM_SIZE(a->type)) != 0) {
            return false;
        }
    }
    return true;
}

// Releases an object of a type known only at run time, so one owner type serves dense,
// n-dimensional and sparse matrices. gxRelease wants the address of the pointer, and here it gets
// that of the local parameter.
struct Released {
    void operator()(void* obj) const { gxRelease(&obj); }
};
typedef std::unique_ptr<void, Released> ReadObject;

struct StorageReleaser {
    void operator()(GxMemStorage* s) const { gxReleaseMemStorage(&s); }
};

// Fills a dense array uniformly in the depth's range; floats become +-e^u, u in [-10, 10).
template <typename M> void fill_case_array(gx::RNG& rng, M& m) {
    // Integer depths are finished after this fill. For floating depths the bounds are those of the
    // exponent u, so the next steps are still needed.
    rng.fill(m, gx::RNG::UNIFORM, gx::Scalar::all(depth_low[m.depth()]),
             gx::Scalar::all(depth_high[m.depth()]));
    if (m.depth() < GX_32F) return;
    gx::exp(m, m);
    // The clone supplies an array of the same size and type with its own data, which the next fill
    // overwrites. Its values are fractions in [-1, 1), so they scale as well as set the sign: with
    // u = 2 the result lies between about -7.39 and 7.39.
    M sign = m.clone();
    rng.fill(sign, gx::RNG::UNIFORM, gx::Scalar::all(-1), gx::Scalar::all(1));
    gx::multiply(m, sign, m, 1);
}

// A 2-d one-channel view of an array (n-dimensional arrays allowed).
GxMat one_channel_view(const void* arr) {
    GxMat stub, hdr;
    // Channels are unfolded into columns, so a 3x4 matrix with 2 channels is seen as 3x8. The
    // returned header shares the array's data and is valid only while that array lives.
    gxReshape(gxGetMat(arr, &stub, nullptr, 1), &hdr, 1, 0);
    return hdr;
}

class GX_IOTest : public GxTest {
  public:
    GX_IOTest()
        : GxTest("io",
                 "gxOpenFileStorage, gxReleaseFileStorage, gxRead*, gxWrite*, "
                 "gxStartWriteStruct, gxEndWriteStruct",
                 "") {
        mode_mask = 1;
    }

  protected:
    // Runs both cases with one generator and one memory storage. A negative code from a case is
    // recorded and ends the run, so YAML is not tried after XML has failed.
    void run(int) override {
        case_count = 2;
        std::unique_ptr<GxMemStorage, StorageReleaser> storage(gxCreateMemStorage(0));
        gx::RNG rng;
        int progress = 0;
        for (int i = 0; i < case_count; i++) {
            ts->enter_test_case(this, i, 0);
            progress = update_progress(progress, i, case_count, 0.0);
            // The sequence and graph of the previous case were built in this storage. Nothing
            // outside run_case keeps pointers to them, so the memory can be reused here.
            gxClearMemStorage(storage.get());
            int code = run_case(i, rng, storage.get());
            if (code < 0) {
                ts->record_result(code, -1);
                return;
            }
        }
    }

  private:
    int fail(const char* msg) {
        // The text goes through "%s" so that a percent sign in it would not be taken as a format.
        ts->write_message(GxTS::STREAM_TEST_LOG, "%s", msg);
        return GxTS::RESULT_BAD_OUTPUT;
    }

    // Compares two arrays viewed as 2-d one-channel matrices at level 0; a message names
    // the worst element.
    bool views_equal(const void* read, const void* written, const char* fmt) {
        GxMat r = one_channel_view(read), w = one_channel_view(written);
        GxTsMismatch where;
        // Type and shape are tested first, so gxTsCmpEps only sees views that match. The tolerance
        // is 0: the text in the file must restore each element exactly.
        bool same = GX_MAT_TYPE(r.type) == GX_MAT_TYPE(w.type) && r.rows == w.rows &&
                    r.cols == w.cols && gxTsCmpEps(&r, &w, 0, &where) >= 0;
        // The format must take two doubles and then two integers. When no position was found the
        // row and column may be negative, so they are raised to 0 for the message.
        if (!same)
            ts->write_message(GxTS::STREAM_TEST_LOG, fmt, where.a, where.b, std::max(where.row, 0),
                              std::max(where.col, 0));
        return same;
    }

    // Builds the data, writes it, reopens the file and compares node by node, stopping at the
    // first difference. Returns 0 on success and a result code otherwise.
    int run_case(int idx, gx::RNG& rng, GxMemStorage* storage) {
        uint64_t* words = &ts->random_state;
        const int test_int = (int)gxTsRandomWord(words);
        const double sign = gxTsRandomWord(words) % 2 ? 1 : -1;
        // The magnitude is e^u with u in [-9, 9), about 0.000123 to 8103. It is not 0, so the
        // default returned for a missing node cannot pass as the value.
        const double test_real = std::exp(gxTsRandomFraction(words) * 18 - 9) * sign;
        // Quotes, ampersands, ready-made entities and a trailing space must all survive the
        // formats' escaping. The five characters &amp; in particular have to return as five
        // characters and not as a single ampersand.
        const std::string test_string = std::string("vw wv23424rt") + "\"" +
                                        "&amp;&lt;&gt;&amp;&apos;" + "@" + "#$" + "@" +
                                        "$%$%&%IJUKYILFD" + "@" + "#$" + "@" + "%$&*&() ";

        int depth = gxTsRandomWord(words) % 7, cn = gxTsRandomWord(words) % 4 + 1;
        int cols = gxTsRandomWord(words) % 30 + 1, rows = gxTsRandomWord(words) % 30 + 1;
        gx::Mat test_mat(rows, cols, GX_MAKETYPE(depth, cn));
        fill_case_array(rng, test_mat);

        GxSeq* seq =
            gxCreateSeq(test_mat.type(), (int)sizeof(GxSeq), (int)test_mat.elemSize(), storage);
        // Copies rows * cols whole elements straight from the data pointer, which needs the rows
        // to lie without gaps. A matrix just allocated with its own data meets this.
        gxSeqPushMulti(seq, test_mat.data, rows * cols);

        GxGraph* graph = gxCreateGraph(0x1600, (int)sizeof(GxGraph), (int)sizeof(GxGraphVtx),
                                       (int)sizeof(GxGraphEdge), storage);
        // The vertices must exist before the edges, which refer to them by the indices 0 to 4.
        for (int i = 0; i < 5; i++) gxGraphAddVtx(graph);
        for (int i = 0; i < 6; i++) {
            GxGraphEdge* edge;
            gxGraphAddEdge(graph, graph_edges[i][0], graph_edges[i][1], nullptr, &edge);
            edge->weight = (float)(i + 1);
        }

        depth = gxTsRandomWord(words) % 7;
        cn = gxTsRandomWord(words) % 4 + 1;
        int nd_sizes[3];
        for (int& s : nd_sizes) s = gxTsRandomWord(words) % 10 + 1;
        gx::MatND test_mat_nd(3, nd_sizes, GX_MAKETYPE(depth, cn));
        fill_case_array(rng, test_mat_nd);

        int sp_sizes[4];
        for (int& s : sp_sizes) s = gxTsRandomWord(words) % 10 + 1;
        // Between 0 and 9999, so an empty sparse matrix is possible too. A bare depth code used as
        // the type below means one channel.
        int count = gxTsRandomWord(words) % 10000;
        depth = gxTsRandomWord(words) % 7;
        gx::SparseMat test_sparse_mat =
            make_random_sparse_mat(4, sp_sizes, depth, count, 0, 100, words);

        // Declared before the file storage, so it is destroyed after it: on an early return too,
        // the file is closed before it is removed.
        TempFile file(idx % 2 == 0 ? ".xml" : ".yml");
        if (file.name.empty()) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "no temporary file can be made\n");
            return GxTS::RESULT_NO_DATA;
        }
        gx::FileStorage fs(file.name, gx::FileStorage::WRITE);
        fs << "test_int" << test_int << "test_real" << test_real << "test_string" << test_string;
        fs << "test_mat" << test_mat << "test_mat_nd" << test_mat_nd << "test_sparse_mat"
           << test_sparse_mat;
        // Gives six elements, with the inline map as the last one at index 5. The checks after
        // reading depend on these positions.
        fs << "test_list"
           << "[" << 0.0000000000001 << 2 << 3.141592653589793 << -3435345 << "2-502 2-029 3egegeg"
           << "{:"
           << "month" << 12 << "day" << 31 << "year" << 1969 << "}"
           << "]";
        // Element i becomes bit i when read back: bits 1, 2, 4, 5 and 7 are set, giving 2 + 4 + 16
        // + 32 + 128 = 182, or 0xB6.
        const uchar lbp[] = {0, 1, 1, 0, 1, 1, 0, 1};
        fs << "test_map"
           << "{"
           << "x" << 1 << "y" << 2 << "width" << 100 << "height" << 200 << "lbp"
           << "[:";
        fs.writeRaw("u", lbp, sizeof(lbp));
        fs << "]"
           << "}";
        gxWriteComment(*fs, "test comment", 0);
        fs.writeObj("test_seq", seq);
        fs.writeObj("test_graph", graph);
        GxGraph* graph2 = (GxGraph*)gxClone(graph);
        // Finishes the file and closes it, so that the open below reads complete contents.
        fs.release();

        if (!fs.open(file.name, gx::FileStorage::READ)) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "filename %s can not be read\n",
                              file.name.c_str());
            return GxTS::RESULT_NO_DATA;
        }

        int read_int = gxReadInt(gxGetFileNodeByName(*fs, nullptr, "test_int"), 0);
        double read_real = gxReadReal(gxGetFileNodeByName(*fs, nullptr, "test_real"), 0);
        std::string read_string = (std::string)fs["test_string"];
        // The integer and the string must match exactly. The real may differ by a rounding error
        // in proportion to its size.
        if (read_int != test_int ||
            std::fabs(read_real - test_real) > (std::fabs(test_real) + 1) * DBL_EPSILON ||
            read_string != test_string)
            return fail("the read scalars are not correct\n");

        ReadObject m(fs["test_mat"].readObj());
        const GxMat* mat = (const GxMat*)m.get();
        GxMat written = test_mat;
        // The upper half of the type field carries a signature telling the kind of object: 0x4242
        // here, 0x4243 for n-dimensional and 0x4244 for sparse matrices. The null test has to stay
        // first, since the later ones read through the pointer.
        if (!m || (mat->type >> 16) != 0x4242 || !mat->data.ptr || mat->rows <= 0 ||
            mat->cols <= 0 || mat->rows != test_mat.rows || mat->cols != test_mat.cols) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "the read matrix is not correct: (%.20g vs %.20g) at (%d,%d)\n", 0.,
                              0., 0, 0);
            return GxTS::RESULT_BAD_OUTPUT;
        }
        if (!views_equal(mat, &written,
                         "the read matrix is not correct: (%.20g vs %.20g) at (%d,%d)\n"))
            return GxTS::RESULT_BAD_OUTPUT;
        m.reset();

        ReadObject nd(fs["test_mat_nd"].readObj());
        const GxMatND* read_nd = (const GxMatND*)nd.get();
        if (!nd || (read_nd->type >> 16) != 0x4243 || !read_nd->data.ptr)
            return fail("the read nd-matrix is not correct\n");
        GxMatND written_nd = test_mat_nd;
        if (!views_equal(read_nd, &written_nd,
                         "readObj method: the read nd matrix is not correct: (%.20g vs %.20g) vs "
                         "at (%d,%d)\n"))
            return GxTS::RESULT_BAD_OUTPUT;
        // Reads the same node again through the class interface, and compares it with the same
        // original, so a failure message tells which of the two readers differs.
        gx::MatND class_nd;
        gx::read(fs["test_mat_nd"], class_nd);
        GxMatND class_nd_hdr = class_nd;
        if (!views_equal(&class_nd_hdr, &written_nd,
                         "C++ method: the read nd matrix is not correct: (%.20g vs %.20g) vs at "
                         "(%d,%d)\n"))
            return GxTS::RESULT_BAD_OUTPUT;
        nd.reset();

        ReadObject sp(fs["test_sparse_mat"].readObj());
        ReadObject written_sp((GxSparseMat*)test_sparse_mat);
        // The reference is a clone of the converted matrix, so cloning a sparse matrix is tested
        // along with reading one.
        ReadObject reference(gxClone(written_sp.get()));
        gx::SparseMat class_sp;
        gx::read(fs["test_sparse_mat"], class_sp);
        ReadObject class_plain((GxSparseMat*)class_sp);
        if (!sp || (*(const int*)sp.get() >> 16) != 0x4244 ||
            !sparse_mats_equal((GxSparseMat*)sp.get(), (GxSparseMat*)reference.get(), 0) ||
            !sparse_mats_equal((GxSparseMat*)class_plain.get(), (GxSparseMat*)reference.get(), 0))
            return fail("the read sparse matrix is not correct\n");

        gx::FileNode tl = fs["test_list"], tm = fs["test_list"][5];
        // The kind and size are tested before the elements are used. An absolute tolerance of
        // about 2.2e-16 is still strict for the first element: a 0 in place of 1e-13 would fail.
        if (tl.type() != gx::FileNode::SEQ || tl.size() != 6 ||
            std::fabs((double)tl[0] - 0.0000000000001) >= DBL_EPSILON || (int)tl[1] != 2 ||
            std::fabs((double)tl[2] - 3.141592653589793) >= DBL_EPSILON || (int)tl[3] != -3435345 ||
            (std::string)tl[4] != "2-502 2-029 3egegeg" || tm.type() != gx::FileNode::MAP ||
            tm.size() != 3 || (int)tm["month"] != 12 || (int)tm["day"] != 31 ||
            (int)tm["year"] != 1969)
            return fail("the test list is incorrect\n");

        gx::FileNode tmap = fs["test_map"], lbp_node = tmap["lbp"];
        int x = tmap["x"], y = tmap["y"], width = tmap["width"], height = tmap["height"];
        int lbp_val = 0;
        gx::FileNodeIterator it = lbp_node.begin();
        // Collects the eight bits while trying each way to move an iterator. The first one steps
        // from 0 to 3 with both increments and += 1.
        lbp_val |= (int)*it << 0;
        ++it;
        lbp_val |= (int)*it << 1;
        it++;
        lbp_val |= (int)*it << 2;
        it += 1;
        lbp_val |= (int)*it << 3;
        // The copy must move on its own. It jumps from 3 to 7, then returns through 6, 5 and 4
        // with both decrements and -= 1, and to 3 with a negative +=.
        gx::FileNodeIterator it2(it);
        it2 += 4;
        lbp_val |= (int)*it2 << 7;
        --it2;
        lbp_val |= (int)*it2 << 6;
        it2--;
        lbp_val |= (int)*it2 << 5;
        it2 -= 1;
        lbp_val |= (int)*it2 << 4;
        it2 += -1;
        // Both stand at element 3 now, so equality must go by position and not by the path taken.
        GX_Assert(it == it2);
        if (tmap.type() != gx::FileNode::MAP || tmap.size() != 5 || x != 1 || y != 2 ||
            width != 100 || height != 200 || lbp_node.type() != gx::FileNode::SEQ ||
            lbp_node.size() != 8 || lbp_val != 0xB6)
            return fail("the test map is incorrect\n");

        GxGraph* graph3 = (GxGraph*)fs["test_graph"].readObj(); // lives in fs's storage
        if (graph2->active_count != 5 || graph2->edges->active_count != 6 || !graph3 ||
            !GX_IS_GRAPH(graph3) || graph3->active_count != 5 || graph3->edges->active_count != 6)
            return fail("the cloned or read graph have wrong number of vertices or edges\n");
        for (int i = 0; i < 6; i++) {
            const GxGraphEdge* e2 = gxFindGraphEdge(graph2, graph_edges[i][0], graph_edges[i][1]);
            const GxGraphEdge* e3 = gxFindGraphEdge(graph3, graph_edges[i][0], graph_edges[i][1]);
            // The weights 1 to 6 are exact in float, so they can be compared without a tolerance.
            if (!e2 || !e3 || e2->weight != (float)(i + 1) || e3->weight != (float)(i + 1)) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "the cloned or read graph do not have the edge (%d, %d)\n",
                                  graph_edges[i][0], graph_edges[i][1]);
                return GxTS::RESULT_BAD_OUTPUT;
            }
        }
        // Has to follow the edge checks, because the graph read from the file goes away with the
        // storage.
        fs.release();
        return 0;
    }
};

} // namespace

BASEPROBE_TEST(ioTest, GX_IOTest)

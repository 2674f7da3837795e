// Persistent array types: matrices (GxMat, gx::Mat), n-dimensional arrays (GxMatND,
// gx::MatND), sparse matrices (GxSparseMat, gx::SparseMat) and images. Each is a map of its sizes,
// its element layout "dt" ("3f": three 32-bit floats) and "data", the elements row by row as one
// flow sequence.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gycore/array.h"
#include "gycore/persistence.hpp"
#include "gycore/sparse.hpp"
#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

// Stores matrices, n-dimensional arrays, sparse matrices and images as maps in a file storage and
// builds them again from such maps. Reading first checks the sizes, the element type and the
// number of values, then creates the object and fills it. The functions on untyped pointers are
// gathered into one GxType per kind of object near the end, and the read and write functions for
// the C++ classes share the same helpers. A letter's position in this string is its depth code,
// for writing and reading alike.
const char kDepthCodes[] = "ucwsifd";

// "f" for one channel, "3f" for three.
std::string layoutOf(int type) {
    int depth = GX_MAT_DEPTH(type), cn = GX_MAT_CN(type);
    // Deeper types have no letter in kDepthCodes.
    if (depth > GX_64F) GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "The element type cannot be stored");
    std::string dt(1, kDepthCodes[depth]);
    return cn > 1 ? std::to_string(cn) + dt : dt;
}

// The one-value layout of a depth.
std::string valueLayout(int type) {
    return std::string(1, kDepthCodes[GX_MAT_DEPTH(type)]);
}

// Reports an error at the node's line and does not return, so callers go on as if the tested
// condition holds.
[[noreturn]] void badObject(const GxFileStorage* fs, const GxFileNode* node, const char* msg) {
    parseError(fs, node->line, msg);
}

// A non-negative int element of an object's map.
int countOf(const GxFileStorage* fs, const GxFileNode* node, const char* name) {
    const GxFileNode* n = gxGetFileNodeByName(fs, node, name);
    // The node must exist before its tag is read, and real numbers are refused even when whole.
    if (!n || !GX_NODE_IS_INT(n->tag) || n->data.i < 0)
        badObject(fs, node, gx::format("\"%s\" must be a non-negative integer", name).c_str());
    return n->data.i;
}

// The element type of "dt": a depth letter after an optional channel count.
int typeOf(const GxFileStorage* fs, const GxFileNode* node) {
    const char* dt = gxReadStringByName(fs, node, "dt", nullptr);
    if (!dt) badObject(fs, node, "\"dt\" is missing or not a string");
    int cn = 0;
    // "3f" gives cn = 3 and leaves p at the letter. Reading stops once cn passes GX_CN_MAX, so a
    // long row of digits cannot overflow; the check below then refuses it.
    const char* p = dt;
    while (*p >= '0' && *p <= '9' && cn <= GX_CN_MAX) cn = cn * 10 + (*p++ - '0');
    // No digits means one channel, while an explicit 0 stays 0 and is refused.
    if (p == dt) cn = 1;
    // strchr also finds the terminating null, so an absent letter must be caught before the call.
    const char* code = *p ? std::strchr(kDepthCodes, *p) : nullptr;
    // p[1] must end the string, so a layout with several parts such as "2i3f" is refused.
    if (!code || p[1] || cn < 1 || cn > GX_CN_MAX)
        badObject(fs, node, gx::format("\"%s\" is not an element type", dt).c_str());
    return GX_MAKETYPE((int)(code - kDepthCodes), cn);
}

// The "data" node, checked to hold exactly total values.
const GxFileNode* dataOf(const GxFileStorage* fs, const GxFileNode* node, int64_t total) {
    const GxFileNode* data = gxGetFileNodeByName(fs, node, "data");
    if (!data) badObject(fs, node, "\"data\" is missing");
    // The exact match lets the readers compute positions in the sequence without running past its
    // end.
    if (gxGetFileNodeCount(data) != total)
        badObject(fs, node, "the number of data values does not match the sizes");
    return data;
}

// Product of the sizes and channels, refused beyond the int range.
int64_t totalOf(const GxFileStorage* fs, const GxFileNode* node, int dims, const int* sizes,
                int type) {
    int64_t total = GX_MAT_CN(type);
    for (int i = 0; i < dims; i++) {
        // Testing after each factor keeps the product within 64 bits: it is at most INT_MAX before
        // another int multiplies it. Sizes of 50000 x 50000 give 2.5 billion and are refused.
        total *= sizes[i];
        if (total > INT_MAX) badObject(fs, node, "the array is too large");
    }
    return total;
}

// Writes the elements of an n-dimensional array; the last dimension is contiguous in
// steps of step[dims - 1].
void writeElements(GxFileStorage* fs, const uchar* data, int dims, const int* sizes,
                   const size_t* steps, int type) {
    std::string dt = layoutOf(type);
    size_t esz = GX_ELEM_SIZE(type);
    int64_t outer = 1;
    // Number of rows, where a row runs along the last dimension. A zero among the outer sizes
    // makes it 0, so the loop below does not run or divide by that size.
    for (int i = 0; i < dims - 1; i++) outer *= sizes[i];
    int len = dims ? sizes[dims - 1] : 0;
    if (!data || len == 0) return;
    for (int64_t k = 0; k < outer; k++) {
        const uchar* row = data;
        // Splits the row number k into one index per outer dimension, the innermost changing
        // fastest. With sizes 2 x 3 x 4 and k = 4, the middle index is 4 % 3 = 1 and the first is
        // 4 / 3 = 1.
        for (int64_t rest = k, i = dims - 2; i >= 0; i--) {
            row += (rest % sizes[i]) * steps[i];
            rest /= sizes[i];
        }
        // A packed row goes out in one call; with gaps between elements, each is written by itself
        // so that the gaps stay out of the file.
        if (steps[dims - 1] == esz) {
            gxWriteRawData(fs, row, len, dt.c_str());
        } else {
            for (int x = 0; x < len; x++)
                gxWriteRawData(fs, row + x * steps[dims - 1], 1, dt.c_str());
        }
    }
}

void writeData(GxFileStorage* fs, const uchar* data, int dims, const int* sizes,
               const size_t* steps, int type) {
    gxWriteString(fs, "dt", layoutOf(type).c_str());
    // The sequence is opened even if there are no elements, so that dataOf finds a "data" node
    // when an empty array is read back.
    gxStartWriteStruct(fs, "data", GX_NODE_SEQ | GX_NODE_FLOW);
    writeElements(fs, data, dims, sizes, steps, type);
    gxEndWriteStruct(fs);
}

// Reads rows values per row into rows that lie step bytes apart.
void readRows(const GxFileStorage* fs, const GxFileNode* data, uchar* dst, int rows, int row_values,
              size_t step, int type) {
    // The single-value layout is used because row_values counts channels separately: 10 elements
    // of 3 channels are 30 values.
    std::string dt = valueLayout(type);
    for (int y = 0; y < rows; y++)
        readRawValues(fs, data, y * row_values, row_values, dst + y * step, dt.c_str());
}

// ---- GxMat ----------------------------------------------------------------------------------

struct MatInfo {
    // type includes the channel count, and data refers to a node of the file storage that is not
    // owned here.
    int rows, cols, type;
    const GxFileNode* data;
};

MatInfo matInfo(const GxFileStorage* fs, const GxFileNode* node) {
    if (!GX_NODE_IS_MAP(node->tag)) badObject(fs, node, "the node does not hold a matrix");
    MatInfo m;
    m.rows = countOf(fs, node, "rows");
    m.cols = countOf(fs, node, "cols");
    m.type = typeOf(fs, node);
    int sizes[] = {m.rows, m.cols};
    // The total includes the channels, so a 2 x 3 matrix of "3f" must have 18 values.
    m.data = dataOf(fs, node, totalOf(fs, node, 2, sizes, m.type));
    return m;
}

void writeMatrix(GxFileStorage* fs, const char* name, const GxMat* m) {
    gxStartWriteStruct(fs, name, GX_NODE_MAP, GX_TYPE_NAME_MAT);
    gxWriteInt(fs, "rows", m->rows);
    gxWriteInt(fs, "cols", m->cols);
    int sizes[] = {m->rows, m->cols};
    // Rows may be padded, but the elements within a row are packed.
    size_t steps[] = {(size_t)m->step, (size_t)GX_ELEM_SIZE(m->type)};
    writeData(fs, m->data.ptr, 2, sizes, steps, m->type);
    gxEndWriteStruct(fs);
}

int isMat(const void* p) {
    return GX_IS_MAT_HDR_Z(p);
}
void releaseMat(void** p) {
    gxReleaseMat((GxMat**)p);
}
void* readMat(GxFileStorage* fs, GxFileNode* node) {
    // The node is fully checked before the matrix is created, so a malformed header allocates
    // nothing; the catch below covers failures while the values are read.
    MatInfo info = matInfo(fs, node);
    GxMat* m = gxCreateMat(info.rows, info.cols, info.type);
    try {
        readRows(fs, info.data, m->data.ptr, m->rows, m->cols * GX_MAT_CN(m->type), m->step,
                 m->type);
    } catch (...) {
        gxReleaseMat(&m);
        throw;
    }
    return m;
}
void writeMat(GxFileStorage* fs, const char* name, const void* p, GxAttrList) {
    writeMatrix(fs, name, (const GxMat*)p);
}
void* cloneMat(const void* p) {
    return gxCloneMat((const GxMat*)p);
}

// ---- GxMatND ---------------------------------------------------------------------------------

struct MatNDInfo {
    int dims;
    // The first dims entries are filled; the rest are left unset.
    int sizes[GX_MAX_DIM];
    int type;
    const GxFileNode* data;
};

MatNDInfo matNDInfo(const GxFileStorage* fs, const GxFileNode* node) {
    if (!GX_NODE_IS_MAP(node->tag))
        badObject(fs, node, "the node does not hold an n-dimensional array");
    MatNDInfo m;
    const GxFileNode* sizes = gxGetFileNodeByName(fs, node, "sizes");
    m.dims = gxGetFileNodeCount(sizes);
    // The count is checked before the loop writes into m.sizes, which has room for GX_MAX_DIM
    // sizes.
    if (m.dims < 1 || m.dims > GX_MAX_DIM) badObject(fs, node, "\"sizes\" must hold 1 to 32 sizes");
    for (int i = 0; i < m.dims; i++) {
        const GxFileNode* s = gxGetFileNode(sizes, i);
        if (!GX_NODE_IS_INT(s->tag) || s->data.i < 0)
            badObject(fs, node, "a size must be a non-negative integer");
        m.sizes[i] = s->data.i;
    }
    m.type = typeOf(fs, node);
    m.data = dataOf(fs, node, totalOf(fs, node, m.dims, m.sizes, m.type));
    return m;
}

void writeMatrixND(GxFileStorage* fs, const char* name, const GxMatND* m) {
    gxStartWriteStruct(fs, name, GX_NODE_MAP, GX_TYPE_NAME_MATND);
    int sizes[GX_MAX_DIM];
    size_t steps[GX_MAX_DIM];
    // GxMatND keeps a size and step together for each dimension, while writeData takes them as two
    // separate arrays.
    for (int i = 0; i < m->dims; i++) {
        sizes[i] = m->dim[i].size;
        steps[i] = (size_t)m->dim[i].step;
    }
    gxStartWriteStruct(fs, "sizes", GX_NODE_SEQ | GX_NODE_FLOW);
    gxWriteRawData(fs, sizes, m->dims, "i");
    gxEndWriteStruct(fs);
    writeData(fs, m->data.ptr, m->dims, sizes, steps, m->type);
    gxEndWriteStruct(fs);
}

int isMatND(const void* p) {
    return GX_IS_MATND_HDR(p);
}
void releaseMatND(void** p) {
    gxReleaseMatND((GxMatND**)p);
}
void* readMatND(GxFileStorage* fs, GxFileNode* node) {
    MatNDInfo info = matNDInfo(fs, node);
    GxMatND* m = gxCreateMatND(info.dims, info.sizes, info.type);
    try {
        int total = gxGetFileNodeCount(info.data);
        // The new array is read as a single row of all its values, which relies on its elements
        // being packed. The step of 0 has no effect, as there is no second row.
        readRows(fs, info.data, m->data.ptr, 1, total, 0, m->type);
    } catch (...) {
        gxReleaseMatND(&m);
        throw;
    }
    return m;
}
void writeMatND(GxFileStorage* fs, const char* name, const void* p, GxAttrList) {
    writeMatrixND(fs, name, (const GxMatND*)p);
}
void* cloneMatND(const void* p) {
    return gxCloneMatND((const GxMatND*)p);
}

// ---- GxSparseMat ------------------------------------------------------------------------
//
// A map of "sizes", "dt" and "data": each element as its indices followed by its value,
// in ascending order of the indices. Elements holding 0 are kept.

void writeSparse(GxFileStorage* fs, const char* name, const GxSparseMat* m) {
    // Pointers to the nodes are sorted rather than the nodes themselves, so the matrix stays
    // unchanged and the file does not depend on the order in which the iterator visits them.
    std::vector<const GxSparseNode*> nodes;
    GxSparseMatIterator it;
    for (GxSparseNode* n = gxInitSparseMatIterator(m, &it); n; n = gxGetNextSparseNode(&it))
        nodes.push_back(n);
    std::sort(nodes.begin(), nodes.end(), [&](const GxSparseNode* a, const GxSparseNode* b) {
        const int *ia = GX_NODE_IDX(m, a), *ib = GX_NODE_IDX(m, b);
        // Compares the first index, then the next on a tie, so (0, 5) comes before (1, 0).
        return std::lexicographical_compare(ia, ia + m->dims, ib, ib + m->dims);
    });
    gxStartWriteStruct(fs, name, GX_NODE_MAP, GX_TYPE_NAME_SPARSE_MAT);
    gxStartWriteStruct(fs, "sizes", GX_NODE_SEQ | GX_NODE_FLOW);
    gxWriteRawData(fs, m->size, m->dims, "i");
    gxEndWriteStruct(fs);
    gxWriteString(fs, "dt", layoutOf(m->type).c_str());
    std::string dt = valueLayout(m->type);
    gxStartWriteStruct(fs, "data", GX_NODE_SEQ | GX_NODE_FLOW);
    for (const GxSparseNode* n : nodes) {
        // One record per element: the value 1.5 at row 3, column 7 is written as 3, 7, 1.5.
        gxWriteRawData(fs, GX_NODE_IDX(m, n), m->dims, "i");
        gxWriteRawData(fs, GX_NODE_VAL(m, n), GX_MAT_CN(m->type), dt.c_str());
    }
    gxEndWriteStruct(fs);
    gxEndWriteStruct(fs);
}

// Fills an empty sparse matrix of the node's sizes and type, made by create(dims, sizes,
// type), with the node's elements.
template <typename Create>
void readSparse(const GxFileStorage* fs, const GxFileNode* node, Create create) {
    if (!GX_NODE_IS_MAP(node->tag)) badObject(fs, node, "the node does not hold a sparse matrix");
    const GxFileNode* sizes = gxGetFileNodeByName(fs, node, "sizes");
    int dims = gxGetFileNodeCount(sizes), size[GX_MAX_DIM];
    if (dims < 1 || dims > GX_MAX_DIM) badObject(fs, node, "\"sizes\" must hold 1 to 32 sizes");
    for (int i = 0; i < dims; i++) {
        const GxFileNode* s = gxGetFileNode(sizes, i);
        // Sparse sizes must be at least 1, while the dense arrays also accept 0.
        if (!GX_NODE_IS_INT(s->tag) || s->data.i < 1)
            badObject(fs, node, "a size of a sparse matrix must be a positive integer");
        size[i] = s->data.i;
    }
    int type = typeOf(fs, node), cn = GX_MAT_CN(type);
    const GxFileNode* data = gxGetFileNodeByName(fs, node, "data");
    if (!data) badObject(fs, node, "\"data\" is missing");
    // A record holds the indices and then the channels: 2 dimensions and 3 channels make 5 values,
    // so 20 values are 4 elements.
    int values = gxGetFileNodeCount(data), record = dims + cn;
    if (values % record) badObject(fs, node, "the data do not fill whole elements");
    // The caller's create keeps hold of the new matrix, so the caller must also release it if an
    // error below leaves this function.
    GxSparseMat* m = create(dims, size, type);
    std::string dt = valueLayout(type);
    for (int k = 0; k < values / record; k++) {
        int idx[GX_MAX_DIM];
        readRawValues(fs, data, k * record, dims, idx, "i");
        // The indices are checked before they are used to look up or create a node.
        for (int i = 0; i < dims; i++)
            if (idx[i] < 0 || idx[i] >= size[i])
                badObject(fs, node, "an index of a sparse matrix is out of range");
        // gxSparseMatNode creates a missing node when its last argument is 1. If the count does
        // not grow, the node was already there and the file lists the same element twice.
        int before = gxSparseMatNodeCount(m);
        GxSparseNode* n = gxSparseMatNode(m, idx, 1);
        if (gxSparseMatNodeCount(m) == before)
            badObject(fs, node, "an element of a sparse matrix is repeated");
        readRawValues(fs, data, k * record + dims, cn, GX_NODE_VAL(m, n), dt.c_str());
    }
}

int isSparse(const void* p) {
    return GX_IS_SPARSE_MAT_HDR(p);
}
void releaseSparse(void** p) {
    gxReleaseSparseMat((GxSparseMat**)p);
}
void* readSparseMat(GxFileStorage* fs, GxFileNode* node) {
    GxSparseMat* m = nullptr;
    try {
        readSparse(fs, node, [&](int dims, const int* sizes, int type) {
            // The pointer is stored in the outer m before any element is read, so the catch block
            // can release a partly filled matrix. It is still null if the error came before
            // creation.
            return m = gxCreateSparseMat(dims, sizes, type);
        });
    } catch (...) {
        if (m) gxReleaseSparseMat(&m);
        throw;
    }
    return m;
}
void writeSparseMat(GxFileStorage* fs, const char* name, const void* p, GxAttrList) {
    writeSparse(fs, name, (const GxSparseMat*)p);
}
void* cloneSparseMat(const void* p) {
    return gxCloneSparseMat((const GxSparseMat*)p);
}

// ---- PxlImage --------------------------------------------------------------------------------

int isImage(const void* p) {
    return GX_IS_IMAGE_HDR(p);
}
void releaseImage(void** p) {
    gxReleaseImage((PxlImage**)p);
}
void* readImage(GxFileStorage* fs, GxFileNode* node) {
    if (!GX_NODE_IS_MAP(node->tag)) badObject(fs, node, "the node does not hold an image");
    int width = countOf(fs, node, "width"), height = countOf(fs, node, "height");
    int type = typeOf(fs, node);
    // A missing origin counts as top-left, and the null test below precedes the comparisons
    // because strcmp needs a string.
    const char* origin = gxReadStringByName(fs, node, "origin", "top-left");
    if (!origin || (std::strcmp(origin, "top-left") && std::strcmp(origin, "bottom-left")))
        badObject(fs, node, "\"origin\" must be \"top-left\" or \"bottom-left\"");
    // Height comes first, in the row and column order used for matrices.
    int sizes[] = {height, width};
    const GxFileNode* data = dataOf(fs, node, totalOf(fs, node, 2, sizes, type));
    const GxFileNode* roi = gxGetFileNodeByName(fs, node, "roi");
    GxRect rect(0, 0, width, height);
    int coi = 0;
    if (roi) {
        // The default of -1 makes a missing field fail the check below, while a missing "coi"
        // means 0, no selected channel.
        rect =
            GxRect(gxReadIntByName(fs, roi, "x", -1), gxReadIntByName(fs, roi, "y", -1),
                   gxReadIntByName(fs, roi, "width", -1), gxReadIntByName(fs, roi, "height", -1));
        coi = gxReadIntByName(fs, roi, "coi", 0);
        // The signs are tested first, and the position is then compared with the space left, so
        // that no sum can overflow. In an image 100 wide, a region 30 wide may start at 70 at
        // most.
        if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 ||
            rect.x > width - rect.width || rect.y > height - rect.height || coi < 0 ||
            coi > GX_MAT_CN(type))
            badObject(fs, node, "the image's \"roi\" does not fit the image");
    }
    // Created after the checks on the node, so from here on an error has just the image to
    // release.
    PxlImage* img = gxCreateImage(GxSize(width, height), gxDepthToPxlDepth(GX_MAT_DEPTH(type)),
                                  GX_MAT_CN(type));
    try {
        // Just two strings passed the check above, so anything other than "top-left" is
        // "bottom-left".
        img->origin = std::strcmp(origin, "top-left") ? PXL_ORIGIN_BL : PXL_ORIGIN_TL;
        // The values cover the whole image, with or without a region; widthStep skips any padding
        // at the end of the rows.
        readRows(fs, data, (uchar*)img->imageData, height, width * GX_MAT_CN(type),
                 (size_t)img->widthStep, type);
        if (roi) {
            gxSetImageROI(img, rect);
            gxSetImageCOI(img, coi);
        }
    } catch (...) {
        gxReleaseImage(&img);
        throw;
    }
    return img;
}
void writeImage(GxFileStorage* fs, const char* name, const void* p, GxAttrList) {
    const PxlImage* img = (const PxlImage*)p;
    int depth = gxPxlDepthToDepth(img->depth);
    // An unsupported depth is refused before the map is opened, so it leaves no half-written
    // object behind.
    if (depth < 0) GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "The image depth cannot be stored");
    int type = GX_MAKETYPE(depth, img->nChannels);
    gxStartWriteStruct(fs, name, GX_NODE_MAP, GX_TYPE_NAME_IMAGE);
    gxWriteInt(fs, "width", img->width);
    gxWriteInt(fs, "height", img->height);
    gxWriteString(fs, "origin", img->origin == PXL_ORIGIN_BL ? "bottom-left" : "top-left");
    // The region is stored only when one is set, so an image without it is read back without one.
    if (img->roi) {
        gxStartWriteStruct(fs, "roi", GX_NODE_MAP | GX_NODE_FLOW);
        gxWriteInt(fs, "x", img->roi->xOffset);
        gxWriteInt(fs, "y", img->roi->yOffset);
        gxWriteInt(fs, "width", img->roi->width);
        gxWriteInt(fs, "height", img->roi->height);
        gxWriteInt(fs, "coi", img->roi->coi);
        gxEndWriteStruct(fs);
    }
    int sizes[] = {img->height, img->width};
    size_t steps[] = {(size_t)img->widthStep, (size_t)GX_ELEM_SIZE(type)};
    // The whole image is written even when a region is set; the region itself is merely recorded
    // above.
    writeData(fs, (const uchar*)img->imageData, 2, sizes, steps, type);
    gxEndWriteStruct(fs);
}
void* cloneImage(const void* p) {
    return gxCloneImage((const PxlImage*)p);
}

// Each entry joins a type name with its functions. The name is the same constant that the matching
// writer puts in the file, and the two must stay equal.
const GxType mat_type(GX_TYPE_NAME_MAT, isMat, releaseMat, readMat, writeMat, cloneMat);
const GxType matnd_type(GX_TYPE_NAME_MATND, isMatND, releaseMatND, readMatND, writeMatND,
                        cloneMatND);
const GxType sparse_type(GX_TYPE_NAME_SPARSE_MAT, isSparse, releaseSparse, readSparseMat,
                         writeSparseMat, cloneSparseMat);
const GxType image_type(GX_TYPE_NAME_IMAGE, isImage, releaseImage, readImage, writeImage,
                        cloneImage);

} // namespace
} // namespace persist

// ---- class interface -------------------------------------------------------------------------

void write(FileStorage& fs, const std::string& name, const Mat& value) {
    GxMat m = value;
    persist::writeMatrix(*fs, name.empty() ? nullptr : name.c_str(), &m);
}

void write(FileStorage& fs, const std::string& name, const MatND& value) {
    // The temporary header borrows the elements of value, so nothing is copied, and it is used
    // just for this call.
    GxMatND m = value;
    persist::writeMatrixND(*fs, name.empty() ? nullptr : name.c_str(), &m);
}

void write(FileStorage& fs, const std::string& name, const SparseMat& value) {
    // writeSparse reads through the header pointer at once, so a matrix without one is stopped
    // here.
    if (!value.hdr) GX_ERROR(GX_ERR_BAD_ARG, "A sparse matrix without a header cannot be written");
    persist::writeSparse(*fs, name.empty() ? nullptr : name.c_str(), value.hdr);
}

void read(const FileNode& node, SparseMat& mat, const SparseMat& default_mat) {
    if (node.empty()) {
        mat = default_mat;
        return;
    }
    // The elements go into a local matrix that is moved into mat at the end, so a bad node leaves
    // mat as it was.
    SparseMat m;
    persist::readSparse(node.fs, node.node, [&](int dims, const int* sizes, int type) {
        m.create(dims, sizes, type);
        return m.hdr;
    });
    mat = std::move(m);
}

void read(const FileNode& node, Mat& mat, const Mat& default_mat) {
    if (node.empty()) {
        mat = default_mat;
        return;
    }
    persist::MatInfo info = persist::matInfo(node.fs, node.node);
    mat.create(info.rows, info.cols, info.type);
    // Rows are placed mat.step apart, so padding between them is left alone.
    persist::readRows(node.fs, info.data, mat.data, mat.rows, mat.cols * mat.channels(), mat.step,
                      info.type);
}

void read(const FileNode& node, MatND& mat, const MatND& default_mat) {
    if (node.empty()) {
        mat = default_mat;
        return;
    }
    persist::MatNDInfo info = persist::matNDInfo(node.fs, node.node);
    mat.create(info.dims, info.sizes, info.type);
    // create keeps an array whose sizes and type already match, even a sub-array with gaps. The
    // values are read below as one packed run, so such an array is released first to make the
    // second create allocate a new block; mat is then no longer a view of the larger array.
    if (!mat.isContinuous()) {
        mat.release();
        mat.create(info.dims, info.sizes, info.type);
    }
    int total = gxGetFileNodeCount(info.data);
    persist::readRows(node.fs, info.data, mat.data, 1, total, 0, info.type);
}

} // namespace gx

// Reading point sets from sequences and matrices.
#include "points.hpp"

namespace gx {
namespace shape {

namespace {

// Turns a sequence or a single-line matrix of points into a PointSet that holds the coordinates as
// doubles beside the address of each source element. readPoints calls setType first, because
// appendElement relies on dims and isFloat to interpret the raw bytes. The addresses point into
// the caller's storage, so they hold only while it stays in place.
void appendElement(PointSet& ps, const schar* elem) {
    ps.source.push_back(elem);
    for (int k = 0; k < ps.dims; k++)
        ps.v.push_back(ps.isFloat ? (double)((const float*)elem)[k]
                                  : (double)((const int*)elem)[k]);
}

void setType(PointSet& ps, int type, int minDims, int maxDims) {
    int depth = GX_MAT_DEPTH(type), cn = GX_MAT_CN(type);
    if ((depth != GX_32S && depth != GX_32F) || cn < minDims || cn > maxDims)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the points must be 32-bit integer or float points");
    ps.type = GX_MAT_TYPE(type);
    ps.dims = cn;
    ps.isFloat = depth == GX_32F;
}

} // namespace

PointSet readPoints(const GxArr* arr, int minDims, int maxDims) {
    if (!arr) GX_Error(GX_ERR_NULL_POINTER, "null point set");
    PointSet ps;
    if (GX_IS_SEQ(arr)) {
        const GxSeq* seq = (const GxSeq*)arr;
        setType(ps, GX_SEQ_ELTYPE(seq), minDims, maxDims);
        // The reader advances by elem_size while appendElement reads dims values, so the sizes
        // must agree.
        if (seq->elem_size != GX_ELEM_SIZE(ps.type))
            GX_Error(GX_ERR_UNMATCHED_FORMATS, "element size does not match the point type");
        ps.seq = seq;
        GxSeqReader reader;
        gxStartReadSeq(seq, &reader, 0);
        for (int i = 0; i < seq->total; i++) {
            appendElement(ps, reader.ptr);
            GX_NEXT_SEQ_ELEM(seq->elem_size, reader);
        }
        return ps;
    }
    if (!GX_IS_MAT(arr))
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the points must be a sequence or a matrix");
    const GxMat* m = (const GxMat*)arr;
    setType(ps, m->type, minDims, maxDims);
    if (m->rows != 1 && m->cols != 1)
        GX_Error(GX_ERR_BAD_SIZE, "a point matrix must have one row or one column");
    // One dimension is 1, so this is the other one: 1 x 7 gives 7 points, 0 x 1 gives none.
    const int n = m->rows + m->cols - 1;
    const size_t elemSize = GX_ELEM_SIZE(m->type);
    ps.source.reserve((size_t)n);
    ps.v.reserve((size_t)n * ps.dims);
    // A single row packs its points elemSize apart; a column has them step bytes apart.
    for (int i = 0; i < n; i++)
        appendElement(
            ps, (const schar*)(m->data.ptr + (m->rows == 1 ? elemSize * i : (size_t)m->step * i)));
    return ps;
}

} // namespace shape
} // namespace gx

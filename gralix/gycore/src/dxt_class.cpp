// Class forms of the transforms: each creates its output and calls the plain function.
#include "gycore/dxt.hpp"

namespace gx {

namespace {

// Rejects a source that is not two-dimensional before dst is touched, then creates dst in src's
// shape with the given type and returns its header for the plain call.
GxArr* outputLike(const InputArr& src, const OutputArr& dst, int type) {
    if (src.dims() != 2) GX_Error(GX_ERR_BAD_SIZE, "Transforms need a two-dimensional array");
    dst.createLike(src, type);
    return dst.header();
}

} // namespace

void dft(const InputArr& src, const OutputArr& dst, int flags, int nonzeroRows) {
    int type = src.type(), depth = GX_MAT_DEPTH(type), cn = GX_MAT_CN(type);
    bool inverse = (flags & DFT_INVERSE) != 0;
    // Only two cases change the channel count: a forward transform of one channel with
    // DFT_COMPLEX_OUTPUT gives two, and an inverse of two channels with DFT_REAL_OUTPUT gives one.
    if (cn == 1 && !inverse && (flags & DFT_COMPLEX_OUTPUT))
        cn = 2;
    else if (cn == 2 && inverse && (flags & DFT_REAL_OUTPUT))
        cn = 1;
    GxArr* out = outputLike(src, dst, GX_MAKETYPE(depth, cn));
    // The output-format flags are masked off because out's channel count already carries that
    // choice.
    gxDFT(src.header(), out, flags & (DFT_INVERSE | DFT_SCALE | DFT_ROWS), nonzeroRows);
}

void idft(const InputArr& src, const OutputArr& dst, int flags, int nonzeroRows) {
    dft(src, dst, flags | DFT_INVERSE, nonzeroRows);
}

void dct(const InputArr& src, const OutputArr& dst, int flags) {
    gxDCT(src.header(), outputLike(src, dst, src.type()), flags & (DCT_INVERSE | DCT_ROWS));
}

void idct(const InputArr& src, const OutputArr& dst, int flags) {
    dct(src, dst, flags | DCT_INVERSE);
}

void mulSpectrums(const InputArr& a, const InputArr& b, const OutputArr& c, int flags, bool conjB) {
    GxArr* out = outputLike(a, c, a.type());
    // The conjB argument becomes a flag bit here, and only DFT_ROWS survives from the caller's
    // flags.
    gxMulSpectrums(a.header(), b.header(), out, (flags & DFT_ROWS) | (conjB ? GX_DXT_MUL_CONJ : 0));
}

int getOptimalDFTSize(int vecsize) {
    return gxGetOptimalDFTSize(vecsize);
}

} // namespace gx

// gx::mixChannels: channel copies across several matrices of one size and depth.
#include <cstring>

#include "gycore/arithm.hpp"

namespace gx {

namespace {

// The matrix holding channel index of the list (channels numbered across it), and the
// channel within it.
const Mat& locate(const Mat* mats, size_t count, int index, int& channel) {
    // A negative index skips the search and ends in the error below.
    if (index >= 0)
        for (size_t i = 0; i < count; i++) {
            if (index < mats[i].channels()) {
                channel = index;
                return mats[i];
            }
            // With matrices of 3 and 2 channels, index 4 becomes 1 here and then matches channel 1
            // of the second matrix.
            index -= mats[i].channels();
        }
    GX_Error(GX_ERR_OUT_OF_RANGE, "mixChannels: channel index out of range");
}

} // namespace

// Copies one whole channel for each pair in fromTo, in the order given. The destinations must
// already have the size and depth of src[0], as nothing is allocated here. If a destination shares
// memory with a source, later pairs read what earlier ones wrote.
void mixChannels(const Mat* src, size_t nsrc, Mat* dst, size_t ndst, const int* fromTo,
                 size_t npairs) {
    if (!nsrc || !ndst) return;
    const Size size = src[0].size();
    const int depth = src[0].depth();
    for (size_t i = 0; i < nsrc + ndst; i++) {
        const Mat& m = i < nsrc ? src[i] : dst[i - nsrc];
        if (m.size() != size) GX_Error(GX_ERR_UNMATCHED_SIZES, "mixChannels: sizes differ");
        if (m.depth() != depth) GX_Error(GX_ERR_UNMATCHED_FORMATS, "mixChannels: depths differ");
        if (!m.data && !m.empty()) GX_Error(GX_ERR_NULL_POINTER, "mixChannels: no data");
    }
    const size_t esz = src[0].elemSize1();
    for (size_t p = 0; p < npairs; p++) {
        int sc, dc;
        const Mat& s = locate(src, nsrc, fromTo[2 * p], sc);
        const Mat& d = locate(dst, ndst, fromTo[2 * p + 1], dc);
        const size_t sstep = s.elemSize(), dstep = d.elemSize();
        for (int y = 0; y < size.height; y++) {
            const uchar* sp = s.ptr(y) + sc * esz;
            // locate returns a const reference, but d comes from the caller's writable dst list.
            uchar* dp = const_cast<uchar*>(d.ptr(y)) + dc * esz;
            for (int x = 0; x < size.width; x++) std::memcpy(dp + x * dstep, sp + x * sstep, esz);
        }
    }
}

} // namespace gx

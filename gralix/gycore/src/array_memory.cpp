// Aligned heap blocks behind gxAlloc and gx::fastMalloc.
#include <cstdlib>

#include "gycore/array.h"
#include "gycore/mat.hpp"

namespace {

constexpr size_t kAlignment = 64;
// Refuse sizes that no machine of ours can hold (also catches wrapped negative counts).
constexpr size_t kMaxBlock = (size_t)1 << 46;

} // namespace

namespace gx {

void* fastMalloc(size_t size) {
    if (size > kMaxBlock) GX_Error(GX_ERR_NO_MEMORY, "Too big buffer is allocated");
    void* p = nullptr;
    if (posix_memalign(&p, kAlignment, size ? size : 1) != 0)
        GX_Error_(GX_ERR_NO_MEMORY, ("Failed to allocate %zu bytes", size));
    return p;
}

void fastFree(void* ptr) {
    std::free(ptr);
}

} // namespace gx

void* gxAlloc(size_t size) {
    return gx::fastMalloc(size);
}

void gxFree_(void* ptr) {
    gx::fastFree(ptr);
}

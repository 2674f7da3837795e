// Aligned heap blocks behind gxAlloc and gx::fastMalloc.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdlib>

#include "gycore/array.h"
#include "gycore/mat.hpp"
#include "memory_impl.hpp"

namespace {

// Refuse sizes that no machine of ours can hold (also catches wrapped negative counts).
constexpr size_t kMaxBlock = (size_t)1 << 46;

} // namespace

namespace gx {
namespace arr {

void* allocateBlock(size_t size) noexcept {
    if (size > kMaxBlock) return nullptr;
    const bool huge = size >= kHugeBlock;
    // A large block ends on a huge page boundary too where that costs at most an eighth
    // more: its last part then takes one fault rather than one for each small page.
    const size_t rounded = (size + kHugeBlock - 1) / kHugeBlock * kHugeBlock;
    const size_t taken = huge && rounded - size <= size / 8 ? rounded : size;
    void* p = nullptr;
    if (posix_memalign(&p, huge ? kHugeBlock : kBlockAlignment, taken ? taken : 1) != 0)
        return nullptr;
    // The sanitizer build still sees an access past the size asked for.
    ASAN_POISON_MEMORY_REGION((char*)p + size, taken - size);
#ifdef MADV_HUGEPAGE
    // Only a hint: where huge pages are off or unknown the block keeps small pages.
    if (huge) madvise(p, taken, MADV_HUGEPAGE);
#endif
    return p;
}

} // namespace arr

void* fastMalloc(size_t size) {
    if (size > kMaxBlock) GX_Error(GX_ERR_NO_MEMORY, "Too big buffer is allocated");
    void* p = arr::allocateBlock(size);
    if (!p) GX_Error_(GX_ERR_NO_MEMORY, ("Failed to allocate %zu bytes", size));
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

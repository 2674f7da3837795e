#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "test_array_helpers.hpp"

#include "gycore/array.h"
#include "gycore/mat.hpp"
#include "gycore/memory.hpp"

namespace {

constexpr size_t kHuge = (size_t)2 << 20;

size_t alignmentOf(const void* p) {
    const uintptr_t a = (uintptr_t)p;
    return a ? (size_t)(a & (~a + 1)) : SIZE_MAX;
}

// Writes a pattern over all size bytes at p and reads it back; the index of the first byte
// that differs, size when all agree.
size_t firstBadByte(unsigned char* p, size_t size) {
    auto value = [](size_t i) { return (unsigned char)(i * 131 + (i >> 12)); };
    for (size_t i = 0; i < size; i++) p[i] = value(i);
    for (size_t i = 0; i < size; i++)
        if (p[i] != value(i)) return i;
    return size;
}

// The "THPeligible" field of the mapping that holds p in /proc/self/smaps; -1 where the
// system does not say.
int hugePageEligible(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo, hi;
        char dash;
        if (std::sscanf(line.c_str(), "%lx%c%lx", &lo, &dash, &hi) == 3 && dash == '-') {
            inside = lo <= (uintptr_t)p && (uintptr_t)p < hi;
        } else if (inside && line.rfind("THPeligible:", 0) == 0) {
            return std::stoi(line.substr(12));
        }
    }
    return -1;
}

bool hugePagesOnRequest() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(f, modes);
    return modes.find("[madvise]") != std::string::npos ||
           modes.find("[always]") != std::string::npos;
}

TEST(FastMalloc, LargeBlocksStartOnHugePageBoundariesSmallOnCacheLines) {
    const size_t sizes[] = {0, 1, 100, 4096, kHuge - 1, kHuge, kHuge + 1, 4000000, 3 * kHuge + 64};
    for (size_t size : sizes) {
        // Several at once, so that a small block cannot pass by falling on a boundary by chance.
        unsigned char* blocks[3];
        for (unsigned char*& b : blocks) b = (unsigned char*)gx::fastMalloc(size);
        const size_t want = size >= kHuge ? kHuge : 64;
        for (unsigned char* b : blocks) {
            ASSERT_NE(b, nullptr) << size;
            EXPECT_GE(alignmentOf(b), want) << size;
            EXPECT_EQ(firstBadByte(b, size), size) << size;
        }
        for (unsigned char* b : blocks) gx::fastFree(b);
    }
}

TEST(FastMalloc, LargeMatrixDataIsOnHugePages) {
    gx::Mat big(1000, 1000, GX_32FC1);
    EXPECT_GE(alignmentOf(big.data), kHuge);
    EXPECT_EQ(firstBadByte(big.data, big.total() * big.elemSize()), big.total() * big.elemSize());
    void* c = gxAlloc(5 << 20);
    EXPECT_GE(alignmentOf(c), kHuge);
    gxFree_(c);
    if (!hugePagesOnRequest()) GTEST_SKIP() << "transparent huge pages are off";
    const int eligible = hugePageEligible(big.data);
    if (eligible < 0) GTEST_SKIP() << "the kernel does not report huge page eligibility";
    EXPECT_EQ(eligible, 1);
}

TEST(FastMalloc, AbsurdSizesAreRefused) {
    for (size_t size : {(size_t)1 << 47, SIZE_MAX - kHuge + 1, SIZE_MAX})
        EXPECT_EQ(errorCode([&] { gx::fastFree(gx::fastMalloc(size)); }), GX_ERR_NO_MEMORY) << size;
}

} // namespace

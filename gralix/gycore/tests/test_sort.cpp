// The quicksort template and the tick counters.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "gycore/sort.h"
#include "gycore/timing.h"

namespace {

TEST(QuickSort, ArraysAscendingAndByALessThan) {
    std::vector<int> v = {5, -1, 3, 3, 9, 0, -7};
    gx::quickSort(v.data(), v.size());
    EXPECT_EQ(v, (std::vector<int>{-7, -1, 0, 3, 3, 5, 9}));
    gx::quickSort(v.data(), v.size(), [](int a, int b) { return a > b; });
    EXPECT_EQ(v, (std::vector<int>{9, 5, 3, 3, 0, -1, -7}));
    gx::quickSort(v.data(), 0); // nothing to do
}

TEST(QuickSort, IndicesByTheValuesTheySelect) {
    const float values[] = {0.5f, -2.f, 7.f, 0.25f, 3.f};
    std::vector<int> idx = {0, 1, 2, 3, 4};
    // In ascending order the values are -2, 0.25, 0.5, 3 and 7, found at indices 1, 3, 0, 4 and 2.
    gx::quickSortIndices(idx.data(), idx.size(), values);
    EXPECT_EQ(idx, (std::vector<int>{1, 3, 0, 4, 2}));
    EXPECT_EQ(values[1], -2.f); // the values stay where they are

    // A subset of indices, values in a column of a 3-wide row-major matrix.
    const double mat[] = {9, 0, 0, 1, 0, 0, 5, 0, 0, 3, 0, 0};
    std::vector<short> sub = {3, 0, 2};
    // The step is in bytes, so index i reads mat[3 * i]. Indices 3, 0 and 2 select 3, 9 and 5,
    // which sort to 3, 2, 0.
    gx::quickSortIndices(sub.data(), sub.size(), mat, 3 * sizeof(double));
    EXPECT_EQ(sub, (std::vector<short>{3, 2, 0}));

    std::vector<unsigned> by_key = {0, 1, 2, 3};
    // The keys of 0, 1, 2 and 3 are 0, 3, 2 and 1.
    gx::quickSortIndicesBy(by_key.data(), by_key.size(), [](unsigned i) { return (i * 3) % 4; });
    EXPECT_EQ(by_key, (std::vector<unsigned>{0, 3, 2, 1}));
}

TEST(Timing, TicksAdvanceAtTheirFrequency) {
    double freq = gx::getTickFrequency();
    ASSERT_GT(freq, 0);
    int64 t0 = gx::getTickCount(), c0 = gx::getCPUTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64 t1 = gx::getTickCount(), c1 = gx::getCPUTickCount();
    double seconds = (t1 - t0) / freq;
    // The bound lies 1 ms under the sleep to absorb clock granularity, and the upper one leaves
    // room for a busy machine.
    EXPECT_GE(seconds, 0.019);
    EXPECT_LT(seconds, 2.0);
    // No frequency is applied to the CPU ticks; they need only grow.
    EXPECT_GT(c1, c0);
}

} // namespace

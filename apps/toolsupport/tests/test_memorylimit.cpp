// The memory limit of a run, byte counts in messages and the counts of feature placements.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gxmemorylimit.h"

namespace {

TEST(MemoryLimit, FollowsTheAddressSpaceLimit) {
    const double machine = gxMemoryLimit();
    EXPECT_GT(machine, 1e8);
    const pid_t child = fork();
    if (child == 0) {
        const rlim_t gigabyte = (rlim_t)1 << 30;
        const rlimit space{gigabyte, RLIM_INFINITY};
        _exit(setrlimit(RLIMIT_AS, &space) == 0 && gxMemoryLimit() == (double)gigabyte ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(MemoryLimit, ByteTexts) {
    EXPECT_EQ(gxByteText(640), "640 B");
    EXPECT_EQ(gxByteText(12345), "12.3 kB");
    EXPECT_EQ(gxByteText(3.5e9), "3.5 GB");
    EXPECT_EQ(gxByteText(2.9e13), "29.0 TB");
}

TEST(MemoryLimit, SpanPlacementsWorkedByHand) {
    // side 5, spans of 2d: d = 1 at x 0..3, d = 2 at x 0..1
    EXPECT_EQ(gxSpanPlacements(5, 2), 6);
    // mirrored 2x + 2d <= 5: d = 1 at x 0..1, d = 2 at x 0
    EXPECT_EQ(gxSpanPlacements(5, 2, 2), 3);
    // 2x + 3d <= 4 with x + d <= 4: d = 1 at x 0
    EXPECT_EQ(gxSpanPlacements(4, 1, 3), 1);
    EXPECT_EQ(gxSpanPlacements(2, 3), 0);
    // a 2 x 2 window: two-wide edges one high on two rows or two high, the same upright,
    // and the four-square once
    EXPECT_EQ(gxHaarFeatureCount(2, 2, 0, false), 3 + 3 + 1);
}

} // namespace

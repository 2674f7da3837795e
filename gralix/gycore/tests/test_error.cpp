/*
 * Checks how errors are raised, worded and recorded, then the saturating casts and the element
 * type codes. An error leaves the library as a gx::Exception whose code, text and file the tests
 * read; the FAIL() after each raising call catches a call that returns instead. The recorded
 * status outlives the exception, so the test that reads it resets it to 0 first.
 */
#include <gtest/gtest.h>

#include <string>

#include "gycore/gycore.h"

namespace {

TEST(Errors, GxErrorRaisesAndRecordsStatus) {
    gxSetErrStatus(0);
    try {
        gxError(GX_ERR_BAD_ARG, "gxFoo", "bad value", "foo.cpp", 12);
        FAIL() << "gxError returned";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, -5);
        EXPECT_STREQ(e.what(), "foo.cpp:12: error: (-5) bad value in function gxFoo\n");
    }
    EXPECT_EQ(gxGetErrStatus(), -5);
}

TEST(Errors, MessageWithoutFunction) {
    // An empty function name drops the " in function ..." part, while the closing newline stays.
    gx::Exception e(-2, "Unable to open file", "", "a.cpp", 3);
    EXPECT_EQ(e.msg, "a.cpp:3: error: (-2) Unable to open file\n");
}

TEST(Errors, AssertionCarriesConditionText) {
    int border = -1;
    try {
        // The exception must carry the condition as written in the source, not its value.
        GX_Assert(border >= 0);
        FAIL();
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_ASSERT);
        EXPECT_EQ(e.err, "border >= 0");
    }
}

// Messages name the source files relative to the source tree, not by the path of the machine
// that built them: a library source and this test's own.
TEST(Errors, MessagesNameSourcesRelativeToTheSourceTree) {
    try {
        gxCreateMat(-1, 2, GX_8UC1);
        FAIL() << "no error";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.file, "gralix/gycore/src/array_headers.cpp");
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test that leaves the line number open.
        EXPECT_EQ(std::string(e.what()).rfind("gralix/gycore/src/array_headers.cpp:", 0), 0u)
            << e.what();
    }
    try {
        GX_Assert(1 < 0);
        FAIL() << "no error";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.file, "gralix/gycore/tests/test_error.cpp");
    }
}

TEST(Errors, StatusNames) {
    EXPECT_STREQ(gxErrorStr(GX_ERR_BAD_ARG), "Bad argument");
    EXPECT_STREQ(gxErrorStr(GX_ERR_ASSERT), "Assertion failed");
    EXPECT_STREQ(gxErrorStr(12345), "Unknown error");
}

TEST(Saturate, RoundHalfToEvenAndClamp) {
    // Ties go to the even neighbour before clamping: 2.5 gives 2, and 255.5 gives 256, which uchar
    // then limits to 255.
    struct Case {
        double in;
        int as_int;
        int as_uchar;
        int as_short;
    } cases[] = {
        {0.5, 0, 0, 0},
        {1.5, 2, 2, 2},
        {2.5, 2, 2, 2},
        {-0.5, 0, 0, 0},
        {-1.5, -2, 0, -2},
        {255.5, 256, 255, 256},
        {-40000.7, -40001, 0, -32768},
        {1e12, INT_MAX, 255, 32767},
        {-1e12, INT_MIN, 0, -32768},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gx::saturate_cast<int>(c.in), c.as_int) << c.in;
        EXPECT_EQ(gx::saturate_cast<uchar>(c.in), c.as_uchar) << c.in;
        EXPECT_EQ(gx::saturate_cast<short>(c.in), c.as_short) << c.in;
    }
    EXPECT_EQ(gx::saturate_cast<schar>(200), 127);
    EXPECT_EQ(gx::saturate_cast<ushort>(-3), 0);
    EXPECT_EQ(gx::saturate_cast<uchar>(300), 255);
    // NaN has no nearest integer; the expected result is INT_MIN.
    EXPECT_EQ(gxRound(std::nan("")), INT_MIN);
}

TEST(Types, ElementCodesAndSizes) {
    EXPECT_EQ(GX_8UC3, 16);
    EXPECT_EQ(GX_32FC1, 5);
    EXPECT_EQ(GX_MAT_CN(GX_64FC4), 4);
    // Bytes of one channel, indexed by depth: depth 6 with 4 channels takes 8 * 4 = 32 bytes.
    const int sizes[] = {1, 1, 2, 2, 4, 4, 8};
    for (int d = 0; d < 7; d++)
        for (int cn = 1; cn <= 4; cn++) EXPECT_EQ(GX_ELEM_SIZE(GX_MAKETYPE(d, cn)), sizes[d] * cn);
}

} // namespace

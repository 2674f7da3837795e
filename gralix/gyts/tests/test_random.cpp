// The framework's generator against words computed by hand.
#include <gtest/gtest.h>

#include "gyts/tsref.h"

// Each step multiplies the low half of the state by the constant, adds the high half, stores the
// 64-bit result and returns its low 32 bits.
TEST(GxTsRandom, FirstWordsFromAKnownState) {
    // State 1 (low 1, high 0): 1 * 1554115554 + 0.
    uint64_t state = 1;
    EXPECT_EQ(gxTsRandomWord(&state), 1554115554u);
    EXPECT_EQ(state, 1554115554ull);
    // Low 1554115554, high 0: 1554115554^2 = 2415275155184726916
    // = 0x2184C7F4_FB9CB384 (high 562350068, low 4221350788).
    EXPECT_EQ(gxTsRandomWord(&state), 4221350788u);
    EXPECT_EQ(state, 2415275155184726916ull);
    // Low 4221350788, high 562350068:
    // 4221350788 * 1554115554 + 562350068 = 6560466919083306620 = 0x5B0B75E7_70A96E7C.
    EXPECT_EQ(gxTsRandomWord(&state), 1890152060u);
    EXPECT_EQ(state, 6560466919083306620ull);
}

// A zero low half makes the product vanish, so the result 5 can come only from the carried high
// half.
TEST(GxTsRandom, HighWordIsCarried) {
    uint64_t state = 0x0000000500000000ull; // low 0, high 5
    EXPECT_EQ(gxTsRandomWord(&state), 5u);
    EXPECT_EQ(state, 5ull);
}

// Two equal states are stepped side by side: equal ends show that a fraction uses up exactly one
// word. Dividing by 2^32 keeps the result below 1.
TEST(GxTsRandom, FractionIsTheWordScaled) {
    uint64_t a = 77, b = 77;
    double f = gxTsRandomFraction(&a);
    EXPECT_EQ(f, gxTsRandomWord(&b) / 4294967296.0);
    EXPECT_EQ(a, b);
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
}

// Starting from state 1 the first word is the multiplier itself, 4164903690, so it differs visibly
// from the 1554115554 of gxTsRandomWord.
TEST(GxTsRandom, LibraryStepUsesItsOwnMultiplier) {
    uint64_t state = 1;
    EXPECT_EQ(gxTsLibRandomWord(&state), 4164903690u);
    // 4164903690^2 = 17346422746975616100 = 0xF0BADF95_453CBC64.
    EXPECT_EQ(gxTsLibRandomWord(&state), 0x453CBC64u);
    EXPECT_EQ(state, 17346422746975616100ull);
}

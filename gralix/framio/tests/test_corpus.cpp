// Replay of the decoders over the seed corpus and over seeded mutations of every seed.
// A mutated PNG gets its chunk checksums recomputed so that the damage reaches the
// decoder behind them. Run under the sanitizer build, this is the decoders' fuzz target.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "framio/framio.hpp"
#include "test_support.h"

using namespace framio_test;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> seeds(const std::string& sub) {
    std::vector<fs::path> files;
    for (const auto& e :
         fs::directory_iterator(fs::path(GRALIX_TEST_SOURCE_DIR) / "data/corpus" / sub))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

void fixPngChecksums(std::vector<uchar>& v) {
    size_t pos = 8;
    while (pos + 12 <= v.size()) {
        uint32_t n = (uint32_t)v[pos] << 24 | v[pos + 1] << 16 | v[pos + 2] << 8 | v[pos + 3];
        if (n > v.size() - pos - 12) return;
        uint32_t crc = (uint32_t)crc32(0, v.data() + pos + 4, n + 4);
        for (int i = 0; i < 4; i++) v[pos + 8 + n + i] = (uchar)(crc >> (24 - 8 * i));
        pos += 12 + n;
    }
}

std::vector<uchar> mutate(std::vector<uchar> v, std::mt19937& rng) {
    if (v.empty()) return v;
    int edits = 1 + rng() % 4;
    for (int e = 0; e < edits && !v.empty(); e++) {
        size_t at = rng() % v.size();
        switch (rng() % 5) {
        case 0:
            v[at] ^= (uchar)(1u << (rng() % 8));
            break;
        case 1:
            v[at] = (uchar)rng();
            break;
        case 2:
            v[at] = (uchar)(rng() % 2 ? 0xff : 0);
            break;
        case 3:
            v.resize(at);
            break;
        default: {
            size_t len = std::min<size_t>(1 + rng() % 16, v.size() - at);
            std::vector<uchar> span(v.begin() + at, v.begin() + at + len);
            v.insert(v.begin() + rng() % v.size(), span.begin(), span.end());
        }
        }
    }
    return v;
}

// True when m holds an image (of the form the flags ask for).
bool expectSane(const gx::Mat& m, int flags) {
    if (m.empty()) return false;
    EXPECT_GT(m.rows, 0);
    EXPECT_GT(m.cols, 0);
    if (flags >= 0) {
        EXPECT_EQ(m.type(), flags == 0 ? GX_8UC1 : GX_8UC3);
    }
    EXPECT_TRUE(m.depth() == GX_8U || m.depth() == GX_16U);
    return true;
}

class CorpusReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusReplay, SeedsDecodeAndMutantsNeverCrash) {
    std::vector<fs::path> files = seeds(GetParam());
    ASSERT_FALSE(files.empty());
    std::mt19937 rng(20261221);
    int decoded = 0, tried = 0;
    for (const fs::path& f : files) {
        std::vector<uchar> seed = readBytes(f.string());
        for (int flags : {-1, 0, 1}) {
            gx::Mat m = gx::imdecode(seed, flags);
            EXPECT_FALSE(m.empty()) << f << " flags " << flags;
            expectSane(m, flags);
        }
        for (int k = 0; k < 1000; k++) {
            std::vector<uchar> v = mutate(seed, rng);
            if (std::string(GetParam()) == "png") fixPngChecksums(v);
            int flags = (int)(rng() % 3) - 1;
            decoded += expectSane(gx::imdecode(v, flags), flags);
            tried++;
        }
    }
    // The mutants reach past the format checks: some still decode, most do not.
    EXPECT_GT(decoded, 0);
    EXPECT_LT(decoded, tried);
    printf("%s: %d of %d mutants decoded\n", GetParam(), decoded, tried);
}

INSTANTIATE_TEST_SUITE_P(Decoders, CorpusReplay, ::testing::Values("png", "jpeg", "bmp", "pnm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace

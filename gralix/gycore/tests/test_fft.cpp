// The transform engine below gxDFT: batches of interleaved vectors against single runs.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../src/fft.hpp"

namespace {

using gx::fft::ComplexFft;
using gx::fft::Cx;

// Random lengths (every radix, odd primes, Bluestein's) and batch sizes, forward and
// inverse, in place and not, interleaved or as columns of wider rows read in place: vector
// j of a batch equals the single run of that vector bit for bit, whichever passes (vector
// or scalar, first pass or not) the batch stride selects.
TEST(Fft, BatchOfInterleavedVectorsEqualsSingleRuns) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<int> lengths = {1, 2, 1000, 1024, 4096, 1021, 97, 250};
    for (int i = 0; i < 2000; i++) lengths.push_back(1 + (int)(rng() % 300));
    for (size_t c = 0; c < lengths.size(); c++) {
        const int n = lengths[c], batch = 1 + (int)(rng() % 17);
        const bool inverse = c % 2, in_place = c % 4 >= 2;
        const size_t step = batch + (c % 4 == 1 ? 1 + rng() % 5 : 0); // of the input rows
        SCOPED_TRACE(testing::Message() << "n " << n << " batch " << batch << " inverse " << inverse
                                        << " in place " << in_place << " step " << step);
        auto f = ComplexFft::get(n);
        std::vector<Cx> in((size_t)n * step), out((size_t)n * batch), work(f->workSize(batch));
        for (Cx& v : in) v = {u(rng), u(rng)};
        if (in_place) {
            out = in;
            f->runBatch(out.data(), out.data(), batch, inverse, work.data());
        } else if (step > (size_t)batch) {
            f->runBatch(in.data(), step, out.data(), batch, inverse, work.data());
        } else {
            f->runBatch(in.data(), out.data(), batch, inverse, work.data());
        }
        std::vector<Cx> single(n), got(n), single_work(f->workSize());
        for (int j = 0; j < batch; j++) {
            for (int k = 0; k < n; k++) {
                single[k] = in[(size_t)k * step + j];
                got[k] = out[(size_t)k * batch + j];
            }
            f->run(single.data(), single.data(), inverse, single_work.data());
            ASSERT_EQ(std::memcmp(single.data(), got.data(), sizeof(Cx) * n), 0) << "vector " << j;
        }
    }
}

} // namespace

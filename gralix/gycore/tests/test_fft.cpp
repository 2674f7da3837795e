// The transform engine below gxDFT: batches of interleaved vectors against single runs.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../src/fft.hpp"

namespace {

using gx::fft::ComplexFft;
using gx::fft::Cx;
using gx::fft::RowSink;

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

// A batch into the rows of a matrix of T (row step in values) against the same batch into a
// vector, each value then scaled and rounded by hand; the values around the batch's columns
// are left as they were.
template <typename T>
void checkBatchIntoRows(const ComplexFft& f, const std::vector<Cx>& in, size_t step, int batch,
                        bool inverse, double scale, size_t row_values) {
    const int n = f.size();
    std::vector<Cx> ref((size_t)n * batch), work(f.workSize(batch)), buffer((size_t)n * batch);
    f.runBatch(in.data(), step, ref.data(), batch, inverse, work.data());
    const T sentinel = (T)12345.5;
    std::vector<T> rows((size_t)n * row_values, sentinel), want = rows;
    const size_t first = 3; // values before the batch's columns in each row
    for (int i = 0; i < n; i++)
        for (int j = 0; j < batch; j++) {
            const Cx v = ref[(size_t)i * batch + j];
            want[(size_t)i * row_values + first + 2 * j] = (T)(v.re * scale);
            want[(size_t)i * row_values + first + 2 * j + 1] = (T)(v.im * scale);
        }
    const RowSink<T> sink{(unsigned char*)(rows.data() + first), row_values * sizeof(T), scale};
    f.runBatch(in.data(), step, sink, batch, inverse, buffer.data(), work.data());
    ASSERT_EQ(std::memcmp(rows.data(), want.data(), sizeof(T) * rows.size()), 0);
}

// Lengths of two passes or more whose last pass has radix 2, 3, 4, 5 or 8, random batches,
// steps, scales and row widths, forward and inverse, into 32F and 64F rows.
TEST(Fft, BatchIntoRowsEqualsBatchCopiedOut) {
    EXPECT_FALSE(ComplexFft::get(1)->writesRows());
    EXPECT_FALSE(ComplexFft::get(8)->writesRows());    // a single pass
    EXPECT_FALSE(ComplexFft::get(14)->writesRows());   // last radix 7
    EXPECT_FALSE(ComplexFft::get(1021)->writesRows()); // Bluestein's
    std::mt19937 rng(43);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<int> smooth; // 2^a 3^b 5^c of two factors or more
    for (int n = 6; n <= 1200; n++) {
        int m = n;
        for (int p : {2, 3, 5})
            while (m % p == 0) m /= p;
        if (m == 1 && n != 5 && n != 8) smooth.push_back(n);
    }
    std::vector<int> lengths = {1000, 1024, 512, 6, 40, 250};
    for (int i = 0; i < 3000; i++) lengths.push_back(smooth[rng() % smooth.size()]);
    for (size_t c = 0; c < lengths.size(); c++) {
        auto f = ComplexFft::get(lengths[c]);
        ASSERT_TRUE(f->writesRows()) << lengths[c];
        const int n = lengths[c], batch = 1 + (int)(rng() % 12);
        const bool inverse = c % 2;
        const size_t step = batch + (c % 3 == 1 ? rng() % 5 : 0);
        const double scale = c % 4 == 0 ? 1 : c % 4 == 1 ? 1.0 / n : u(rng);
        const size_t row_values = 3 + 2 * (size_t)batch + rng() % 4;
        SCOPED_TRACE(testing::Message() << "n " << n << " batch " << batch << " inverse " << inverse
                                        << " step " << step << " scale " << scale);
        std::vector<Cx> in((size_t)n * step);
        for (Cx& v : in) v = {u(rng), u(rng)};
        if (c % 7 == 0) in[rng() % in.size()] = {0, -0.0}; // signs of zeros too
        if (c % 2)
            checkBatchIntoRows<float>(*f, in, step, batch, inverse, scale, row_values);
        else
            checkBatchIntoRows<double>(*f, in, step, batch, inverse, scale, row_values);
    }
}

} // namespace

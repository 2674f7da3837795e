// Writing and reading a 1000 x 1000 double matrix through a file storage, in both dialects.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "gycore/persistence.hpp"

namespace {

// Times a matrix of random doubles going to disk and back, with the file extension passed in as
// the only difference between the two dialects. The write benchmark repeats writeMatrix on one
// file; the read benchmark calls it once and then loads that file repeatedly. Both remove the file
// at the end.
gx::Mat randomMatrix() {
    gx::Mat m(1000, 1000, GX_64FC1);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols; x++) m.at<double>(y, x) = u(rng);
    return m;
}

// The process id keeps two runs at the same time from overwriting each other's file.
std::string tempName(const char* ext) {
    return std::string(P_tmpdir) + "/persist_bench_" + std::to_string(getpid()) + ext;
}

void writeMatrix(const std::string& name, const gx::Mat& m) {
    gx::FileStorage fs(name, gx::FileStorage::WRITE);
    fs << "m" << m;
    fs.release();
}

void BM_Write(benchmark::State& state, const char* ext) {
    gx::Mat m = randomMatrix();
    std::string name = tempName(ext);
    for (auto _ : state) writeMatrix(name, m);
    // The rate counts the matrix in memory, 8,000,000 bytes per iteration, and not the length of
    // the text in the file.
    state.SetBytesProcessed(state.iterations() * m.total() * sizeof(double));
    std::remove(name.c_str());
}

void BM_Read(benchmark::State& state, const char* ext) {
    gx::Mat m = randomMatrix();
    std::string name = tempName(ext);
    writeMatrix(name, m);
    for (auto _ : state) {
        // Opening the storage inside the loop makes its cost part of each measurement.
        gx::FileStorage fs(name, gx::FileStorage::READ);
        gx::Mat back;
        gx::read(fs["m"], back);
        // The comparison is exact, so the last element has to survive the text form bit for bit.
        if (back.at<double>(999, 999) != m.at<double>(999, 999)) state.SkipWithError("mismatch");
    }
    state.SetBytesProcessed(state.iterations() * m.total() * sizeof(double));
    std::remove(name.c_str());
}

BENCHMARK_CAPTURE(BM_Write, xml, ".xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, yaml, ".yml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, xml, ".xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, yaml, ".yml")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

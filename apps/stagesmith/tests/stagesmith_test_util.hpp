// Helpers of stagesmith's tests: a temporary folder, captured standard output, vec files,
// background images and generated samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "gycore/mat.hpp"

namespace sstest {

class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : "/tmp") + "/stagesmith_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path = buf.data();
    }
    ~TempDir() { (void)system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Captures std::cout while alive.
class CoutCapture {
  public:
    CoutCapture() : old(std::cout.rdbuf(out.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old); }
    std::string text() const { return out.str(); }

  private:
    std::ostringstream out;
    std::streambuf* old;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void put32(std::string& s, int32_t v) {
    for (int k = 0; k < 4; k++) s.push_back((char)((uint32_t)v >> (8 * k) & 0xFF));
}

// A vec file header announcing `count` records of vecSize values, then the given records
// (each a gap byte and vecSize 16-bit values).
inline std::string vecBytes(int count, int vecSize, const std::vector<gx::Mat>& samples) {
    std::string s;
    put32(s, count);
    put32(s, vecSize);
    s.append(4, '\0');
    for (const gx::Mat& m : samples) {
        s.push_back('\0');
        for (int r = 0; r < m.rows; r++)
            for (int c = 0; c < m.cols; c++) {
                s.push_back((char)m.at<uchar>(r, c));
                s.push_back('\0');
            }
    }
    return s;
}

inline void writePgm(const std::string& path, const gx::Mat& img) {
    std::string s = "P5\n" + std::to_string(img.cols) + " " + std::to_string(img.rows) + "\n255\n";
    for (int r = 0; r < img.rows; r++) s.append((const char*)img.ptr(r), (size_t)img.cols);
    writeFile(path, s);
}

inline gx::Mat makeImage(int w, int h, const std::function<int(int, int)>& f) {
    gx::Mat m(h, w, GX_8UC1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int v = f(x, y);
            m.at<uchar>(y, x) = (uchar)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return m;
}

// A small deterministic generator for test images.
struct Lcg {
    uint32_t s;
    explicit Lcg(uint32_t seed) : s(seed) {}
    int next(int n) {
        s = s * 1664525u + 1013904223u;
        return (int)((s >> 8) % (uint32_t)n);
    }
};

#ifdef STAGESMITH_EXE
struct ToolRun {
    int rc;
    std::string out, err;
};

// Runs the stagesmith program (the tests know its path) with the arguments; its output goes
// through files in dir.
inline ToolRun stagesmith(const TempDir& dir, const std::string& args) {
    std::string cmd = std::string(STAGESMITH_EXE) + " " + args + " >'" + (dir / "out.txt") +
                      "' 2>'" + (dir / "err.txt") + "'";
    int status = system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "out.txt"),
            readFile(dir / "err.txt")};
}
#endif

} // namespace sstest

namespace sstest {

// Training data of a small detector: positives are a dark upper and a bright lower half
// under strong noise; backgrounds are noise with bands, so that a stage of stumps separates
// them only in part and several stages get trained.
inline gx::Mat positiveSample(int w, int h, Lcg& rng) {
    return makeImage(w, h, [&](int x, int y) {
        bool inner = x >= w / 4 && x < w - w / 4 && y >= h / 4 && y < h - h / 4;
        return (inner ? 140 : 105) + (y < h / 2 ? -10 : 10) + rng.next(161) - 80;
    });
}

inline gx::Mat backgroundImage(int w, int h, Lcg& rng) {
    // tiles of the object's layout at random contrasts, some as strong as the objects'
    const int t = 12;
    std::vector<int> contrast((size_t)((w / t + 1) * (h / t + 1)));
    for (int& c : contrast) c = rng.next(81) - 20;
    return makeImage(w, h, [&](int x, int y) {
        int tx = x % t, ty = y % t;
        bool inner = tx >= t / 4 && tx < t - t / 4 && ty >= t / 4 && ty < t - t / 4;
        int c = contrast[(size_t)((y / t) * (w / t + 1) + x / t)];
        return 110 + (inner ? c : 0) + rng.next(121) - 60;
    });
}

// Writes pos.vec (count samples) and bg/bg.txt with its images into dir; returns nothing.
inline void writeTrainingData(const std::string& dir, int w, int h, int count, int images,
                              uint32_t seed) {
    Lcg rng(seed);
    std::vector<gx::Mat> pos;
    for (int i = 0; i < count; i++) pos.push_back(positiveSample(w, h, rng));
    writeFile(dir + "/pos.vec", vecBytes(count, w * h, pos));
    (void)system(("mkdir -p '" + dir + "/bg'").c_str());
    std::string list;
    for (int i = 0; i < images; i++) {
        std::string name = "b" + std::to_string(i) + ".pgm";
        writePgm(dir + "/bg/" + name, backgroundImage(64, 48, rng));
        list += name + "\n";
    }
    writeFile(dir + "/bg/bg.txt", list);
}

} // namespace sstest

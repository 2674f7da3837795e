// Helpers of the training library's tests: temporary folders, sample images, stub cascades.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gxrectsmith.h"
#include "gycore/array.h"

// A folder below the system temporary folder, removed with its content at the end.
class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/haartrain_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        path_ = mkdtemp(buf.data()) ? buf.data() : "";
    }
    ~TempDir() {
        if (!path_.empty()) (void)!system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void writeText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

inline std::string readText(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

// A W x H 8-bit image given by a pixel function.
struct TestImage {
    int w, h;
    std::vector<uchar> px;
    GxMat mat;
    TestImage(int w_, int h_, std::function<int(int, int)> f) : w(w_), h(h_), px((size_t)w_ * h_) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) px[(size_t)y * w + x] = (uchar)f(x, y);
        gxInitMatHeader(&mat, h, w, GX_8UC1, px.data());
    }
};

// Writes a binary PGM file.
inline void writePgm(const std::string& path, const TestImage& img) {
    std::string text = "P5\n" + std::to_string(img.w) + " " + std::to_string(img.h) + "\n255\n";
    text.append((const char*)img.px.data(), img.px.size());
    writeText(path, text);
}

// Stores the integral images of img as sample s of the training data.
inline void putSample(GxHaarSampleSet* data, int s, const TestImage& img) {
    int W = data->winw, H = data->winh;
    std::vector<double> sq((size_t)(W + 1) * (H + 1));
    GxMat sum, tilted, sqsum;
    gxInitMatHeader(&sum, H + 1, W + 1, GX_32SC1, GX_MAT_ELEM_PTR(data->sum, s, 0));
    gxInitMatHeader(&tilted, H + 1, W + 1, GX_32SC1, GX_MAT_ELEM_PTR(data->tilted, s, 0));
    gxInitMatHeader(&sqsum, H + 1, W + 1, GX_64FC1, sq.data());
    igxSampleIntegrals(&img.mat, &sum, &sqsum, &tilted, data->normfactor.data.fl + s);
}

// A cascade record whose evaluation is a function of the sample's integral image.
struct StubCascade : GxHaarOps {
    std::function<bool(const int* sum)> accept;
    explicit StubCascade(std::function<bool(const int*)> f) : accept(std::move(f)) {
        eval = [](GxHaarOps* self, const int* sum, const int*, float) {
            return ((StubCascade*)self)->accept(sum) ? 1.0f : 0.0f;
        };
    }
};

// Sum of all pixels of a W x H sample from its integral image.
inline int totalSum(const int* sum, int W, int H) {
    return sum[(size_t)H * (W + 1) + W];
}

// A failing (or warned) run of a tool: its arguments, the exit code, a fragment of what it
// prints (standard output and error together) and files that must not exist afterwards; a
// name ending in "*" stands for every file that begins with it.
struct ToolFault {
    std::vector<std::string> args;
    int code;
    std::string fragment;
    std::vector<std::string> absent;
};

// True when path exists, or for "prefix*" when a file of the folder begins with prefix.
inline bool pathPresent(const std::string& path) {
    if (path.empty() || path.back() != '*') return access(path.c_str(), F_OK) == 0;
    std::string prefix = path.substr(0, path.size() - 1);
    size_t cut = prefix.rfind('/');
    std::string folder = prefix.substr(0, cut), start = prefix.substr(cut + 1);
    std::string list = "ls -a '" + folder + "' 2>/dev/null";
    FILE* p = popen(list.c_str(), "r");
    char line[1024];
    bool found = false;
    while (p && fgets(line, sizeof(line), p))
        if (std::string(line).rfind(start, 0) == 0) found = true;
    if (p) pclose(p);
    return found;
}

// Runs main in process on each case and checks code, message and absent files.
inline void checkToolFaults(const char* program, int (*main)(int, const char* const*),
                            const std::vector<ToolFault>& cases) {
    for (const ToolFault& c : cases) {
        std::vector<const char*> argv = {program};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int code = main((int)argv.size(), argv.data());
        std::string text = testing::internal::GetCapturedStdout();
        text += testing::internal::GetCapturedStderr();
        std::string what = c.args.empty() ? std::string() : c.args.back();
        EXPECT_EQ(code, c.code) << what << "\n" << text;
        EXPECT_NE(text.find(c.fragment), std::string::npos) << what << "\n" << text;
        for (const std::string& f : c.absent) EXPECT_FALSE(pathPresent(f)) << f << " " << what;
    }
}

// Generated training data and a runner for the rectsmith program.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "gxrectsmith.h"
#include "haartest_util.h"

struct Lcg {
    unsigned state;
    int next(int n) {
        state = state * 1103515245u + 12345u;
        return (int)((state >> 16) % (unsigned)n);
    }
};

// An object: a dark band across the upper half over a bright lower half (flipped: the
// same upside down), with random brightness, contrast, a small shift and noise.
inline TestImage objectSample(Lcg& r, int W, int H, bool flipped) {
    int dark = 40 + r.next(80), bright = 120 + r.next(100), dy = r.next(3) - 1;
    return TestImage(W, H, [&, W, H, flipped](int x, int yy) {
        int y = flipped ? H - 1 - yy : yy;
        bool band = y + dy >= H / 4 && y + dy < H / 4 + H / 5 && x >= 2 && x < W - 2;
        int v = band ? dark : (y + dy >= H * 11 / 20 ? bright : (dark + bright) / 2);
        return std::min(255, std::max(0, v + r.next(101) - 50));
    });
}

// A background: horizontal bands of random grey levels (so that many windows hold dark and
// bright bands like the object) under a few random rectangles, with noise.
inline TestImage backgroundImage(Lcg& r, int w, int h) {
    std::vector<int> rowLevel(h);
    for (int y = 0; y < h;) {
        int level = r.next(256), height = 2 + r.next(7);
        for (int k = 0; k < height && y < h; k++) rowLevel[y++] = level;
    }
    std::vector<GxRect> rects;
    std::vector<int> levels;
    for (int i = 0; i < 4; i++) {
        rects.push_back(GxRect(r.next(w), r.next(h), 3 + r.next(20), 3 + r.next(20)));
        levels.push_back(r.next(256));
    }
    return TestImage(w, h, [&](int x, int y) {
        int v = rowLevel[y];
        for (size_t i = 0; i < rects.size(); i++)
            if (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y &&
                y < rects[i].y + rects[i].height)
                v = levels[i];
        return std::min(255, std::max(0, v + r.next(41) - 20));
    });
}

struct ToolRun {
    int code;
    std::string out, err;
};

// Runs rectsmith with its output captured in folder/stdout.txt and folder/stderr.txt.
inline ToolRun rectsmith(const std::string& folder, const std::string& args) {
    std::string out = folder + "/stdout.txt", err = folder + "/stderr.txt";
    int status = system(
        (std::string(RECTSMITH_EXE) + " " + args + " > '" + out + "' 2> '" + err + "'").c_str());
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
}

inline ToolRun rectsmith(const TempDir& dir, const std::string& args) {
    return rectsmith(dir.path(), args);
}

// Writes pos.vec (npos objects, every second one flipped when two kinds are asked for), nbg
// background images and their list bg.txt into folder.
inline void writeTrainingData(const std::string& folder, int W, int H, int npos, bool twoKinds,
                              int nbg, unsigned seed) {
    Lcg r{seed};
    FILE* f = fopen((folder + "/pos.vec").c_str(), "wb");
    igxWriteVecHeader(f, npos, W, H);
    for (int i = 0; i < npos; i++) {
        TestImage sample = objectSample(r, W, H, twoKinds && i % 2 == 1);
        igxWriteVecRecord(f, &sample.mat);
    }
    fclose(f);
    std::string list;
    for (int i = 0; i < nbg; i++) {
        std::string name = "bg" + std::to_string(i) + ".pgm";
        writePgm(folder + "/" + name, backgroundImage(r, 5 * W + 2 * W * i / 4, 4 * H + H * i / 4));
        list += name + "\n";
    }
    writeText(folder + "/bg.txt", list);
}

inline void writeTrainingData(const TempDir& dir, int W, int H, int npos, bool twoKinds, int nbg,
                              unsigned seed) {
    writeTrainingData(dir.path(), W, H, npos, twoKinds, nbg, seed);
}

// The end-to-end fixture: a three-stage cascade of 20 x 20 windows trained once at build time
// from 300 generated objects and 8 backgrounds. The folder holds the data, the cascade
// (folder/cascade), the run's output (stdout.txt, stderr.txt) and its exit code (status.txt).
namespace rectsmith_fixture {

const int W = 20, H = 20, NPOS = 300, NNEG = 300, NSTAGES = 3;
const char* const MINHITRATE = "0.995";
const char* const MAXFALSEALARM = "0.5";

inline void writeData(const std::string& folder) {
    writeTrainingData(folder, W, H, NPOS, false, 8, 2024);
}

// The training's arguments over the data in folder, with the cascade in cascade.
inline std::string args(const std::string& folder, const std::string& cascade) {
    return "-data '" + cascade + "' -vec '" + folder + "/pos.vec' -bg '" + folder +
           "/bg.txt' -npos " + std::to_string(NPOS) + " -nneg " + std::to_string(NNEG) +
           " -nstages " + std::to_string(NSTAGES) + " -w " + std::to_string(W) + " -h " +
           std::to_string(H) + " -mem 100000 -minhitrate " + MINHITRATE + " -maxfalsealarm " +
           MAXFALSEALARM;
}

} // namespace rectsmith_fixture

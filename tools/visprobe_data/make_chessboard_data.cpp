// Writes the chessboard data of visprobe's camera-geometry tests into <folder>:
//   make_chessboard_data <folder>
// - chessboard_list.dat and chessboard_list_subpixel.dat: "boards", pairs of an image name and
//   the name of its corner file (an inner-corners-down x inner-corners-across 32FC2 matrix);
// - chessboard_timing_list.dat: "boards", quadruples of an image name, whether a board is in
//   it (1 or 0), and the pattern's inner corners across and down;
// - the PNG images they name. Boards are rendered by the tests' chessboard renderer at random
//   poses (fixed seed) through a camera with barrel distortion, then blurred and given noise.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "framio/framio.hpp"
#include "generator.hpp"
#include "gx/filters.hpp"
#include "gycore/arithm.hpp"
#include "gycore/persistence.h"
#include "gycore/persistence.hpp"
#include "gycore/rng.h"

namespace {

gx::Mat camera(double f, int cols, int rows) {
    gx::Mat a(3, 3, GX_64FC1, gx::Scalar(0));
    a.at<double>(0, 0) = f, a.at<double>(1, 1) = f;
    a.at<double>(0, 2) = cols / 2, a.at<double>(1, 2) = rows / 2, a.at<double>(2, 2) = 1;
    return a;
}

// A smooth random grey background.
gx::Mat background(int cols, int rows) {
    gx::Mat bg(rows, cols, GX_8UC1);
    gx::theRNG().fill(bg, gx::RNG::UNIFORM, gx::Scalar(40), gx::Scalar(220));
    gx::GaussianBlur(bg, bg, gx::Size(9, 9), 4.0);
    return bg;
}

// Blur and noise of a camera.
gx::Mat photographed(const gx::Mat& img) {
    gx::Mat out, wide, noise(img.rows, img.cols, GX_16SC1);
    gx::GaussianBlur(img, out, gx::Size(5, 5), 0.8);
    out.convertTo(wide, GX_16SC1);
    gx::randn(noise, gx::Scalar(0), gx::Scalar(2));
    gx::add(wide, noise, wide);
    wide.convertTo(out, GX_8UC1);
    return out;
}

struct Board {
    std::string image;
    gx::Size pattern;
    std::vector<gx::Point2f> corners;
};

// Renders a board of the squares and saves it; its corners and pattern go to the board.
Board render(const std::string& folder, const std::string& name, gx::Size squares) {
    gx::Mat d(1, 5, GX_64FC1, gx::Scalar(0));
    d.at<double>(0, 0) = gx::theRNG().uniform(0.0, 0.3);
    ChessboardImageGenerator gen(squares);
    Board b;
    b.image = name;
    b.pattern = gen.cornerGridSize();
    gx::Mat img = photographed(gen(
        background(640, 480), camera(gx::theRNG().uniform(450.0, 750.0), 640, 480), d, b.corners));
    if (!gx::imwrite(folder + name, img)) throw std::runtime_error("cannot write " + folder + name);
    return b;
}

void writeCornerList(const std::string& folder, const std::string& list, const std::string& stem,
                     const std::vector<gx::Size>& sizes) {
    gx::FileStorage fs(folder + list, gx::FileStorage::WRITE);
    fs << "boards"
       << "[";
    for (size_t i = 0; i < sizes.size(); i++) {
        char image[64], corners[64];
        snprintf(image, sizeof image, "%s%02zu.png", stem.c_str(), i);
        snprintf(corners, sizeof corners, "%s%02zu.xml", stem.c_str(), i);
        Board b = render(folder, image, sizes[i]);
        gx::Mat m(b.pattern.height, b.pattern.width, GX_32FC2, b.corners.data());
        GxMat plain = m;
        gxSave((folder + corners).c_str(), &plain);
        fs << image << corners;
    }
    fs << "]";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_chessboard_data <folder>\n");
        return 1;
    }
    try {
        std::string folder = std::string(argv[1]) + "/";
        gx::theRNG().state = 0xC4E55B0A7Dull;
        writeCornerList(folder, "chessboard_list.dat", "board_",
                        {{9, 8}, {8, 7}, {7, 6}, {10, 7}, {8, 5}, {9, 6}});
        writeCornerList(folder, "chessboard_list_subpixel.dat", "subpixel_",
                        {{9, 8}, {7, 6}, {8, 5}});
        gx::FileStorage fs(folder + "chessboard_timing_list.dat", gx::FileStorage::WRITE);
        fs << "boards"
           << "[";
        const gx::Size timed[] = {{9, 8}, {8, 7}, {10, 7}, {7, 6}};
        for (size_t i = 0; i < 4; i++) {
            char name[64];
            snprintf(name, sizeof name, "timing_%02zu.png", i);
            Board b = render(folder, name, timed[i]);
            fs << name << 1 << b.pattern.width << b.pattern.height;
        }
        for (int i = 0; i < 2; i++) {
            char name[64];
            snprintf(name, sizeof name, "timing_empty_%02d.png", i);
            if (!gx::imwrite(folder + name, photographed(background(640, 480))))
                throw std::runtime_error(std::string("cannot write ") + name);
            fs << name << 0 << 8 << 7;
        }
        fs << "]";
    } catch (const std::exception& e) {
        fprintf(stderr, "make_chessboard_data: %s\n", e.what());
        return 1;
    }
    return 0;
}

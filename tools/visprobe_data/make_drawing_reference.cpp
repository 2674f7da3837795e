// Makes the reference image of the drawing tests from the two scenes they draw (written by
// the tests with the configuration key "output_folder"): the per-pixel mean of the scenes,
// as a JPEG. The two scenes differ in their background (white and dark green), so the mean
// keeps both within the tests' relative L1 limit; both distances are printed and checked.
//   make_drawing_reference <drawing_cpp.png> <drawing_c.png> <image.jpg>
#include <cstdio>

#include "framio/framio.hpp"
#include "gycore/arithm.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: make_drawing_reference <class scene> <plain scene> <output>\n");
        return 1;
    }
    gx::Mat a = gx::imread(argv[1], 1), b = gx::imread(argv[2], 1);
    if (a.empty() || b.empty() || a.size() != b.size()) {
        std::fprintf(stderr, "make_drawing_reference: cannot read two scenes of one size\n");
        return 1;
    }
    gx::Mat mean;
    gx::addWeighted(a, 0.5, b, 0.5, 0, mean);
    if (!gx::imwrite(argv[3], mean, {GX_IMWRITE_JPEG_QUALITY, 98})) {
        std::fprintf(stderr, "make_drawing_reference: cannot write %s\n", argv[3]);
        return 1;
    }
    gx::Mat ref = gx::imread(argv[3], 1);
    const double limit = 0.85; // the tests allow 0.9
    int status = 0;
    for (const gx::Mat* scene : {&a, &b}) {
        double d = gx::norm(*scene, ref, gx::NORM_L1 | gx::NORM_RELATIVE);
        std::printf("%s: relative L1 %.4f\n", scene == &a ? argv[1] : argv[2], d);
        if (d > limit) status = 1;
    }
    if (status) std::fprintf(stderr, "make_drawing_reference: a scene is above %.2f\n", limit);
    return status;
}

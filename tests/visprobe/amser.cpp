// MSER test: the colour regions of a YCrCb image, each fitted with an ellipse, must agree
// with the stored boxes within 1 %; a missing box file is written and fails the case.
#include <cmath>
#include <cstdio>
#include <vector>

#include "framio/framio.h"
#include "gx/color.h"
#include "gx/keypoints.h"
#include "gx/shape.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

// Extracts regions from one image, turns each into an ellipse box and compares the list with one
// kept in a text file. The writer and reader share a format of five comma-separated numbers per
// line, in the order angle, centre, size, so the two must change together. Boxes are matched by
// position, which makes the order of the extracted regions part of the expected result. The
// regions live in a memory storage that must last until their boxes have been copied out.
int writeMserBoxes(const std::string& path, const std::vector<GxBox2D>& boxes) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 0;
    for (const GxBox2D& b : boxes)
        std::fprintf(f, "%f,%f,%f,%f,%f\n", b.angle, b.center.x, b.center.y, b.size.width,
                     b.size.height);
    std::fclose(f);
    return 1;
}

int readMserBoxes(const std::string& path, std::vector<GxBox2D>& boxes) {
    // Old contents go first, so a failed open leaves an empty list. Reading stops at the first
    // line without five numbers, and the boxes read so far still count as success.
    boxes.clear();
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    GxBox2D b;
    while (std::fscanf(f, "%f,%f,%f,%f,%f\n", &b.angle, &b.center.x, &b.center.y, &b.size.width,
                       &b.size.height) == 5)
        boxes.push_back(b);
    std::fclose(f);
    return 1;
}

// -1 when the lists agree, else the first disagreeing box (0 when the counts differ).
int compareMserBoxes(const std::vector<GxBox2D>& ref, const std::vector<GxBox2D>& got, float t) {
    if (ref.size() != got.size()) return 0;
    for (size_t i = 0; i < ref.size(); i++) {
        const float r[5] = {ref[i].angle, ref[i].center.x, ref[i].center.y, ref[i].size.width,
                            ref[i].size.height};
        const float c[5] = {got[i].angle, got[i].center.x, got[i].center.y, got[i].size.width,
                            got[i].size.height};
        for (int k = 0; k < 5; k++) {
            // A relative error has no meaning against 0, so a zero reference accepts values below
            // t in size. Larger ones go on to divide by zero and fail as infinite.
            if (r[k] == 0 && std::fabs(c[k]) < t) continue;
            float diff = std::fabs(r[k] - c[k]);
            float rel = diff / std::fabs(r[k]);
            // Written as a negated test so that NaN fails too. With t = 0.01, 201 against 200
            // gives 0.005 and passes, while 203 gives 0.015 and fails.
            if (!(rel <= t)) return (int)i;
        }
    }
    return -1;
}

class GX_MserTest : public GxTest {
  public:
    GX_MserTest() : GxTest("MSER", "gxExtractMSER", "") {}

    void run(int) override {
        std::string root = ts->get_data_path();
        PxlImage* img = gxLoadImage((root + "mser/puzzle.png").c_str(), 1);
        if (!img) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "Unable to open image mser/puzzle.png\n");
            ts->record_result(GxTS::RESULT_NO_DATA, -1);
            return;
        }
        GxMemStorage* storage = gxCreateMemStorage(0);
        PxlImage* ycrcb = gxCreateImage(gxGetSize(img), 8, 3);
        gxCvtColor(img, ycrcb, 36);
        GxMSERParams params = gxMSERParams(5, 60, 14400, 0.25f, 0.2f, 200, 1.01, 0.003, 5);
        GxSeq* contours = nullptr;
        gxExtractMSER(ycrcb, nullptr, &contours, storage, params);
        std::vector<GxBox2D> boxes, reference;
        for (int i = 0; i < contours->total; i++) {
            // The sequence elements are themselves pointers to contours, hence the extra
            // dereference.
            GxSeq* c = *(GxSeq**)gxGetSeqElem(contours, i);
            GxBox2D b = gxFitEllipse2(c);
            // The file stores this converted angle, so changing the formula also means renewing
            // the stored boxes.
            b.angle = (float)(1.5707963267948966 - b.angle); // pi / 2 minus the angle as fitted
            boxes.push_back(b);
        }
        std::string path = root + "mser/boxes.txt";
        if (readMserBoxes(path, reference)) {
            int e = compareMserBoxes(reference, boxes, 0.01f);
            if (e < 0) {
                ts->record_result(GxTS::RESULT_OK, -1);
            } else {
                ts->record_result(GxTS::RESULT_INACCURATE, -1);
                ts->write_message(GxTS::STREAM_TEST_LOG, "Incorrect correspondence in %d box\n", e);
            }
        } else {
            // The new file lets a later run compare against these boxes, but this run has no
            // reference and is still recorded as lacking data.
            writeMserBoxes(path, boxes);
            ts->write_message(GxTS::STREAM_TEST_LOG, "Unable to open data file mser/boxes.txt\n");
            ts->record_result(GxTS::RESULT_NO_DATA, -1);
        }
        gxReleaseMemStorage(&storage);
        gxReleaseImage(&ycrcb);
        gxReleaseImage(&img);
    }
};

} // namespace

VISPROBE_TEST(mserTest, GX_MserTest)

// Randomized-tree classifier test: trained on keypoints of one image, the classifier must
// identify SURF keypoints of 80 rotated and stretched copies of it where the warp puts the
// training keypoints, in more than 35 % of its correspondences.
#include <algorithm>

#include "acalonder.hpp"
#include "framio/framio.h"
#include "gx/geometric.h"
#include "gx/keypoints.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

using Points = std::vector<GxPoint>;

// Scores the classifier against ground truth the test makes itself. The image is put on a larger
// canvas, the canvas is scaled and turned, keypoints are detected again, and each gets a class
// from its patch. Its position is then compared with the one computed for the training point of
// that class. A class number is an index into the training list, so the list must keep its order
// from training to matching. The share of close pairs decides the result.
const double kPi = 3.14159265358979323846;

void detectSurfPoints(PxlImage* image, Points& list) {
    list.clear();
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq *kps = nullptr, *desc = nullptr;
    gxExtractSURF(image, nullptr, &kps, &desc, storage, gxSURFParams(1000, 1), 0);
    for (int i = 0; i < kps->total; i++) {
        // The first two floats of an element are x and y; the casts drop fractions, so (12.9, 7.2)
        // becomes (12, 7).
        const float* p = (const float*)gxGetSeqElem(kps, i);
        list.push_back(GxPoint((int)p[0], (int)p[1]));
    }
    gxReleaseMemStorage(&storage);
}

// Resized by (sx, sy), then turned by angle (radians) about the resized image's centre.
void warpScaleRotate(PxlImage* src, PxlImage* dst, float angle, float sx, float sy) {
    PxlImage* tmp = gxCreateImage(GxSize((int)(src->width * sx), (int)(src->height * sy)),
                                  src->depth, src->nChannels);
    gxResize(src, tmp, GX_INTER_LINEAR);
    GxMat* m = gxCreateMat(2, 3, GX_32FC1);
    // The matrix takes degrees. The centre is that of the resized image, not of dst, which keeps
    // its own size.
    gx2DRotationMatrix(gxPoint2D32f(tmp->width * 0.5f, tmp->height * 0.5f), angle * 180 / kPi, 1.0,
                       m);
    gxWarpAffine(tmp, dst, m, GX_INTER_LINEAR + GX_WARP_FILL_OUTLIERS, gxScalarAll(0));
    gxReleaseImage(&tmp);
    gxReleaseMat(&m);
}

// Predicts where warpScaleRotate puts a point, so the two must change together. c is the centre
// before scaling. For a 637 pixel side c.x is 318 and 318 * 0.85 = 270.3, while the warp turns
// about 541 * 0.5 = 270.5; the tolerance in correspondenceTest absorbs such differences.
void mapPointScaleRotate(GxPoint p, GxPoint& out, GxPoint c, float angle, float sx, float sy) {
    int X = (int)(p.x * sx), Y = (int)(p.y * sy);
    GxMat* m = gxCreateMat(2, 3, GX_32FC1);
    gx2DRotationMatrix(gxPoint2D32f(c.x * sx, c.y * sy), angle * 180 / kPi, 1.0, m);
    auto M = [&](int r, int k) { return GX_MAT_ELEM(*m, float, r, k); };
    out.x = (int)(M(0, 0) * X + M(0, 1) * Y + M(0, 2));
    out.y = (int)(M(1, 0) * X + M(1, 1) * Y + M(1, 2));
    gxReleaseMat(&m);
}

// Works in two passes: each detected point takes its highest-scoring class, then each training
// point takes the detected point that scores highest within its class. The two outputs are
// parallel lists. A training point whose class was given to no detected point yields no pair.
void matchByClassifier(const gx::RTreeClassifier& classifier, int p, const Points& training,
                       const Points& detected, PxlImage* image, Points& train_out,
                       Points& detected_out) {
    train_out.clear();
    detected_out.clear();
    if (detected.empty()) return;
    PxlImage* clone = gxCloneImage(image);
    std::vector<float> sig((size_t)classifier.classes());
    std::vector<int> cls(detected.size(), -1);
    std::vector<float> val(detected.size(), 0.f);
    for (size_t k = 0; k < detected.size(); k++) {
        // The region is read back because it is cut at the image border: with p = 32, a point at x
        // = 10 asks for columns -6 to 25 and gets 26. Such a point keeps class -1.
        gxSetImageROI(clone, GxRect(detected[k].x - p / 2, detected[k].y - p / 2, p, p));
        GxRect r = gxGetImageROI(clone);
        if (r.width == p && r.height == p) {
            PxlImage* patch = gxCreateImage(GxSize(p, p), clone->depth, clone->nChannels);
            gxCopy(clone, patch);
            classifier.getSignature(patch, sig.data());
            gxReleaseImage(&patch);
            // val starts at 0 and the comparison is strict, so equal scores keep the lower class
            // and a signature without positive values leaves -1.
            for (int c = 0; c < classifier.classes(); c++)
                if (sig[c] > val[k]) {
                    val[k] = sig[c];
                    cls[k] = c;
                }
        }
        gxResetImageROI(clone);
    }
    for (size_t i = 0; i < training.size(); i++) {
        float best = 0;
        int pick = -1;
        for (size_t k = 0; k < detected.size(); k++)
            if (cls[k] == (int)i && val[k] >= 0 && val[k] > best) {
                best = val[k];
                pick = (int)k;
            }
        if (pick >= 0) {
            train_out.push_back(training[i]);
            detected_out.push_back(detected[pick]);
        }
    }
    gxReleaseImage(&clone);
}

class GX_CalonderTest : public GxTest {
  public:
    GX_CalonderTest() : GxTest("calonder", "RTreeClassifier", "") {}

    void run(int) override {
        std::string root = ts->get_data_path();
        std::string image_path = root + "calonder/baboon200.jpg";
        std::string keys_path = root + "calonder/train_features.txt";
        PxlImage* image = gxLoadImage(image_path.c_str(), 0);
        if (!image) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Unable to open train image calonder/baboon200.jpg");
            ts->record_result(GxTS::RESULT_NO_DATA, -1);
            return;
        }
        Points keys;
        std::string error;
        const vpcalonder::KeypointFile file =
            vpcalonder::readTrainKeypoints(keys_path, image->width, image->height, keys, error);
        if (file == vpcalonder::KeypointFile::Damaged) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "Damaged training keypoints %s: %s\n",
                              keys_path.c_str(), error.c_str());
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            gxReleaseImage(&image);
            return;
        }
        // An empty list comes back filled with the detected points, so the file can be written
        // only after this call.
        float r = correspondenceTest(image, keys);
        if (file == vpcalonder::KeypointFile::Missing)
            vpcalonder::writeTrainKeypoints(keys, keys_path);
        if (r > 0.35f) {
            ts->record_result(GxTS::RESULT_OK, -1);
        } else {
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
            ts->write_message(GxTS::STREAM_TEST_LOG, "Correct correspondences: %f, less than %f", r,
                              (double)0.35f);
        }
        gxReleaseImage(&image);
    }

  private:
    // Element i of the base set is class i, which matchByClassifier relies on. A count of 0 takes
    // the whole list; points past the count are never matched.
    void trainClassifier(gx::RTreeClassifier& classifier, const Points& list, PxlImage* image,
                         size_t count) {
        std::vector<gx::BaseKeypoint> base;
        for (size_t i = 0; i < list.size() && (count == 0 || i < count); i++)
            base.push_back(gx::BaseKeypoint(list[i].x, list[i].y, image));
        gx::RNG rng(gxRandInt(&ts->random_state));
        // This is pi / 3. The ranges 0.7 to 1.3 and 60 degrees either way are wider than the
        // scales and angles tried in correspondenceTest.
        const double third = 1.0471975511965976;
        gx::PatchGenerator gen(0, 255, 2, false, 0.7, 1.3, -third, third, -third, third);
        classifier.train(base, rng, gen, 6, 9, 3000, base.size(), 4, false);
    }

    // Returns the share of correct pairs over all warps together, or 0 when there are no keypoints
    // or no pairs.
    float correspondenceTest(PxlImage* image, Points& list) {
        int m = std::max(image->width, image->height);
        // The margin a leaves room for scaling and turning. For m = 200, a is 254, as 1.275f lies
        // just below 1.275, and W is (int)(554 * 1.15f) = 637.
        int a = (int)(m * (double)1.275f), W = (int)((1.5 * m + a) * (double)1.15f);
        PxlImage* canvas = gxCreateImage(GxSize(W, W), image->depth, image->nChannels);
        gxSet(canvas, gxScalarAll(0));
        gxSetImageROI(canvas, GxRect(a, a, image->width, image->height));
        gxCopy(image, canvas);
        gxResetImageROI(canvas);

        std::string sig_path = ts->get_data_path() + "calonder/signatures.txt";
        std::vector<vpcalonder::Signature> stored, computed;
        vpcalonder::readSignatureFile(sig_path, stored);
        Points working;
        if (list.empty()) {
            detectSurfPoints(image, working);
            list = working;
        } else {
            working = list;
        }
        gx::RTreeClassifier classifier;
        if (working.empty()) {
            gxReleaseImage(&canvas);
            return 0;
        }
        trainClassifier(classifier, working, image, 20);
        vpcalonder::computeSignatures(image, 32, classifier, working, computed);
        if (!stored.empty() && !vpcalonder::compareSignatureSets(stored, computed))
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Signatures differ from calonder/signatures.txt\n");

        PxlImage* warped = gxCloneImage(canvas);
        int progress = 0, idx = 0, correct = 0, total = 0;
        const float step = (1.15f - 0.85f) / 3;
        float angle = -(float)kPi / 4, sx = 0.85f, sy = 0.85f;
        Points detected, train_out, det_out;
        // Counts like an odometer: sy runs fastest, then sx, then angle. The scales are 0.85,
        // 0.95, 1.05 and 1.15 and the angles -45 to 45 degrees by 22.5, so there are 4 * 4 * 5 =
        // 80 warps.
        for (;;) {
            gxSet(warped, gxScalarAll(0));
            warpScaleRotate(canvas, warped, angle, sx, sy);
            detectSurfPoints(warped, detected);
            matchByClassifier(classifier, 32, working, detected, warped, train_out, det_out);
            GxPoint centre(warped->width / 2, warped->height / 2);
            for (size_t k = 0; k < train_out.size(); k++) {
                GxPoint mapped;
                // Training points are in image coordinates; adding a moves them onto the canvas.
                mapPointScaleRotate(GxPoint(train_out[k].x + a, train_out[k].y + a), mapped, centre,
                                    angle, sx, sy);
                int dx = mapped.x - det_out[k].x, dy = mapped.y - det_out[k].y;
                // The miss must be under 4 pixels: (3, 2) gives 13 and counts, (4, 0) gives 16 and
                // does not.
                if (dx * dx + dy * dy < 16) correct++;
            }
            total += (int)train_out.size();
            progress = update_progress(progress, idx++, 36, 0.0);
            sy = (float)(sy + step);
            if (sy <= 1.15f) continue;
            sx = (float)(sx + step);
            if (sx <= 1.15f) {
                sy = 0.85f;
                continue;
            }
            angle = (float)(angle + (float)kPi / 8);
            if (angle <= (float)kPi / 4) {
                sx = sy = 0.85f;
                continue;
            }
            break;
        }
        gxReleaseImage(&warped);
        gxReleaseImage(&canvas);
        return total < 1 ? 0.f : (float)correct / total;
    }
};

} // namespace

VISPROBE_TEST(calonderTest, GX_CalonderTest)

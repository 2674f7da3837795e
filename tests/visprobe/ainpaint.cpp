// Inpainting test: the masked part of a stored photograph is painted white and restored by
// both methods; nothing outside the damage may change, and the restored pixels must stay
// within 3 of the stored expected images.
// With the configuration key "output_folder" set, the two results are written there as
// "exp1.png" and "exp2.png" (never into the data folder's "inpaint/", whose expected images
// they would replace).
#include <filesystem>
#include <string>
#include <system_error>

#include "framio/framio.hpp"
#include "gx/color.hpp"
#include "gx/inpaint.hpp"
#include "gycore/arithm.hpp"
#include "visprobe.hpp"

namespace {

class GX_InpaintTest : public GxTest {
  public:
    GX_InpaintTest() : GxTest("inpaint", "gxInpaint", "") { mode_mask = GxTS::MODE_CORRECTNESS; }

  protected:
    int read_params(GxTsStorage* fs) override {
        int code = GxTest::read_params(fs);
        const GxTsNode* folder = find_param(fs, "output_folder");
        if (folder && folder->kind == GxTsNode::STRING) output_folder = folder->str;
        return code;
    }

    void run(int) override {
        std::string folder = ts->get_data_path() + "inpaint/";
        gx::Mat orig = gx::imread(folder + "orig.jpg", 1);
        gx::Mat mask = gx::imread(folder + "mask.png", 1);
        gx::Mat exp1 = gx::imread(folder + "exp1.png", 1);
        gx::Mat exp2 = gx::imread(folder + "exp2.png", 1);
        if (orig.empty() || mask.empty() || exp1.empty() || exp2.empty()) {
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            return;
        }
        for (const gx::Mat* m : {&mask, &exp1, &exp2})
            if (m->size() != orig.size()) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "the images of %s differ in size\n",
                                  folder.c_str());
                ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
                return;
            }

        gx::Mat inv, gray;
        mask.convertTo(inv, GX_8UC3, -1, 255);
        gx::cvtColor(mask, gray, 6);
        gx::Mat damaged = orig.clone();
        damaged.setTo(gx::Scalar(255, 255, 255, 255), gray);
        gx::Mat result[2];
        gx::inpaint(damaged, gray, result[0], 5, 0);
        gx::inpaint(damaged, gray, result[1], 5, 1);
        if (!output_folder.empty()) write_results(folder, result);

        auto worst = [](const gx::Mat& a, const gx::Mat& b, const gx::Mat& where) {
            return gx::norm(a.reshape(1), b.reshape(1), gx::NORM_INF, where.reshape(1));
        };
        if (worst(orig, result[0], inv) != 0 || worst(orig, result[1], inv) != 0) {
            ts->record_result(GxTS::RESULT_DIFFERS, -1);
            return;
        }
        double d0 = worst(exp1, result[0], mask), d1 = worst(exp2, result[1], mask);
        ts->record_result(d0 > 3 || d1 > 3 ? GxTS::RESULT_INACCURATE : GxTS::RESULT_OK, -1);
    }

  private:
    void write_results(const std::string& data_folder, const gx::Mat* result) {
        std::error_code ec;
        if (std::filesystem::equivalent(output_folder, data_folder, ec)) {
            ts->write_message(GxTS::STREAM_TEST_LOG | GxTS::STREAM_CONSOLE,
                              "inpaint: output_folder is the data folder; nothing written\n");
            return;
        }
        gx::imwrite(output_folder + "/exp1.png", result[0]);
        gx::imwrite(output_folder + "/exp2.png", result[1]);
    }

    std::string output_folder;
};

} // namespace

VISPROBE_TEST(inpaintTest, GX_InpaintTest)

// Drawing tests: one fixed scene of lines, circles, ellipses, polygons, rectangles and text,
// drawn through the class interface and through the plain functions, compared with the
// stored reference image; then the line iterator is checked on the drawn image.
// With the configuration key "output_folder" set, each test also writes its scene there as
// "<test name>.png" (the material of the reference image).
#include <string>
#include <vector>

#include "framio/framio.hpp"
#include "gx/drawing.hpp"
#include "gycore/arithm.hpp"
#include "visprobe.hpp"

namespace {

const char kText[] = "abcdefghijklmnopqrstuvwxyz1234567890";

// The font faces, scales and extra line gaps of the alphabet lines.
struct TextLine {
    int face;
    double scale;
    int gap;
};
// Heights and gaps add up down the image, so the 185 of the sixth entry lowers that line and the
// three after it.
const TextLine kTextLines[9] = {{0, 0.5, 10},  {1, 1.0, 5}, {2, 0.5, 5}, {3, 0.5, 5},  {4, 0.5, 5},
                                {5, 1.0, 185}, {6, 1.0, 5}, {7, 1.0, 5}, {16, 0.5, 15}};

// Holds the course shared by both tests: a subclass draws into an empty image, the result is
// compared with the stored picture, and only when that passes does the subclass check its line
// iterator. That check reads the drawn image, so the scene has to exist first.
class GX_DrawingTest : public GxTest {
  public:
    explicit GX_DrawingTest(const char* test_name) : GxTest(test_name, "drawing funcs", "") {}

  protected:
    void run(int) override {
        std::string path = ts->get_data_path() + "drawing/image.jpg";
        gx::Mat test_img;
        draw_scene(test_img);
        // Written before the reference is read, so the picture is produced even when the reference
        // is absent or does not fit.
        if (!output_folder.empty()) gx::imwrite(output_folder + "/" + name + ".png", test_img);
        gx::Mat ref = gx::imread(path, 1);
        int code = 0;
        // An unreadable picture comes back empty. That case and a differing size or type are
        // settled first, since the norm needs two arrays of the same shape.
        if (ref.empty()) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "test image can not be read");
            code = GxTS::RESULT_BAD_TEST_DATA;
        } else if (ref.size() != test_img.size() || ref.type() != test_img.type()) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "test image %s is not %d x %d in colour",
                              path.c_str(), test_img.cols, test_img.rows);
            code = GxTS::RESULT_BAD_TEST_DATA;
        } else {
            const float limit = 0.9f;
            // The sum of absolute differences is divided by the reference's own sum of absolute
            // values, so an all-black drawing would score 1 and exceed the limit.
            float n = (float)gx::norm(test_img, ref, gx::NORM_L1 | gx::NORM_RELATIVE);
            if (n > limit) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "GX_RELATIVE_L1 between testImg and valImg is equal %f (larger "
                                  "than %f)\n",
                                  n, limit);
                code = GxTS::RESULT_INACCURATE;
            } else {
                code = verify_line_iterator(test_img);
            }
        }
        ts->record_result(code, ts->current_case);
    }

    int read_params(GxTsStorage* fs) override {
        int code = GxTest::read_params(fs);
        const GxTsNode* folder = find_param(fs, "output_folder");
        // A missing or non-string entry leaves the folder empty, which run takes as a request to
        // write nothing.
        if (folder && folder->kind == GxTsNode::STRING) output_folder = folder->str;
        return code;
    }

    virtual void draw_scene(gx::Mat& image) = 0;
    // Returns 0 when the iterator agrees with the image, otherwise a GxTS result code that run
    // records.
    virtual int verify_line_iterator(gx::Mat& image) = 0;

    // The check of the iterator along row 300: each visited pixel's first channel, less the
    // pixel of row 300 at the same column, must be 0 in every channel.
    int check_row_300(const gx::Mat& image, const uchar* const* visited, int count,
                      const char* message) {
        // Step i is compared with column i, so a count above the width would read past the end of
        // row 300. With 600 columns, 600 steps are the most accepted.
        if (count > image.cols) { // the iterator left the image
            ts->write_message(GxTS::STREAM_TEST_LOG, "%s", message);
            return GxTS::RESULT_BAD_OUTPUT;
        }
        for (int i = 0; i < count; i++) {
            const gx::Vec3b& px = image.at<gx::Vec3b>(300, i);
            gx::Vec3b v(visited[i][0], 0, 0);
            double sum = 0;
            for (int k = 0; k < 3; k++) {
                double d = gx::saturate_cast<uchar>((int)v[k] - (int)px[k]);
                sum += d * d;
            }
            if (sum != 0) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "%s", message);
                return GxTS::RESULT_BAD_OUTPUT;
            }
        }
        return 0;
    }

    std::string output_folder;
};

class GX_DrawingTest_CPP : public GX_DrawingTest {
  public:
    GX_DrawingTest_CPP() : GX_DrawingTest("drawing_cpp") {}

  protected:
    // Shapes are painted over one another, so the order of the calls is part of the expected
    // picture.
    void draw_scene(gx::Mat& img) override {
        const gx::Size size(600, 400);
        img.create(size, GX_8UC3);
        // This polygon covers the full image and paints it white, so no pixel keeps whatever the
        // fresh allocation held.
        std::vector<gx::Point> polygon = {{0, 0}, {600, 0}, {600, 400}, {0, 400}};
        const gx::Point* pts = polygon.data();
        int n = (int)polygon.size();
        gx::fillPoly(img, &pts, &n, 1, gx::Scalar(255, 255, 255, 255), 8, 0, gx::Point(0, 0));

        const gx::Rect frame(0, 0, size.width, size.height);
        gx::Point p1(1, 1), p2(3, 3);
        // Both overloads cut the segment in place and report whether part of it lies inside; the
        // second gets the ends the first has left. A wrong answer shows up as a missing or extra
        // figure in the picture.
        auto clips = [&] { return gx::clipLine(frame, p1, p2) && gx::clipLine(size, p1, p2); };
        if (clips()) gx::circle(img, gx::Point(300, 100), 40, gx::Scalar(0, 0, 255, 0), 3, 8, 0);
        // p1 is still (1, 1), inside the frame, while this end lies far below the last row, 399.
        // The segment crosses the border, so the clip must succeed and the circle appear.
        p2 = gx::Point(3, 1400);
        if (clips())
            gx::circle(img, gx::Point(500, 300), 50, gxColorToScalar(255, GX_8UC3), 5, 8, 1);
        // Columns run from 0 to 599, so both ends are outside and this circle must not be drawn.
        // The next case moves one end to 599, which brings part of the segment back in.
        p1 = gx::Point(600, 1), p2 = gx::Point(600, 3);
        if (clips()) gx::circle(img, gx::Point(390, 100), 10, gx::Scalar(0, 0, 255, 0), 3, 8, 0);
        p1 = gx::Point(599, 1), p2 = gx::Point(600, 3);
        if (clips())
            gx::ellipse(img, gx::Point(390, 100), gx::Size(20, 30), 60, 0, 220,
                        gx::Scalar(0, 200, 0, 0), 4, 8, 0);

        // The rectangle gives full side lengths, 200 x 100; the plain call in GX_DrawingTest_C
        // takes half axes, 100 x 50, for the same ellipse.
        gx::ellipse(img, gx::RotatedRect(gx::Point2f(100, 200), gx::Size2f(200, 100), 160.f),
                    gx::Scalar(200, 200, 255, 0), 5, 8);

        polygon.clear();
        gx::ellipse2Poly(gx::Point(430, 180), gx::Size(100, 150), 30, 0, 150, 20, polygon);
        // Refilling the vector can move its storage and change its length, so pointer and count
        // are taken again after each refill.
        pts = polygon.data(), n = (int)polygon.size();
        gx::polylines(img, &pts, &n, 1, false, gx::Scalar(0, 0, 150, 0), 4, 16, 0);
        for (size_t i = 0; i + 1 < polygon.size(); i++)
            gx::line(img, polygon[i], polygon[i + 1], gx::Scalar(50, 250, 100, 0), 1, 8, 0);

        polygon.clear();
        gx::ellipse2Poly(gx::Point(500, 300), gx::Size(50, 80), 0, 0, 180, 10, polygon);
        pts = polygon.data(), n = (int)polygon.size();
        gx::polylines(img, &pts, &n, 1, true, gx::Scalar(100, 200, 100, 0), 20, 8, 0);
        // Painted after the thick outline, so the fill covers the outline's inner part. The half
        // ellipse is convex, as this call requires.
        gx::fillConvexPoly(img, pts, n, gx::Scalar(0, 80, 0, 0), 8, 0);

        polygon = {{0, 0}, {80, 0}, {80, 80}, {0, 80}, {20, 20}, {60, 20}, {60, 60}, {20, 60}};
        // Points 0 to 3 are the outer square and 4 to 7 the inner one, passed as two contours of
        // one figure. The offset (500, 20) turns corner (80, 80) into (580, 100), the value
        // GX_DrawingTest_C spells out.
        const gx::Point* two[2] = {&polygon[0], &polygon[4]};
        const int fours[2] = {4, 4};
        gx::fillPoly(img, two, fours, 2, gx::Scalar(100, 100, 0, 0), 8, 0, gx::Point(500, 20));

        gx::rectangle(img, gx::Point(0, 300), gx::Point(50, 398), gx::Scalar(0, 0, 255, 0), 1, 8,
                      0);

        const std::string title = "Gralix";
        int baseline = 0;
        gx::Size text = gx::getTextSize(title, 6, 2.0, 3, &baseline);
        baseline += 3;
        // The origin is the left end of the text's baseline. With a text height of 40, y = (400 +
        // 40) / 2 = 220, so the letters span rows 180 to 220 around the middle row 200.
        gx::Point org((img.cols - text.width) / 2, (img.rows + text.height) / 2);
        gx::rectangle(img, org + gx::Point(0, baseline), org + gx::Point(text.width, -text.height),
                      gx::Scalar(0, 0, 255, 0), 1, 8, 0);
        gx::line(img, org + gx::Point(0, 3), org + gx::Point(text.width, 3),
                 gx::Scalar(0, 0, 255, 0), 1, 8, 0);
        gx::putText(img, title, org, 6, 2.0, gx::Scalar(150, 0, 150, 0), 3, 8, false);

        int y = 0;
        for (const TextLine& line : kTextLines) {
            // y is advanced before drawing because putText places the baseline there; at y = 0 the
            // first line would lie above the image.
            y += gx::getTextSize(kText, line.face, line.scale, 1, &baseline).height + line.gap;
            gx::putText(img, kText, gx::Point(5, y), line.face, line.scale,
                        gx::Scalar(200, 0, 0, 0), 1, 16, false);
        }
    }

    int verify_line_iterator(gx::Mat& img) override {
        // The end column 1000 is beyond the 600-wide image, so the iterator must clip the segment.
        // Unclipped it would count 1001 points, which check_row_300 rejects.
        gx::LineIterator it(img, gx::Point(0, 300), gx::Point(1000, 300), 8, false);
        std::vector<const uchar*> visited;
        for (int i = 0; i < it.count; i++, ++it) visited.push_back(*it);
        return check_row_300(img, visited.data(), it.count, "LineIterator works incorrect");
    }
};

class GX_DrawingTest_C : public GX_DrawingTest {
  public:
    GX_DrawingTest_C() : GX_DrawingTest("drawing_c") {}

  protected:
    void draw_scene(gx::Mat& image) override {
        image.create(400, 600, GX_8UC3);
        // The header describes pixels that image already owns, so it has to be made after create,
        // and drawing through it changes image itself.
        GxMat hdr = toGxMat(image);
        GxArr* img = &hdr;
        const GxSize size(600, 400);
        std::vector<GxPoint> polygon = {{0, 0}, {600, 0}, {600, 400}, {0, 400}};
        GxPoint* pts = polygon.data();
        int n = (int)polygon.size();
        gxFillPoly(img, &pts, &n, 1, GxScalar(255, 255, 255, 0), 8, 0);

        GxPoint p1(1, 1), p2(3, 3);
        // gxClipLine moves the end points through the pointers, so the next case starts from the
        // p1 left here.
        if (gxClipLine(size, &p1, &p2))
            gxCircle(img, GxPoint(300, 100), 40, GxScalar(0, 0, 255, 0), 3, 8, 0);
        p2 = GxPoint(3, 1400);
        if (gxClipLine(size, &p1, &p2))
            gxCircle(img, GxPoint(500, 300), 50, GxScalar(255, 0, 0, 0), 5, 8, 1);
        p1 = GxPoint(600, 1), p2 = GxPoint(600, 3);
        if (gxClipLine(size, &p1, &p2))
            gxCircle(img, GxPoint(390, 100), 10, GxScalar(0, 0, 255, 0), 3, 8, 0);
        p1 = GxPoint(599, 1), p2 = GxPoint(600, 3);
        if (gxClipLine(size, &p1, &p2))
            gxEllipse(img, GxPoint(390, 100), GxSize(20, 30), 60, 0, 220, GxScalar(0, 200, 0, 0), 4,
                      8, 0);

        gxEllipse(img, GxPoint(100, 200), GxSize(100, 50), 160, 0, 360, GxScalar(200, 200, 255, 0),
                  5, 8, 0);

        polygon.resize(9, GxPoint(0, 0));
        pts = polygon.data(), n = (int)polygon.size();
        gxPolyLine(img, &pts, &n, 1, 0, GxScalar(0, 0, 150, 0), 4, 16, 0);
        for (size_t i = 0; i + 1 < polygon.size(); i++)
            gxLine(img, polygon[i], polygon[i + 1], GxScalar(50, 250, 100, 0), 1, 8, 0);

        polygon.resize(19, GxPoint(0, 0));
        pts = polygon.data(), n = (int)polygon.size();
        gxPolyLine(img, &pts, &n, 1, 1, GxScalar(100, 200, 100, 0), 20, 8, 0);
        gxFillConvexPoly(img, pts, n, GxScalar(0, 80, 0, 0), 8, 0);

        polygon = {{500, 20}, {580, 20}, {580, 100}, {500, 100},
                   {520, 40}, {560, 40}, {560, 80},  {520, 80}};
        GxPoint* two[2] = {&polygon[0], &polygon[4]};
        int fours[2] = {4, 4};
        gxFillPoly(img, two, fours, 2, GxScalar(100, 100, 0, 0), 8, 0);

        gxRectangle(img, GxPoint(0, 300), GxPoint(50, 398), GxScalar(0, 0, 255, 0), 1, 8, 0);

        GxFont font;
        // One font record serves both measuring and drawing, so the frame fits the text. Its
        // thickness of 3 also sets the extra baseline space and the underline's distance.
        gxInitFont(&font, 6, 2.0, 2.0, 0, 3, 8);
        GxSize text;
        int baseline = 0;
        gxGetTextSize("Gralix", &font, &text, &baseline);
        baseline += font.thickness;
        GxPoint org((600 - text.width) / 2, (400 + text.height) / 2);
        gxRectangle(img, GxPoint(org.x, org.y + baseline),
                    GxPoint(org.x + text.width, org.y - text.height), GxScalar(0, 0, 255, 0), 1, 8,
                    0);
        gxLine(img, GxPoint(org.x, org.y + font.thickness),
               GxPoint(org.x + text.width, org.y + font.thickness), GxScalar(0, 0, 255, 0), 1, 8,
               0);
        gxPutText(img, "Gralix", org, &font, GxScalar(150, 0, 150, 0));

        int y = 0;
        for (const TextLine& line : kTextLines) {
            // The record describes a single face and scale, so it is set up again for each line,
            // before the measuring that decides how far y moves.
            gxInitFont(&font, line.face, line.scale, line.scale, 0, 1, 16);
            gxGetTextSize(kText, &font, &text, &baseline);
            y += text.height + line.gap;
            gxPutText(img, kText, GxPoint(5, y), &font, GxScalar(200, 0, 0, 0));
        }
    }

    int verify_line_iterator(gx::Mat& image) override {
        GxMat hdr = toGxMat(image);
        GxLineIterator it;
        int count = gxInitLineIterator(&hdr, GxPoint(0, 300), GxPoint(1000, 300), &it, 8, 0);
        std::vector<const uchar*> visited;
        // it.ptr is stored before gxNextLinePoint moves it on, so entry 0 is the start point at
        // column 0.
        for (int i = 0; i < count; i++, gxNextLinePoint(&it)) visited.push_back(it.ptr);
        return check_row_300(image, visited.data(), count, "GxLineIterator works incorrect");
    }
};

} // namespace

VISPROBE_TEST(drawingCppTest, GX_DrawingTest_CPP)
VISPROBE_TEST(drawingCTest, GX_DrawingTest_C)

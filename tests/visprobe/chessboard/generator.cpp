// The chessboard renderer: the board plane is sampled densely along every square edge,
// projected through the camera model so that distortion curves the edges, filled at
// renderScale times the resolution and reduced by area averaging.
#include "generator.hpp"

#include <cmath>
#include <memory>

#include "gx/calib.hpp"
#include "gx/drawing.h"
#include "gx/geometric.hpp"
#include "gx/shape.h"
#include "gycore/arithm.hpp"
#include "gycore/datastruct.h"
#include "gycore/error.h"
#include "gycore/rng.h"

namespace {

using Point3f = gx::Point3_<float>;

Point3f add(const Point3f& a, const Point3f& b) {
    return Point3f(a.x + b.x, a.y + b.y, a.z + b.z);
}
Point3f sub(const Point3f& a, const Point3f& b) {
    return Point3f(a.x - b.x, a.y - b.y, a.z - b.z);
}
Point3f mul(const Point3f& a, float s) {
    return Point3f(a.x * s, a.y * s, a.z * s);
}
Point3f cross(const Point3f& a, const Point3f& b) {
    return Point3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
double length(const Point3f& a) {
    return std::sqrt((double)a.x * a.x + (double)a.y * a.y + (double)a.z * a.z);
}
// The conversion to float draws the next value from the library's shared generator, so a board
// depends on its state and on the number of earlier draws.
float uniform() {
    return (float)gx::theRNG();
}

// The camera model of a rendering: the library's projection at the generator's pose.
struct Camera {
    // These are references, so a Camera must not outlive the matrices it was made from; the
    // callers keep it as a local.
    const gx::Mat &matrix, &distortion, &rotation, &translation;
};

std::vector<gx::Point2f> project(const std::vector<Point3f>& pts, const Camera& c) {
    std::vector<gx::Point2f> out;
    // The matrix is a header over the vector's own memory, which avoids a copy. The cast drops
    // const, and the points serve as input to the projection.
    gx::Mat points((int)pts.size(), 1, GX_32FC3, (void*)pts.data());
    gx::projectPoints(points, c.rotation, c.translation, c.matrix, c.distortion, out);
    return out;
}

// The limits are strict, so a point exactly on the left or top edge counts as outside. Only the
// points given are tested, which for a board outline means its four corners.
bool insideImage(const std::vector<gx::Point2f>& pts, const gx::Mat& image) {
    for (const gx::Point2f& p : pts)
        if (!(p.x > 0 && p.x < image.cols && p.y > 0 && p.y < image.rows)) return false;
    return true;
}

// The Douglas-Peucker polygon of the projected outline (precision 1 pixel) in fixed point of
// the rendering: pixel centres of the coarse image map to those of the fine one.
constexpr int kShift = 8;
// The half-pixel shifts keep pixel centres aligned between the two resolutions. At scale 4 a
// coordinate of 10 becomes 10.5 * 4 - 0.5 = 41.5, stored as 41.5 * 256 = 10624; at scale 1 it
// stays 10, stored as 2560.
std::vector<GxPoint> polygonOf(const std::vector<gx::Point2f>& pts, int scale) {
    std::vector<gx::Point2f> copy(pts);
    GxMat header;
    gxInitMatHeader(&header, (int)copy.size(), 1, GX_32FC2, copy.data());
    // The sequence returned by gxApproxPoly lives in this storage, so its vertices are copied out
    // before the storage is released on return or on an exception.
    std::unique_ptr<GxMemStorage, void (*)(GxMemStorage*)> storage(
        gxCreateMemStorage(), [](GxMemStorage* s) { gxReleaseMemStorage(&s); });
    GxSeq* poly =
        gxApproxPoly(&header, (int)sizeof(GxContour), storage.get(), GX_POLY_APPROX_DP, 1.0);
    std::vector<gx::Point2f> vertices(poly->total);
    gxCvtSeqToArray(poly, vertices.data());
    std::vector<GxPoint> out;
    for (const gx::Point2f& v : vertices)
        out.push_back(GxPoint((int)std::lround(((v.x + 0.5) * scale - 0.5) * (1 << kShift)),
                              (int)std::lround(((v.y + 0.5) * scale - 0.5) * (1 << kShift))));
    return out;
}

void fill(gx::Mat& image, std::vector<std::vector<GxPoint>>& polygons, double value) {
    std::vector<GxPoint*> pts;
    std::vector<int> counts;
    // The pointers refer to the vectors' own buffers, so the polygons must not be resized before
    // the fill call returns.
    for (auto& p : polygons) pts.push_back(p.data()), counts.push_back((int)p.size());
    GxMat header = image;
    gxFillPoly(&header, pts.data(), counts.data(), (int)pts.size(),
               GxScalar(value, value, value, value), GX_AA, kShift);
}

// The visibility loops end for every camera whose distortion keeps the view's centre in the
// image; others (a lens folding the board centre out of view) are refused.
void checkAttempts(int attempts) {
    // Callers count a failed attempt before calling, so the 1001st failure raises the error.
    if (attempts > 1000)
        GX_Error(GX_ERR_OUT_OF_RANGE, "the board cannot be placed inside the image");
}

// Fields of view in degrees of the camera for the image size and the sensor.
void fieldsOfView(const Camera& c, const gx::Mat& image, double apertureW, double apertureH,
                  double& fovX, double& fovY) {
    double focal, aspect;
    gx::Point2d principal;
    gx::calibrationMatrixValues(c.matrix, image.size(), apertureW, apertureH, fovX, fovY, focal,
                                principal, aspect);
}

// A board centre at a distance of 0.1 to 10, in a direction within view_fraction of the fields
// of view (which fovX and fovY receive).
Point3f randomCentre(const Camera& cam, const gx::Mat& background, double view_fraction,
                     double apertureW, double apertureH, double& fovX, double& fovY) {
    fieldsOfView(cam, background, apertureW, apertureH, fovX, fovY);
    float distance = 0.1f + 9.9f * uniform();
    float u2 = uniform(), u3 = uniform();
    // The angle is spread evenly over the allowed part of the field of view: with fovX = 60 and a
    // fraction of 0.5 it runs from -15 to 15 degrees.
    float angleX = (float)((-view_fraction * fovX / 2 + u2 * view_fraction * fovX) * M_PI / 180);
    float angleY = (float)((-view_fraction * fovY / 2 + u3 * view_fraction * fovY) * M_PI / 180);
    // x and z are derived so that x / z and y / z equal the tangents of the two angles. The
    // distance is measured in the x-z plane, so a centre with a vertical offset is slightly
    // farther away.
    float z = (float)std::cos(angleX) * distance;
    return Point3f((float)std::sin(angleX) * distance, (float)std::tan(angleY) * z, z);
}

} // namespace

// A zero rotation and translation make the board coordinates the camera's own, with z pointing
// away from it.
ChessboardImageGenerator::ChessboardImageGenerator(const gx::Size& squares)
    : boardSquares(squares), poseRotation(3, 1, GX_32FC1, gx::Scalar(0)),
      poseTranslation(1, 3, GX_32FC1, gx::Scalar(0)) {}

// Corners are counted where four squares meet, so a board of 9 x 6 squares has 8 x 5 of them.
gx::Size ChessboardImageGenerator::cornerGridSize() const {
    return gx::Size(boardSquares.width - 1, boardSquares.height - 1);
}

// Draws a random board normal and derives two unit vectors in the board plane from it. Normals are
// redrawn until their z part exceeds normal_cosine_limit, which bounds the tilt away from the
// viewing axis; the closer the limit is to 1, the more draws are needed.
void ChessboardImageGenerator::randomBasis(Point3f& axisU, Point3f& axisV) const {
    Point3f n;
    for (;;) {
        float a = 2 * uniform() - 1, b = 2 * uniform() - 1, c = 2 * uniform() - 1;
        n = Point3f(a, b, c);
        float len = (float)length(n);
        n = Point3f(n.x / len, n.y / len, n.z / len);
        if (n.z > normal_cosine_limit) break;
    }
    // The helper vector differs from n by 100 along x, so p is 100 * (0, n.z, -n.y), which is
    // perpendicular to n, and q is perpendicular to both. For n = (0, 0, 1) this gives axisU = (0,
    // 1, 0) and axisV = (-1, 0, 0).
    Point3f p = cross(n, Point3f(n.x + 100, n.y, n.z)), q = cross(n, p);
    float lp = (float)length(p), lq = (float)length(q);
    axisU = Point3f(p.x / lp, p.y / lp, p.z / lp);
    axisV = Point3f(q.x / lq, q.y / lq, q.z / lq);
}

// The end point is left out because the next edge starts with it; walking round a closed outline
// thus yields no duplicate corner. With 4 samples the points lie at 0, 1/4, 1/2 and 3/4 of the
// edge.
void ChessboardImageGenerator::sampleEdge(const Point3f& from, const Point3f& to,
                                          std::vector<Point3f>& out) const {
    float r = 1.0f / (float)edgeSampleCount;
    Point3f step = mul(sub(to, from), r);
    for (unsigned i = 0; i < edgeSampleCount; i++) out.push_back(add(from, mul(step, (float)i)));
}

namespace {

// The corners follow the perimeter, so neighbours in the list, and the last with the first, form
// the edges. renderBoard relies on that order when it samples the border.
std::vector<Point3f> outlineOf(const Point3f& centre, const Point3f& u, const Point3f& v,
                               float outerW, float outerH) {
    Point3f du = mul(u, outerW), dv = mul(v, outerH);
    return {add(add(centre, du), dv), sub(add(centre, du), dv), sub(sub(centre, du), dv),
            add(sub(centre, du), dv)};
}

} // namespace

gx::Mat ChessboardImageGenerator::operator()(const gx::Mat& background, const gx::Mat& cameraMatrix,
                                             const gx::Mat& distortion,
                                             std::vector<gx::Point2f>& corners) {
    // The assignment changes the generator's own setting, so the limit stays in force for later
    // calls.
    if (view_fraction > 0.8) view_fraction = 0.8;
    Camera cam{cameraMatrix, distortion, poseRotation, poseTranslation};
    double fovX, fovY;
    Point3f centre =
        randomCentre(cam, background, view_fraction, apertureWidthMm, apertureHeightMm, fovX, fovY);
    Point3f axisU, axisV;
    randomBasis(axisU, axisV);

    // The starting size is as large as the narrower field of view roughly allows at this distance:
    // for a length of 2 and 60 degrees, 2 * sin(30 degrees) = 1.
    float halfW = (float)(length(centre) * std::sin(std::min(fovX, fovY) / 2 * M_PI / 180));
    float halfH, outerW, outerH;
    std::vector<Point3f> outline;
    int attempts = 0;
    // The board shrinks by a fifth about its fixed centre until the outline, including the white
    // margin, projects inside the image. The derived sizes are recomputed in every round, which
    // keeps the squares square.
    for (;;) {
        halfH = halfW * boardSquares.height / boardSquares.width;
        // The margin is half a square on each side: 8 squares with halfW = 0.8 are 0.2 wide, and
        // outerW becomes 0.9.
        outerW = halfW * (boardSquares.width + 1) / boardSquares.width;
        outerH = halfH * (boardSquares.height + 1) / boardSquares.height;
        outline = outlineOf(centre, axisU, axisV, outerW, outerH);
        if (insideImage(project(outline, cam), background)) break;
        checkAttempts(++attempts);
        halfW *= 0.8f;
    }
    // The first square starts at the corner of the board proper, without the margin, and
    // renderBoard steps from there along both axes.
    Point3f origin = sub(sub(centre, mul(axisU, halfW)), mul(axisV, halfH));
    return renderBoard(background, cameraMatrix, distortion, origin, axisU, axisV,
                       2 * halfW / boardSquares.width, 2 * halfH / boardSquares.height, outline,
                       corners);
}

gx::Mat ChessboardImageGenerator::operator()(const gx::Mat& background, const gx::Mat& cameraMatrix,
                                             const gx::Mat& distortion,
                                             const gx::Size_<float>& squareSize,
                                             std::vector<gx::Point2f>& corners) {
    if (view_fraction > 0.8) view_fraction = 0.8;
    Camera cam{cameraMatrix, distortion, poseRotation, poseTranslation};
    double fovX, fovY;
    Point3f centre =
        randomCentre(cam, background, view_fraction, apertureWidthMm, apertureHeightMm, fovX, fovY);
    Point3f axisU, axisV;
    randomBasis(axisU, axisV);
    float halfW = boardSquares.width * squareSize.width * 0.5f;
    float halfH = boardSquares.height * squareSize.height * 0.5f;
    float outerW = halfW * (boardSquares.width + 1) / boardSquares.width;
    float outerH = halfH * (boardSquares.height + 1) / boardSquares.height;
    std::vector<Point3f> outline;
    int attempts = 0;
    // The square size is prescribed here, so the board is moved away instead of being shrunk.
    // Since x and y stay the same while z grows, its centre also drifts towards the viewing axis.
    for (;;) {
        outline = outlineOf(centre, axisU, axisV, outerW, outerH);
        if (insideImage(project(outline, cam), background)) break;
        checkAttempts(++attempts);
        centre.z *= 1.1f;
    }
    Point3f origin = sub(sub(centre, mul(axisU, halfW)), mul(axisV, halfH));
    return renderBoard(background, cameraMatrix, distortion, origin, axisU, axisV, squareSize.width,
                       squareSize.height, outline, corners);
}

gx::Mat ChessboardImageGenerator::operator()(const gx::Mat& background, const gx::Mat& cameraMatrix,
                                             const gx::Mat& distortion,
                                             const gx::Size_<float>& squareSize,
                                             const gx::Point3_<float>& centre,
                                             std::vector<gx::Point2f>& corners) {
    if (view_fraction > 0.8) view_fraction = 0.8;
    Point3f axisU, axisV;
    randomBasis(axisU, axisV);
    float halfW = boardSquares.width * squareSize.width * 0.5f;
    float halfH = boardSquares.height * squareSize.height * 0.5f;
    float outerW = halfW * (boardSquares.width + 1) / boardSquares.width;
    float outerH = halfH * (boardSquares.height + 1) / boardSquares.height;
    // With a prescribed centre nothing is searched or tested, so the board may lie partly outside
    // the image; placing it is up to the caller.
    std::vector<Point3f> outline = outlineOf(centre, axisU, axisV, outerW, outerH);
    Point3f origin = sub(sub(centre, mul(axisU, halfW)), mul(axisV, halfH));
    return renderBoard(background, cameraMatrix, distortion, origin, axisU, axisV, squareSize.width,
                       squareSize.height, outline, corners);
}

gx::Mat ChessboardImageGenerator::renderBoard(
    const gx::Mat& background, const gx::Mat& cameraMatrix, const gx::Mat& distortion,
    const Point3f& origin, const Point3f& axisU, const Point3f& axisV, float squareWidth,
    float squareHeight, const std::vector<Point3f>& outline, std::vector<gx::Point2f>& corners) {
    Camera cam{cameraMatrix, distortion, poseRotation, poseTranslation};
    // Maps board coordinates, counted in squares from the origin corner, to a point in space.
    auto at = [&](float a, float b) {
        return add(add(origin, mul(axisU, a * squareWidth)), mul(axisV, b * squareHeight));
    };
    std::vector<std::vector<GxPoint>> black;
    for (int i = 0; i < boardSquares.width; i++)
        for (int j = 0; j < boardSquares.height; j++) {
            // Squares with an even index sum are black, so the one at the origin is black. The
            // others need no drawing, since the white area lies beneath them.
            if ((i + j) % 2) continue;
            Point3f c[4] = {at((float)i, (float)j), at((float)i + 1, (float)j),
                            at((float)i + 1, (float)j + 1), at((float)i, (float)j + 1)};
            std::vector<Point3f> edge;
            // The four edges join into one closed outline. Projecting many points per edge, rather
            // than the corners alone, lets the polygon follow the curves of a distorted edge.
            for (int k = 0; k < 4; k++) sampleEdge(c[k], c[(k + 1) % 4], edge);
            black.push_back(polygonOf(project(edge, cam), renderScale));
        }
    inner_corners_3d.clear();
    // The corners are listed row by row, with the index along axisU running fastest. They are
    // projected without renderScale, so they are in pixels of the returned image.
    for (int j = 0; j < boardSquares.height - 1; j++)
        for (int i = 0; i < boardSquares.width - 1; i++)
            inner_corners_3d.push_back(at((float)(i + 1), (float)(j + 1)));
    corners = project(inner_corners_3d, cam);

    std::vector<Point3f> border;
    for (int k = 0; k < 4; k++) sampleEdge(outline[k], outline[(k + 1) % 4], border);
    std::vector<std::vector<GxPoint>> white{polygonOf(project(border, cam), renderScale)};

    gx::Mat result;
    if (renderScale == 1) {
        // The copy keeps the caller's background unchanged, as does the resize into a separate
        // image on the other path. White must be filled before black, or it would cover the
        // squares.
        result = background.clone();
        fill(result, white, 255);
        fill(result, black, 0);
        return result;
    }
    gx::Mat work;
    gx::resize(background, work,
               gx::Size(background.cols * renderScale, background.rows * renderScale), 0, 0,
               gx::INTER_LINEAR);
    fill(work, white, 255);
    fill(work, black, 0);
    // Averaging each block of renderScale x renderScale fine pixels brings the image back to the
    // background's size and turns edge positions into grey levels, which suits sub-pixel corner
    // tests.
    gx::resize(work, result, background.size(), 0, 0, gx::INTER_AREA);
    return result;
}

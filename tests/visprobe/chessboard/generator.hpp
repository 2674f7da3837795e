// Renders a chessboard at a random pose in front of a camera and reports the exact image
// positions of its inner corners.
#pragma once

#include <vector>

#include "gycore/mat.hpp"

class ChessboardImageGenerator {
  public:
    explicit ChessboardImageGenerator(const gx::Size& boardSquares);

    // The inner-corner grid: one less than the squares each way.
    gx::Size cornerGridSize() const;

    // Random pose and board size.
    gx::Mat operator()(const gx::Mat& background, const gx::Mat& cameraMatrix,
                       const gx::Mat& distortion, std::vector<gx::Point2f>& corners);
    // Random pose, squares of the given size (moved back until the board is in view).
    gx::Mat operator()(const gx::Mat& background, const gx::Mat& cameraMatrix,
                       const gx::Mat& distortion, const gx::Size_<float>& squareSize,
                       std::vector<gx::Point2f>& corners);
    // Given centre, random orientation, squares of the given size.
    gx::Mat operator()(const gx::Mat& background, const gx::Mat& cameraMatrix,
                       const gx::Mat& distortion, const gx::Size_<float>& squareSize,
                       const gx::Point3_<float>& centre, std::vector<gx::Point2f>& corners);

    double apertureWidthMm = 32.0;
    double apertureHeightMm = 24.0;
    unsigned edgeSampleCount = 200;
    double normal_cosine_limit = 0.7071067690849304;
    double view_fraction = 0.5;
    gx::Size boardSquares;
    int renderScale = 4;
    std::vector<gx::Point3_<float>> inner_corners_3d;
    gx::Mat poseRotation;
    gx::Mat poseTranslation;

  private:
    using Point3f = gx::Point3_<float>;
    void randomBasis(Point3f& axisU, Point3f& axisV) const;
    void sampleEdge(const Point3f& from, const Point3f& to, std::vector<Point3f>& out) const;
    gx::Mat renderBoard(const gx::Mat& background, const gx::Mat& cameraMatrix,
                        const gx::Mat& distortion, const Point3f& origin, const Point3f& axisU,
                        const Point3f& axisV, float squareWidth, float squareHeight,
                        const std::vector<Point3f>& outline, std::vector<gx::Point2f>& corners);
};

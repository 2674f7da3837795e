// The training-keypoint file, signatures of the randomized-tree classifier, their text file
// and affine point fits of the classifier test.
#pragma once

#include <string>
#include <vector>

#include "gx/calonder.hpp"

namespace vpcalonder {

using Signature = std::vector<float>;

// The training keypoints of a text of "x,y" lines, each inside a width x height image
// (blanks around the numbers and empty lines allowed). False, with the line at fault and
// why, for any other text.
bool parseTrainKeypoints(const std::string& text, int width, int height,
                         std::vector<GxPoint>& points, std::string& error);
enum class KeypointFile { Missing, Read, Damaged };
// The keypoint file at path, read as parseTrainKeypoints reads it: Missing when it cannot be
// opened, Damaged (error says why) when it cannot be read or parsed.
KeypointFile readTrainKeypoints(const std::string& path, int width, int height,
                                std::vector<GxPoint>& points, std::string& error);
// One "x,y" line per point, through a temporary file renamed into place; 0 on failure.
int writeTrainKeypoints(const std::vector<GxPoint>& points, const std::string& path);

// The signatures of the points whose p x p patch lies inside the image, in point order.
void computeSignatures(PxlImage* image, int p, const gx::RTreeClassifier& classifier,
                       const std::vector<GxPoint>& points, std::vector<Signature>& signatures);
// One "%f" value per class, "," between values, "\n" between signatures. 0 when the file
// cannot be opened.
int readSignatureFile(const std::string& path, std::vector<Signature>& signatures);
int writeSignatureFile(const std::string& path, const std::vector<Signature>& signatures);
// 1 when both lists have the same shape and agree within 0.05.
int compareSignatureSets(const std::vector<Signature>& a, const std::vector<Signature>& b);

// Least-squares 2 x 3 affine matrix (32F or 64F) taking source i to target i; the target
// list must be at least as long.
void fitAffineLsq(const std::vector<GxPoint>& source, const std::vector<GxPoint>& target, GxMat* M);
// Six consecutive elements of a row, from the column on.
void setRowValues(GxMat* m, int row, int col, const double v[6]);
// Appends the points mapped through M, truncated toward zero.
void mapPointsAffine(const std::vector<GxPoint>& points, std::vector<GxPoint>& out, const GxMat* M);
// Mean squared distance of the targets from the mapped sources; 0 for no targets.
float affineTransferError(const std::vector<GxPoint>& source, const std::vector<GxPoint>& target,
                          const GxMat* M);

} // namespace vpcalonder

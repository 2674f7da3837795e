// The keypoint detector test's image preparation and stability check, shared with the
// program that writes its expected keypoints.
#pragma once

#include <cmath>
#include <vector>

#include "gx/filters.hpp"
#include "gx/geometric.hpp"
#include "gx/keypoints.hpp"
#include "gycore/arithm.hpp"

namespace vpkeys {

// The grey scene zero-padded to twice its size (offset x by half the rows, y by half the
// columns) and smoothed 3 x 3 with sigma 1.5 (borders reflected without the edge pixel).
inline gx::Mat detectorTestImage(const gx::Mat& grey) {
    gx::Mat img(grey.rows * 2, grey.cols * 2, grey.type(), gx::Scalar(0));
    gx::Mat roi = img(gx::Rect(grey.rows / 2, grey.cols / 2, grey.cols, grey.rows));
    grey.copyTo(roi);
    gx::GaussianBlur(img, img, gx::Size(3, 3), 1.5, 0);
    return img;
}

// The four transformations: rotation by 30 degrees, zoom by 1.2, 5 x 5 blur and +15
// brightness, each with the affine matrix of its point mapping.
inline void transformImage(int which, const gx::Mat& src, gx::Mat& aff, gx::Mat& dst) {
    switch (which) {
    case 0: {
        gx::Point2f c((float)(src.cols / 2), (float)(src.rows / 2));
        aff = gx::getRotationMatrix2D(c, 30.0, 1.0);
        gx::warpAffine(src, dst, aff, src.size(), gx::INTER_LINEAR, gx::Scalar(0));
        break;
    }
    case 1: {
        double m[6] = {1.2, 0, 0, 0, 1.2, 0};
        aff = gx::Mat(2, 3, GX_64FC1, m).clone();
        gx::warpAffine(src, dst, aff, src.size(), gx::INTER_LINEAR, gx::Scalar(0));
        break;
    }
    case 2: {
        double m[6] = {1, 0, 0, 0, 1, 0};
        aff = gx::Mat(2, 3, GX_64FC1, m).clone();
        gx::GaussianBlur(src, dst, gx::Size(5, 5), 2.0, 0);
        break;
    }
    default: {
        double m[6] = {1, 0, 0, 0, 1, 0};
        aff = gx::Mat(2, 3, GX_64FC1, m).clone();
        gx::Mat bright(src.size(), src.type(), gx::Scalar(15, 0, 0, 0));
        gx::add(src, bright, dst);
        break;
    }
    }
}

inline gx::KeyPoint mapKeypoint(const gx::KeyPoint& k, const gx::Mat& aff) {
    const double* m = aff.ptr<double>(0);
    gx::KeyPoint r = k;
    r.pt.x = (float)(m[0] * k.pt.x + m[1] * k.pt.y + m[2]);
    r.pt.y = (float)(m[3] * k.pt.x + m[4] * k.pt.y + m[5]);
    return r;
}

// Within 3 pixels and 3 in size.
inline bool keypointsMatch(const gx::KeyPoint& a, const gx::KeyPoint& b) {
    float dx = a.pt.x - b.pt.x, dy = a.pt.y - b.pt.y;
    return std::sqrt((double)(dx * dx + dy * dy)) < 3 && std::fabs(a.size - b.size) < 3;
}

inline bool anyMatch(const gx::KeyPoint& k, const std::vector<gx::KeyPoint>& list) {
    for (const gx::KeyPoint& f : list)
        if (keypointsMatch(f, k)) return true;
    return false;
}

// The keypoints of the image that the detector finds again, moved, under all four
// transformations.
template <typename Detector>
std::vector<gx::KeyPoint> stableKeypoints(const gx::Mat& image, const Detector& detect) {
    std::vector<gx::KeyPoint> base, stable;
    detect(image, base);
    std::vector<std::vector<gx::KeyPoint>> found(4);
    std::vector<gx::Mat> affs(4);
    for (int i = 0; i < 4; i++) {
        gx::Mat warped;
        transformImage(i, image, affs[i], warped);
        detect(warped, found[i]);
    }
    for (const gx::KeyPoint& k : base) {
        int count = 0;
        for (int i = 0; i < 4; i++) count += anyMatch(mapKeypoint(k, affs[i]), found[i]);
        if (count == 4) stable.push_back(k);
    }
    return stable;
}

// SURF through the detector signature (image, keypoints), with no mask.
struct SurfNoMask {
    const gx::SURF* surf;
    void operator()(const gx::Mat& img, std::vector<gx::KeyPoint>& kps) const {
        (*surf)(img, gx::Mat(), kps);
    }
};

} // namespace vpkeys

// RANSAC and least-median-of-squares search of models fitted to random samples.
#include <algorithm>
#include <cmath>

#include "calib_impl.hpp"
#include "gycore/rng.h"

namespace gx {
namespace calib {

namespace {

// sampleSize distinct indices below n, drawn from the default generator.
void drawSample(int n, int sampleSize, std::vector<int>* sample) {
    RNG& rng = theRNG();
    sample->clear();
    // Repeated indices are drawn again, so the loop ends only if n >= sampleSize; both searches
    // check this before calling.
    while ((int)sample->size() < sampleSize) {
        int i = (int)rng((unsigned)n);
        if (std::find(sample->begin(), sample->end(), i) == sample->end()) sample->push_back(i);
    }
}

// Samples needed to draw one clean sample with the confidence at this inlier share.
int neededIterations(double confidence, double inlierShare, int sampleSize, int maxIters) {
    // With all-inlier probability p = share^size, the count is log(1 - confidence) / log(1 - p).
    // Share 0.5, size 4 and confidence 0.99 give p = 0.0625 and 71.4, rounded up to 72.
    const double clean = std::pow(inlierShare, sampleSize);
    if (clean >= 1) return 1;
    if (clean <= 0) return maxIters;
    // The floor avoids log(0) at confidence 1.
    const double num = std::log(std::max(1 - confidence, 1e-12)), den = std::log(1 - clean);
    // A tiny p can round 1 - p to 1, making den zero.
    if (den >= 0 || !std::isfinite(num / den)) return maxIters;
    return (int)std::min<double>(maxIters, std::ceil(num / den));
}

} // namespace

bool ransacSearch(int n, int sampleSize, double threshold, double confidence, int maxIters,
                  const FitModels& fit, const ModelErrors& errors, Model* model,
                  std::vector<uchar>* mask) {
    if (n < sampleSize) return false;
    const double t2 = threshold * threshold;
    // Starting at -1 lets a model without inliers be accepted, so best stays negative only when no
    // model was produced.
    int best = -1, iters = maxIters;
    std::vector<int> sample;
    std::vector<Model> models;
    std::vector<double> err;
    for (int it = 0; it < iters; it++) {
        drawSample(n, sampleSize, &sample);
        models.clear();
        fit(sample, &models);
        for (const Model& m : models) {
            errors(m, &err);
            int count = 0;
            // A NaN error compares false and counts as an outlier.
            for (double e : err) count += e <= t2;
            // On a tie the earlier model stays. The limit can only shrink, since it is the minimum
            // of old and new.
            if (count > best) {
                best = count, *model = m;
                iters = std::min(
                    iters, neededIterations(confidence, (double)count / n, sampleSize, maxIters));
            }
        }
        if (n == sampleSize) break; // every sample is the whole set
    }
    if (best < 0) return false;
    // err still belongs to the last model tried, not the best one.
    errors(*model, &err);
    mask->assign(n, 0);
    for (int i = 0; i < n; i++) (*mask)[i] = err[i] <= t2;
    return true;
}

bool lmedsSearch(int n, int sampleSize, double confidence, int maxIters, const FitModels& fit,
                 const ModelErrors& errors, Model* model, std::vector<uchar>* mask) {
    if (n < sampleSize) return false;
    // Half of the points are assumed clean.
    const int iters = n == sampleSize ? 1 : neededIterations(confidence, 0.5, sampleSize, maxIters);
    double bestMedian = HUGE_VAL;
    bool found = false;
    std::vector<int> sample;
    std::vector<Model> models;
    std::vector<double> err, sorted;
    for (int it = 0; it < iters; it++) {
        drawSample(n, sampleSize, &sample);
        models.clear();
        fit(sample, &models);
        for (const Model& m : models) {
            errors(m, &err);
            sorted = err;
            // For even n this takes the upper middle value: index 5, the sixth smallest, of 10.
            std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
            const double median = sorted[n / 2];
            if (std::isfinite(median) && median < bestMedian) {
                bestMedian = median, *model = m, found = true;
            }
        }
    }
    if (!found) return false;
    // The errors are squared, hence the root. With n = 14, size 4 and median 0.04, sigma is 3.7065
    // * 1.5 * 0.2 = 1.112, so t2 is about 1.236.
    const double sigma =
        2.5 * 1.4826 * (1 + 5.0 / std::max(n - sampleSize, 1)) * std::sqrt(bestMedian);
    // Exact data leaves only rounding in the errors: keep a floor above it.
    const double t2 = std::max(sigma * sigma, 1e-18);
    errors(*model, &err);
    mask->assign(n, 0);
    for (int i = 0; i < n; i++) (*mask)[i] = err[i] <= t2;
    return true;
}

} // namespace calib
} // namespace gx

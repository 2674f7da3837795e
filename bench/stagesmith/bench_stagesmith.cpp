// One Haar stage at 24 x 24 with 2000 positives, 2000 negatives and the default buffers
// (256 MB each), trained with the default stage parameters; prints the processor time.
#include <ctime>
#include <iostream>

#include "boost.hpp"
#include "haarfeatures.hpp"
#include "tests/stagesmith_test_util.hpp"

int main() {
    const int W = 24, numPos = 2000, numNeg = 2000;
    GxHaarFeatureParams params;
    GxHaarEvaluator evaluator;
    evaluator.setupEvaluator(&params, numPos + numNeg, gx::Size(W, W));
    sstest::Lcg rng(1);
    for (int i = 0; i < numPos; i++) evaluator.setSample(sstest::positiveSample(W, W, rng), 1, i);
    for (int i = 0; i < numNeg; i++)
        evaluator.setSample(sstest::backgroundImage(W, W, rng), 0, numPos + i);
    GxCascadeBoostParams stageParams;
    GxCascadeBoost stage;
    clock_t start = clock();
    stage.trainStage(&evaluator, numPos + numNeg, 256, 256, stageParams);
    double seconds = (double)(clock() - start) / CLOCKS_PER_SEC;
    std::cout << "features: " << evaluator.featureCount() << ", weak trees: " << stage.weakCount()
              << ", stage training: " << seconds << " s processor time" << std::endl;
    return 0;
}

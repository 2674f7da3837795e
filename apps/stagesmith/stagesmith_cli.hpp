// stagesmith's command line: the settings, the usage text and the run.
#pragma once

#include <string>
#include <vector>

#include "cascadeclassifier.hpp"
#include "haarfeatures.hpp"
#include "lbpfeatures.hpp"

struct StagesmithSettings {
    std::string cascadeDirName, vecName, bgName;
    int numPos = 2000, numNeg = 1000, numStages = 20;
    int precalcValBufSize = 256, precalcIdxBufSize = 256;
    bool baseFormatSave = false;
    GxCascadeParams cascadeParams;
    GxCascadeBoostParams stageParams;
    gx::RefPtr<GxFeatureParams> featureParams[2] = {
        gx::RefPtr<GxFeatureParams>(new GxHaarFeatureParams),
        gx::RefPtr<GxFeatureParams>(new GxLBPFeatureParams)};
};

void printStagesmithUsage(const char* program, const StagesmithSettings& s);
// Reads the arguments from index 1 on; returns "" or what makes the values unusable.
std::string parseStagesmithArgs(int argc, const char* const* argv, StagesmithSettings& s);
// The whole program: usage without arguments (0), else parse and train; 1 on failure.
int runStagesmith(int argc, const char* const* argv);

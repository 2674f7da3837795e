/*
 * Turns the command line into settings, checks them and starts the training. Parsing writes into a
 * StagesmithSettings that already holds the defaults, so an omitted option keeps its default and
 * the usage text can print the same values. Problems travel back as text, where an empty string
 * means that training may start. Exceptions aren't caught here and reach the caller.
 */
#include "stagesmith_cli.hpp"

#include <cstdlib>
#include <iostream>

// The defaults shown come from s, so the caller should pass settings that no argument has changed
// yet.
void printStagesmithUsage(const char* program, const StagesmithSettings& s) {
    std::cout << "Usage: " << program << std::endl;
    std::cout << "  -data <cascade_dir_name>" << std::endl;
    std::cout << "  -vec <vec_file_name>" << std::endl;
    std::cout << "  -bg <background_file_name>" << std::endl;
    std::cout << "  [-numPos <number_of_positive_samples = " << s.numPos << ">]" << std::endl;
    std::cout << "  [-numNeg <number_of_negative_samples = " << s.numNeg << ">]" << std::endl;
    std::cout << "  [-numStages <number_of_stages = " << s.numStages << ">]" << std::endl;
    std::cout << "  [-precalcValBufSize <precalculated_vals_buffer_size_in_Mb = "
              << s.precalcValBufSize << ">]" << std::endl;
    std::cout << "  [-precalcIdxBufSize <precalculated_idxs_buffer_size_in_Mb = "
              << s.precalcIdxBufSize << ">]" << std::endl;
    std::cout << "  [-baseFormatSave]" << std::endl;
    s.cascadeParams.printUsage();
    s.stageParams.printUsage();
    s.featureParams[0]->printUsage();
    s.featureParams[1]->printUsage();
}

namespace {
// Returns only the first problem found. The unknown type names come first, because the later
// checks and the choice of feature parameters depend on a valid featureType.
std::string checkSettings(const StagesmithSettings& s, bool unknownStageType,
                          bool unknownFeatureType) {
    const GxCascadeParams& c = s.cascadeParams;
    if (unknownStageType) return "unknown -stageType (known: BOOST)";
    if (unknownFeatureType) return "unknown -featureType (known: HAAR, LBP)";
    if (!c.rangeError().empty()) return c.rangeError();
    // The cast relies on slot 0 holding the Haar parameters, as StagesmithSettings sets it up. The
    // mode is checked for LBP runs too.
    if (static_cast<const GxHaarFeatureParams&>(*s.featureParams[0]).mode < 0)
        return "unknown -mode (known: BASIC, CORE, ALL)";
    if (s.numPos < 1 || s.numNeg < 1) return "-numPos and -numNeg must be at least 1";
    if (s.numStages < 0) return "-numStages must be 0 or more";
    if (s.precalcValBufSize < 0 || s.precalcIdxBufSize < 0)
        return "-precalcValBufSize and -precalcIdxBufSize must be 0 or more";
    if (s.baseFormatSave && c.featureType != GxFeatureParams::HAAR)
        return "old file format is used for Haar-like features only";
    return s.stageParams.rangeError();
}
} // namespace

// Options are handled from left to right, so a repeated one overrides the earlier value. The
// ranges are checked only after the loop, which makes the order of the options irrelevant to
// checks that combine several of them, such as -baseFormatSave with -featureType.
std::string parseStagesmithArgs(int argc, const char* const* argv, StagesmithSettings& s) {
    bool unknownStageType = false, unknownFeatureType = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // The one option without a value, so it must be handled before the next argument is
        // consumed.
        if (arg == "-baseFormatSave") {
            s.baseFormatSave = true;
            continue;
        }
        if (i + 1 >= argc) return "the option " + arg + " needs a value";
        // The next argument is taken even if it starts with a dash, which lets "-numPos -5" reach
        // the range check as a negative number.
        std::string value = argv[++i];
        if (arg == "-data")
            s.cascadeDirName = value;
        else if (arg == "-vec")
            s.vecName = value;
        else if (arg == "-bg")
            s.bgName = value;
        else if (arg == "-numPos")
            s.numPos = atoi(value.c_str());
        else if (arg == "-numNeg")
            s.numNeg = atoi(value.c_str());
        else if (arg == "-numStages")
            s.numStages = atoi(value.c_str());
        else if (arg == "-precalcValBufSize")
            s.precalcValBufSize = atoi(value.c_str());
        else if (arg == "-precalcIdxBufSize")
            s.precalcIdxBufSize = atoi(value.c_str());
        else if (s.cascadeParams.parseOption(arg, value)) {
            // Each occurrence assigns the flag anew, so a later known name clears an earlier
            // unknown one.
            if (arg == "-stageType") unknownStageType = tableIndex(stageTypeNames, value) < 0;
            if (arg == "-featureType") unknownFeatureType = tableIndex(featureTypeNames, value) < 0;
        } else if (!s.stageParams.parseOption(arg, value) &&
                   !s.featureParams[0]->parseOption(arg, value)) {
            std::cerr << "stagesmith: warning: unknown option " << arg << " is ignored"
                      << std::endl;
        }
    }
    return checkSettings(s, unknownStageType, unknownFeatureType);
}

int runStagesmith(int argc, const char* const* argv) {
    StagesmithSettings s;
    if (argc == 1) {
        printStagesmithUsage(argv[0], s);
        return 0;
    }
    std::string problem = parseStagesmithArgs(argc, argv, s);
    if (!problem.empty()) {
        std::cerr << "stagesmith: " << problem << std::endl;
        return 1;
    }
    GxCascadeBuilder builder;
    // featureType doubles as the index into featureParams, 0 for Haar and 1 for LBP; the checks
    // above have already refused an unknown name.
    bool done = builder.buildCascade(s.cascadeDirName, s.vecName, s.bgName, s.numPos, s.numNeg,
                                     s.precalcValBufSize, s.precalcIdxBufSize, s.numStages,
                                     s.cascadeParams, *s.featureParams[s.cascadeParams.featureType],
                                     s.stageParams, s.baseFormatSave);
    if (!done) {
        std::cerr << "stagesmith: the training failed" << std::endl;
        return 1;
    }
    return 0;
}

// rectsmith: trains a tree cascade of boosted Haar-feature stages.
#include <cstdio>
#include <exception>

#include "gycore/error.h"
#include "rectsmith_cli.h"

int main(int argc, char** argv) {
    try {
        GxRectsmithSettings settings;
        std::string error;
        switch (igxParseRectsmithArgs(argc, argv, &settings, &error)) {
        case GX_RECTSMITH_USAGE:
            igxPrintRectsmithUsage(argv[0]);
            return 0;
        case GX_RECTSMITH_INVALID:
            fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            return 1;
        case GX_RECTSMITH_TRAIN:
            break;
        }
        igxPrintRectsmithSettings(settings);
        gxCreateTreeCascadeClassifier(settings);
        return 0;
    } catch (const gx::Exception& e) {
        fflush(stdout);
        fprintf(stderr, "%s", e.what());
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "%s: %s\n", argv[0], e.what());
    }
    return 1;
}

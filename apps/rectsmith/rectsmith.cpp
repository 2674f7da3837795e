// rectsmith: trains a tree cascade of boosted Haar-feature stages.
#include <cstdio>

#include "gxtoolmain.h"
#include "rectsmith_cli.h"

// Parses the arguments into settings, then prints them and trains, but only if the parser accepted
// them. Usage returns 0 and an unusable value returns 1 with its message on stderr, both before
// any training starts.
int main(int argc, char** argv) {
    return igxRunGuarded(argv[0], [&]() {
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
    });
}

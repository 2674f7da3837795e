// rectsmith's command line: options, usage text and the printed settings.
#pragma once

#include <string>

#include "gxrectsmith.h"

enum GxRectsmithCommand {
    GX_RECTSMITH_USAGE,   // no argument: print the usage text
    GX_RECTSMITH_TRAIN,   // settings parsed and valid
    GX_RECTSMITH_INVALID, // a value that training cannot use; *error tells which
};

GxRectsmithCommand igxParseRectsmithArgs(int argc, const char* const* argv,
                                         GxRectsmithSettings* settings, std::string* error);
void igxPrintRectsmithUsage(const char* program);
void igxPrintRectsmithSettings(const GxRectsmithSettings& settings);

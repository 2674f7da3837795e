// Cascade description shared by the readers, the writer and the record builder.
#pragma once

#include <string>
#include <vector>

#include "gx/detection.h"

namespace gx::haar {

struct WeightedRect {
    GxRect r;
    float weight = 0;
};

struct Node {
    std::vector<WeightedRect> rects; // 1 to 3 entries
    bool tilted = false;
    float threshold = 0;
    int left = 0, right = 0; // > 0 node index, <= 0 leaf -entry
};

struct Tree {
    std::vector<Node> nodes;
    std::vector<float> leaves; // nodes.size() + 1 values
};

struct Stage {
    std::vector<Tree> trees;
    float threshold = 0;
    int parent = -1, next = -1;
};

struct Cascade {
    GxSize window;
    std::vector<Stage> stages;
};

// Checks every count, link, child entry and rectangle of the cascade against its window;
// returns an empty text when it is sound, else what is wrong.
std::string validate(const Cascade& cascade);

// Parses one stage text file; the links stay -1 / -1 when the file has none
// (has_links false). Returns false for an incomplete or malformed stage.
bool parseStageText(const std::string& text, Stage& stage, bool& has_links);

// Reads the stage files of a cascade directory; false when no stage or a damaged one.
bool readCascadeDirectory(const std::string& dir, GxSize window, Cascade& cascade);

// Builds the record (owning its storage) from a validated description.
GxHaarClassifierCascade* buildRecord(const Cascade& cascade);

// Reads a cascade XML file written by gxSave; null when it cannot be read or is unsound.
GxHaarClassifierCascade* loadCascadeXml(const char* path);

// The description of a record (for writing).
Cascade describeRecord(const GxHaarClassifierCascade& record);

} // namespace gx::haar

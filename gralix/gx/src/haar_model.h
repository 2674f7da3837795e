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

// The features a cascade is built of: weighted rectangle sums over the normalised window, or
// local binary patterns of a 3 x 3 grid of blocks.
enum class FeatureKind { Haar, Lbp };

const int kLbpSubsetWords = 8; // 256 codes

struct Node {
    std::vector<WeightedRect> rects; // Haar: 1 to 3 entries
    bool tilted = false;
    GxRect block;                       // LBP: the grid's corner and the size of one block
    unsigned subset[kLbpSubsetWords]{}; // LBP: the codes that go left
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
    FeatureKind kind = FeatureKind::Haar;
    // Haar splits: false (older layout) sends v < threshold * f left, true (the stage trainer's
    // own layout) v <= threshold * f.
    bool inclusive_split = false;
    std::vector<Stage> stages;
};

// The sides a cascade window may have, in pixels. The stage trainer takes windows of up to
// 1024 x 1024 and the trained cascades in use are a few dozen pixels wide; a larger side is a
// damaged file.
const int kMinWindowSide = 3;
const int kMaxWindowSide = 16384;

// What is wrong with a window side ("width" or "height") of `value`, read from the file node
// `node` when not null: empty when it lies in kMinWindowSide .. kMaxWindowSide.
std::string windowSideError(const char* side, int value, const char* node = nullptr);

// Checks the window and every count, link, child entry and rectangle of the cascade against
// it; returns an empty text when it is sound, else what is wrong.
std::string validate(const Cascade& cascade);

// Parses one stage text file; the links stay -1 / -1 when the file has none
// (has_links false). Returns false for an incomplete or malformed stage.
bool parseStageText(const std::string& text, Stage& stage, bool& has_links);

// Reads the stage files of a cascade directory; false when no stage or a damaged one.
bool readCascadeDirectory(const std::string& dir, GxSize window, Cascade& cascade);

// Builds the record (owning its storage) from a validated description.
GxHaarClassifierCascade* buildRecord(const Cascade& cascade);

// What a cascade XML file holds.
enum class CascadeFile { Unreadable, Damaged, OlderLayout, TrainerLayout };

// Reads a cascade XML file in the older layout (as gxSave writes it) or in the stage trainer's
// own layout; on failure (Unreadable, Damaged) `reason` tells why.
CascadeFile readCascadeFile(const char* path, Cascade& cascade, std::string& reason);

// The description of a record (for writing).
Cascade describeRecord(const GxHaarClassifierCascade& record);

} // namespace gx::haar

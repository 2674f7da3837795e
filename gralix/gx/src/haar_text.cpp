// Stage text files of a cascade directory, and the soundness check of a cascade.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "haar_model.h"

namespace gx::haar {
namespace {

// Reads a cascade from a directory of numbered stage files and checks cascades for soundness.
// readCascadeDirectory loads the stages in order, and parseStageText takes each one apart token by
// token through parseTree and parseNode. Parsing checks syntax and counts but stores child
// entries, rectangles and stage links as they come. validate then checks these against the window
// and against each other, so a parsed cascade must pass it before use.
const char* kStageFileName = "AdaBoostCARTHaarClassifier.txt";
// 64 MiB. This limit and the two below bound what is allocated on the word of a size or count in a
// file, before the data behind it has been read.
const size_t kMaxStageFileBytes = 64u << 20;
const int kMaxTrees = 1 << 16;
const int kMaxNodes = 1 << 12;
const size_t kMaxKindName = 19;

// Whitespace-separated tokens with checked numeric conversion.
class Tokens {
  public:
    // Keeps a reference to the text, not a copy, so the string must outlive the Tokens object.
    explicit Tokens(const std::string& text) : text_(text) {}

    bool next(std::string& token) {
        while (pos_ < text_.size() && isSpace(text_[pos_])) pos_++;
        if (pos_ >= text_.size()) return false;
        size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_])) pos_++;
        token.assign(text_, start, pos_ - start);
        return true;
    }
    bool nextInt(int& value) {
        std::string t;
        if (!next(t)) return false;
        // strtol reports overflow through errno and does not clear it on success, so an old value
        // would reject a good number.
        errno = 0;
        char* end = nullptr;
        long v = std::strtol(t.c_str(), &end, 10);
        // *end rejects trailing characters as in "12a". The explicit range matters where long has
        // 64 bits; it is symmetric, so -2147483648 is refused too.
        if (errno || *end || end == t.c_str() || v < -2147483647L || v > 2147483647L) return false;
        value = (int)v;
        return true;
    }
    bool nextFloat(float& value) {
        std::string t;
        if (!next(t)) return false;
        char* end = nullptr;
        double v = std::strtod(t.c_str(), &end);
        // Overflow in strtod gives infinity, which isfinite catches without errno. The 3.4e38
        // bound lies just below the largest float, so the cast below stays in range.
        if (*end || end == t.c_str() || !std::isfinite(v) || std::fabs(v) > 3.4e38) return false;
        value = (float)v;
        return true;
    }
    bool atEnd() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) pos_++;
        return pos_ >= text_.size();
    }

  private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    const std::string& text_;
    size_t pos_ = 0;
};

// A node is a rectangle count, six integers per rectangle, a kind word, the threshold and the left
// and right entries. The entries are not range checked until validateTree, which knows the node
// count.
bool parseNode(Tokens& in, Node& node) {
    int nrects = 0;
    if (!in.nextInt(nrects) || nrects < 1 || nrects > GX_HAAR_FEATURE_MAX) return false;
    node.rects.resize((size_t)nrects);
    for (WeightedRect& wr : node.rects) {
        // The fifth integer of a rectangle is read to keep the position in step and then dropped.
        int ignored = 0, weight = 0;
        if (!in.nextInt(wr.r.x) || !in.nextInt(wr.r.y) || !in.nextInt(wr.r.width) ||
            !in.nextInt(wr.r.height) || !in.nextInt(ignored) || !in.nextInt(weight))
            return false;
        wr.weight = (float)weight;
    }
    std::string kind;
    if (!in.next(kind) || kind.size() > kMaxKindName) return false;
    // Just the first letter decides. A token has at least one character, so kind[0] exists.
    node.tilted = kind[0] == 't';
    return in.nextFloat(node.threshold) && in.nextInt(node.left) && in.nextInt(node.right);
}

bool parseTree(Tokens& in, Tree& tree) {
    int count = 0;
    if (!in.nextInt(count) || count < 1 || count > kMaxNodes) return false;
    tree.nodes.resize((size_t)count);
    for (Node& node : tree.nodes)
        if (!parseNode(in, node)) return false;
    // A binary tree with n inner nodes has n + 1 leaves: 3 nodes are followed by 4 leaf values.
    tree.leaves.resize((size_t)count + 1);
    for (float& leaf : tree.leaves)
        if (!in.nextFloat(leaf)) return false;
    return true;
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    // tellg gives -1 on failure, which must be caught before the cast to size_t turns it into a
    // huge size.
    if (size < 0 || (size_t)size > kMaxStageFileBytes) return false;
    file.seekg(0);
    text.resize((size_t)size);
    // An empty file reads successfully here and fails later, in parseStageText, for want of a tree
    // count.
    return (bool)file.read(&text[0], size);
}

// In 64 bits, so that coordinates near the int limits cannot wrap into the window.
bool rectInWindow(const GxRect& r, bool tilted, GxSize win) {
    const int64 x = r.x, y = r.y, w = r.width, h = r.height;
    if (w < 1 || h < 1 || y < 0) return false;
    if (!tilted) return x >= 0 && x + w <= win.width && y + h <= win.height;
    // A tilted rectangle has its top corner at (x, y) and spans columns x - h to x + w and rows y
    // to y + w + h. In a 20 x 20 window (5, 3, 4, 5) covers columns 0 to 9 and rows 3 to 12 and
    // fits; with height 6 it would start at column -1.
    return x - h >= 0 && x + w <= win.width && y + w + h <= win.height;
}

// The block is the top left cell of a 3 x 3 grid, and the whole grid must fit. In a window 20
// wide, x = 2 with width 6 ends at 2 + 18 = 20 and fits; x = 3 does not.
bool gridInWindow(const GxRect& b, GxSize win) {
    const int64 x = b.x, y = b.y, w = b.width, h = b.height;
    return w >= 1 && h >= 1 && x >= 0 && y >= 0 && x + 3 * w <= win.width &&
           y + 3 * h <= win.height;
}

std::string validateTree(const Tree& tree, FeatureKind kind, GxSize win) {
    const int count = (int)tree.nodes.size();
    if (count < 1 || tree.leaves.size() != (size_t)count + 1) return "bad node or leaf count";
    // Number of parents found for each node.
    std::vector<int> refs((size_t)count, 0);
    for (const Node& node : tree.nodes) {
        if (kind == FeatureKind::Lbp) {
            if (!gridInWindow(node.block, win)) return "block grid outside the window";
        } else if (node.rects.empty() || node.rects.size() > GX_HAAR_FEATURE_MAX) {
            return "bad rectangle count";
        }
        for (const WeightedRect& wr : node.rects)
            if (!rectInWindow(wr.r, node.tilted, win) || !std::isfinite(wr.weight))
                return "rectangle outside the window";
        if (!std::isfinite(node.threshold)) return "bad threshold";
        for (int entry : {node.left, node.right}) {
            // A positive entry is a node index, zero or below is leaf -entry. With 3 nodes the
            // valid entries are 1 and 2 for nodes and 0 to -3 for leaves; 0 means leaf 0, so no
            // entry can name the root.
            if (entry > 0 ? entry >= count : -(long)entry > count) return "bad child entry";
            if (entry > 0 && ++refs[(size_t)entry] > 1) return "node with two parents";
        }
    }
    // Every inner node but the root hangs below exactly one node, and the walk from the root
    // reaches them all, so the tree has no cycle.
    std::vector<int> stack{0};
    int reached = 0;
    while (!stack.empty()) {
        const Node& node = tree.nodes[(size_t)stack.back()];
        stack.pop_back();
        if (++reached > count) return "cyclic tree";
        for (int entry : {node.left, node.right})
            if (entry > 0) stack.push_back(entry);
    }
    if (refs[0] != 0) return "cyclic tree";
    return "";
}

} // namespace

// When the text ends after the threshold, has_links is false and both links are -1; the caller
// then chooses the parent. Otherwise exactly two more integers, parent and next, must follow.
bool parseStageText(const std::string& text, Stage& stage, bool& has_links) {
    Tokens in(text);
    int trees = 0;
    if (!in.nextInt(trees) || trees < 1 || trees > kMaxTrees) return false;
    stage.trees.resize((size_t)trees);
    for (Tree& tree : stage.trees)
        if (!parseTree(in, tree)) return false;
    if (!in.nextFloat(stage.threshold)) return false;
    stage.parent = stage.next = -1;
    has_links = false;
    if (in.atEnd()) return true;
    if (!in.nextInt(stage.parent) || !in.nextInt(stage.next) || !in.atEnd()) return false;
    has_links = true;
    return true;
}

std::string windowSideError(const char* side, int value, const char* node) {
    if (value >= kMinWindowSide && value <= kMaxWindowSide) return "";
    const std::string from = node ? format(" (node \"%s\")", node) : "";
    return format("the window %s %d%s lies outside %d .. %d", side, value, from.c_str(),
                  kMinWindowSide, kMaxWindowSide);
}

std::string validate(const Cascade& cascade) {
    for (const auto& [side, value] : {std::pair<const char*, int>{"width", cascade.window.width},
                                      {"height", cascade.window.height}}) {
        std::string err = windowSideError(side, value);
        if (!err.empty()) return err;
    }
    if (cascade.stages.empty()) return "no stages";
    const int n = (int)cascade.stages.size();
    for (int i = 0; i < n; i++) {
        const Stage& stage = cascade.stages[(size_t)i];
        // A parent must come before its child, so parent links cannot form a cycle, and stage 0
        // can only have -1.
        if (stage.parent < -1 || stage.parent >= i) return format("stage %d: bad parent", i);
        if (stage.next != -1 && stage.next != i + 1) return format("stage %d: bad next", i);
        if (stage.trees.empty()) return format("stage %d: no trees", i);
        if (!std::isfinite(stage.threshold)) return format("stage %d: bad threshold", i);
        for (const Tree& tree : stage.trees) {
            std::string err = validateTree(tree, cascade.kind, cascade.window);
            if (!err.empty()) return format("stage %d: %s", i, err.c_str());
        }
    }
    // A sibling shares its elder's parent.
    for (int i = 0; i + 1 < n; i++)
        if (cascade.stages[(size_t)i].next == i + 1 &&
            cascade.stages[(size_t)i + 1].parent != cascade.stages[(size_t)i].parent)
            return format("stage %d: sibling with another parent", i + 1);
    return "";
}

// The stage files do not hold the window size, so the caller supplies it. On failure the cascade
// may be left partly filled.
bool readCascadeDirectory(const std::string& dir, GxSize window, Cascade& cascade) {
    cascade.window = window;
    cascade.stages.clear();
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    for (int i = 0;; i++) {
        std::string text;
        std::string path = prefix + std::to_string(i) + "/" + kStageFileName;
        std::ifstream probe(path);
        // The first number without a file ends the cascade: with 0, 1 and 3 present, stage 3 is
        // not read. A directory without stage 0 fails in validate for having no stages.
        if (!probe) break;
        probe.close();
        Stage stage;
        bool has_links = false;
        if (!readFile(path, text) || !parseStageText(text, stage, has_links)) return false;
        if (!has_links) stage.parent = i - 1; // a linear chain
        cascade.stages.push_back(std::move(stage));
    }
    return validate(cascade).empty();
}

} // namespace gx::haar

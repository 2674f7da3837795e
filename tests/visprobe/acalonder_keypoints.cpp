// The training-keypoint file of the classifier test: one "x,y" line per keypoint.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "acalonder.hpp"

namespace vpcalonder {

namespace {

// Larger files are not keypoint lists of a test image.
const size_t kMaxFileBytes = 1 << 20;

// Reads and writes the keypoint list as text. Reading loads the file up to a size limit and hands
// the text to the parser, which walks it once with a single position and line counter and stops at
// the first fault. A damaged text yields no points, only a message. Writing goes to a temporary
// file first, so a failed write leaves an existing list as it was.
class Parser {
  public:
    explicit Parser(const std::string& text) : text(text) {}

    bool parse(int width, int height, std::vector<GxPoint>& points, std::string& error) {
        points.clear();
        for (skipSpace(true); pos < text.size(); skipSpace(true)) {
            int x, y;
            const char* what = nullptr;
            // The order of the tests is the grammar, as each one moves pos past what it accepts.
            // None of them skips a line end, so line still names the faulty line in the message.
            if (!number(x))
                what = "expected an x coordinate";
            else if (pos >= text.size() || text[pos++] != ',')
                what = "expected ',' after the x coordinate";
            else if (!number(y))
                what = "expected a y coordinate";
            else if (skipSpace(false), pos < text.size() && text[pos] != '\n')
                what = "unexpected text after the keypoint";
            else if (x < 0 || y < 0 || x >= width || y >= height)
                what = "the keypoint lies outside the training image";
            if (what) {
                error = "line " + std::to_string(line) + ": " + what;
                points.clear();
                return false;
            }
            points.push_back(GxPoint(x, y));
        }
        return true;
    }

  private:
    void skipSpace(bool newlines) {
        for (; pos < text.size(); pos++) {
            char c = text[pos];
            if (c == '\n' && newlines)
                line++;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
        }
    }
    // A decimal int on the current line.
    bool number(int& v) {
        // strtol would skip a line end by itself and take y from the next line; the isspace test
        // makes "12," followed by a line break an error.
        skipSpace(false);
        if (pos >= text.size() || std::isspace((unsigned char)text[pos])) return false;
        const char* begin = text.c_str() + pos;
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it. Where long is wider than int, the
        // range test below catches the rest.
        errno = 0;
        long n = std::strtol(begin, &end, 10);
        if (end == begin || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
        pos += (size_t)(end - begin);
        v = (int)n;
        return true;
    }

    // A reference, so the text must outlive the parser.
    const std::string& text;
    size_t pos = 0;
    int line = 1;
};

} // namespace

bool parseTrainKeypoints(const std::string& text, int width, int height,
                         std::vector<GxPoint>& points, std::string& error) {
    return Parser(text).parse(width, height, points, error);
}

KeypointFile readTrainKeypoints(const std::string& path, int width, int height,
                                std::vector<GxPoint>& points, std::string& error) {
    points.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return KeypointFile::Missing;
    std::string text;
    char buffer[4096];
    size_t got;
    // Stops once the limit is passed, so a huge file is not loaded whole.
    while (text.size() <= kMaxFileBytes && (got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        error = "cannot be read";
    else if (text.size() > kMaxFileBytes)
        error = "is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    else if (parseTrainKeypoints(text, width, height, points, error))
        return KeypointFile::Read;
    return KeypointFile::Damaged;
}

int writeTrainKeypoints(const std::vector<GxPoint>& points, const std::string& path) {
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) return 0;
    for (const GxPoint& p : points) std::fprintf(f, "%d,%d\n", p.x, p.y);
    const bool written = !std::ferror(f);
    // fclose comes first so that the file is closed even after a failed write. It also flushes, so
    // its result counts before the rename.
    if (std::fclose(f) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0)
        return 1;
    std::remove(temporary.c_str());
    return 0;
}

} // namespace vpcalonder

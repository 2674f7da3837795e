/*
 * Feeds the trainer with positive samples decoded record by record from a binary file and negative
 * samples cut by a window sliding over background images. Positives run out and need a rewind.
 * Negatives go round the image list endlessly, moving through positions, then scales, then images,
 * and fail only when a whole pass over the list finds no usable image. Both sources have to be
 * opened before samples are drawn.
 */
#include "imagestorage.hpp"

#include <fstream>

#include "framio/framio.hpp"
#include "gx/gx.h"

namespace {
// Largest record a vec file may announce (values per sample).
const int maxVecSize = 1 << 22;

bool readInt32(FILE* f, int& v) {
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4) return false;
    // Assembled low byte first, whatever the host's byte order: 64, 2, 0, 0 gives 576.
    v = (int)((unsigned)b[0] | (unsigned)b[1] << 8 | (unsigned)b[2] << 16 | (unsigned)b[3] << 24);
    return true;
}
} // namespace

bool GxCascadeImageReader::openSources(const std::string& posFilename,
                                       const std::string& bgFilename, gx::Size winSize) {
    return posReader.openVec(posFilename) && bgReader.openList(bgFilename, winSize);
}

// ---- positives -------------------------------------------------------------------------------

void GxCascadeImageReader::PosReader::close() {
    if (file) fclose(file);
    file = nullptr;
    vec.clear();
}

bool GxCascadeImageReader::PosReader::openVec(const std::string& filename) {
    close();
    file = fopen(filename.c_str(), "rb");
    if (!file) return false;
    unsigned char words[4];
    // The header holds the count, the values per sample and four bytes that are read but not used.
    if (!readInt32(file, count) || !readInt32(file, vecSize) || fread(words, 1, 4, file) != 4 ||
        vecSize <= 0 || vecSize > maxVecSize || count < 0) {
        close();
        gx::error(gx::Exception(GX_ERR_PARSE_ERROR,
                                gx::format("wrong file format for %s\n", filename.c_str()), "",
                                __FILE__, __LINE__));
    }
    dataStart = 12;
    // The header must not announce records of a size the file cannot hold even once.
    if (count > 0 && fseek(file, 0, SEEK_END) == 0) {
        long size = ftell(file);
        fseek(file, dataStart, SEEK_SET);
        // A record is one gap byte and two bytes per value, so with 576 values the file needs at
        // least 12 + 1153 bytes.
        if (size - dataStart < 1 + 2 * (long)vecSize) {
            close();
            gx::error(
                gx::Exception(GX_ERR_PARSE_ERROR,
                              gx::format("%s ends before its first sample\n", filename.c_str()), "",
                              __FILE__, __LINE__));
        }
    }
    // Peeks one byte, so a file that ends after its header is refused even with a count of 0; the
    // byte is put back for the first record.
    int c = fgetc(file);
    if (c == EOF) {
        close();
        return false;
    }
    ungetc(c, file);
    recordsRead = 0;
    vec.assign((size_t)vecSize, 0);
    return true;
}

bool GxCascadeImageReader::PosReader::nextSample(gx::Mat& img) {
    GX_Assert(file);
    // Only the product is compared, so the caller must supply the right shape.
    GX_Assert(img.rows * img.cols == vecSize);
    GX_Assert(img.type() == GX_8UC1);
    unsigned char gap;
    if (fread(&gap, 1, 1, file) != 1) return false;
    std::vector<unsigned char> raw((size_t)vecSize * 2);
    if (fread(raw.data(), 1, raw.size(), file) != raw.size()) return false;
    // Data beyond the announced count is refused too, until rewindVec resets the counter.
    if (recordsRead++ >= count) return false;
    for (int r = 0; r < img.rows; r++) {
        uchar* row = img.ptr(r);
        // Keeps the first byte of each two-byte value, so a value stored as 200, 0 becomes 200.
        for (int c = 0; c < img.cols; c++) row[c] = raw[(size_t)(r * img.cols + c) * 2];
    }
    return true;
}

void GxCascadeImageReader::PosReader::rewindVec() {
    GX_Assert(file);
    fseek(file, dataStart, SEEK_SET);
    recordsRead = 0;
}

// ---- backgrounds -----------------------------------------------------------------------------

bool GxCascadeImageReader::BgReader::openList(const std::string& filename, gx::Size size) {
    std::ifstream in(filename);
    if (!in.is_open()) return false;
    size_t sep = filename.find_last_of("\\/");
    // Names are taken relative to the list's folder: a.png listed in bg/neg.txt becomes bg/a.png.
    std::string prefix = sep == std::string::npos ? "" : filename.substr(0, sep + 1);
    imageNames.clear();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first empty line ends the list; later names are ignored.
        if (line.empty()) break;
        if (line[0] == '#') continue;
        imageNames.push_back(prefix + line);
    }
    winSize = size;
    nextPos = 0;
    round = 0;
    src.release();
    // An empty img makes the next nextWindow load an image.
    img.release();
    return true;
}

void GxCascadeImageReader::BgReader::resizeSource(int width, int height) {
    // Starts from the full-size source each time, so resampling losses do not add up across
    // scales.
    gx::resize(src, img, gx::Size(width, height), 0, 0, gx::INTER_LINEAR);
}

bool GxCascadeImageReader::BgReader::nextImage() {
    int W = winSize.width, H = winSize.height;
    size_t n = imageNames.size();
    // At most one try per name, so a list of unreadable images ends with false instead of looping
    // forever.
    for (size_t attempt = 0; attempt < n; attempt++) {
        src = gx::imread(imageNames[nextPos], 0);
        if (++nextPos >= n) nextPos = 0;
        if (src.empty()) continue;
        if (nextPos == 0) round = (round + 1) % (W * H);
        // Each round shifts the starting point by a pixel, giving other windows from the same
        // images: with W 24, round 26 starts at (2, 1). The limit turns negative for an image
        // smaller than the window, which is then skipped.
        offset.x = std::min(round % W, src.cols - W);
        offset.y = std::min(round / W, src.rows - H);
        if (src.type() != GX_8UC1 || offset.x < 0 || offset.y < 0) continue;
        point = offset;
        // The smallest scale at which window plus offset still fits both ways. A 320 x 240 image,
        // a 24 x 24 window and no offset give 0.1, so 32 x 24.
        scale = std::max((float)(W + point.x) / (float)src.cols,
                         (float)(H + point.y) / (float)src.rows);
        resizeSource((int)(src.cols * scale + 0.5f), (int)(src.rows * scale + 0.5f));
        return true;
    }
    img.release();
    return false;
}

bool GxCascadeImageReader::BgReader::nextWindow(gx::Mat& _img) {
    GX_Assert(!_img.empty());
    GX_Assert(_img.type() == GX_8UC1);
    GX_Assert(_img.cols == winSize.width);
    GX_Assert(_img.rows == winSize.height);
    if (img.empty() && !nextImage()) return false;
    int W = winSize.width, H = winSize.height;
    img(gx::Rect(point.x, point.y, W, H)).copyTo(_img);
    // The position advances after the copy, so point refers to the next window. Steps are half a
    // window: with W 24 and x 0, the move to 12 needs more than 36 columns.
    if ((int)((stepFactor + 1) * W + point.x) < img.cols) {
        point.x += (int)(W * stepFactor);
    } else {
        point.x = offset.x;
        if ((int)((stepFactor + 1) * H + point.y) < img.rows) {
            point.y += (int)(H * stepFactor);
        } else {
            point.y = offset.y;
            scale *= scaleFactor;
            // The source is never enlarged. Starting at 0.1, seven scales up to about 0.8 are
            // walked before the next image is loaded.
            if (scale <= 1.0f)
                resizeSource((int)(src.cols * scale), (int)(src.rows * scale));
            else if (!nextImage())
                return false;
        }
    }
    return true;
}

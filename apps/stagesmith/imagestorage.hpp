// Sample sources: positives from a vec sample file, negatives as windows cut from the images
// of a background description file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "gycore/mat.hpp"

// Draws from the two sources are independent: rewinding the positives leaves the walk over the
// backgrounds where it was.
class GxCascadeImageReader {
  public:
    bool openSources(const std::string& posFilename, const std::string& bgFilename,
                     gx::Size winSize);
    bool nextPositive(gx::Mat& img) { return posReader.nextSample(img); }
    bool nextNegative(gx::Mat& img) { return bgReader.nextWindow(img); }
    void rewindPositives() { posReader.rewindVec(); }

    class PosReader {
      public:
        PosReader() = default;
        // The reader owns its FILE handle; a copy would close it a second time.
        PosReader(const PosReader&) = delete;
        PosReader& operator=(const PosReader&) = delete;
        virtual ~PosReader() { close(); }
        bool openVec(const std::string& filename);
        bool nextSample(gx::Mat& img);
        void rewindVec();

      private:
        void close();

        FILE* file = nullptr;
        std::vector<short> vec;
        // File position of the first record, where rewindVec returns to.
        long dataStart = 0;
        int count = 0;
        int vecSize = 0;
        int recordsRead = 0;
    };

    class BgReader {
      public:
        bool openList(const std::string& filename, gx::Size winSize);
        bool nextImage();
        bool nextWindow(gx::Mat& img);
        const std::vector<std::string>& names() const { return imageNames; }
        gx::Point walkOffset() const { return offset; }

      private:
        void resizeSource(int width, int height);

        // src is the loaded image at full size, img the scaled copy windows are cut from.
        gx::Mat src, img;
        std::vector<std::string> imageNames;
        // offset is where rows and scales of the current image start; point is the next window's
        // corner in img.
        gx::Point offset, point;
        // Size of img relative to src.
        float scale = 1.0f;
        float scaleFactor = 1.4142135f;
        // Step as a fraction of the window size.
        float stepFactor = 0.5f;
        unsigned nextPos = 0;
        // Counts passes over the list modulo the window's area and determines offset.
        int round = 0;
        gx::Size winSize;
    };

  private:
    PosReader posReader;
    BgReader bgReader;
};

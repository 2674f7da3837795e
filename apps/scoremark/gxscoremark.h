// scoremark: runs a cascade over a marked collection and reports hits, misses and false
// alarms, with an ROC table over the detections' neighbour counts.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "gycore/types.h"

struct GxScoremarkSettings {
    std::string classifier;
    std::string infoname;
    float maxSizeDiff = 1.5f;
    float maxPosDiff = 0.3f;
    double scaleFactor = 1.2;
    int saveDetected = 1;
    int nos = -1;
    int rocsize = 40;
    int width = 24;
    int height = 24;
};

// A marked object or a detection.
struct ObjectEntry {
    float centreX;
    float centreY;
    float size;
    int found;
    int neighbours;
};

ObjectEntry igxObjectEntry(const GxRect& rect, int neighbours);

// Marks every object the detection matches (found, largest neighbour count); true when it
// matched at least one.
bool igxMatchDetection(const ObjectEntry& detection, std::vector<ObjectEntry>& marked,
                       float maxPosDiff, float maxSizeDiff);

// Hit and false-alarm histograms by neighbour count; bins above the last go into it.
struct GxRocHistogram {
    std::vector<int> hits, falseAlarms;
    explicit GxRocHistogram(int size) : hits((size_t)size, 0), falseAlarms((size_t)size, 0) {}
    void addHit(int neighbours) { hits[bin(neighbours)]++; }
    void addFalseAlarm(int neighbours) { falseAlarms[bin(neighbours)]++; }
    // Counts from the top: entry k becomes the number with at least k neighbours.
    void accumulate();

  private:
    size_t bin(int neighbours) const {
        return (size_t)std::max(0, std::min(neighbours, (int)hits.size() - 1));
    }
};

// False for an option without its value or a value the run cannot use (*error tells which).
bool igxParseScoremarkArgs(int argc, const char* const* argv, GxScoremarkSettings* s,
                           std::string* error);
void igxPrintScoremarkUsage(const char* program);
// The whole program: 0 after usage or a run, 1 when the cascade cannot be loaded, the
// collection cannot be read or a detection image cannot be written.
int igxScoremarkMain(int argc, const char* const* argv);

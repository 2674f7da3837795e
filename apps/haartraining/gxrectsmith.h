// The training library's sample sources, stage training and cascade trainers.
#pragma once

#include <string>
#include <vector>

#include "gxboost.h"
#include "gxhaarclassifier.h"
#include "gxhaarfeatures.h"
#include "gxsamples.h"

// ---- background description file and window walk -----------------------------------

// Longest background path (folder prefix and name) accepted from a list.
#define GX_BG_NAME_MAX 511

struct GxBgImageList {
    std::vector<std::string> names; // folder prefix included
    int next = 0;
    int round = 0;
    int winw = 0, winh = 0;
    long long taken = 0; // names taken by the walk so far
    // Decoded images by name, kept while their pixels fit in cacheLimit bytes, so that later
    // passes of the walk do not decode the files again.
    std::vector<std::vector<uchar>> pixels;
    std::vector<GxSize> sizes;
    size_t cached = 0, cacheLimit = (size_t)512 << 20;
    int count() const { return (int)names.size(); }
};

// The squared sum of the inner rectangle of each window of a scale (rows of windows, starts
// xs and ys), with the scratch rows that make it.
struct GxBgWindowSquares {
    std::vector<double> window;
    std::vector<int> xs, ys;
    std::vector<uint32_t> column, above;
    std::vector<uint64_t> run;
};

struct GxBgWindowReader {
    GxMat src; // current background image (8UC1), in the list's cache or srcbuf; 0 x 0: none
    GxMat img; // src scaled by scale, in a buffer of at least src's size
    std::vector<uchar> srcbuf, imgbuf;
    GxPoint offset;
    float scale = 1.0f;
    float scaleFactor = 1.4142135f;
    float stepFactor = 0.5f;
    GxPoint point;
    // Sum of img ((rows + 1) x (cols + 1)) and the squared sums of the windows of the scale,
    // made when the first window of a scale is judged, invalid whenever img changes.
    std::vector<int> imgsum;
    GxBgWindowSquares squares;
    bool imgsumValid = false;
};

// Folder part of a list path (up to the last "\" or, without one, the last "/"), with "/".
std::string igxBgListPrefix(const char* path);
GxBgImageList* igxReadBgList(const char* filename, int winw, int winh);
GxBgWindowReader* igxNewBgReader();
void igxNextBgImage(GxBgImageList* list, GxBgWindowReader* reader);
void igxNextBgWindow(GxBgImageList* list, GxBgWindowReader* reader, GxMat* sample);

// Judges a background window on the sums of the scaled image it lies in: sum points at the
// window's top-left corner in those sums, step is their row step.
struct GxWindowJudge {
    bool (*accepts)(const int* sum, int step, float normfactor, void* context);
    void* context;
};

// igxNextBgWindow that judges the window on the sums of the whole scaled image (made once
// per scale) and copies its pixels into sample only when accepted; *normfactor: the factor
// that igxSampleIntegrals gives for the copied window. Returns the verdict.
bool igxNextBgWindowJudged(GxBgImageList* list, GxBgWindowReader* reader,
                           const GxWindowJudge& judge, GxMat* sample, float* normfactor);
void igxReleaseBgReader(GxBgWindowReader** reader);
void igxReleaseBgList(GxBgImageList** list);

// The process-wide background list and reader.
bool igxStartBgReaders(const char* filename, int winw, int winh);
void igxStopBgReaders();
GxBgImageList* igxBgList();
GxBgWindowReader* igxBgReader();

// ---- filling the training data ---------------------------------------------------------

typedef int (*GxSampleNextFunc)(GxMat* sample, void* userdata);

typedef int (*GxSampleNextJudgedFunc)(const GxWindowJudge& judge, GxMat* sample, float* normfactor,
                                      bool* accepted, void* userdata);

// A supply of 8-bit W x H samples; accepted (optional) is told of every accepted sample.
// nextJudged (optional) draws like next but lets the judge decide on the sample where it
// lies, giving its pixels only when accepted, with its normalisation factor; for cascades
// that read no tilted sums.
struct GxSampleSource {
    GxSampleNextFunc next;
    void (*accepted)(void* userdata);
    void* userdata;
    GxSampleNextJudgedFunc nextJudged;
};

// Background windows of the process-wide reader; userdata: a GxBgDrawLimit or null.
int igxBgWindowSource(GxMat* sample, void* userdata);
int igxBgWindowJudgedSource(const GxWindowJudge& judge, GxMat* sample, float* normfactor,
                            bool* accepted, void* userdata);

// Ends the background draws when no window was accepted since the last accepted one (mark:
// names taken, drawn: windows drawn since) over a whole cycle of walk offsets (every name
// taken W x H times, each pass starting at another offset) or over maxDrawn windows.
struct GxBgDrawLimit {
    long long mark = 0;
    long long drawn = 0;
    long long maxDrawn = 4000000;
    bool reached = false;
};

void igxSampleIntegrals(const GxMat* sample, GxMat* sum, GxMat* sqsum, GxMat* tilted,
                        float* normfactor);
// Whether the evaluation of a cascade record (tree, stage, chain or stage tree) may read the
// tilted sums: true when one of its features is tilted, and for any other record.
bool igxCascadeReadsTilted(GxHaarOps* cascade);

// The judge of a cascade that reads no tilted sums on the sums of whole images: the offsets
// of its features follow the row step of the sums it is given, and go back to the window's
// own when the judge ends.
class GxCascadeJudge {
  public:
    GxCascadeJudge(GxHaarOps* cascade, int winw);
    ~GxCascadeJudge();
    GxCascadeJudge(const GxCascadeJudge&) = delete;
    GxCascadeJudge& operator=(const GxCascadeJudge&) = delete;
    GxWindowJudge judge() { return GxWindowJudge{accepts, this}; }

  private:
    static bool accepts(const int* sum, int step, float normfactor, void* context);
    GxHaarOps* cascade_;
    int windowStep_, step_;
};
// Fills slots first.. with samples the cascade accepts; *drawn: samples drawn, *ratio: those
// accepted over those drawn (0 when none was drawn).
int igxFillAcceptedSamples(GxHaarSampleSet* data, int first, int count, GxHaarOps* cascade,
                           const GxSampleSource& source, int* drawn, double* ratio);
int igxGetRectsmithDataFromVec(const char* filename, GxHaarSampleSet* data, int first, int count,
                               GxHaarOps* cascade, int* drawn);
// Negatives from the background walk (filename null) or a vec file of negatives; *ranOut
// (optional) tells whether the walk ended before count windows were accepted.
int igxGetRectsmithDataFromBG(const char* filename, int count, GxHaarSampleSet* data, int first,
                              GxHaarOps* cascade, double* ratio, bool* ranOut = nullptr);

// ---- stages --------------------------------------------------------------------------

// Rounds after which a stage that has not reached its false-alarm rate is given up.
#define GX_HAAR_STAGE_MAX_ROUNDS 1000

int igxStageNodeCount(const GxHaarStage* stage);
// Position of the stage threshold among numpos sorted positive sums.
int igxStageThresholdIndex(int numpos, float minhitrate);
GxMat* igxGetUsedValues(GxHaarSampleSet* data, int first, int num, GxHaarFeatureSet* features,
                        const GxHaarStage* stage);
// Mirrors every feature of the tree into the other half of a window of width winw.
void igxMirrorHaarTree(GxHaarTree* tree, int winw);
GxHaarStage* igxTrainHaarStage(int nsplits, int boosttype, GxHaarSampleSet* data, GxMat* sampleIdx,
                               GxHaarFeatureSet* features, float minhitrate, float maxfalsealarm,
                               int symmetric, float weightfraction, int errtype, int maxsplits,
                               int maxrounds = GX_HAAR_STAGE_MAX_ROUNDS);

// ---- cascade trainers -----------------------------------------------------------------

struct GxRectsmithSettings {
    std::string dirname, vecname, bgname;
    bool hasDir = false, hasVec = false, hasBg = false;
    int npos = 2000;
    int nneg = 2000;
    int nstages = 14;
    int mem = 200;
    int nsplits = 1;
    float minhitrate = 0.995f;
    float maxfalsealarm = 0.5f;
    float weightfraction = 0.95f;
    int mode = GX_HAAR_MODE_BASIC;
    int symmetric = 1;
    int equalweights = 0;
    int winwidth = 24;
    int winheight = 24;
    int boosttype = GX_GABCLASS;
    int stumperror = GX_ERR_MISCLASS;
    int maxtreesplits = 0;
    int minpos = 500;
    bool bgvecfile = false;
};

// Leaf false-alarm goal: maxfalsealarm ^ nstages / (maxtreesplits < 1 ? 1 : maxtreesplits + 1).
double igxLeafFalseAlarmGoal(const GxRectsmithSettings& s);

// Trains (or resumes) the tree cascade in directory s.dirname and reports its performance.
void gxCreateTreeCascadeClassifier(const GxRectsmithSettings& s);
// Trains a chain of s.nstages stages in directory s.dirname (stage files without links).
void gxTrainLinearCascade(const GxRectsmithSettings& s);

// Creates every missing folder of a file path ("/" and "\" separate); 1 on success, else 0.
int igxMakeDirPath(const char* path);

// Processor-clock seconds.
double igxClockSeconds();

// Background description file, the background window walk and the filling of the training
// data with the samples that the cascade so far accepts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "framio/framio.h"
#include "gx/gx.h"
#include "gxrectsmith.h"
#include "gycore/array.h"

double igxClockSeconds() {
    return (double)clock() / CLOCKS_PER_SEC;
}

std::string igxBgListPrefix(const char* path) {
    std::string p(path);
    size_t pos = p.rfind('\\');
    if (pos == std::string::npos) pos = p.rfind('/');
    std::string prefix = pos == std::string::npos ? std::string() : p.substr(0, pos + 1);
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    return prefix;
}

GxBgImageList* igxReadBgList(const char* filename, int winw, int winh) {
    FILE* file = fopen(filename, "r");
    if (!file) return nullptr;
    std::string prefix = igxBgListPrefix(filename);
    std::unique_ptr<GxBgImageList> list(new GxBgImageList);
    list->winw = winw;
    list->winh = winh;
    std::string token;
    int c;
    auto flush = [&]() {
        if (!token.empty() && token[0] != '#') {
            if (prefix.size() + token.size() > GX_BG_NAME_MAX)
                fprintf(stderr, "Background image name too long, skipped: %.40s...\n",
                        token.c_str());
            else
                list->names.push_back(prefix + token);
        }
        token.clear();
    };
    while ((c = fgetc(file)) != EOF) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            flush();
        else if (token.size() <= GX_BG_NAME_MAX)
            token += (char)c;
    }
    flush();
    fclose(file);
    if (list->names.empty()) return nullptr;
    return list.release();
}

GxBgWindowReader* igxNewBgReader() {
    GxBgWindowReader* reader = new GxBgWindowReader;
    gxInitMatHeader(&reader->src, 0, 0, GX_8UC1);
    gxInitMatHeader(&reader->img, 0, 0, GX_8UC1);
    return reader;
}

namespace {

void resizeInto(GxBgWindowReader* reader, int width, int height) {
    gxInitMatHeader(&reader->img, height, width, GX_8UC1, reader->imgbuf.data());
    gxResize(&reader->src, &reader->img, GX_INTER_LINEAR);
    reader->imgsumValid = false;
}

// Moves p to the next window start along a line of size pixels; false at the line's end.
bool nextWindowStart(int& p, int win, float stepFactor, int size) {
    if ((int)(p + (float)win * (stepFactor + 1.0f)) >= size) return false;
    p += (int)((float)win * stepFactor);
    return true;
}

// The window starts of a line from first on, each once.
void windowStarts(int first, int win, float stepFactor, int size, std::vector<int>& starts) {
    starts.assign(1, first);
    for (int p = first; nextWindowStart(p, win, stepFactor, size) && p != starts.back();)
        starts.push_back(p);
}

// Number of the window start p among those from first on, taken (int)(win * stepFactor) apart.
int windowStartIndex(int p, int first, int win, float stepFactor) {
    const int step = (int)((float)win * stepFactor);
    return step > 0 ? (p - first) / step : 0;
}

// column[c] += px[c]^2 for c < n, wrapping.
void addSquares(const uchar* px, uint32_t* column, int n) {
    int c = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= n; c += 16) {
        const __m128i bytes = _mm_loadu_si128((const __m128i*)(px + c));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        // Squares of bytes fit 16 bits unsigned.
        const __m128i squares[2] = {_mm_mullo_epi16(lo, lo), _mm_mullo_epi16(hi, hi)};
        for (int h = 0; h < 2; h++) {
            uint32_t* out = column + c + 8 * h;
            const __m128i a = _mm_unpacklo_epi16(squares[h], zero);
            const __m128i b = _mm_unpackhi_epi16(squares[h], zero);
            _mm_storeu_si128((__m128i*)out, _mm_add_epi32(_mm_loadu_si128((__m128i*)out), a));
            _mm_storeu_si128((__m128i*)(out + 4),
                             _mm_add_epi32(_mm_loadu_si128((__m128i*)(out + 4)), b));
        }
    }
#endif
    for (; c < n; c++) column[c] += (uint32_t)px[c] * px[c];
}

// The squared sum of the inner rectangle (rows y + 1 .. y + H - 2, columns x + 1 .. x + W - 2)
// of every window of the scale: column sums of the squared pixels from the first window's
// inner rows on, kept at each row where an inner rectangle begins or ends; then for each row
// of windows running sums along the columns of the difference of its two. The column sums
// wrap in 32 bits, but a difference over H - 2 rows is below 2^32 and so exact; the running
// sums are exact in 64 bits.
void windowSquaredSums(GxBgWindowReader* reader, int W, int H) {
    const GxMat& img = reader->img;
    GxBgWindowSquares& q = reader->squares;
    windowStarts(reader->offset.x, W, reader->stepFactor, img.cols, q.xs);
    windowStarts(reader->offset.y, H, reader->stepFactor, img.rows, q.ys);
    const int nx = (int)q.xs.size(), ny = (int)q.ys.size(), cols = img.cols;
    q.column.assign(cols, 0);
    q.above.resize((size_t)2 * ny * cols);
    q.run.assign(cols + 1, 0);
    for (int r = q.ys[0] + 1, top = 0, bottom = 0; bottom < ny; r++) {
        for (; top < ny && q.ys[top] + 1 == r; top++)
            std::copy(q.column.begin(), q.column.end(), q.above.begin() + (size_t)2 * top * cols);
        for (; bottom < ny && q.ys[bottom] + H - 1 == r; bottom++)
            std::copy(q.column.begin(), q.column.end(),
                      q.above.begin() + (size_t)(2 * bottom + 1) * cols);
        if (bottom < ny) addSquares(img.data.ptr + (size_t)r * img.step, q.column.data(), cols);
    }
    q.window.resize((size_t)nx * ny);
    for (int k = 0; k < ny; k++) {
        const uint32_t* t = q.above.data() + (size_t)2 * k * cols;
        const uint32_t* b = t + cols;
        for (int c = 0; c < cols; c++) q.run[c + 1] = q.run[c] + (uint32_t)(b[c] - t[c]);
        for (int j = 0; j < nx; j++)
            q.window[(size_t)k * nx + j] = (double)(q.run[q.xs[j] + W - 1] - q.run[q.xs[j] + 1]);
    }
}

// The sums of the reader's scaled image and the squared sums of its windows, once per scale.
void scaledImageSums(GxBgWindowReader* reader, int W, int H) {
    if (reader->imgsumValid) return;
    reader->imgsumValid = true;
    const int rows = reader->img.rows + 1, cols = reader->img.cols + 1;
    if (reader->imgsum.size() < (size_t)rows * cols) reader->imgsum.resize((size_t)rows * cols);
    GxMat sum;
    gxInitMatHeader(&sum, rows, cols, GX_32SC1, reader->imgsum.data());
    gxIntegral(&reader->img, &sum, nullptr, nullptr);
    windowSquaredSums(reader, W, H);
}

struct ImageDeleter {
    void operator()(PxlImage* img) const { gxReleaseImage(&img); }
};

// The pixels of name k as 8-bit grey: those in the cache, or those of its file read into px
// (and cached while there is room); null when the file cannot be loaded as such.
const uchar* bgPixels(GxBgImageList* list, int k, std::vector<uchar>& px, GxSize& size) {
    if (list->pixels.size() != list->names.size()) {
        list->pixels.resize(list->names.size());
        list->sizes.resize(list->names.size());
    }
    if (!list->pixels[k].empty()) {
        size = list->sizes[k];
        return list->pixels[k].data();
    }
    std::unique_ptr<PxlImage, ImageDeleter> image(
        gxLoadImage(list->names[k].c_str(), GX_LOAD_IMAGE_GRAYSCALE));
    if (!image || image->depth != PXL_DEPTH_8U || image->nChannels != 1) return nullptr;
    size = GxSize(image->width, image->height);
    px.resize((size_t)size.width * size.height);
    GxMat dst;
    gxInitMatHeader(&dst, size.height, size.width, GX_8UC1, px.data());
    gxCopy(image.get(), &dst);
    if (!px.empty() && list->cached + px.size() <= list->cacheLimit) {
        list->pixels[k] = px;
        list->sizes[k] = size;
        list->cached += px.size();
    }
    return px.data();
}

} // namespace

void igxNextBgImage(GxBgImageList* list, GxBgWindowReader* reader) {
    const int W = list->winw, H = list->winh;
    reader->imgsumValid = false;
    gxInitMatHeader(&reader->src, 0, 0, GX_8UC1);
    gxInitMatHeader(&reader->img, 0, 0, GX_8UC1);
    GxSize size;
    GxPoint offset;
    const uchar* pixels = nullptr;
    bool found = false;
    for (int tries = 0; tries < list->count() && !found; tries++) {
        int round = list->round;
        const int k = list->next;
        list->taken++;
        if (++list->next >= list->count()) {
            list->next = 0;
            list->round = (int)(((long long)list->round + 1) % ((long long)W * H));
        }
        if (!(pixels = bgPixels(list, k, reader->srcbuf, size))) continue;
        offset.x = std::min(round % W, size.width - W);
        offset.y = std::min(round / W, size.height - H);
        found = offset.x >= 0 && offset.y >= 0;
    }
    if (!found) {
        printf("Invalid background description file.\n");
        fflush(stdout);
        gxError(GX_ERR_GENERAL, "igxNextBgImage", "Invalid background description file.", __FILE__,
                __LINE__);
    }
    const int w = size.width, h = size.height;
    if (reader->imgbuf.size() < (size_t)w * h) reader->imgbuf.resize((size_t)w * h);
    gxInitMatHeader(&reader->src, h, w, GX_8UC1, (void*)pixels);
    reader->offset = offset;
    reader->point = offset;
    reader->scale = std::max((float)(W + offset.x) / (float)w, (float)(H + offset.y) / (float)h);
    resizeInto(reader, (int)(w * reader->scale + 0.5f), (int)(h * reader->scale + 0.5f));
}

namespace {

const uchar* windowPixels(const GxBgWindowReader* reader) {
    return reader->img.data.ptr + (size_t)reader->point.y * reader->img.step + reader->point.x;
}

void copyWindow(const GxBgWindowReader* reader, int W, int H, GxMat* sample) {
    const uchar* from = windowPixels(reader);
    if (GX_IS_MAT(sample) && GX_MAT_TYPE(sample->type) == GX_8UC1 && sample->rows == H &&
        sample->cols == W) {
        // The walk's hot path: W bytes a row, no general copy.
        for (int y = 0; y < H; y++)
            memcpy(sample->data.ptr + (size_t)y * sample->step, from + (size_t)y * reader->img.step,
                   W);
    } else {
        GxMat window;
        gxInitMatHeader(&window, H, W, GX_8UC1, (void*)from, reader->img.step);
        gxCopy(&window, sample);
    }
}

// Moves the reader to the next window: along the row, down the image, to the next scale or
// to the next image.
void advanceWindow(GxBgImageList* list, GxBgWindowReader* reader) {
    if (nextWindowStart(reader->point.x, list->winw, reader->stepFactor, reader->img.cols)) return;
    reader->point.x = reader->offset.x;
    if (nextWindowStart(reader->point.y, list->winh, reader->stepFactor, reader->img.rows)) return;
    reader->point.y = reader->offset.y;
    reader->scale *= reader->scaleFactor;
    if (reader->scale > 1.0f)
        igxNextBgImage(list, reader);
    else
        resizeInto(reader, (int)(reader->src.cols * reader->scale),
                   (int)(reader->src.rows * reader->scale));
}

} // namespace

void igxNextBgWindow(GxBgImageList* list, GxBgWindowReader* reader, GxMat* sample) {
    if (!reader->src.cols) igxNextBgImage(list, reader);
    copyWindow(reader, list->winw, list->winh, sample);
    advanceWindow(list, reader);
}

bool igxNextBgWindowJudged(GxBgImageList* list, GxBgWindowReader* reader,
                           const GxWindowJudge& judge, GxMat* sample, float* normfactor) {
    const int W = list->winw, H = list->winh;
    if (!reader->src.cols) igxNextBgImage(list, reader);
    scaledImageSums(reader, W, H);
    const int step = reader->img.cols + 1;
    const int* sum = reader->imgsum.data() + (size_t)reader->point.y * step + reader->point.x;
    // The window's inner rectangle from the four corners of the image's sums: the 32-bit
    // differences wrap back to the exact pixel sum. The exact squared sum is the window's
    // own squared integral's.
    const size_t a = step + 1, b = step + W - 1, c = (size_t)(H - 1) * step + 1,
                 d = (size_t)(H - 1) * step + W - 1;
    const int s = (int)((uint32_t)sum[a] - (uint32_t)sum[b] - (uint32_t)sum[c] + (uint32_t)sum[d]);
    const int kx = windowStartIndex(reader->point.x, reader->offset.x, W, reader->stepFactor);
    const int ky = windowStartIndex(reader->point.y, reader->offset.y, H, reader->stepFactor);
    *normfactor = igxNormFactorOfSums(
        (double)s, reader->squares.window[(size_t)ky * reader->squares.xs.size() + kx], W, H);
    const bool accepted = judge.accepts(sum, step, *normfactor, judge.context);
    if (accepted) copyWindow(reader, W, H, sample);
    advanceWindow(list, reader);
    return accepted;
}

void igxReleaseBgReader(GxBgWindowReader** reader) {
    if (!reader) return;
    delete *reader;
    *reader = nullptr;
}

void igxReleaseBgList(GxBgImageList** list) {
    if (!list) return;
    delete *list;
    *list = nullptr;
}

namespace {

GxBgImageList* g_bgList = nullptr;
GxBgWindowReader* g_bgReader = nullptr;

} // namespace

GxBgImageList* igxBgList() {
    return g_bgList;
}
GxBgWindowReader* igxBgReader() {
    return g_bgReader;
}

bool igxStartBgReaders(const char* filename, int winw, int winh) {
    if (!g_bgList && filename) g_bgList = igxReadBgList(filename, winw, winh);
    if (!g_bgReader) g_bgReader = igxNewBgReader();
    return g_bgList != nullptr;
}

void igxStopBgReaders() {
    igxReleaseBgReader(&g_bgReader);
    igxReleaseBgList(&g_bgList);
}

namespace {

// Whether the walk may draw another window under the limit (null: no limit); counts it.
bool mayDrawBgWindow(GxBgDrawLimit* limit) {
    if (!g_bgList || !g_bgReader) return false;
    if (limit) {
        const long long cycle = (long long)g_bgList->count() * g_bgList->winw * g_bgList->winh;
        if (g_bgList->taken - limit->mark > cycle || limit->drawn >= limit->maxDrawn) {
            limit->reached = true;
            return false;
        }
        limit->drawn++;
    }
    return true;
}

} // namespace

int igxBgWindowSource(GxMat* sample, void* userdata) {
    if (!mayDrawBgWindow((GxBgDrawLimit*)userdata)) return 0;
    igxNextBgWindow(g_bgList, g_bgReader, sample);
    return 1;
}

int igxBgWindowJudgedSource(const GxWindowJudge& judge, GxMat* sample, float* normfactor,
                            bool* accepted, void* userdata) {
    if (!mayDrawBgWindow((GxBgDrawLimit*)userdata)) return 0;
    *accepted = igxNextBgWindowJudged(g_bgList, g_bgReader, judge, sample, normfactor);
    return 1;
}

// ---- filling -----------------------------------------------------------------------------

void igxSampleIntegrals(const GxMat* sample, GxMat* sum, GxMat* sqsum, GxMat* tilted,
                        float* normfactor) {
    gxIntegral(sample, sum, sqsum, tilted);
    *normfactor = igxNormFactor(sum->data.i, sqsum->data.db, sample->cols, sample->rows);
}

bool igxCascadeReadsTilted(GxHaarOps* cascade) {
    bool tilted = false;
    auto visit = [&tilted](GxHaarTree* tree) {
        for (int k = 0; k < tree->count; k++) tilted = tilted || tree->fastfeature[k].tilted;
    };
    return !igxForEachHaarTree(cascade, visit) || tilted;
}

GxCascadeJudge::GxCascadeJudge(GxHaarOps* cascade, int winw)
    : cascade_(cascade), windowStep_(winw + 1), step_(winw + 1) {}

GxCascadeJudge::~GxCascadeJudge() {
    if (step_ != windowStep_) igxSetCascadeSumStep(cascade_, windowStep_);
}

bool GxCascadeJudge::accepts(const int* sum, int step, float normfactor, void* context) {
    GxCascadeJudge* self = (GxCascadeJudge*)context;
    if (step != self->step_) {
        igxSetCascadeSumStep(self->cascade_, step);
        self->step_ = step;
    }
    return self->cascade_->eval(self->cascade_, sum, nullptr, normfactor) != 0.0f;
}

int igxFillAcceptedSamples(GxHaarSampleSet* data, int first, int count, GxHaarOps* cascade,
                           const GxSampleSource& source, int* drawn, double* ratio) {
    GX_Assert(first >= 0 && count >= 0 && first + count <= data->maxnum);
    const int W = data->winw, H = data->winh;
    std::vector<uchar> pixels((size_t)W * H);
    std::vector<double> sqbuf((size_t)(W + 1) * (H + 1));
    GxMat sample, sum, tilted, sqsum;
    gxInitMatHeader(&sample, H, W, GX_8UC1, pixels.data());
    gxInitMatHeader(&sqsum, H + 1, W + 1, GX_64FC1, sqbuf.data());
    long long ndrawn = 0, accepted = 0;
    bool more = true;
    // A cascade that reads no tilted sums is judged without them, where the source can on the
    // sums of the image the sample lies in; the sums of a slot are then computed once its
    // sample is accepted.
    const bool tiltedFirst = igxCascadeReadsTilted(cascade);
    const bool judged = !tiltedFirst && source.nextJudged;
    GxCascadeJudge judge(cascade, W);
    float nf = 0;
    // Draws the next sample, judged by the cascade, into the slot whose sums the headers show.
    auto draw = [&](bool* accepts) {
        if (judged)
            return source.nextJudged(judge.judge(), &sample, &nf, accepts, source.userdata) != 0;
        if (!source.next(&sample, source.userdata)) return false;
        igxSampleIntegrals(&sample, &sum, &sqsum, tiltedFirst ? &tilted : nullptr, &nf);
        *accepts = cascade->eval(cascade, sum.data.i, tilted.data.i, nf) != 0.0f;
        return true;
    };
    for (int i = first; i < first + count; i++) {
        int k = i - first;
        if (more) {
            gxInitMatHeader(&sum, H + 1, W + 1, GX_32SC1, GX_MAT_ELEM_PTR(data->sum, i, 0));
            gxInitMatHeader(&tilted, H + 1, W + 1, GX_32SC1, GX_MAT_ELEM_PTR(data->tilted, i, 0));
            bool accepts = false;
            while ((more = draw(&accepts))) {
                ndrawn++;
                data->normfactor.data.fl[i] = nf;
                if (accepts) {
                    if (!tiltedFirst) gxIntegral(&sample, &sum, &sqsum, &tilted);
                    accepted++;
                    if (source.accepted) source.accepted(source.userdata);
                    break;
                }
            }
        }
        if (k % 500 == 0) {
            fprintf(stderr, "%3d%%\r", (int)(k * 100.0 / count));
            fflush(stderr);
        }
    }
    if (drawn) *drawn = (int)ndrawn;
    if (ratio) *ratio = ndrawn > 0 ? (double)accepted / (double)ndrawn : 0.0;
    return (int)accepted;
}

namespace {

int fillFromVec(const char* filename, GxHaarSampleSet* data, int first, int count,
                GxHaarOps* cascade, int* drawn, double* ratio, const char* func) {
    GxVecFileReader reader;
    if (!igxOpenVecFile(&reader, filename, data->winw, data->winh, func)) return 0;
    GxSampleSource source{igxReadVecRecord, nullptr, &reader, nullptr};
    return igxFillAcceptedSamples(data, first, count, cascade, source, drawn, ratio);
}

void markAcceptedWindow(void* userdata) {
    GxBgDrawLimit* limit = (GxBgDrawLimit*)userdata;
    limit->mark = g_bgList ? g_bgList->taken : 0;
    limit->drawn = 0;
}

} // namespace

int igxGetRectsmithDataFromVec(const char* filename, GxHaarSampleSet* data, int first, int count,
                               GxHaarOps* cascade, int* drawn) {
    return fillFromVec(filename, data, first, count, cascade, drawn, nullptr,
                       "igxGetRectsmithDataFromVec");
}

int igxGetRectsmithDataFromBG(const char* filename, int count, GxHaarSampleSet* data, int first,
                              GxHaarOps* cascade, double* ratio, bool* ranOut) {
    if (ranOut) *ranOut = false;
    if (filename)
        return fillFromVec(filename, data, first, count, cascade, nullptr, ratio,
                           "igxGetRectsmithDataFromBG");
    GxBgDrawLimit limit;
    markAcceptedWindow(&limit);
    GxSampleSource source{igxBgWindowSource, markAcceptedWindow, &limit, igxBgWindowJudgedSource};
    int got = igxFillAcceptedSamples(data, first, count, cascade, source, nullptr, ratio);
    if (limit.reached)
        fprintf(stderr,
                "Background windows ran out: none accepted in the last %lld drawn, %d of %d "
                "negative samples obtained.\n",
                limit.drawn, got, count);
    if (ranOut) *ranOut = limit.reached;
    return got;
}

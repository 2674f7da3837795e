// Decoding a 1920 x 1080 colour image through framio against the codec libraries'
// own decode into a caller buffer, halving a 1920 x 1080 grey image, enlarging one to
// 3840 x 2160, and shrinking by area (bench/imaging/pillow_resize.py times the peer).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "framio/framio.hpp"
#include "gx/gx.h"

namespace {

// Times decoding through framio beside direct libjpeg and libpng calls on the same compressed
// bytes, then several kinds of resizing. testImage() feeds every case: encoded() compresses its
// colour version once per format for the decoders to share, and the resize cases build their
// source and a destination of the target size before the loop. Results are plain times per
// iteration, with no throughput counter.
const int kWidth = 1920, kHeight = 1080;

// Smooth gradients with some noise: compresses like a photograph more than a flat image.
gx::Mat testImage(int cn, int width = kWidth, int height = kHeight) {
    gx::Mat m(height, width, GX_MAKETYPE(GX_8U, cn));
    std::mt19937 rng(7);
    for (int y = 0; y < height; y++) {
        uchar* p = m.ptr<uchar>(y);
        // The gradient is halved to 0 .. 127 and the noise adds at most 23, so a sample never
        // exceeds 150. For x = 800, y = 500, c = 1 the sum is 100 + 100 + 60 + 97 = 357, which
        // becomes 101 after the modulus and 50 after halving, before noise.
        for (int x = 0; x < width; x++)
            for (int c = 0; c < cn; c++)
                p[x * cn + c] =
                    (uchar)((x / 8 + y / 5 + c * 60 + (x * y) / 4096) % 256 / 2 + (rng() % 24));
    }
    return m;
}

const std::vector<uchar>& encoded(const char* ext) {
    static std::vector<uchar> jpg, png;
    // Only the letter after the dot is looked at: 'j' selects the JPEG buffer and anything else
    // the PNG one, so a third format would need a buffer of its own.
    std::vector<uchar>& v = ext[1] == 'j' ? jpg : png;
    // Encoding happens on the first request for a format. Callers fetch the bytes before their
    // timed loop, so it is never measured.
    if (v.empty()) gx::imencode(ext, testImage(3), v);
    return v;
}

void BM_JpegDecode_Framio(benchmark::State& state) {
    const std::vector<uchar>& bytes = encoded(".jpg");
    for (auto _ : state) {
        gx::Mat m = gx::imdecode(bytes, 1);
        benchmark::DoNotOptimize(m.data);
    }
}

void BM_JpegDecode_Library(benchmark::State& state) {
    const std::vector<uchar>& bytes = encoded(".jpg");
    std::vector<uchar> out((size_t)kWidth * kHeight * 3);
    for (auto _ : state) {
        // The decompressor is created and destroyed inside the loop, so its setup counts as part
        // of each decode.
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        // The error manager has to be in place before jpeg_create_decompress(), which can already
        // report errors through it. The standard handler ends the process on a fatal error.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), (unsigned long)bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        // Must stand between jpeg_read_header(), which sets the default output colour space, and
        // jpeg_start_decompress(), which fixes it. The BGR constant is a libjpeg-turbo extension.
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        // jpeg_read_scanlines() advances output_scanline, which both ends the loop and places the
        // row: scanline 2 starts at byte 2 * 1920 * 3 = 11520. All rows must be read before
        // jpeg_finish_decompress().
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out.data() + (size_t)cinfo.output_scanline * kWidth * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_PngDecode_Framio(benchmark::State& state) {
    const std::vector<uchar>& bytes = encoded(".png");
    for (auto _ : state) {
        gx::Mat m = gx::imdecode(bytes, 1);
        benchmark::DoNotOptimize(m.data);
    }
}

void BM_PngDecode_Library(benchmark::State& state) {
    const std::vector<uchar>& bytes = encoded(".png");
    std::vector<uchar> out((size_t)kWidth * kHeight * 3);
    for (auto _ : state) {
        // libpng's simplified API requires the structure zeroed, with the version set, before
        // reading begins.
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
        // Set after the begin call, which fills in the file's own format, and before the finish
        // call, which converts to the one found here.
        image.format = PNG_FORMAT_BGR;
        // A row stride of 0 means tightly packed rows, here 1920 * 3 bytes, matching the size of
        // out. This call also releases the reader's state, so nothing is left to free per
        // iteration.
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ResizeBilinearHalf(benchmark::State& state) {
    // The destination is 960 x 540, exactly half on each side; its size is passed as the target
    // and both scale factors stay 0.
    gx::Mat src = testImage(1), dst(kHeight / 2, kWidth / 2, GX_8UC1);
    for (auto _ : state) {
        gx::resize(src, dst, dst.size(), 0, 0, gx::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_ResizeAreaHalf(benchmark::State& state) {
    gx::Mat src = testImage(1), dst(kHeight / 2, kWidth / 2, GX_8UC1);
    for (auto _ : state) {
        gx::resize(src, dst, dst.size(), 0, 0, gx::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}

// Enlarging a 1920 x 1080 image to 3840 x 2160; the argument is the channel count.
void resizeUp(benchmark::State& state, int interpolation) {
    // The source type carries over to the destination, so one body serves both channel counts.
    gx::Mat src = testImage((int)state.range(0));
    gx::Mat dst(kHeight * 2, kWidth * 2, src.type());
    for (auto _ : state) {
        gx::resize(src, dst, dst.size(), 0, 0, interpolation);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_ResizeNearestUp(benchmark::State& state) {
    resizeUp(state, gx::INTER_NEAREST);
}

void BM_ResizeBicubicUp(benchmark::State& state) {
    resizeUp(state, gx::INTER_CUBIC);
}

// Shrinking by area: source width, height and channels, destination width and height.
void BM_ResizeAreaDown(benchmark::State& state) {
    // testImage() takes the channels first, while the benchmark arguments list width and height
    // first, hence the index order 2, 0, 1.
    gx::Mat src = testImage((int)state.range(2), (int)state.range(0), (int)state.range(1));
    // The matrix constructor takes rows before columns, so the height, argument 4, comes before
    // the width, argument 3.
    gx::Mat dst((int)state.range(4), (int)state.range(3), src.type());
    for (auto _ : state) {
        gx::resize(src, dst, dst.size(), 0, 0, gx::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}

} // namespace

BENCHMARK(BM_JpegDecode_Framio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode_Framio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinearHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeAreaHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeNearestUp)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBicubicUp)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
// Each source is shrunk by 2, by 3 and by 2.5 (3840 / 1536 and 960 / 384), covering whole and
// fractional ratios for a large grey image and a small colour one.
BENCHMARK(BM_ResizeAreaDown)
    ->Args({3840, 2160, 1, 1920, 1080})
    ->Args({3840, 2160, 1, 1280, 720})
    ->Args({3840, 2160, 1, 1536, 864})
    ->Args({960, 540, 3, 480, 270})
    ->Args({960, 540, 3, 320, 180})
    ->Args({960, 540, 3, 384, 216})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

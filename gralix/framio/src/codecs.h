// Image codecs of framio: decoding into a private buffer and encoding from a raw view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gycore/types.h"

namespace framio {

// Decoded pixels: depth GX_8U or GX_16U (native byte order), 1..4 channels,
// colour channels in B, G, R(, A) order, rows of step bytes.
struct ImageBuffer {
    int width = 0, height = 0, channels = 0, depth = GX_8U;
    size_t step = 0;
    std::unique_ptr<uchar[]> data; // not cleared: decoders write every byte

    uchar* row(int y) { return data.get() + step * y; }
    const uchar* row(int y) const { return data.get() + step * y; }
    // Sizes the buffer; false when the size is invalid or larger than max_bytes
    // (or than the fixed limit of the library).
    bool allocate(int w, int h, int cn, int dp, uint64_t max_bytes);
};

// Read-only pixels of an array to encode: any depth code, 1..4 channels.
struct ImageView {
    const uchar* data = nullptr;
    size_t step = 0;
    int width = 0, height = 0, channels = 0, depth = GX_8U;

    const uchar* row(int y) const { return data + step * y; }
};

inline ImageView viewOf(const ImageBuffer& b) {
    ImageView v;
    v.data = b.data.get();
    v.step = b.step;
    v.width = b.width;
    v.height = b.height;
    v.channels = b.channels;
    v.depth = b.depth;
    return v;
}

// Largest decoded image accepted from any file, in bytes.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;

// What the caller will make of the result: decoders may deliver it directly.
enum class Want { AsStored, Grey, Colour };

enum class Format { Unknown, Png, Jpeg, Bmp, Pnm };

struct EncodeOptions {
    int jpeg_quality = 95;
    int png_compression = 3;
    bool pnm_binary = true;
};

// Format of a file from its first bytes.
Format detectFormat(const uchar* buf, size_t size);
// Format of a file name's extension (case-insensitive).
Format formatOfExtension(const std::string& filename);

// Each decoder returns false (and leaves out in any state) for damaged input.
bool decodePng(const uchar* buf, size_t size, Want want, ImageBuffer& out);
bool decodeJpeg(const uchar* buf, size_t size, Want want, ImageBuffer& out);
bool decodeBmp(const uchar* buf, size_t size, ImageBuffer& out);
bool decodePnm(const uchar* buf, size_t size, ImageBuffer& out);

// Any format by content; the result is made to match want (8-bit grey or colour).
bool decodeImage(const uchar* buf, size_t size, Want want, ImageBuffer& out);

// Encoders take views in the depths and channel counts that the format holds
// (see encodableAs); they return false when the library refuses the data.
bool encodePng(const ImageView& img, const EncodeOptions& opt, std::vector<uchar>& out);
bool encodeJpeg(const ImageView& img, const EncodeOptions& opt, std::vector<uchar>& out);
bool encodeBmp(const ImageView& img, std::vector<uchar>& out);
bool encodePnm(const ImageView& img, const EncodeOptions& opt, std::vector<uchar>& out);

// The depth and channel count an image of (depth, channels) is written with.
void encodableAs(Format fmt, const std::string& filename, int depth, int channels, int* out_depth,
                 int* out_channels);

// ---- pixel conversions (conversions.cpp) ----

// Reshapes buf to the wanted form: grey and colour give 8 bits; as stored keeps all.
void conformTo(ImageBuffer& buf, Want want);
// dst = src * scale with the given channel count (1..4: grey <-> colour, alpha dropped
// or made opaque) and depth (GX_8U or GX_16U; rounded and saturated). dst may hold src.
void convertView(const ImageView& src, int channels, int depth, double scale, ImageBuffer& dst);

} // namespace framio

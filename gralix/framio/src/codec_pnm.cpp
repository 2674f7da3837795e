// Portable any-map by hand: P1..P6 (bitmap, grey and colour, text and binary).
// A maximum value above 255 gives 16-bit samples; other maxima than 1, 255 and 65535
// are scaled to the full range of the depth. Samples above the maximum are damage.
#include <cstdio>
#include <cstring>

#include "codecs.h"

namespace framio {
namespace {

struct Cursor {
    const uchar* p;
    const uchar* end;

    bool isSpace(uchar c) const {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    // Skips white space and comments (from '#' to the line end).
    void skip() {
        while (p < end) {
            if (*p == '#') {
                while (p < end && *p != '\n' && *p != '\r') p++;
            } else if (isSpace(*p)) {
                p++;
            } else {
                break;
            }
        }
    }
    // A decimal number of at most max; false when there is none or it is larger.
    bool number(uint32_t max, uint32_t* v) {
        skip();
        if (p >= end || *p < '0' || *p > '9') return false;
        uint64_t x = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            x = x * 10 + (uint32_t)(*p++ - '0');
            if (x > max) return false;
        }
        *v = (uint32_t)x;
        return true;
    }
    // One bitmap digit: text bitmaps may run their digits together.
    bool bit(uint32_t* v) {
        skip();
        if (p >= end || (*p != '0' && *p != '1')) return false;
        *v = (uint32_t)(*p++ - '0');
        return true;
    }
    size_t left() const { return (size_t)(end - p); }
};

uint32_t scaleSample(uint32_t v, uint32_t maxval, uint32_t full) {
    return maxval == full ? v : (uint32_t)(((uint64_t)v * full + maxval / 2) / maxval);
}

void storeSample(ImageBuffer& out, int y, size_t i, uint32_t v) {
    if (out.depth == GX_16U)
        ((uint16_t*)out.row(y))[i] = (uint16_t)v;
    else
        out.row(y)[i] = (uchar)v;
}

// Position of sample i of a row in BGR order (files hold RGB).
size_t bgrIndex(size_t i, int cn) {
    return cn == 3 ? i - i % 3 + 2 - i % 3 : i;
}

bool readSamples(Cursor& c, int kind, uint32_t maxval, ImageBuffer& out) {
    bool text = kind <= 3;
    bool bitmap = kind == 1 || kind == 4;
    int cn = out.channels;
    uint32_t full = bitmap ? 255 : out.depth == GX_16U ? 65535 : 255;
    size_t per_row = (size_t)out.width * cn;
    int bytes = maxval > 255 ? 2 : 1;
    for (int y = 0; y < out.height; y++) {
        const uchar* row = c.p;
        if (kind == 4) c.p += ((size_t)out.width + 7) / 8;
        for (size_t i = 0; i < per_row; i++) {
            uint32_t v;
            if (kind == 4) {
                v = (row[i / 8] >> (7 - i % 8)) & 1;
            } else if (text) {
                if (!(bitmap ? c.bit(&v) : c.number(maxval, &v))) return false;
            } else {
                v = bytes == 2 ? (uint32_t)c.p[0] << 8 | c.p[1] : c.p[0];
                c.p += bytes;
                if (v > maxval) return false;
            }
            // Bitmaps mark black with 1.
            v = bitmap ? (v ? 0 : 255) : scaleSample(v, maxval, full);
            storeSample(out, y, bgrIndex(i, cn), v);
        }
    }
    return true;
}

void appendText(std::vector<uchar>& out, const char* s) {
    out.insert(out.end(), s, s + strlen(s));
}

} // namespace

bool decodePnm(const uchar* buf, size_t size, ImageBuffer& out) {
    if (size < 3 || buf[0] != 'P' || buf[1] < '1' || buf[1] > '6') return false;
    int kind = buf[1] - '0';
    Cursor c{buf + 2, buf + size};
    uint32_t w, h, maxval = 1;
    if (!c.number(0x7fffffff, &w) || !c.number(0x7fffffff, &h) || w == 0 || h == 0) return false;
    bool bitmap = kind == 1 || kind == 4;
    if (!bitmap && (!c.number(65535, &maxval) || maxval == 0)) return false;
    int cn = kind == 3 || kind == 6 ? 3 : 1;
    int bytes = maxval > 255 ? 2 : 1;
    uint64_t samples = (uint64_t)w * h * cn;
    if (kind >= 4) {
        // Exactly one white-space character separates the header from binary data.
        if (c.left() < 1 || !c.isSpace(*c.p)) return false;
        c.p++;
        uint64_t need = kind == 4 ? ((uint64_t)w + 7) / 8 * h : samples * bytes;
        if (need > c.left()) return false;
    } else if (samples > (c.left() + 1) / (bitmap ? 1 : 2)) {
        return false; // each text sample takes a digit and, but for bitmaps, a separator
    }
    int depth = bytes == 2 ? GX_16U : GX_8U;
    if (!out.allocate((int)w, (int)h, cn, depth, kMaxImageBytes)) return false;
    return readSamples(c, kind, maxval, out);
}

bool encodePnm(const ImageView& img, const EncodeOptions& opt, std::vector<uchar>& out) {
    int cn = img.channels;
    if ((cn != 1 && cn != 3) || (img.depth != GX_8U && img.depth != GX_16U) || img.width < 1 ||
        img.height < 1)
        return false;
    bool wide = img.depth == GX_16U;
    int kind = (cn == 1 ? 2 : 3) + (opt.pnm_binary ? 3 : 0);
    char head[64];
    snprintf(head, sizeof head, "P%d\n%d %d\n%d\n", kind, img.width, img.height,
             wide ? 65535 : 255);
    out.clear();
    appendText(out, head);
    size_t per_row = (size_t)img.width * cn;
    size_t line = 0;
    for (int y = 0; y < img.height; y++) {
        for (size_t i = 0; i < per_row; i++) {
            size_t k = bgrIndex(i, cn);
            uint32_t v = wide ? ((const uint16_t*)img.row(y))[k] : img.row(y)[k];
            if (opt.pnm_binary) {
                if (wide) out.push_back((uchar)(v >> 8));
                out.push_back((uchar)v);
                continue;
            }
            char num[8];
            int n = snprintf(num, sizeof num, "%u", v);
            if (line + n + 1 > 70) {
                out.push_back('\n');
                line = 0;
            } else if (line > 0) {
                out.push_back(' ');
                line++;
            }
            out.insert(out.end(), num, num + n);
            line += n;
        }
    }
    if (!opt.pnm_binary) out.push_back('\n');
    return true;
}

} // namespace framio

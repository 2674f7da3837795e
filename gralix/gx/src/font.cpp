// Stroke fonts: glyphs as polylines on a small grid, scaled, slanted and stroked per face.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gx/drawing.hpp"

namespace {

// Glyphs of the printable ASCII characters (32 to 126). A glyph is a list of strokes
// separated by spaces; a stroke is a run of points, each two digits x and y on the grid:
// y 0 is the top of capitals and ascenders, 2 the top of small letters, 6 the baseline and
// 8 the bottom of descenders. A glyph advances by its widest x plus 2.
const char* const kGlyphs[95] = {
    "",                                    // space
    "1014 1616",                           // !
    "1012 3032",                           // "
    "1016 3036 0242 0444",                 // #
    "413010010213334445361605 2027",       // $
    "0640 0001 4546",                      // %
    "4602011021220405162644",              // &
    "1012",                                // '
    "20111526",                            // (
    "00111506",                            // )
    "2024 0143 0341",                      // *
    "2125 0343",                           // +
    "161708",                              // ,
    "0343",                                // -
    "1616",                                // .
    "0640",                                // /
    "103041453616050110",                  // 0
    "112026 1636",                         // 1
    "01103041420646",                      // 2
    "01103041423313 334445361605",         // 3
    "300444 3036",                         // 4
    "400003334445361605",                  // 5
    "413010010516364544331304",            // 6
    "004016",                              // 7
    "130201103041423313 1304051636454433", // 8
    "423313020110304145361605",            // 9
    "1212 1616",                           // :
    "1212 161708",                         // ;
    "400346",                              // <
    "0242 0444",                           // =
    "004306",                              // >
    "0110304142332324 2626",               // ?
    "32221314253532 354441301001051646",   // @
    "062046 1434",                         // A
    "06003041423303 3344453606",           // B
    "4130100105163645",                    // C
    "06003041453606",                      // D
    "40000646 0333",                       // E
    "400006 0333",                         // F
    "41301001051636454323",                // G
    "0006 4046 0343",                      // H
    "1030 2026 1636",                      // I
    "4045361605",                          // J
    "0006 4004 1346",                      // K
    "000646",                              // L
    "0600234046",                          // M
    "06004640",                            // N
    "103041453616050110",                  // O
    "06003041423303",                      // P
    "103041453616050110 2446",             // Q
    "06003041423303 2346",                 // R
    "413010010213334445361605",            // S
    "0040 2026",                           // T
    "000516364540",                        // U
    "002640",                              // V
    "0016233640",                          // W
    "0046 4006",                           // X
    "0023 4023 2326",                      // Y
    "00400646",                            // Z
    "20101626",                            // [
    "0046",                                // backslash
    "00101606",                            // ]
    "032043",                              // ^
    "0747",                                // _
    "0011",                                // `
    "3236 3322120305162635",               // a
    "0006 0312223335261605",               // b
    "3322120305162635",                    // c
    "3036 3322120305162635",               // d
    "04343322120305162635",                // e
    "30201116 0222",                       // f
    "3237281807 3322120305162635",         // g
    "0006 0312223336",                     // h
    "1216 1010",                           // i
    "22271808 2020",                       // j
    "0006 3204 1436",                      // k
    "101526",                              // l
    "0206 03122326 23324346",              // m
    "0206 0312223336",                     // n
    "122233352616050312",                  // o
    "0208 0312223335261605",               // p
    "3238 3322120305162635",               // q
    "0206 04132232",                       // r
    "3212031424352606",                    // s
    "10152636 0232",                       // t
    "0205162635 3236",                     // u
    "022642",                              // v
    "0216243642",                          // w
    "0236 3206",                           // x
    "0226 421808",                         // y
    "02320636",                            // z
    "30212213242536",                      // {
    "1018",                                // |
    "00111223141506",                      // }
    "03122332",                            // ~
};

const int kCapHeight = 6, kDescent = 2; // grid units above and below the baseline

struct Face {
    double unit;  // pixels per grid unit at scale 1
    double width; // horizontal stretch
    int strokes;  // parallel copies of every stroke (weight)
    double slant; // x offset per unit of height above the baseline
};

const Face kFaces[8] = {
    {3.5, 1.0, 1, 0},  {2.6, 0.9, 1, 0}, {3.5, 1.0, 2, 0},    {3.5, 1.15, 2, 0},
    {3.7, 1.15, 3, 0}, {2.6, 1.0, 2, 0}, {3.5, 1.0, 1, 0.25}, {3.5, 1.0, 2, 0.25},
};

const double kItalicSlant = 0.2;

const Face& faceOf(const GxFont* font, const char* func) {
    if (!font) gxError(GX_ERR_NULL_POINTER, func, "null font", __FILE__, __LINE__);
    int base = font->font_face & ~GX_FONT_ITALIC;
    if (base < 0 || base > 7)
        gxError(GX_ERR_BAD_ARG, func, "unknown font face", __FILE__, __LINE__);
    return kFaces[base];
}

const char* glyphOf(char ch) {
    unsigned c = (unsigned char)ch;
    return kGlyphs[(c >= 32 && c <= 126 ? c : '?') - 32];
}

int glyphAdvance(const char* glyph) {
    int widest = 0;
    for (const char* p = glyph; *p; p++)
        if (*p != ' ') widest = std::max(widest, *p - '0'), p++;
    return *glyph ? widest + 2 : 4;
}

// Layout of a font: pixels per grid unit horizontally and vertically, slant per unit, and
// the pixels that strokes may reach left of the first glyph's grid (the stroke's half width,
// the spread of parallel copies, the slant of descenders) and right of the last one's.
struct Metrics {
    double ux, uy, slant;
    int strokes;
    double left, right;
};

Metrics metricsOf(const GxFont* font, const char* func) {
    const Face& f = faceOf(font, func);
    Metrics m;
    m.ux = f.unit * f.width * font->hscale;
    m.uy = f.unit * font->vscale;
    m.slant = f.slant + font->shear + (font->font_face & GX_FONT_ITALIC ? kItalicSlant : 0);
    m.strokes = f.strokes;
    double stroke = font->thickness / 2.0 + 0.5 + (f.strokes - 1) / 2.0;
    m.left = stroke + std::max(m.slant * kDescent, -m.slant * kCapHeight) * m.ux;
    m.right = stroke + std::max(m.slant * kCapHeight, -m.slant * kDescent) * m.ux;
    return m;
}

} // namespace

void gxInitFont(GxFont* font, int font_face, double hscale, double vscale, double shear,
                int thickness, int line_type) {
    if (!font) gxError(GX_ERR_NULL_POINTER, "gxInitFont", "null font", __FILE__, __LINE__);
    if (!(hscale > 0) || !(vscale > 0) || !std::isfinite(hscale) || !std::isfinite(vscale) ||
        !std::isfinite(shear))
        gxError(GX_ERR_BAD_ARG, "gxInitFont", "scales must be positive", __FILE__, __LINE__);
    if (thickness < 1 || thickness > 255)
        gxError(GX_ERR_BAD_ARG, "gxInitFont", "thickness must be 1..255", __FILE__, __LINE__);
    GxFont f;
    f.font_face = font_face;
    f.hscale = hscale, f.vscale = vscale, f.shear = shear;
    f.thickness = thickness, f.line_type = line_type;
    faceOf(&f, "gxInitFont");
    *font = f;
}

void gxGetTextSize(const char* text, const GxFont* font, GxSize* text_size, int* baseline) {
    Metrics m = metricsOf(font, "gxGetTextSize");
    if (!text) gxError(GX_ERR_NULL_POINTER, "gxGetTextSize", "null text", __FILE__, __LINE__);
    int units = 0;
    for (const char* p = text; *p; p++) units += glyphAdvance(glyphOf(*p));
    double half = font->thickness / 2.0;
    if (text_size) {
        // The last glyph's advance leaves 2 grid units beyond its strokes.
        double last = *text ? 2 * m.ux : 0;
        text_size->width = (int)std::ceil(m.left + units * m.ux - last + m.right);
        text_size->height = (int)std::ceil(kCapHeight * m.uy + half);
    }
    if (baseline) *baseline = (int)std::ceil(kDescent * m.uy + half);
}

namespace {

// Draws the text; flip mirrors it about the baseline (for rows running bottom up).
void drawText(GxArr* img, const char* text, GxPoint org, const GxFont* font, GxScalar color,
              bool flip) {
    Metrics m = metricsOf(font, "gxPutText");
    if (!text) gxError(GX_ERR_NULL_POINTER, "gxPutText", "null text", __FILE__, __LINE__);
    const int shift = 4; // sub-pixel positions for anti-aliased strokes
    const double one = 1 << shift;
    // Parallel copies of a stroke sit one pixel apart, centred on the stroke.
    double weight_step = 1.0 / std::max(m.ux, 1.0);
    double x0 = org.x + m.left;
    double pen = 0;
    std::vector<GxPoint> pts;
    for (const char* c = text; *c; c++) {
        const char* glyph = glyphOf(*c);
        for (int copy = 0; copy < m.strokes; copy++) {
            double dx = (copy - (m.strokes - 1) / 2.0) * weight_step;
            for (const char* p = glyph; *p;) {
                pts.clear();
                for (; *p && *p != ' '; p += 2) {
                    double gx = *p - '0', gy = p[1] - '0';
                    double x = x0 + (pen + gx + dx + m.slant * (kCapHeight - gy)) * m.ux;
                    double y = org.y + (gy - kCapHeight) * m.uy * (flip ? -1 : 1);
                    pts.push_back(GxPoint((int)std::lround(x * one), (int)std::lround(y * one)));
                }
                if (*p == ' ') p++;
                GxPoint* list = pts.data();
                int n = (int)pts.size();
                if (n > 0)
                    gxPolyLine(img, &list, &n, 1, 0, color, font->thickness, font->line_type,
                               shift);
            }
        }
        pen += glyphAdvance(glyph);
    }
}

} // namespace

void gxPutText(GxArr* img, const char* text, GxPoint org, const GxFont* font, GxScalar color) {
    drawText(img, text, org, font, color, false);
}

namespace gx {

Size getTextSize(const std::string& text, int fontFace, double fontScale, int thickness,
                 int* baseLine) {
    GxFont font;
    gxInitFont(&font, fontFace, fontScale, fontScale, 0, thickness);
    GxSize size;
    gxGetTextSize(text.c_str(), &font, &size, baseLine);
    return Size(size.width, size.height);
}

void putText(Mat& img, const std::string& text, Point org, int fontFace, double fontScale,
             Scalar color, int thickness, int lineType, bool bottomLeftOrigin) {
    GxFont font;
    gxInitFont(&font, fontFace, fontScale, fontScale, 0, thickness, lineType);
    GxMat m = toGxMat(img);
    drawText(&m, text.c_str(), org, &font, color, bottomLeftOrigin);
}

} // namespace gx

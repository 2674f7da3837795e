// Signature lists and affine point fits of the classifier test.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "acalonder.hpp"
#include "gycore/arithm.h"
#include "gycore/array.h"

namespace vpcalonder {

// Computes classifier signatures, stores and compares them as text, and fits and measures affine
// maps between point lists. Signatures move through the functions as lists of floats with one
// value per class, and a list read from a file can be compared directly with a computed one. The
// affine functions share one layout, a 2 x 3 matrix read row by row, and go through helpers that
// accept float or double elements.
void computeSignatures(PxlImage* image, int p, const gx::RTreeClassifier& classifier,
                       const std::vector<GxPoint>& points, std::vector<Signature>& signatures) {
    PxlImage* clone = gxCloneImage(image);
    signatures.clear();
    Signature buffer((size_t)classifier.classes());
    for (const GxPoint& pt : points) {
        GxRect r(pt.x - p / 2, pt.y - p / 2, p, p);
        gxSetImageROI(clone, r);
        GxRect got = gxGetImageROI(clone);
        // The region was cut at the border. Skipping the point makes the result shorter than
        // points, so the indices of the two lists need not agree.
        if (got.width != p || got.height != p) continue;
        PxlImage* patch = gxCreateImage(GxSize(p, p), clone->depth, clone->nChannels);
        gxCopy(clone, patch);
        classifier.getSignature(patch, buffer.data());
        signatures.push_back(buffer);
        gxReleaseImage(&patch);
    }
    gxReleaseImage(&clone);
}

int readSignatureFile(const std::string& path, std::vector<Signature>& signatures) {
    signatures.clear();
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char line[4096];
    // At most 4095 characters are taken at a time, so a signature has to fit in that to stay one
    // list.
    while (std::fgets(line, sizeof line, f)) {
        Signature sig;
        bool any_piece = false;
        // strtok cuts the buffer in place. The line end stays in the last piece, where sscanf
        // ignores it; an empty line is thus one piece without a number and gives an empty
        // signature.
        for (char* piece = std::strtok(line, ","); piece; piece = std::strtok(nullptr, ",")) {
            any_piece = true;
            float v;
            // A piece without a number adds nothing.
            if (std::sscanf(piece, "%f", &v) == 1) sig.push_back(v);
        }
        if (any_piece) signatures.push_back(sig);
    }
    std::fclose(f);
    return 1;
}

int writeSignatureFile(const std::string& path, const std::vector<Signature>& signatures) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 0;
    for (size_t i = 0; i < signatures.size(); i++) {
        for (size_t j = 0; j < signatures[i].size(); j++)
            std::fprintf(f, j ? ",%f" : "%f", signatures[i][j]);
        if (i + 1 < signatures.size()) std::fputc('\n', f);
    }
    std::fclose(f);
    return 1;
}

// Stops at the first difference: 0.50 against 0.54 agrees, 0.50 against 0.56 does not. Two empty
// lists agree.
int compareSignatureSets(const std::vector<Signature>& a, const std::vector<Signature>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].size() != b[i].size()) return 0;
        for (size_t j = 0; j < a[i].size(); j++) {
            float d = a[i][j] - b[i][j];
            if (std::fabs(d) > 0.05f) return 0;
        }
    }
    return 1;
}

namespace {

// Any depth other than 32F is accessed as double, so matrices must hold one of the two.
bool isFloat(const GxMat* m) {
    return GX_MAT_DEPTH(m->type) == GX_32F;
}

double element(const GxMat* m, int r, int c) {
    return isFloat(m) ? GX_MAT_ELEM(*m, float, r, c) : GX_MAT_ELEM(*m, double, r, c);
}

void setElement(GxMat* m, int r, int c, double v) {
    if (isFloat(m))
        GX_MAT_ELEM(*m, float, r, c) = (float)v;
    else
        GX_MAT_ELEM(*m, double, r, c) = v;
}

} // namespace

void setRowValues(GxMat* m, int row, int col, const double v[6]) {
    for (int k = 0; k < 6; k++) setElement(m, row, col + k, v[k]);
}

// Each pair gives two equations in the six elements of M. The pair (2, 3) to (5, 7) gives the rows
// 2 3 1 0 0 0 = 5 and 0 0 0 2 3 1 = 7. Targets beyond the number of sources are ignored.
void fitAffineLsq(const std::vector<GxPoint>& source, const std::vector<GxPoint>& target,
                  GxMat* M) {
    int n = (int)source.size();
    if (n < 1 || target.size() < source.size())
        gxError(GX_ERR_BAD_ARG, "fitAffineLsq", "fewer targets than sources, or no points",
                __FILE__, __LINE__);
    GxMat* A = gxCreateMat(2 * n, 6, GX_32FC1);
    GxMat* b = gxCreateMat(2 * n, 1, GX_32FC1);
    GxMat* x = gxCreateMat(6, 1, GX_32FC1);
    for (int i = 0; i < n; i++) {
        double sx = (float)source[i].x, sy = (float)source[i].y;
        const double r0[6] = {sx, sy, 1, 0, 0, 0}, r1[6] = {0, 0, 0, sx, sy, 1};
        setRowValues(A, 2 * i, 0, r0);
        setRowValues(A, 2 * i + 1, 0, r1);
        GX_MAT_ELEM(*b, float, 2 * i, 0) = (float)target[i].x;
        GX_MAT_ELEM(*b, float, 2 * i + 1, 0) = (float)target[i].y;
    }
    gxSolve(A, b, x, GX_SVD);
    // Unknown k goes to row k / 3, column k % 3, so k = 5 is the y offset at (1, 2).
    for (int k = 0; k < 6; k++) setElement(M, k / 3, k % 3, GX_MAT_ELEM(*x, float, k, 0));
    gxReleaseMat(&A);
    gxReleaseMat(&b);
    gxReleaseMat(&x);
}

// out is not cleared, so a caller that pairs points by index must pass an empty list.
void mapPointsAffine(const std::vector<GxPoint>& points, std::vector<GxPoint>& out,
                     const GxMat* M) {
    double m[6];
    for (int k = 0; k < 6; k++) m[k] = element(M, k / 3, k % 3);
    for (const GxPoint& p : points)
        out.push_back(
            GxPoint((int)(m[0] * p.x + m[1] * p.y + m[2]), (int)(m[3] * p.x + m[4] * p.y + m[5])));
}

// Works on the truncated mapped points. Misses of (3, 4) and (0, 0) give 25 / 2 = 12.5. Sources
// beyond the number of targets do not count.
float affineTransferError(const std::vector<GxPoint>& source, const std::vector<GxPoint>& target,
                          const GxMat* M) {
    if (target.empty()) return 0;
    if (source.size() < target.size())
        gxError(GX_ERR_BAD_ARG, "affineTransferError", "fewer sources than targets", __FILE__,
                __LINE__);
    std::vector<GxPoint> mapped;
    mapPointsAffine(source, mapped, M);
    float sum = 0;
    for (size_t i = 0; i < target.size(); i++) {
        int dx = target[i].x - mapped[i].x, dy = target[i].y - mapped[i].y;
        sum += (float)(dx * dx + dy * dy);
    }
    return sum / (float)target.size();
}

} // namespace vpcalonder

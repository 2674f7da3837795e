// Writes the data of the camera-geometry tests from known cameras:
//   make_camera_data <output folder>
// Output: cameracalibration/datafiles.txt with its case files (views of a planar 9 x 6 point
// target through known cameras, image points exactly projected plus a small fixed noise,
// and the true parameters), and stereo/case1/stereo_calib.txt with the image pairs it names
// (a chessboard rendered through two cameras side by side).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framio/framio.h"
#include "gycore/array.h"

namespace {

// A small fixed generator of its own, so the data never depends on the library under test.
struct Lcg {
    uint64_t s;
    double uniform() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(s >> 11) * (1.0 / 9007199254740992.0);
    }
    double range(double a, double b) { return a + (b - a) * uniform(); }
    double normal() {
        double u = std::max(uniform(), 1e-300), v = uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

struct Camera {
    int width, height;
    double fx, fy, cx, cy, k[4];
};

// Row-major rotation of a rotation vector (axis times angle).
void rotation(const double r[3], double R[9]) {
    const double t = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double x = r[0] / t, y = r[1] / t, z = r[2] / t, c = std::cos(t), s = std::sin(t),
                 c1 = 1 - c;
    const double M[9] = {c + c1 * x * x,     c1 * x * y - s * z, c1 * x * z + s * y,
                         c1 * x * y + s * z, c + c1 * y * y,     c1 * y * z - s * x,
                         c1 * x * z - s * y, c1 * y * z + s * x, c + c1 * z * z};
    for (int i = 0; i < 9; i++) R[i] = M[i];
}

bool project(const Camera& cam, const double R[9], const double t[3], const double X[3], double* u,
             double* v) {
    double Y[3];
    for (int i = 0; i < 3; i++)
        Y[i] = R[3 * i] * X[0] + R[3 * i + 1] * X[1] + R[3 * i + 2] * X[2] + t[i];
    if (Y[2] <= 0) return false;
    const double x = Y[0] / Y[2], y = Y[1] / Y[2], r2 = x * x + y * y;
    const double radial = 1 + cam.k[0] * r2 + cam.k[1] * r2 * r2;
    const double xd = x * radial + 2 * cam.k[2] * x * y + cam.k[3] * (r2 + 2 * x * x);
    const double yd = y * radial + cam.k[2] * (r2 + 2 * y * y) + 2 * cam.k[3] * x * y;
    *u = cam.fx * xd + cam.cx, *v = cam.fy * yd + cam.cy;
    return true;
}

// One calibration case: views of the 9 x 6 point target (unit squares) through cam.
bool writeCase(const std::string& path, const Camera& cam, int views, double noise, Lcg& rng) {
    const int pw = 9, ph = 6, N = pw * ph;
    std::vector<double> obj, img, rot, tr;
    for (int v = 0; v < views;) {
        double r[3] = {rng.range(-0.6, 0.6), rng.range(-0.6, 0.6), rng.range(-0.4, 0.4)}, R[9];
        rotation(r, R);
        // The target's centre on a ray inside the middle of the view, 12 to 20 units away.
        const double z = rng.range(12, 20);
        double t[3] = {rng.range(-2, 2), rng.range(-1.5, 1.5), z};
        for (int i = 0; i < 3; i++)
            t[i] -= R[3 * i] * (pw - 1) * 0.5 + R[3 * i + 1] * (ph - 1) * 0.5;
        std::vector<double> pts;
        bool inside = true;
        for (int j = 0; j < N && inside; j++) {
            const double X[3] = {(double)(j % pw), (double)(j / pw), 0};
            double u = 0, w = 0;
            inside = project(cam, R, t, X, &u, &w) && u > 5 && w > 5 && u < cam.width - 6 &&
                     w < cam.height - 6;
            pts.push_back(u + noise * rng.normal());
            pts.push_back(w + noise * rng.normal());
        }
        if (!inside) continue;
        for (int j = 0; j < N; j++)
            obj.insert(obj.end(), {(double)(j % pw), (double)(j / pw), 0.0});
        img.insert(img.end(), pts.begin(), pts.end());
        // Stored column by column.
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < 3; i++) rot.push_back(R[3 * i + c]);
        tr.insert(tr.end(), t, t + 3);
        v++;
    }
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "%d %d\n%d %d\n%d\n", cam.width, cam.height, pw, ph, views);
    for (size_t i = 0; i < obj.size(); i += 3)
        std::fprintf(f, "%.17g %.17g %.17g\n", obj[i], obj[i + 1], obj[i + 2]);
    for (size_t i = 0; i < img.size(); i += 2) std::fprintf(f, "%.17g %.17g\n", img[i], img[i + 1]);
    std::fprintf(f, "%.17g %.17g\n%.17g %.17g\n", cam.fx, cam.fy, cam.cx, cam.cy);
    std::fprintf(f, "%.17g %.17g %.17g %.17g\n", cam.k[0], cam.k[1], cam.k[2], cam.k[3]);
    for (size_t i = 0; i < rot.size(); i++)
        std::fprintf(f, "%.17g%c", rot[i], i % 9 == 8 ? '\n' : ' ');
    for (size_t i = 0; i < tr.size(); i++)
        std::fprintf(f, "%.17g%c", tr[i], i % 3 == 2 ? '\n' : ' ');
    return std::fclose(f) == 0;
}

// ---- stereo pairs ---------------------------------------------------------------------------

// Normalised undistorted coordinates of a pixel (fixed-point inversion of the model).
void undistortPixel(const Camera& cam, double u, double v, double* x, double* y) {
    const double xd = (u - cam.cx) / cam.fx, yd = (v - cam.cy) / cam.fy;
    double a = xd, b = yd;
    for (int it = 0; it < 12; it++) {
        const double r2 = a * a + b * b, radial = 1 + cam.k[0] * r2 + cam.k[1] * r2 * r2;
        const double dx = 2 * cam.k[2] * a * b + cam.k[3] * (r2 + 2 * a * a);
        const double dy = cam.k[2] * (r2 + 2 * b * b) + 2 * cam.k[3] * a * b;
        a = (xd - dx) / radial, b = (yd - dy) / radial;
    }
    *x = a, *y = b;
}

// Grey level of the board plane at (X, Y): squares of unit size, (squaresX x squaresY) with
// square (0, 0) black, inside a white margin of one square; background outside.
double boardShade(double X, double Y, int squaresX, int squaresY) {
    if (X < -1 || Y < -1 || X > squaresX + 1 || Y > squaresY + 1) return 120;
    if (X < 0 || Y < 0 || X >= squaresX || Y >= squaresY) return 235;
    return ((int)std::floor(X) + (int)std::floor(Y)) % 2 ? 235 : 25;
}

// Renders the board in pose (R, t) (board to camera) through cam, 3 x 3 samples per pixel.
bool renderBoard(const Camera& cam, const double R[9], const double t[3], int squaresX,
                 int squaresY, const std::string& path) {
    GxMat* img = gxCreateMat(cam.height, cam.width, GX_8UC1);
    for (int v = 0; v < cam.height; v++) {
        uchar* row = img->data.ptr + (size_t)img->step * v;
        for (int u = 0; u < cam.width; u++) {
            double sum = 0;
            for (int s = 0; s < 9; s++) {
                double x, y;
                undistortPixel(cam, u + (s % 3 - 1) / 3.0, v + (s / 3 - 1) / 3.0, &x, &y);
                // The ray (x, y, 1) in board coordinates meets the plane z = 0.
                const double d[3] = {R[0] * x + R[3] * y + R[6], R[1] * x + R[4] * y + R[7],
                                     R[2] * x + R[5] * y + R[8]};
                const double o[3] = {-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]),
                                     -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                                     -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
                const double k = d[2] != 0 ? -o[2] / d[2] : -1;
                sum +=
                    k > 0 ? boardShade(o[0] + k * d[0], o[1] + k * d[1], squaresX, squaresY) : 120;
            }
            row[u] = (uchar)std::lround(sum / 9);
        }
    }
    // A little optical blur: two passes of the 1-2-1 binomial filter.
    std::vector<double> buf((size_t)cam.width * cam.height);
    for (int pass = 0; pass < 2; pass++) {
        for (int v = 0; v < cam.height; v++)
            for (int u = 0; u < cam.width; u++) {
                double s = 0, w = 0;
                for (int dv = -1; dv <= 1; dv++)
                    for (int du = -1; du <= 1; du++) {
                        const int x = u + du, y = v + dv;
                        if (x < 0 || y < 0 || x >= cam.width || y >= cam.height) continue;
                        const double k = (2 - std::abs(du)) * (2 - std::abs(dv));
                        s += k * img->data.ptr[(size_t)img->step * y + x], w += k;
                    }
                buf[(size_t)v * cam.width + u] = s / w;
            }
        for (int v = 0; v < cam.height; v++)
            for (int u = 0; u < cam.width; u++)
                img->data.ptr[(size_t)img->step * v + u] =
                    (uchar)std::lround(buf[(size_t)v * cam.width + u]);
    }
    const int ok = gxSaveImage(path.c_str(), img);
    gxReleaseMat(&img);
    return ok != 0;
}

// Pairs of views of a 10 x 7 square board (9 x 6 inner corners) by two cameras side by side.
bool writeStereo(const std::string& folder) {
    Lcg rng{2};
    const Camera left = {640, 480, 520.0, 518.0, 321.5, 238.0, {-0.12, 0.03, 0.0, 0.0}};
    const Camera right = {640, 480, 512.0, 511.0, 317.0, 242.5, {-0.09, 0.02, 0.0, 0.0}};
    const double rr[3] = {0.015, -0.02, 0.01}, T[3] = {-4.0, 0.08, 0.1};
    double Rs[9];
    rotation(rr, Rs);
    const int squaresX = 10, squaresY = 7, pairs = 8;
    FILE* f = std::fopen((folder + "stereo_calib.txt").c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "%d %d\n# left and right views of each pair\n", squaresX - 1, squaresY - 1);
    for (int p = 0; p < pairs;) {
        double r[3] = {rng.range(-0.3, 0.3), rng.range(-0.3, 0.3), rng.range(-0.1, 0.1)}, R[9];
        rotation(r, R);
        const double z = rng.range(12, 15);
        double t[3] = {rng.range(-1.5, 0.5), rng.range(-1, 1), z};
        for (int i = 0; i < 3; i++)
            t[i] -= R[3 * i] * squaresX * 0.5 + R[3 * i + 1] * squaresY * 0.5;
        // The right camera sees the board at Rs R, Rs t + T.
        double R2[9], t2[3];
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++)
                R2[3 * i + j] =
                    Rs[3 * i] * R[j] + Rs[3 * i + 1] * R[3 + j] + Rs[3 * i + 2] * R[6 + j];
            t2[i] = Rs[3 * i] * t[0] + Rs[3 * i + 1] * t[1] + Rs[3 * i + 2] * t[2] + T[i];
        }
        // The whole board with its margin inside both images.
        bool inside = true;
        for (int c = 0; c < 4 && inside; c++) {
            const double X[3] = {c % 2 ? squaresX + 1.0 : -1.0, c / 2 ? squaresY + 1.0 : -1.0, 0};
            double u, v;
            inside = project(left, R, t, X, &u, &v) && u > 2 && v > 2 && u < 637 && v < 477 &&
                     project(right, R2, t2, X, &u, &v) && u > 2 && v > 2 && u < 637 && v < 477;
        }
        if (!inside) continue;
        char l[32], rname[32];
        std::snprintf(l, sizeof l, "left%02d.png", p + 1);
        std::snprintf(rname, sizeof rname, "right%02d.png", p + 1);
        if (!renderBoard(left, R, t, squaresX, squaresY, folder + l) ||
            !renderBoard(right, R2, t2, squaresX, squaresY, folder + rname)) {
            std::fclose(f);
            return false;
        }
        std::fprintf(f, "%s\n%s\n", l, rname);
        p++;
    }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_camera_data <output folder>\n");
        return 1;
    }
    const std::string root = std::string(argv[1]) + "/";
    const Camera cams[3] = {
        {640, 480, 805.5, 801.25, 319.75, 241.5, {-0.21, 0.12, 0.0012, -0.0008}},
        {800, 600, 620.0, 618.0, 402.0, 297.5, {0.08, -0.05, -0.0005, 0.0010}},
        {640, 480, 1100.0, 1108.0, 316.0, 236.0, {-0.35, 0.4, 0.0, 0.0}}};
    const int views[3] = {12, 10, 15};
    Lcg rng{2024};
    std::string list = root + "cameracalibration/datafiles.txt";
    FILE* f = std::fopen(list.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "make_camera_data: cannot write %s\n", list.c_str());
        return 1;
    }
    std::fprintf(f, "3\n");
    for (int c = 0; c < 3; c++) {
        char name[32];
        std::snprintf(name, sizeof name, "case%d.txt", c + 1);
        std::fprintf(f, "%s\n", name);
        if (!writeCase(root + "cameracalibration/" + name, cams[c], views[c], 0.02, rng)) {
            std::fprintf(stderr, "make_camera_data: cannot write case %s\n", name);
            std::fclose(f);
            return 1;
        }
    }
    if (std::fclose(f) != 0 || !writeStereo(root + "stereo/case1/")) {
        std::fprintf(stderr, "make_camera_data: cannot write the data\n");
        return 1;
    }
    return 0;
}

// Writes the data of the camera-geometry tests from known cameras:
//   make_camera_data <output folder>
// Output: cameracalibration/datafiles.txt with its case files (views of a planar 9 x 6 point
// target through known cameras, image points exactly projected plus a small fixed noise,
// and the true parameters).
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
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "make_camera_data: cannot write the data\n");
        return 1;
    }
    return 0;
}

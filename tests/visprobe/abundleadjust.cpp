// Bundle-adjustment test (built, never registered): eight cameras on a ring around a cloud of
// points are written as text files, read back, disturbed and adjusted; the distances of the
// adjusted values from the true ones are printed. Then the camera-calibration cases run once
// more without calibration flags.
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "acameracalibration.hpp"
#include "gx/bundle.hpp"
#include "gx/calib.h"
#include "gycore/arithm.h"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// Builds a synthetic scene, passes it through text files and measures how well bundle adjustment
// recovers it. Camera and RigidBody hold the geometry and can write and read themselves, while
// Environment projects the body's points into each camera and decides which are seen.
// generate_sba_scene writes the camera files, their list, the points and the observations;
// check_bundle_adjustment works from those files alone, so the scene has to be written first.
// Cameras and points are matched by index throughout, which makes their order in the files
// significant.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

class Camera {
  public:
    virtual ~Camera() = default;

    void set_distortion(double k1, double k2, double p1, double p2) {
        const double d[4] = {k1, k2, p1, p2};
        std::copy(d, d + 4, distortion);
    }
    void set_intrinsics(double fx, double fy, double px, double py) {
        const double k[9] = {fx, 0, px, 0, fy, py, 0, 0, 1};
        std::copy(k, k + 9, intrinsics);
    }
    void set_translation(const double* t) { std::copy(t, t + 3, translation); }
    void set_rotation(const double* r) { std::copy(r, r + 9, rotation); }
    void set_centre(const double* c) { std::copy(c, c + 3, centre); }
    void set_resolution(int width, int height) { resolution[0] = width, resolution[1] = height; }
    double* get_distortion() { return distortion; }
    double* get_intrinsics() { return intrinsics; }
    double* get_translation() { return translation; }
    double* get_rotation() { return rotation; }
    const double* get_centre() const { return centre; }
    const int* get_resolution() const { return resolution; }

    // t = -R C.
    void update_translation() {
        // Uses the rotation and centre as they stand, so set both first; changing either later
        // leaves the translation out of date until the next call.
        for (int i = 0; i < 3; i++)
            translation[i] = -(rotation[3 * i] * centre[0] + rotation[3 * i + 1] * centre[1] +
                               rotation[3 * i + 2] * centre[2]);
    }

    // Writes three lines: 4 distortion values, 9 intrinsics and the 16 entries of the 4 x 4 pose,
    // row by row. Centre and resolution are left out, so a new camera that reads the file keeps
    // zeros there.
    void write(FILE* f) const {
        std::fprintf(f, "%.12f %.12f %.12f %.12f\n", distortion[0], distortion[1], distortion[2],
                     distortion[3]);
        for (int i = 0; i < 9; i++) std::fprintf(f, i < 8 ? "%.12f " : "%.12f\n", intrinsics[i]);
        double pose[16] = {0};
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) pose[4 * i + j] = rotation[3 * i + j];
            pose[4 * i + 3] = translation[i];
        }
        pose[15] = 1;
        for (int i = 0; i < 16; i++) std::fprintf(f, i < 15 ? "%.12f " : "%.12f\n", pose[i]);
    }

    // False when the file ends early.
    bool read(FILE* f) {
        if (std::fscanf(f, "%lf %lf %lf %lf\n", &distortion[0], &distortion[1], &distortion[2],
                        &distortion[3]) != 4)
            return false;
        for (double& v : intrinsics)
            if (std::fscanf(f, "%lf", &v) != 1) return false;
        // Only the first three pose rows, 12 of the 16 numbers, are read. The fixed last row may
        // stay unread because each camera has a file of its own.
        double pose[12];
        for (double& v : pose)
            if (std::fscanf(f, "%lf", &v) != 1) return false;
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) rotation[3 * i + j] = pose[4 * i + j];
            translation[i] = pose[4 * i + 3];
        }
        return true;
    }

  private:
    double distortion[4] = {0, 0, 0, 0};
    double intrinsics[9] = {0};
    double translation[3] = {0, 0, 0};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double centre[3] = {0, 0, 0};
    int resolution[2] = {0, 0};
};

class RigidBody {
  public:
    virtual ~RigidBody() = default;
    virtual void set_translation(double x, double y, double z) {
        translation[0] = x, translation[1] = y, translation[2] = z;
    }
    virtual void set_rotation(const double* r) { std::copy(r, r + 9, rotation); }

    void generate_points(int n, double x0, double x1, double y0, double y1, double z0, double z1) {
        ids.resize(n);
        points.assign(3 * (size_t)n, 0);
        movedPoints.assign(3 * (size_t)n, 0);
        count = n;
        for (int i = 0; i < n; i++) ids[i] = i;
        // The fixed seed gives the same cloud on every run. The matrix header points into the
        // vector's memory, so the vector must have its final size before this.
        GxRNG state = gxRNG(0x5BA);
        GxMat m;
        gxInitMatHeader(&m, n, 1, GX_64FC3, points.data());
        gxRandArr(&state, &m, GX_RAND_UNI, gxScalar(x0, y0, z0), gxScalar(x1, y1, z1));
    }

    // Each point p as R p + t.
    const std::vector<double>& moved() {
        // Recomputed on each call into the member that is returned, so a caller's reference shows
        // a new pose only after another call.
        for (int i = 0; i < count; i++) {
            const double* p = &points[3 * (size_t)i];
            for (int k = 0; k < 3; k++)
                movedPoints[3 * (size_t)i + k] = rotation[3 * k] * p[0] +
                                                 rotation[3 * k + 1] * p[1] +
                                                 rotation[3 * k + 2] * p[2] + translation[k];
        }
        return movedPoints;
    }

    // Stores the moved positions, not the body's own. A fresh body that reads them has the
    // identity pose, so its moved() returns the same positions.
    void write(const std::string& path) {
        File f(std::fopen(path.c_str(), "w"));
        if (!f) return;
        moved();
        std::fprintf(f.get(), "%d\n", count);
        for (int i = 0; i < count; i++)
            std::fprintf(f.get(), "%d %.12f %.12f %.12f\n", ids[i], movedPoints[3 * (size_t)i],
                         movedPoints[3 * (size_t)i + 1], movedPoints[3 * (size_t)i + 2]);
    }

    // A missing or short file leaves the points read so far.
    void read(const std::string& path) {
        ids.clear(), points.clear(), movedPoints.clear(), count = 0;
        File f(std::fopen(path.c_str(), "r"));
        int n = 0;
        if (!f || std::fscanf(f.get(), "%d\n", &n) != 1 || n < 0 || n > 10000000) return;
        for (int i = 0; i < n; i++) {
            int id;
            double p[3];
            if (std::fscanf(f.get(), "%d %lf %lf %lf\n", &id, &p[0], &p[1], &p[2]) != 4) break;
            ids.push_back(id);
            points.insert(points.end(), p, p + 3);
            count++;
        }
        // Sized by the points really read, because moved() writes by index and never resizes.
        movedPoints.assign(points.size(), 0);
    }

    int size() const { return count; }

  private:
    double translation[3] = {0, 0, 0};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<int> ids;
    std::vector<double> points, movedPoints;
    int count = 0;
};

class Environment {
  public:
    virtual ~Environment() = default;

    // Rebuilds projections and visibility with one entry per camera, in camera order. The body's
    // pose and each camera's translation and resolution must be set before. Visibility is 1 for
    // seen, 0 for inside the image but unseen, and 2 for outside.
    void project_all() {
        projections.clear();
        visibility.clear();
        const std::vector<double>& pts = body->moved();
        const int n = body->size();
        GxRNG state = gxRNG(0xE5B);
        for (auto& cam : cameras) {
            std::vector<double> proj(2 * (size_t)n);
            GxMat obj, r, t, k, d, img;
            gxInitMatHeader(&obj, n, 1, GX_64FC3, const_cast<double*>(pts.data()));
            gxInitMatHeader(&r, 3, 3, GX_64FC1, cam->get_rotation());
            gxInitMatHeader(&t, 3, 1, GX_64FC1, cam->get_translation());
            gxInitMatHeader(&k, 3, 3, GX_64FC1, cam->get_intrinsics());
            gxInitMatHeader(&d, 4, 1, GX_64FC1, cam->get_distortion());
            gxInitMatHeader(&img, n, 1, GX_64FC2, proj.data());
            gxProjectPoints2(&obj, &r, &t, &k, &d, &img);
            if (noise > 0) {
                std::vector<float> e(2 * (size_t)n);
                GxMat em;
                gxInitMatHeader(&em, n, 1, GX_32FC2, e.data());
                gxRandArr(&state, &em, GX_RAND_NORMAL, gxScalarAll(0), gxScalarAll(noise));
                // Clips each normal draw to one standard deviation, so no coordinate shifts by
                // more than noise pixels.
                for (size_t i = 0; i < e.size(); i++)
                    proj[i] += std::min(std::max(e[i], -noise), noise);
            }
            std::vector<int> vis(n);
            const int w = cam->get_resolution()[0], h = cam->get_resolution()[1];
            for (int j = 0; j < n; j++) {
                // Drawn even for a point outside the image, so the random sequence does not depend
                // on where points land.
                unsigned word = gxRandInt(&state);
                double x = proj[2 * (size_t)j], y = proj[2 * (size_t)j + 1];
                // Inside the image the random bit decides. With the default scene, a point 0.25
                // above the origin lies about 289 pixels from the middle row for the camera at (1,
                // 0, 0), beyond the 239.5 available, and gets 2.
                vis[j] = x > 0 && x < w - 1 && y > 0 && y < h - 1 ? (int)(word & 1) : 2;
            }
            projections.push_back(proj);
            visibility.push_back(vis);
        }
        // Every point seen by fewer than two cameras becomes seen in the next ones in order.
        for (int j = 0; j < n; j++) {
            // Only a 0 is raised to 1; a 2 stays, as the point is not in that image. Codes 0, 2,
            // 0, 1 start with one sighting, so the first 0 becomes 1 and the loop stops at two.
            int seen = 0;
            for (const auto& vis : visibility) seen += vis[j] == 1;
            for (auto& vis : visibility) {
                if (seen >= 2) break;
                if (vis[j] == 0) vis[j] = 1, seen++;
            }
        }
    }

    // Each line holds body number 0, camera index, point index, x and y. Run project_all first,
    // since the loops index its results.
    void write_observations(const std::string& path) const {
        File f(std::fopen(path.c_str(), "w"));
        if (!f) return;
        for (size_t c = 0; c < cameras.size(); c++)
            for (int j = 0; j < body->size(); j++)
                if (visibility[c][j] == 1)
                    std::fprintf(f.get(), "%d %d %d %.12f %.12f\n", 0, (int)c, j,
                                 projections[c][2 * (size_t)j], projections[c][2 * (size_t)j + 1]);
    }

    std::vector<std::unique_ptr<Camera>> cameras;
    std::unique_ptr<RigidBody> body = std::make_unique<RigidBody>();
    std::vector<std::vector<double>> projections;
    std::vector<std::vector<int>> visibility;
    float noise = 0;
};

struct SceneParameters {
    int width = 640, height = 480;
    float fov = 30.f, noise = 0.f, k1 = -0.5f, k2 = -0.5f;
    float unused[3] = {0, 0, 0};
};

// The folder must end with a slash, because file names are appended to it directly.
int generate_sba_scene(const std::string& folder, const SceneParameters& P) {
    Environment env;
    env.noise = P.noise;
    // Focal length in pixels from the horizontal field of view in degrees: the defaults give 320 /
    // tan(15 degrees), about 1194.3.
    const double f = P.width * 0.5 / std::tan(P.fov / 2 * M_PI / 180);
    const double centres[8][3] = {{1, 1, 0},   {0, 1, 0},  {-1, 1, 0}, {-1, 0, 0},
                                  {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {1, 0, 0}};
    for (const auto& C : centres) {
        auto cam = std::make_unique<Camera>();
        cam->set_distortion(P.k1, P.k2, 0, 0);
        cam->set_intrinsics(f, f, P.width * 0.5 - 0.5, P.height * 0.5 - 0.5);
        cam->set_resolution(P.width, P.height);
        cam->set_centre(C);
        // Columns a, (0, 0, -1) and f, transposed: the rows of the rotation.
        const double len = std::hypot(C[0], C[1]);
        // Each camera looks at the origin. For centre (1, 1, 0), a is (-0.707, 0.707, 0) and fw is
        // (-0.707, -0.707, 0), so t = -R C is (0, 0, 1.414): the origin lies on the optical axis
        // at depth len. A centre on that axis of the world z would make len zero; none in the
        // table does.
        const double a[3] = {-C[1] / len, C[0] / len, 0}, fw[3] = {-C[0] / len, -C[1] / len, 0};
        double cols[9] = {a[0], 0, fw[0], a[1], 0, fw[1], a[2], -1, fw[2]}, rows[9];
        GxMat cm, rm;
        gxInitMatHeader(&cm, 3, 3, GX_64FC1, cols);
        gxInitMatHeader(&rm, 3, 3, GX_64FC1, rows);
        gxTranspose(&cm, &rm);
        cam->set_rotation(rows);
        cam->update_translation();
        env.cameras.push_back(std::move(cam));
    }
    mkdir(folder.c_str(), 0755);
    File list(std::fopen((folder + "cameras.txt").c_str(), "w"));
    for (size_t k = 0; k < env.cameras.size(); k++) {
        const std::string path = folder + "camera" + std::to_string(k) + ".calib";
        File f(std::fopen(path.c_str(), "w"));
        if (f) env.cameras[k]->write(f.get());
        if (list) std::fprintf(list.get(), "%s\n", path.c_str());
    }
    list.reset();
    env.body->generate_points(50, -0.25, 0.25, -0.25, 0.25, -0.25, 0.25);
    // One pose of the body: Rz(0) Rx(0), no translation.
    const double angle = 0;
    double rz[9] = {
        std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0, 0, 0, 1};
    double rx[9] = {
        1, 0, 0, 0, std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle)};
    double rot[9];
    GxMat zm, xm, pm;
    gxInitMatHeader(&zm, 3, 3, GX_64FC1, rz);
    gxInitMatHeader(&xm, 3, 3, GX_64FC1, rx);
    gxInitMatHeader(&pm, 3, 3, GX_64FC1, rot);
    gxGEMM(&zm, &xm, 1, nullptr, 0, &pm, 0);
    env.body->set_translation(0, 0, 0);
    env.body->set_rotation(rot);
    // Needs the cameras, points and pose from above. The later write applies the same pose, so the
    // points file and the observations describe the same positions.
    env.project_all();
    env.body->write(folder + "Points0.3d");
    env.write_observations(folder + "alldata.txt");
    return 0;
}

// Keeps the true values aside, starts the adjustment from disturbed ones and prints the largest
// remaining errors. It returns no verdict, so a poor result shows only in the output.
void check_bundle_adjustment(const std::string& folder) {
    RigidBody body;
    body.read(folder + "Points0.3d");
    const int n = body.size();
    std::vector<std::unique_ptr<Camera>> cams;
    File list(std::fopen((folder + "cameras.txt").c_str(), "r"));
    char path[4096];
    // The width 4095 leaves room for the terminating zero. Stopping at the first unreadable camera
    // keeps the loaded ones an unbroken run from index 0, so they still match the camera numbers
    // of the observations.
    while (list && std::fscanf(list.get(), "%4095s\n", path) == 1) {
        auto cam = std::make_unique<Camera>();
        File f(std::fopen(path, "r"));
        if (!f || !cam->read(f.get())) break;
        cams.push_back(std::move(cam));
    }
    const int nc = (int)cams.size();
    std::vector<std::vector<gx::Point2d>> image(nc,
                                                std::vector<gx::Point2d>(n, gx::Point2d(-1, -1)));
    std::vector<std::vector<int>> visible(nc, std::vector<int>(n, 0));
    File obs(std::fopen((folder + "alldata.txt").c_str(), "r"));
    int body_id, c, j;
    double x, y;
    // Lines naming a camera or point that does not exist are skipped.
    while (obs && std::fscanf(obs.get(), "%d %d %d %lf %lf\n", &body_id, &c, &j, &x, &y) == 5)
        if (c >= 0 && c < nc && j >= 0 && j < n) image[c][j] = gx::Point2d(x, y), visible[c][j] = 1;
    for (int k = 0; k < nc; k++)
        for (int p = 0; p < n; p++)
            if (!visible[k][p]) image[k][p] = gx::Point2d(DBL_MAX, DBL_MAX);
    std::vector<gx::Mat> K, R, T, D, refR, refT, refD;
    for (auto& cam : cams) {
        // The clones detach the matrices from the camera's arrays. The reference copies below must
        // be taken before the disturbance, or the errors would be measured from the wrong start.
        K.push_back(gx::Mat(3, 3, GX_64FC1, cam->get_intrinsics()).clone());
        R.push_back(gx::Mat(3, 3, GX_64FC1, cam->get_rotation()).clone());
        T.push_back(gx::Mat(3, 1, GX_64FC1, cam->get_translation()).clone());
        D.push_back(gx::Mat(4, 1, GX_64FC1, cam->get_distortion()).clone());
        refR.push_back(R.back().clone());
        refT.push_back(T.back().clone());
        refD.push_back(D.back().clone());
        gx::Mat r, noise(3, 1, GX_64FC1);
        gx::Rodrigues(R.back(), r);
        double len = gx::norm(r);
        // Lengthening the rotation vector keeps its axis and adds 0.1 radian, about 5.7 degrees,
        // to the angle. A zero vector has no axis and is left alone.
        if (len > 0) r *= (len + 0.1) / len;
        gx::Rodrigues(r, R.back());
        gx::theRNG().fill(noise, gx::RNG::UNIFORM, gx::Scalar(-0.01), gx::Scalar(0.01));
        gx::add(T.back(), noise, T.back());
        // Scales the distortion by 1.05, so -0.5 becomes -0.525. The intrinsics are the one camera
        // input that starts undisturbed.
        D.back().convertTo(D.back(), -1, 1.05);
    }
    const std::vector<double>& truth = body.moved();
    // A copy, because truth refers to the body's own vector and must stay unchanged for the
    // comparison at the end.
    std::vector<double> start(truth);
    GxRNG state = gxRNG(0xC8E);
    std::vector<double> draw(start.size());
    GxMat sm, dm;
    gxInitMatHeader(&sm, (int)start.size(), 1, GX_64FC1, start.data());
    gxInitMatHeader(&dm, (int)draw.size(), 1, GX_64FC1, draw.data());
    gxRandArr(&state, &dm, GX_RAND_NORMAL, gxScalarAll(0), gxScalarAll(0.02));
    gxAdd(&sm, &dm, &sm);
    std::vector<gx::Point3d> points;
    for (int p = 0; p < n; p++)
        points.emplace_back(start[3 * (size_t)p], start[3 * (size_t)p + 1],
                            start[3 * (size_t)p + 2]);
    // The points and camera matrices are both the starting values and the results, so the
    // comparisons below read the same vectors.
    gx::LevMarqSparse::bundleAdjust(points, image, visible, K, R, T, D,
                                    gx::TermCriteria(3, 3000, DBL_EPSILON));
    double pointDist = 0, centreDist = 0, rotationDiff = 0;
    for (int p = 0; p < n; p++)
        pointDist =
            std::max(pointDist, std::sqrt(std::pow(points[p].x - truth[3 * (size_t)p], 2) +
                                          std::pow(points[p].y - truth[3 * (size_t)p + 1], 2) +
                                          std::pow(points[p].z - truth[3 * (size_t)p + 2], 2)));
    for (int k = 0; k < nc; k++) {
        // Compares the translation vectors t, not the centres C. Since t = -R C, an error in the
        // rotation can show up here too.
        centreDist = std::max(centreDist, gx::norm(T[k], refT[k], gx::NORM_L2));
        rotationDiff = std::max(rotationDiff, gx::norm(R[k], refR[k], gx::NORM_INF));
    }
    std::printf("Maximal distance between points: %.12lf\n", pointDist);
    std::printf("Maximal distance between cameras centers: %.12lf\n", centreDist);
    std::printf("Maximal difference in rotation matrices elements: %.12lf\n", rotationDiff);
}

// Not registered: no object of it exists, so the runner never runs it.
class GX_BundleAdjustmentTest : public GX_CameraCalibrationTest_C {
  public:
    GX_BundleAdjustmentTest() : GX_CameraCalibrationTest_C("bundleadjust", "bundleAdjust") {
        calibrationFlags = 0;
        progressBeforeCase = true;
    }
    ~GX_BundleAdjustmentTest() override { clear(); }
    // Calls GxTest::clear directly, bypassing the calibration class. The destructor's call
    // resolves to this version as well.
    void clear() override { GxTest::clear(); }

    void run(int start_from) override {
        // The scene must be written before it is checked, and its files stay in the data folder
        // afterwards. The inherited calibration cases run last.
        const std::string folder = ts->get_data_path() + "SBA/";
        generate_sba_scene(folder, SceneParameters());
        check_bundle_adjustment(folder);
        GX_CameraCalibrationTest_C::run(start_from);
    }
};

} // namespace

// The classifier test's training-keypoint file: well-formed lists in their accepted forms,
// damaged ones refused with the line at fault, and the runner failing on a damaged file
// with a message that names it, leaving the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "acalonder.hpp"

namespace {

using Points = std::vector<GxPoint>;

// std::pair brings its own == and gtest can print it, so a whole list is compared in one
// EXPECT_EQ, order and duplicates included.
std::vector<std::pair<int, int>> pairs(const Points& pts) {
    std::vector<std::pair<int, int>> v;
    for (const GxPoint& p : pts) v.push_back({p.x, p.y});
    return v;
}

TEST(CalonderKeypoints, WellFormedListsInTheirAcceptedForms) {
    struct {
        std::string text;
        std::vector<std::pair<int, int>> want;
    } const rows[] = {
        {"109,20\n107,24\n", {{109, 20}, {107, 24}}},
        {"109,20\n107,24", {{109, 20}, {107, 24}}},           // no final line feed
        {"  109, 20 \r\n\n0,199\r\n", {{109, 20}, {0, 199}}}, // blanks and carriage returns
        {"", {}},
        {"\n \n", {}},
    };
    for (const auto& r : rows) {
        // The point put in beforehand shows that parsing replaces the list: for the empty text, a
        // parser that merely appended would leave {5, 5} where {} is wanted.
        Points pts{{5, 5}};
        std::string error;
        EXPECT_TRUE(vpcalonder::parseTrainKeypoints(r.text, 200, 200, pts, error))
            << r.text << ": " << error;
        EXPECT_EQ(pairs(pts), r.want) << r.text;
    }
}

TEST(CalonderKeypoints, DamagedListsAreRefusedAtTheirLine) {
    struct {
        std::string text, error;
    } const rows[] = {
        {"109,20\n107\n", "line 2: expected ',' after the x coordinate"},
        {"109,20\n107,\n24\n", "line 2: expected a y coordinate"},
        {"109;20\n", "line 1: expected ',' after the x coordinate"},
        {"x,y\n", "line 1: expected an x coordinate"},
        {"1,2,3\n", "line 1: unexpected text after the keypoint"},
        {"1,2 3,4\n", "line 1: unexpected text after the keypoint"},
        {"\n\n1,2junk\n", "line 3: unexpected text after the keypoint"},
        {std::string("1,2\n\0,3\n", 8), "line 2: expected an x coordinate"},
        {"99999999999,1\n", "line 1: expected an x coordinate"},
        {"1,-1\n", "line 1: the keypoint lies outside the training image"},
        {"200,5\n", "line 1: the keypoint lies outside the training image"},
        {"5,200\n", "line 1: the keypoint lies outside the training image"},
    };
    for (const auto& r : rows) {
        Points pts;
        std::string error;
        EXPECT_FALSE(vpcalonder::parseTrainKeypoints(r.text, 200, 200, pts, error)) << r.text;
        EXPECT_EQ(error, r.error) << r.text;
        // Points read before the fault are dropped as well: in the first row 109,20 is good, yet
        // nothing of it may remain.
        EXPECT_TRUE(pts.empty()) << r.text;
    }
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the runner is started.
void writeAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CalonderKeypoints, TheRunnerFailsOnADamagedFileAndNamesIt) {
    // mkdtemp overwrites the X characters in place, hence a writable array.
    char dir[] = "/tmp/calonder-keypoints-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string folder = std::string(dir) + "/calonder/";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeAll(folder + "baboon200.jpg", readAll(VISPROBE_DATA "/calonder/baboon200.jpg"));
    const std::string keys = folder + "train_features.txt", damaged = "109,20\n107\n";
    writeAll(keys, damaged);
    // popen captures standard output alone; 2>&1 brings error messages into the same pipe.
    const std::string command =
        std::string("'") + VISPROBE_EXE + "' --data '" + dir + "/' calonder 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    // Reading to end of file before pclose keeps the child from blocking on a full pipe.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    // A crash gives a nonzero status too, so the message is checked separately.
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find(keys + ": line 2: expected ',' after the x coordinate"), std::string::npos)
        << out;
    EXPECT_EQ(readAll(keys), damaged);
    // rmdir removes only empty directories, so the files go first, then the inner folder. The
    // checks after the run are EXPECT, not ASSERT, so a failed one still reaches this cleanup.
    std::remove(keys.c_str());
    std::remove((folder + "baboon200.jpg").c_str());
    rmdir(folder.c_str());
    rmdir(dir);
}

} // namespace

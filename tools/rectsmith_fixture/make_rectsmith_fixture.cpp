// Makes the fixture of rectsmith's end-to-end tests in the folder given on the command line:
// the generated training data and one training run of rectsmith over it, its output and exit
// code kept beside the cascade for the tests to judge.
#include <cstdio>
#include <string>

#include "rectsmith_testdata.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    rectsmith_fixture::writeData(folder);
    ToolRun run = rectsmith(folder, rectsmith_fixture::args(folder, folder + "/cascade"));
    writeText(folder + "/status.txt", std::to_string(run.code) + "\n");
    if (readText(folder + "/status.txt").empty()) {
        fprintf(stderr, "%s: cannot write into %s\n", argv[0], folder.c_str());
        return 1;
    }
    return 0;
}

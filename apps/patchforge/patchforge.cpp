// patchforge: creates training samples and test images for the cascade trainers.
#include "patchforge_cli.h"

int main(int argc, char** argv) {
    return igxPatchforgeMain(argc, argv);
}

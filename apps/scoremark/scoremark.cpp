// scoremark: measures a trained cascade on a collection of marked images.
#include "gxscoremark.h"

int main(int argc, char** argv) {
    return igxScoremarkMain(argc, argv);
}

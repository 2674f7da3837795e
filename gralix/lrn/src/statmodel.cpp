// GxStatModel's file frame and the parameter grids.
#include <cmath>

#include "gycore/persistence.h"
#include "lrn/statmodel.h"

GxStatModel::GxStatModel() : default_model_name("my_stat_model") {}

GxStatModel::~GxStatModel() = default;

void GxStatModel::clear() {}

// The storage is released on both paths: after write() returns, and before an exception from
// write() goes on to the caller. A null name means default_model_name, which a derived class can
// set in its constructor, as GxSVM does.
void GxStatModel::save(const char* filename, const char* name) const {
    GxFileStorage* fs = gxOpenFileStorage(filename, nullptr, GX_STORAGE_WRITE);
    if (!fs) GX_Error_(GX_ERR_GENERAL, ("could not open %s for writing", filename));
    try {
        write(fs, name ? name : default_model_name);
    } catch (...) {
        gxReleaseFileStorage(&fs);
        throw;
    }
    gxReleaseFileStorage(&fs);
}

void GxStatModel::load(const char* filename, const char* name) {
    GxFileStorage* fs = gxOpenFileStorage(filename, nullptr, GX_STORAGE_READ);
    if (!fs) GX_Error_(GX_ERR_GENERAL, ("could not open %s for reading", filename));
    try {
        // Without a name, the first top-level node of the file is taken, whatever it is called.
        GxFileNode* node =
            name ? gxGetFileNodeByName(fs, nullptr, name) : gxGetFileNode(gxGetRootFileNode(fs), 0);
        if (!node) GX_Error_(GX_ERR_BAD_ARG, ("%s holds no model %s", filename, name ? name : ""));
        // The old model goes only once the node is found, so a missing file or a wrong name leaves
        // it as it was.
        clear();
        read(fs, node);
    } catch (...) {
        gxReleaseFileStorage(&fs);
        throw;
    }
    gxReleaseFileStorage(&fs);
}

void GxStatModel::write(GxFileStorage*, const char*) const {
    GX_Error(GX_ERR_NOT_IMPLEMENTED, "this model cannot be written");
}

void GxStatModel::read(GxFileStorage*, GxFileNode*) {
    GX_Error(GX_ERR_NOT_IMPLEMENTED, "this model cannot be read");
}

bool GxParamGrid::check() const {
    // A grid is walked by multiplying upwards from min_val, so a min_val of 0 or a step of 1 would
    // never get to max_val.
    return min_val > 0 && min_val <= max_val && step > 1;
}

GxParamGrid GxParamGrid::get_default_grid(int param_id) {
    switch (param_id) {
    case SVM_C:
        // The search leaves out the upper end: here it tries 0.1, 0.5, 2.5, 12.5, 62.5 and 312.5,
        // as the next value, 1562.5, is past 500.
        return GxParamGrid(0.1, 500, 5);
    case SVM_GAMMA:
        return GxParamGrid(1e-5, 0.6, 15);
    case SVM_P:
        return GxParamGrid(0.01, 100, 7);
    case SVM_NU:
        return GxParamGrid(0.01, 0.2, 3);
    case SVM_COEF:
        return GxParamGrid(0.1, 300, 14);
    case SVM_DEGREE:
        return GxParamGrid(0.01, 4, 7);
    default:
        GX_Error(GX_ERR_BAD_ARG, "unknown parameter id");
    }
}

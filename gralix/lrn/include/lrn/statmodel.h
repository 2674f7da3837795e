// Base of the learning module's models (persistence frame) and parameter grids.
#pragma once

#include "gycore/types.h"

struct GxFileStorage;
struct GxFileNode;
class GxMLData;

#define GX_VAR_NUMERICAL 0
#define GX_VAR_ORDERED 0
#define GX_VAR_CATEGORICAL 1

#define GX_COL_SAMPLE 0
#define GX_ROW_SAMPLE 1

#define GX_TRAIN_ERROR 0
#define GX_TEST_ERROR 1

// A statistical model that saves itself into, and loads itself from, the library's file
// storage. The object name of a saved model is the caller's or the model's own default;
// it never comes from the file's path, so the same model saved under two paths gives the
// same text.
class GxStatModel {
  public:
    GxStatModel();
    virtual ~GxStatModel();

    virtual void clear();

    // Writes the model as one top-level map named `name` (default: the model's own name).
    virtual void save(const char* filename, const char* name = nullptr) const;
    // Replaces the model by the one in the top-level node `name` (default: the first).
    virtual void load(const char* filename, const char* name = nullptr);

    virtual void write(GxFileStorage* storage, const char* name) const;
    virtual void read(GxFileStorage* storage, GxFileNode* node);

    const char* get_default_name() const { return default_model_name; }

  protected:
    const char* default_model_name;
};

// A logarithmic grid of a model parameter: min_val, min_val * step, ... below max_val.
struct GxParamGrid {
    enum { SVM_C = 0, SVM_GAMMA = 1, SVM_P = 2, SVM_NU = 3, SVM_COEF = 4, SVM_DEGREE = 5 };

    GxParamGrid() : min_val(0), max_val(0), step(0) {}
    GxParamGrid(double min_val_, double max_val_, double log_step)
        : min_val(min_val_), max_val(max_val_), step(log_step) {}
    // True when the grid is usable: 0 < min_val <= max_val and step > 1.
    bool check() const;
    // The grid of one SVM parameter (ids above).
    static GxParamGrid get_default_grid(int param_id);

    double min_val;
    double max_val;
    double step;
};

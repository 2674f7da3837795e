// Umbrella header of the learning module.
#pragma once

#include "lrn/ann.h"
#include "lrn/boost.h"
#include "lrn/dtree.h"
#include "lrn/em.h"
#include "lrn/knearest.h"
#include "lrn/mldata.h"
#include "lrn/nbayes.h"
#include "lrn/rtrees.h"
#include "lrn/statmodel.h"
#include "lrn/svm.h"

// Umbrella header of the learning module.
#pragma once

#include "lrn/boost.h"
#include "lrn/dtree.h"
#include "lrn/mldata.h"
#include "lrn/statmodel.h"

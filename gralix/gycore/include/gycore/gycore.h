// Umbrella header of gycore: the plain-function and class interfaces.
#pragma once

#include "gycore/arithm.h"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "gycore/error.h"
#include "gycore/graph.h"
#include "gycore/mat.hpp"
#include "gycore/persistence.h"
#include "gycore/persistence.hpp"
#include "gycore/rng.h"
#include "gycore/saturate.h"
#include "gycore/sort.h"
#include "gycore/timing.h"
#include "gycore/types.h"

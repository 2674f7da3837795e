// Umbrella header of gx: the plain-function and class interfaces of every topic.
#pragma once

#include "gx/color.h"
#include "gx/color.hpp"
#include "gx/detection.h"
#include "gx/drawing.h"
#include "gx/drawing.hpp"
#include "gx/filters.h"
#include "gx/filters.hpp"
#include "gx/geometric.h"
#include "gx/geometric.hpp"
#include "gx/integral.h"
#include "gx/integral.hpp"
#include "gx/motion.h"
#include "gx/motion.hpp"
#include "gx/nearest.h"
#include "gx/nearest.hpp"

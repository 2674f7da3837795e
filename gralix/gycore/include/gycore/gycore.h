// Umbrella header of gycore: the plain-function and class interfaces.
#pragma once

#include "gycore/error.h"
#include "gycore/saturate.h"
#include "gycore/types.h"

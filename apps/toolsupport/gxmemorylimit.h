// What a tool may allocate, for refusing sizes before anything is allocated.
#pragma once

#include <string>

// Bytes this process may allocate: the machine's memory, or less under a limit on the
// address space or the data segment.
double gxMemoryLimit();

// A byte count for messages: "640 B", "12.3 kB", "120 MB", "3.5 GB", "9.8 TB".
std::string gxByteText(double bytes);

// Placements (x, d) of a span of multiple * d pixels (d >= 1) inside side pixels; with
// mirror > 0, only those with 2x + mirror * d <= side as well (the span's mirror image starts
// right of it).
long long gxSpanPlacements(int side, int multiple, int mirror = 0);

// Haar features of a W x H window that both trainers enumerate (mode 0 basic, 1 core, 2 all
// with the tilted ones); with symmetric, only those the trainer mirrors into the right half:
// upright ones whose left part lies in the left half, tilted ones starting in it.
long long gxHaarFeatureCount(int W, int H, int mode, bool symmetric);

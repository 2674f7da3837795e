// The vec sample file: a 12-byte little-endian header (sample count, vector size = width x
// height, two 16-bit zeros), then per sample one gap byte and one 16-bit value per pixel,
// row by row (the pixel in the low byte).
#pragma once

#include <cstdio>
#include <vector>

#include "gycore/types.h"

#define GX_VEC_HEADER_SIZE 12

void igxWriteVecHeader(FILE* file, int count, int width, int height);
// Writes one 8-bit one-channel sample (image or matrix; padding of its rows is skipped).
void igxWriteVecRecord(FILE* file, const GxArr* sample);

// An opened vec file being read record by record.
struct GxVecFileReader {
    FILE* file = nullptr;
    int count = 0;   // announced records
    int vecsize = 0; // pixels per record
    int last = 0;    // records read so far
    std::vector<uchar> record;
    ~GxVecFileReader();
};

// What makes a vec header unusable for the opened file (read position just past the
// header): a vector size below 1, a negative count, or records announced that the file is
// too short to hold even one of; null when none.
const char* igxVecHeaderFault(FILE* file, int count, int vecsize);

// Opens a vec file and reads its header. Returns false when it cannot be opened or ends
// inside the header. A vector size other than width x height raises GX_ERR_GENERAL
// "Vec file sample size mismatch", and a header fault "Damaged vec file", with the caller's
// function name.
bool igxOpenVecFile(GxVecFileReader* reader, const char* filename, int width, int height,
                    const char* func);
// Sample source over a vec file (userdata: GxVecFileReader*): fills the 8-bit sample and
// returns 1, or 0 at the end of the file or after the announced count.
int igxReadVecRecord(GxMat* sample, void* userdata);

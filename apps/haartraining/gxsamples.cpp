// Writing and reading the vec sample file.
#include "gxsamples.h"

#include <string>

#include "gycore/array.h"
#include "gycore/error.h"

namespace {

// Shifting an unsigned copy gives the same byte order on any host: 1000 is written as E8 03 00 00.
void putLE32(FILE* file, int32_t v) {
    uint32_t u = (uint32_t)v;
    uchar b[4] = {(uchar)u, (uchar)(u >> 8), (uchar)(u >> 16), (uchar)(u >> 24)};
    fwrite(b, 1, 4, file);
}

int32_t getLE32(const uchar* b) {
    // Each byte is widened to unsigned first, since a top byte of 128 or more shifted by 24 would
    // not fit a signed int.
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                     (uint32_t)b[3] << 24);
}

} // namespace

void igxWriteVecHeader(FILE* file, int count, int width, int height) {
    putLE32(file, count);
    putLE32(file, (int32_t)((uint32_t)width * (uint32_t)height));
    const uchar zeros[4] = {0, 0, 0, 0};
    fwrite(zeros, 1, 4, file);
}

void igxWriteVecRecord(FILE* file, const GxArr* sample) {
    GxMat header;
    GxMat* mat = gxGetMat(sample, &header);
    // One gap byte plus two bytes per pixel, so a 24 x 24 sample takes 1153 bytes. The zero fill
    // supplies the gap byte.
    std::vector<uchar> buf(1 + (size_t)mat->rows * mat->cols * 2, 0);
    size_t k = 1;
    for (int r = 0; r < mat->rows; r++) {
        const uchar* row = mat->data.ptr + (size_t)r * mat->step;
        for (int c = 0; c < mat->cols; c++) {
            buf[k++] = row[c];
            buf[k++] = 0;
        }
    }
    fwrite(buf.data(), 1, buf.size(), file);
}

const char* igxVecHeaderFault(FILE* file, int count, int vecsize) {
    if (vecsize < 1) return "the vector size is below 1";
    if (count < 0) return "the sample count is negative";
    // An empty file is valid, so it is accepted before any size test.
    if (count == 0) return nullptr;
    long here = ftell(file);
    if (here < 0 || fseek(file, 0, SEEK_END) != 0) return "the file size is unknown";
    long end = ftell(file);
    // The position is put back because the records are read from here on.
    fseek(file, here, SEEK_SET);
    // Only room for the first record is required; later shortfalls show up as a failed read.
    if (end - here < 1 + 2 * (long long)vecsize) return "the file ends before the first sample";
    return nullptr;
}

GxVecFileReader::~GxVecFileReader() {
    if (file) fclose(file);
}

bool igxOpenVecFile(GxVecFileReader* reader, const char* filename, int width, int height,
                    const char* func) {
    if (!filename) return false;
    reader->file = fopen(filename, "rb");
    if (!reader->file) return false;
    uchar header[GX_VEC_HEADER_SIZE];
    if (fread(header, 1, sizeof(header), reader->file) != sizeof(header)) {
        // The handle is cleared after closing so that the destructor does not close it a second
        // time.
        fclose(reader->file);
        reader->file = nullptr;
        return false;
    }
    reader->count = getLE32(header);
    reader->vecsize = getLE32(header + 4);
    reader->last = 0;
    // The product is taken in 64 bits so that large dimensions cannot wrap into a false match.
    if ((long long)reader->vecsize != (long long)width * height) {
        fclose(reader->file);
        reader->file = nullptr;
        gxError(GX_ERR_GENERAL, func, "Vec file sample size mismatch", __FILE__, __LINE__);
    }
    if (const char* fault = igxVecHeaderFault(reader->file, reader->count, reader->vecsize)) {
        fclose(reader->file);
        reader->file = nullptr;
        std::string msg = std::string("Damaged vec file ") + filename + ": " + fault;
        gxError(GX_ERR_GENERAL, func, msg.c_str(), __FILE__, __LINE__);
    }
    // This size is also the length of each later read, so it must be set before igxReadVecRecord
    // runs.
    reader->record.resize(1 + (size_t)reader->vecsize * 2);
    return true;
}

int igxReadVecRecord(GxMat* sample, void* userdata) {
    GxVecFileReader* reader = (GxVecFileReader*)userdata;
    if (fread(reader->record.data(), 1, reader->record.size(), reader->file) !=
        reader->record.size())
        return 0;
    // The count is tested after the read, so a refused call has still consumed a record and
    // advanced last.
    if (reader->last++ >= reader->count) return 0;
    const uchar* values = reader->record.data() + 1;
    for (int r = 0; r < sample->rows; r++) {
        uchar* row = sample->data.ptr + (size_t)r * sample->step;
        // Takes the low byte of each 16-bit value: with 24 columns, row 1 and column 2 read
        // values[52]. The sample must not have more than vecsize pixels.
        for (int c = 0; c < sample->cols; c++) row[c] = values[2 * ((size_t)r * sample->cols + c)];
    }
    return 1;
}

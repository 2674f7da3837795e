// Raw data: arrays of records described by a layout string, written as scalar sequence
// elements and read back into memory.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

#include "gycore/saturate.h"
#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

// Fields of one record may not exceed this count.
constexpr int kMaxFields = 1 << 16;

struct Field {
    char code; // one of "ucwsifdr"
    int offset;
};

// Zero marks an unknown code, which decodeLayout turns into an error. The closing NUL counts as
// one, so a layout such as "3", a count with no code after it, is refused.
int fieldSize(char code) {
    switch (code) {
    case 'u':
    case 'c':
        return 1;
    case 'w':
    case 's':
        return 2;
    case 'i':
    case 'f':
        return 4;
    case 'd':
        return 8;
    case 'r':
        return (int)sizeof(void*);
    default:
        return 0;
    }
}

// The fields of one record of dt, aligned as in a C struct; returns the record size.
int decodeLayout(const char* dt, std::vector<Field>& fields) {
    if (!dt || !*dt) GX_ERROR(GX_ERR_BAD_ARG, "The raw data layout is empty");
    int offset = 0, max_align = 1;
    for (const char* p = dt; *p;) {
        int count = 1;
        if (std::isdigit((unsigned char)*p)) {
            count = 0;
            // The limit in the loop test keeps count from overflowing. "70000u" is read whole and
            // fails the count check below; in "999999u" the loop stops at 99999, and the digit
            // left over fails as an unknown code.
            while (std::isdigit((unsigned char)*p) && count <= kMaxFields)
                count = count * 10 + (*p++ - '0');
        }
        int size = fieldSize(*p);
        if (!size)
            GX_ERROR(GX_ERR_BAD_ARG, gx::format("Invalid raw data layout \"%s\"", dt).c_str());
        if (count < 1 || count > kMaxFields || (int)fields.size() + count > kMaxFields)
            GX_ERROR(GX_ERR_BAD_ARG, gx::format("Bad field count in layout \"%s\"", dt).c_str());
        for (int k = 0; k < count; k++) {
            // Rounds up to a multiple of the field's size. In "ud" the byte sits at 0, the next
            // free offset is 1, and the double goes to (1 + 7) / 8 * 8 = 8.
            offset = (offset + size - 1) / size * size;
            fields.push_back({*p, offset});
            offset += size;
        }
        max_align = std::max(max_align, size);
        p++;
    }
    // Pads the tail so that the next record of an array is aligned too: "du" ends at byte 9 and
    // gives a record size of 16.
    return (offset + max_align - 1) / max_align * max_align;
}

// Going through memcpy lets p have any alignment and avoids reading the bytes through a pointer of
// another type.
template <typename T> T load(const uchar* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T> void store(uchar* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// The text of one field value.
int formatField(char* buf, const uchar* p, char code) {
    int v = 0;
    switch (code) {
    case 'u':
        v = *p;
        break;
    case 'c':
        v = (schar)*p;
        break;
    case 'w':
        v = load<ushort>(p);
        break;
    case 's':
        v = load<short>(p);
        break;
    case 'i':
        v = load<int>(p);
        break;
    case 'f':
        // Nine significant digits are enough to bring a float back exactly, and 17 do the same for
        // a double.
        return formatReal(buf, load<float>(p), 9);
    case 'd':
        return formatReal(buf, load<double>(p), 17);
    default: {
        intptr_t r = load<intptr_t>(p);
        // References are written as plain ints, so a wider value is refused here instead of losing
        // its upper bits in the cast below.
        if (r < INT_MIN || r > INT_MAX)
            GX_ERROR(GX_ERR_OUT_OF_RANGE, "A reference field does not fit an int");
        v = (int)r;
    }
    }
    // No NUL is appended: the caller must use the returned length. The longest int, "-2147483648",
    // takes 11 characters, so the conversion cannot run out of room.
    return (int)(std::to_chars(buf, buf + 16, v).ptr - buf);
}

// The tag decides which member of data is valid. Tags other than integer and real must be ruled
// out before the call, as storeField does.
template <typename T> void storeNumber(uchar* p, const GxFileNode* n) {
    if (GX_NODE_IS_INT(n->tag))
        store<T>(p, saturate_cast<T>((int64_t)n->data.i));
    else
        store<T>(p, saturate_cast<T>(n->data.f));
}

void storeField(const GxFileStorage* fs, const GxFileNode* n, uchar* p, char code) {
    if (!GX_NODE_IS_INT(n->tag) && !GX_NODE_IS_REAL(n->tag))
        parseError(fs, n->line, "raw data holds a value that is not a number");
    switch (code) {
    case 'u':
        return storeNumber<uchar>(p, n);
    case 'c':
        return storeNumber<schar>(p, n);
    case 'w':
        return storeNumber<ushort>(p, n);
    case 's':
        return storeNumber<short>(p, n);
    case 'i':
        return storeNumber<int>(p, n);
    case 'f':
        return storeNumber<float>(p, n);
    case 'd':
        return storeNumber<double>(p, n);
    default:
        return store<intptr_t>(p, gxReadInt(n));
    }
}

} // namespace

int rawFieldCount(const char* dt) {
    std::vector<Field> fields;
    decodeLayout(dt, fields);
    return (int)fields.size();
}

// Both first and count are in single values, not records, so a read may stop in the middle of a
// record and leaves its other fields as they were. The caller makes sure that dst is large enough.
void readRawValues(const GxFileStorage* fs, const GxFileNode* node, int first, int count, void* dst,
                   const char* dt) {
    std::vector<Field> fields;
    size_t size = decodeLayout(dt, fields);
    if (count > 0 && !dst) GX_ERROR(GX_ERR_NULL_POINTER, "Null destination");
    size_t nf = fields.size();
    for (int i = 0; i < count; i++) {
        // With "2if" (three fields, 12 bytes), value 4 is field 4 % 3 = 1 of record 4 / 3 = 1,
        // stored at byte 12 + 4 = 16. An empty layout has already thrown, so nf is not zero.
        const Field& f = fields[i % nf];
        storeField(fs, elementAt(node, first + i), (uchar*)dst + (i / nf) * size + f.offset,
                   f.code);
    }
}

} // namespace persist
} // namespace gx

using namespace gx::persist;

int gxCalcElemSize(const char* dt) {
    std::vector<Field> fields;
    return decodeLayout(dt, fields);
}

// Values follow each other with no mark between records, so the reader needs a matching layout to
// find their borders. A len of 0 may come with a null src, but the layout is still checked.
void gxWriteRawData(GxFileStorage* fs, const void* src, int len, const char* dt) {
    if (!fs) GX_ERROR(GX_ERR_NULL_POINTER, "Invalid pointer to the file storage");
    if (!insideSequence(fs)) GX_ERROR(GX_ERR_BAD_ARG, "Raw data is written into an open sequence");
    if (len < 0 || (len > 0 && !src)) GX_ERROR(GX_ERR_BAD_ARG, "Bad raw data");
    std::vector<Field> fields;
    size_t size = decodeLayout(dt, fields);
    char buf[32];
    for (int r = 0; r < len; r++) {
        const uchar* rec = (const uchar*)src + r * size;
        for (const Field& f : fields) {
            int n = formatField(buf, rec + f.offset, f.code);
            writeScalarToken(fs, nullptr, std::string_view(buf, n));
        }
    }
}

// Returns the number of values, not of records. The room is computed in 64 bits and checked before
// anything is stored; a negative dst_records counts as 0.
int gxReadRawData(const GxFileStorage* fs, const GxFileNode* src, void* dst, const char* dt,
                  int dst_records) {
    int values = gxGetFileNodeCount(src);
    int64_t room = (int64_t)std::max(dst_records, 0) * rawFieldCount(dt);
    if (values > room)
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "The node holds more values than the destination takes");
    readRawValues(fs, src, 0, values, dst, dt);
    return values;
}

void gxStartReadRawData(const GxFileStorage*, const GxFileNode* src, GxFileNodeReader* reader) {
    if (!reader) GX_ERROR(GX_ERR_NULL_POINTER, "Null reader");
    reader->seq = src;
    reader->pos = 0;
    reader->count = gxGetFileNodeCount(src);
}

// Here len is in records while the reader counts values: two records of "3f" move pos by 6. The
// reader must have been set up by gxStartReadRawData.
void gxReadRawDataSlice(const GxFileStorage* fs, GxFileNodeReader* reader, int len, void* dst,
                        const char* dt) {
    if (!reader || len < 0) GX_ERROR(GX_ERR_BAD_ARG, "Bad reader or length");
    int64_t need = (int64_t)len * rawFieldCount(dt);
    if (need > reader->count - reader->pos)
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "The sequence slice does not fit");
    readRawValues(fs, reader->seq, reader->pos, (int)need, dst, dt);
    // Moved only after the read, so an exception leaves the reader at the start of the slice.
    reader->pos += (int)need;
}

// The approximate indices behind gx::flann::Index and their file form.
#pragma once

#include <cstdint>
#include <memory>

#include "gx/nearest.hpp"
#include "nearest_impl.hpp"

namespace gx {
namespace nn {

// Little-endian fields appended to a byte buffer.
class ByteWriter {
  public:
    void u32(uint32_t v) { raw(&v, 4); }
    void i32(int32_t v) { raw(&v, 4); }
    void u64(uint64_t v) { raw(&v, 8); }
    void f32(float v) { raw(&v, 4); }
    void f64(double v) { raw(&v, 8); }
    void raw(const void* p, size_t n) {
        const uchar* b = (const uchar*)p;
        bytes.insert(bytes.end(), b, b + n);
    }
    std::vector<uchar> bytes;
};

// Reads fields from untrusted bytes: every read is bounded, counts are checked against what
// is left, and a short or damaged file raises GX_ERR_PARSE_ERROR.
class ByteReader {
  public:
    ByteReader(const uchar* p, size_t n) : p(p), left(n) {}
    uint32_t u32() { return get<uint32_t>(); }
    int32_t i32() { return get<int32_t>(); }
    uint64_t u64() { return get<uint64_t>(); }
    float f32() { return get<float>(); }
    double f64() { return get<double>(); }
    void raw(void* out, size_t n) {
        need(n);
        std::memcpy(out, p, n);
        p += n;
        left -= n;
    }
    // A count of items of itemBytes each that the rest of the file can hold.
    size_t count(size_t itemBytes) {
        size_t n = u32();
        if (itemBytes && n > left / itemBytes) fail();
        return n;
    }
    bool atEnd() const { return left == 0; }
    [[noreturn]] static void fail() { GX_Error(GX_ERR_PARSE_ERROR, "damaged index file"); }

  private:
    template <typename V> V get() {
        V v;
        raw(&v, sizeof v);
        return v;
    }
    void need(size_t n) const {
        if (n > left) fail();
    }
    const uchar* p;
    size_t left;
};

// Extends the budget of a search so that it also runs until k results are found.
inline bool keepSearching(const SearchBudget& budget, const KnnList& best) {
    return !budget.spent() || best.worst() == DBL_MAX;
}

class IndexImpl {
  public:
    virtual ~IndexImpl() = default;
    virtual int kind() const = 0;
    // Adds to best the nearest points found within the budget (maxChecks points compared);
    // budget.checks counts the points compared, distances all distance computations.
    virtual void search(const float* query, KnnList& best, SearchBudget& budget) = 0;
    // The checks a search uses when the caller asks for requested.
    virtual int checksFor(int requested) const { return requested; }
    virtual void write(ByteWriter& out) const = 0;
    // Distance computations spent on building, and points stored (for tuning).
    virtual double buildCost() const { return 0; }
    virtual double memoryCost() const { return 0; }
};

std::unique_ptr<IndexImpl> makeKMeansIndex(const Rows<float>& pts, int branching, int iterations,
                                           int centersInit, float cbIndex);
std::unique_ptr<IndexImpl> readKMeansIndex(const Rows<float>& pts, ByteReader& in);

} // namespace nn
} // namespace gx

// Test of n-dimensional element access and of sparse matrices: single elements of two 3-d
// arrays through the plain accessors, then ten rounds of random sparse matrices checked
// against an ordered map through both interfaces and the dense conversions.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "baseprobe.hpp"
#include "gycore/arithm.hpp"
#include "gycore/rng.h"
#include "gycore/sparse.hpp"

namespace {

// The indices as text: each "%4d " and the last blank dropped.
std::string index_key(const int* idx, int count) {
    // A width of four with one separator gives each position exactly one spelling, so equal keys
    // mean equal positions and the text can serve as a map key. For {3, 4, 5} the result is "   3
    // 4    5".
    std::string key;
    char buf[32];
    for (int i = 0; i < count; i++) {
        std::snprintf(buf, sizeof(buf), "%4d ", idx[i]);
        key += buf;
    }
    // With count 0 nothing was appended, and pop_back on an empty string is undefined, hence the
    // test.
    if (!key.empty()) key.pop_back();
    return key;
}

// Inverse of index_key; key must hold at least count numbers. %d skips the leading blanks and %n
// reports how many characters were consumed, blanks included, so p moves to the end of each
// number. For "   3    4" the steps are 4 and then 5 characters.
void parse_index_key(const std::string& key, int* idx, int count) {
    const char* p = key.c_str();
    for (int i = 0; i < count; i++) {
        int n = 0;
        std::sscanf(p, "%d%n", idx + i, &n);
        p += n;
    }
}

// The hash a sparse access passes, or null: one generator step decides (odd: the hash).
const unsigned* choose_hash(const gx::SparseMat& m, const int* idx, gx::RNG& rng, unsigned* h) {
    // The generator advances by one step per access even when no hash is passed, so adding or
    // removing an access changes all later random draws of the run.
    if ((rng.next() & 1) == 0) return nullptr;
    // The 2-d and 3-d hashes are computed by hand, without M.hash. 678072505 is S * S modulo 2^32,
    // so in unsigned arithmetic the 3-d sum equals (idx[0] * S + idx[1]) * S + idx[2], the 2-d
    // formula extended by one more index.
    const unsigned S = 0x5BD1E995u;
    if (m.dims() == 2)
        *h = (unsigned)idx[0] * S + (unsigned)idx[1];
    else if (m.dims() == 3)
        *h = (unsigned)idx[1] * S + (unsigned)idx[0] * 678072505u + (unsigned)idx[2];
    else
        *h = m.hash(idx);
    return h;
}

// Picks the 2-d, 3-d or general overload by dimension count, so that rounds of different dims
// exercise all three. h must live here because hp may point to it during the call; it stays unset
// when hp is null.
uchar* sparse_ptr(gx::SparseMat& m, const int* idx, bool create, gx::RNG& rng) {
    unsigned h;
    const unsigned* hp = choose_hash(m, idx, rng, &h);
    if (m.dims() == 2) return m.ptr(idx[0], idx[1], create, hp);
    if (m.dims() == 3) return m.ptr(idx[0], idx[1], idx[2], create, hp);
    return m.ptr(idx, create, hp);
}

// Looks up without creating, so reading an absent element leaves the matrix unchanged and gives 0,
// the value a sparse matrix implies there.
double sparse_get(gx::SparseMat& m, const int* idx, gx::RNG& rng) {
    const uchar* p = sparse_ptr(m, idx, false, rng);
    if (!p) return 0;
    if (m.type() == GX_32FC1) return *(const float*)p;
    if (m.type() == GX_64FC1) return *(const double*)p;
    return 0;
}

// Passes create as true, so an absent element is added before the write. A type other than the two
// float formats is reported through gx::error, whereas the read helpers just return 0 for it.
void sparse_set(gx::SparseMat& m, const int* idx, double value, gx::RNG& rng) {
    uchar* p = sparse_ptr(m, idx, true, rng);
    if (m.type() == GX_32FC1)
        *(float*)p = (float)value;
    else if (m.type() == GX_64FC1)
        *(double*)p = value;
    else
        gx::error(gx::Exception(GX_ERR_UNSUPPORTED_FORMAT, "", "", __FILE__, __LINE__));
}

void sparse_erase(gx::SparseMat& m, const int* idx, gx::RNG& rng) {
    unsigned h;
    const unsigned* hp = choose_hash(m, idx, rng, &h);
    if (m.dims() == 2)
        m.erase(idx[0], idx[1], hp);
    else if (m.dims() == 3)
        m.erase(idx[0], idx[1], idx[2], hp);
    else
        m.erase(idx, hp);
}

// The same read through the plain interface. The element type comes back from gxPtrND rather than
// from the caller, and the 0 argument asks for no creation, so a null pointer is read as the value
// 0.
double plain_get(GxArr* arr, const int* idx) {
    int type = 0;
    const uchar* p = gxPtrND(arr, idx, &type, 0, nullptr);
    if (!p) return 0;
    if (type == GX_32FC1) return *(const float*)p;
    if (type == GX_64FC1) return *(const double*)p;
    return 0;
}

// Lets a unique_ptr own a plain sparse matrix. The release function wants the address of a
// pointer, and the parameter m supplies one.
struct SparseReleaser {
    void operator()(GxSparseMat* m) const { gxReleaseSparseMat(&m); }
};

class GX_ArrayOpTest : public GxTest {
  public:
    GX_ArrayOpTest() : GxTest("nd-array-ops", "?", "") { mode_mask = 1; }

  protected:
    void run(int) override {
        // The dense part counts as at most one error and does not stop the sparse rounds. The
        // sparse rounds share one generator, so each continues the random sequence where the
        // previous one ended.
        int errcount = test_dense() ? 0 : 1;
        gx::RNG rng;
        for (int r = 0; r < 10; r++) {
            bool go_on = true;
            errcount += sparse_round(r, rng, &go_on);
            if (!go_on) break;
        }
        ts->record_result(errcount ? GxTS::RESULT_BAD_OUTPUT : GxTS::RESULT_OK, -1);
    }

  private:
    bool test_dense() {
        const int sizes[] = {5, 10, 15};
        gx::MatND A(3, sizes, GX_32FC1), B(3, sizes, GX_16SC4);
        gx::RNG rng;
        // The fill range makes the values written below recognisable: 130 and -130, and the first
        // two channels of the B elements, lie outside -10..10, so they cannot match an untouched
        // element.
        rng.fill(A, gx::RNG::UNIFORM, gx::Scalar::all(-10), gx::Scalar::all(10));
        rng.fill(B, gx::RNG::UNIFORM, gx::Scalar::all(-10), gx::Scalar::all(10));
        GxMatND a = A, b = B;
        const int idx0[] = {3, 4, 5}, idx1[] = {0, 9, 7};
        // Each position is written through one form and read back through the other: idx0 is set
        // by the ND call and read by the 3D call, idx1 the reverse. The writes go through the
        // headers a and b, while further checks read A and B directly, which also shows that the
        // headers share their data.
        gxSetRealND(&a, idx0, 130);
        gxSetReal3D(&a, idx1[0], idx1[1], idx1[2], -130);
        gxSetND(&b, idx0, GxScalar(-1000, 30, 3, 8));
        gxSet3D(&b, idx1[0], idx1[1], idx1[2], GxScalar(1000, -30, -3, -8));
        GxMatND* bc = gxCloneMatND(&b);
        // Steps are in bytes, so the offset is added to the byte pointer before the cast. With
        // packed 8-byte elements and sizes 5, 10, 15 it is 1200 * 3 + 120 * 4 + 8 * 5 = 4120.
        const short* b0 = (const short*)(B.data + B.step[0] * 3 + B.step[1] * 4 + B.step[2] * 5);
        const gx::Vec4s& b1 = B.at<gx::Vec4s>(0, 9, 7);
        auto same = [](const GxScalar& s, double v0, double v1, double v2, double v3) {
            return s.val[0] == v0 && s.val[1] == v1 && s.val[2] == v2 && s.val[3] == v3;
        };
        bool ok =
            *(const float*)(A.data + A.step[0] * 3 + A.step[1] * 4 + A.step[2] * 5) == 130.f &&
            A.at<float>(0, 9, 7) == -130.f && gxGetReal3D(&a, 3, 4, 5) == 130 &&
            gxGetRealND(&a, idx1) == -130 && b0[0] == -1000 && b0[1] == 30 && b0[2] == 3 &&
            b0[3] == 8 && b1 == gx::Vec4s(1000, -30, -3, -8) &&
            same(gxGet3D(bc, 3, 4, 5), -1000, 30, 3, 8) &&
            same(gxGetND(bc, idx1), 1000, -30, -3, -8);
        // The clone is released before the result is looked at, so the failing path frees it too.
        gxReleaseMatND(&bc);
        if (!ok)
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "one of gxSetReal3D, gxSetRealND, gxSet3D, gxSetND or the "
                              "corresponding *Get* functions is not correct\n");
        return ok;
    }

    // One round; returns the failures it counted and clears *go_on when the test must end.
    int sparse_round(int r, gx::RNG& rng, bool* go_on) {
        const int type = (rng.next() & 1) ? GX_64FC1 : GX_32FC1;
        // Yields 1 to 5 dimensions of size 1 to 10 each, so total is at most 100000.
        const int dims = rng.next() % 5 + 1;
        int sizes[GX_MAX_DIM], idx[GX_MAX_DIM];
        int total = 1;
        for (int k = 0; k < dims; k++) {
            sizes[k] = rng.next() % 10 + 1;
            total *= sizes[k];
        }
        gx::SparseMat M(dims, sizes, type);
        // Gives a count from 1 to total. For total = 1000 the remainder is 0..199, with 0 raised
        // to 1; for total = 3 it is 0..9, cut to 3. The upper limit matters for n0: with more
        // elements than positions, the search for an unused key would never end.
        auto draw_count = [&]() {
            return (int)std::min<unsigned>(
                total, std::max(1u, rng.next() % (unsigned)std::max(total / 5, 10)));
        };
        auto draw_index = [&]() {
            for (int k = 0; k < dims; k++) idx[k] = rng.next() % sizes[k];
        };
        const int n0 = draw_count();

        std::vector<double> inserted_values(n0);
        // A header over the vector's memory, so filling or converting into values changes
        // inserted_values.
        gx::Mat values(n0, 1, GX_64FC1, inserted_values.data());
        rng.fill(values, gx::RNG::UNIFORM, gx::Scalar(-1000), gx::Scalar(1000));
        // A trip through float rounds the references to what a float matrix can hold, which lets
        // later checks compare for exact equality.
        if (type == GX_32FC1) {
            gx::Mat f;
            values.convertTo(f, GX_32FC1);
            f.convertTo(values, GX_64FC1);
        }
        double ref_min, ref_max;
        gx::minMaxLoc(values, &ref_min, &ref_max);
        const double ref_norms[] = {gx::norm(values, gx::NORM_INF), gx::norm(values, gx::NORM_L1),
                                    gx::norm(values, gx::NORM_L2)};

        int errors = 0;
        std::map<std::string, double> reference_map;
        std::vector<std::string> inserted_keys;
        std::string ref_min_key, ref_max_key;
        for (int i = 0; i < n0; i++) {
            std::string key;
            // Redraws until the position is new, so M should end up with exactly n0 elements and
            // no value is overwritten.
            do {
                draw_index();
                key = index_key(idx, dims);
            } while (reference_map.count(key));
            inserted_keys.push_back(key);
            double v = inserted_values[i];
            reference_map[key] = v;
            if (v == ref_min) ref_min_key = key;
            if (v == ref_max) ref_max_key = key;
            sparse_set(M, idx, v, rng);
            double got = sparse_get(M, idx, rng);
            if (got != v) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "%d. immediately after SparseMat[%s]=%.20g the current value is "
                                  "%.20g\n",
                                  i, key.c_str(), v, got);
                errors++;
                // Stopping before the last value leaves M short of n0 elements, so the count check
                // below ends the round before missing keys are needed.
                break;
            }
        }

        // M2 is a separate plain matrix, which is why the removal pass clears it as well as M. The
        // unique_ptr frees it on every return.
        std::unique_ptr<GxSparseMat, SparseReleaser> M2((GxSparseMat*)M);
        gx::MatND Md;
        M.copyTo(Md);
        gx::SparseMat M3;
        // M3 goes through the dense form and is scaled by 2, so it is later compared with twice
        // the expected value.
        gx::SparseMat(Md).convertTo(M3, Md.type(), 2);
        const int n1 = (int)M.nzcount(), n2 = (int)M3.nzcount();
        const double norms[] = {gx::norm(M, gx::NORM_INF), gx::norm(M, gx::NORM_L1),
                                gx::norm(M, gx::NORM_L2)};
        // Relative tolerance for the norms, since the summing order may differ. For floats it is
        // about 1.19e-5, so an L1 norm of 50000 may be off by about 0.6.
        const double level =
            type == GX_32FC1 ? 100 * 1.1920928955078125e-07 : 1000 * 2.220446049250313e-16;
        auto end_test = [&](int code_errors) {
            *go_on = false;
            return code_errors;
        };
        if (n1 != n0 || n2 != n0) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "%d: The number of non-zero elements before/after converting to/from "
                              "dense matrix is not correct: %d/%d (while it should be %d)\n",
                              r, n1, n2, n0);
            return end_test(errors + 1);
        }
        for (int k = 0; k < 3; k++)
            if (std::fabs(norms[k] - ref_norms[k]) > std::fabs(ref_norms[k]) * level) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "%d: The norms are different: %.20g/%.20g/%.20g vs "
                                  "%.20g/%.20g/%.20g\n",
                                  r, norms[0], norms[1], norms[2], ref_norms[0], ref_norms[1],
                                  ref_norms[2]);
                return end_test(errors + 1);
            }

        const int nR = n0 + draw_count();
        // Keys of the read-back and removal passes: the inserted ones, then random ones.
        auto pass_index = [&](int i) {
            // Sets the shared idx as well as returning the key, so it must run before the accesses
            // of the same step. The random positions may repeat or hit inserted ones.
            if (i < n0) {
                parse_index_key(inserted_keys[i], idx, dims);
                return inserted_keys[i];
            }
            draw_index();
            return index_key(idx, dims);
        };
        for (int i = 0; i < nR; i++) {
            std::string key = pass_index(i);
            double expected = 0;
            if (i < n0) {
                expected = inserted_values[i];
            } else {
                // A random position may coincide with an inserted one, so the map decides between
                // its value and 0.
                auto found = reference_map.find(key);
                if (found != reference_map.end()) expected = found->second;
            }
            double v1 = sparse_get(M, idx, rng), v2 = plain_get(M2.get(), idx),
                   v3 = sparse_get(M3, idx, rng);
            // M and M2 must match exactly. M3 has a relative tolerance, which shrinks to zero when
            // expected is 0, so an absent element must read as exactly 0.
            if (v1 != expected || v2 != expected ||
                std::fabs(v3 - 2 * expected) > std::fabs(2 * expected) * 1.1920928955078125e-07) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "SparseMat M[%s] = %g/%g/%g (while it should be %g)\n",
                                  key.c_str(), v1, v2, v3, expected);
                errors++;
                break;
            }
        }
        for (int i = 0; i < nR; i++) {
            std::string key = pass_index(i);
            // The random part of this pass also erases positions that are absent or already gone,
            // which must be harmless.
            sparse_erase(M, idx, rng);
            gxClearND(M2.get(), idx);
            double v1 = sparse_get(M, idx, rng), v2 = plain_get(M2.get(), idx);
            if (v1 != 0 || v2 != 0) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "SparseMat: after deleting M[%s], it is =%g/%g (while it should "
                                  "be 0)\n",
                                  key.c_str(), v1, v2);
                errors++;
                break;
            }
        }
        if (M.hdr && M.nzcount() != 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The number of non-zero elements after removing all the elements = "
                              "%d (while it should be 0)\n",
                              (int)M.nzcount());
            return end_test(errors + 1);
        }

        // Md was copied before the removals and still holds all values, so M3 is rebuilt from it,
        // this time unscaled.
        M3 = gx::SparseMat(Md);
        double mn, mx;
        int min_idx[GX_MAX_DIM], max_idx[GX_MAX_DIM];
        gx::minMaxLoc(M3, &mn, &mx, min_idx, max_idx);
        std::string min_key = index_key(min_idx, dims), max_key = index_key(max_idx, dims);
        if (mn != ref_min || mx != ref_max || min_key != ref_min_key || max_key != ref_max_key) {
            write_extremes(r, "Sparse", mn, mx, min_key, max_key, ref_min, ref_max, ref_min_key,
                           ref_max_key);
            return end_test(errors + 1);
        }
        gx::minMaxLoc(Md, &mn, &mx, min_idx, max_idx);
        min_key = index_key(min_idx, dims);
        max_key = index_key(max_idx, dims);
        // The dense search also sees the zeros between the inserted values. If the smallest
        // inserted value is 12, the dense minimum is normally 0, so the minimum is compared only
        // when negative and the maximum only when positive.
        if ((ref_min < 0 && (mn != ref_min || min_key != ref_min_key)) ||
            (ref_max > 0 && (mx != ref_max || max_key != ref_max_key))) {
            write_extremes(r, "Dense", mn, mx, min_key, max_key, ref_min, ref_max, ref_min_key,
                           ref_max_key);
            return end_test(errors + 1);
        }
        // Errors from the element passes are returned with *go_on untouched, so the next round
        // still runs.
        return errors;
    }

    void write_extremes(int r, const char* kind, double mn, double mx, const std::string& min_key,
                        const std::string& max_key, double ref_min, double ref_max,
                        const std::string& ref_min_key, const std::string& ref_max_key) {
        // Prints the measured minimum, maximum and their keys first, then the reference ones in
        // the same order; kind tells which of the two searches failed.
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "%d. %s: The value and positions of minimum/maximum elements are "
                          "different from the reference values and positions:\n\t(%g, %g, %s, "
                          "%s) vs (%g, %g, %s, %s)\n",
                          r, kind, mn, mx, min_key.c_str(), max_key.c_str(), ref_min, ref_max,
                          ref_min_key.c_str(), ref_max_key.c_str());
    }
};

} // namespace

BASEPROBE_TEST(arrayOpTest, GX_ArrayOpTest)

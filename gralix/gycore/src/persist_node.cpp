// The node tree of a read file: pool, scalar typing, collections and the plain readers.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "gycore/saturate.h"
#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

// Builds and searches the node tree of a read file and holds the number and text helpers for both
// reading and writing. Scalars enter through setPlainScalar or setString and finished element
// lists through setCollection, which place texts and elements in the storage's Pool. Nodes
// therefore hold raw pointers that are valid only as long as the storage. setCollection also
// decides how a map is searched, and gxGetFileNodeByName follows that choice. The gxRead calls at
// the end turn a node, or a missing one, into a plain value.
constexpr size_t kBlockSize = 1 << 16;
// Maps up to this size are searched linearly.
constexpr int kLinearMapSize = 8;

// A plain range test, independent of the locale and valid for negative char values.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// [-+]?digits within the int range.
bool parseIntToken(std::string_view s, int& value) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // Rejects both an empty token and a lone sign.
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); k++)
        if (!isDigit(s[k])) return false;
    long long v = 0;
    for (size_t k = i; k < s.size(); k++) {
        v = v * 10 + (s[k] - '0');
        // Stopping here keeps v from overflowing on long tokens. The limit is one above INT_MAX so
        // that the digits of -2147483648 get through; the range test below then rejects
        // +2147483648.
        if (v > (long long)INT_MAX + 1) return false;
    }
    if (s[0] == '-') v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    value = (int)v;
    return true;
}

// [-+]?(digits[.digits*] | .digits)([eE][-+]?digits)?, or .inf / .nan forms.
bool parseRealToken(std::string_view s, double& value) {
    size_t i = 0, n = s.size();
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    std::string_view rest = s.substr(i);
    // word must be in lower case, since only the token's characters are converted.
    auto lowerIs = [&](const char* word) {
        size_t len = std::strlen(word);
        if (rest.size() != len) return false;
        for (size_t k = 0; k < len; k++)
            if ((char)std::tolower((unsigned char)rest[k]) != word[k]) return false;
        return true;
    };
    if (lowerIs(".inf")) {
        value = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    // A signed .nan is not accepted; it has no digits, so it fails further down and ends as a
    // string.
    if (lowerIs(".nan") && i == 0) {
        value = std::nan("");
        return true;
    }
    // The whole syntax is checked by hand before from_chars runs, which would also accept words
    // such as "inf" and "nan" that must stay strings here.
    size_t start = i, digits = 0;
    while (i < n && isDigit(s[i])) i++, digits++;
    if (i < n && s[i] == '.') {
        i++;
        while (i < n && isDigit(s[i])) i++, digits++;
    }
    // At least one digit is needed before or after the point, so "." and ".e5" are not numbers.
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '-' || s[i] == '+')) i++;
        size_t exp_start = i;
        while (i < n && isDigit(s[i])) i++;
        if (i == exp_start) return false;
    }
    if (i != n) return false;
    double v = 0;
    // Parsing starts behind the sign because from_chars does not accept a leading plus; the sign
    // is applied at the end.
    auto r = std::from_chars(s.data() + start, s.data() + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow to infinity, underflow to zero.
        bool tiny = false;
        for (size_t k = start; k < n; k++)
            if (s[k] == 'e' || s[k] == 'E') tiny = s[k + 1] == '-';
        v = tiny ? 0. : HUGE_VAL;
    } else if (r.ec != std::errc() || r.ptr != s.data() + n) {
        return false;
    }
    value = neg ? -v : v;
    return true;
}

} // namespace

void* Pool::alloc(size_t bytes, size_t align) {
    // align must be a power of two. With an address ending at 13 and align 8, 13 & 7 is 5 and the
    // pad is 3; on an aligned address the outer mask turns 8 into 0.
    size_t pad = (align - ((uintptr_t)cur_ & (align - 1))) & (align - 1);
    if (!cur_ || pad + bytes > left_) {
        // The extra align bytes leave room for any pad, so the request always fits the new block.
        // The rest of the old block is not used again, but blocks_ keeps it alive for the nodes in
        // it.
        size_t size = std::max(kBlockSize, bytes + align);
        blocks_.emplace_back(new unsigned char[size]);
        cur_ = blocks_.back().get();
        left_ = size;
        // The pad depends on the address, so it is worked out again for the new block.
        pad = (align - ((uintptr_t)cur_ & (align - 1))) & (align - 1);
    }
    void* p = cur_ + pad;
    cur_ += pad + bytes;
    left_ -= pad + bytes;
    return p;
}

// The memory is raw: no constructor runs, and the caller must fill every node before it is read.
GxFileNode* Pool::nodes(size_t n) {
    return (GxFileNode*)alloc(n * sizeof(GxFileNode), alignof(GxFileNode));
}

int* Pool::ints(size_t n) {
    return (int*)alloc(n * sizeof(int), alignof(int));
}

const char* Pool::text(std::string_view s) {
    char* p = (char*)alloc(s.size() + 1, 1);
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

const char* Pool::key(std::string_view s) {
    // The pointer returned for an equal key is the same one, so repeated keys cost no further pool
    // space.
    auto it = keys_.find(s);
    if (it != keys_.end()) return it->second;
    const char* p = text(s);
    // The map key must view the pool's copy, not s, whose characters may be gone after the call.
    keys_.emplace(std::string_view(p, s.size()), p);
    return p;
}

bool Sink::flush() {
    // A memory sink has no file and skips this block, so its text stays in the buffer for text().
    if (file_ && !buf_.empty()) {
        // failed_ is never reset, so one short write makes this and all later calls return false.
        // The buffer is emptied even then.
        if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) failed_ = true;
        buf_.clear();
    }
    return !failed_;
}

void parseError(const GxFileStorage* fs, int line, const std::string& msg) {
    std::string where = fs->memory ? std::string("<memory>") : fs->filename;
    std::string text = gx::format("%s(%d): %s", where.c_str(), line, msg.c_str());
    // Reported under the name of the public opening call. gxError must not return, as this
    // function is declared noreturn.
    gxError(GX_ERR_PARSE_ERROR, "gxOpenFileStorage", text.c_str(), __FILE__, __LINE__);
}

void setString(GxFileStorage* fs, GxFileNode& node, std::string_view str) {
    // Only the named bit survives; any earlier type or flag of the node is dropped.
    node.tag = (node.tag & GX_NODE_NAMED) | GX_NODE_STRING;
    node.data.str.len = (int)str.size();
    node.data.str.ptr = fs->pool.text(str);
}

void setPlainScalar(GxFileStorage* fs, GxFileNode& node, std::string_view token) {
    int named = node.tag & GX_NODE_NAMED;
    // The order of the tests sets the type: "7" is an int, "7." a real, "3000000000" a real
    // because it exceeds the int range, and "1.2.3" a string.
    if (parseIntToken(token, node.data.i)) {
        node.tag = named | GX_NODE_INT;
    } else if (parseRealToken(token, node.data.f)) {
        node.tag = named | GX_NODE_REAL;
    } else {
        setString(fs, node, token);
    }
}

void setCollection(GxFileStorage* fs, GxFileNode& node, int tag, std::vector<GxFileNode>& items) {
    // Tested before the size is narrowed to int.
    if (items.size() > (size_t)INT_MAX) parseError(fs, node.line, "too many elements");
    int n = (int)items.size();
    GxFileNode* elems = n ? fs->pool.nodes(n) : nullptr;
    if (n) std::memcpy((void*)elems, items.data(), n * sizeof(GxFileNode));
    const int* sorted = nullptr;
    if (GX_NODE_TYPE(tag) == GX_NODE_MAP) {
        auto less = [&](int a, int b) { return std::strcmp(elems[a].name, elems[b].name) < 0; };
        int dup = -1;
        if (n <= kLinearMapSize) {
            // Small maps compare each pair of keys and leave sorted null, which tells
            // gxGetFileNodeByName to search linearly.
            for (int i = 1; i < n && dup < 0; i++)
                for (int j = 0; j < i; j++)
                    if (std::strcmp(elems[i].name, elems[j].name) == 0) dup = i;
        } else {
            // Only an index array is sorted; the elements keep their file order for access by
            // position.
            int* idx = fs->pool.ints(n);
            for (int i = 0; i < n; i++) idx[i] = i;
            // The stable sort keeps equal keys in file order, so of two equal keys at positions 2
            // and 7 the error names the line of the one at 7.
            std::stable_sort(idx, idx + n, less);
            // In sorted order equal keys are neighbours, and a neighbour that is not less must be
            // equal.
            for (int i = 1; i < n && dup < 0; i++)
                if (!less(idx[i - 1], idx[i])) dup = idx[i];
            sorted = idx;
        }
        if (dup >= 0)
            parseError(fs, elems[dup].line, gx::format("duplicate key \"%s\"", elems[dup].name));
    }
    // The name and registered type marks set earlier are kept; everything else comes from tag.
    node.tag = (node.tag & (GX_NODE_NAMED | GX_NODE_USER)) | tag | (n ? 0 : GX_NODE_EMPTY);
    node.data.seq.count = n;
    node.data.seq.items = elems;
    node.data.seq.sorted = sorted;
    // The vector is left empty, so the caller can fill it again.
    items.clear();
}

void setTypeName(GxFileStorage* fs, GxFileNode& node, std::string_view type_name) {
    // The tag must already mark a collection when this is called.
    if (!GX_NODE_IS_COLLECTION(node.tag))
        parseError(fs, node.line, "a type name is given to a node that is not a collection");
    // A string_view need not end in a zero, so a temporary string supplies one for the lookup.
    GxTypeInfo* info = gxFindType(std::string(type_name).c_str());
    if (info) {
        node.info = info;
        node.tag |= GX_NODE_USER;
    }
}

std::string escapeText(const char* str, std::initializer_list<std::pair<char, const char*>> named,
                       const char* control_fmt) {
    std::string r;
    for (; *str; str++) {
        // As a signed char, a byte of 0x80 or more would be negative and pass for a control
        // character; unsigned, UTF-8 bytes go through unchanged.
        unsigned char c = (unsigned char)*str;
        const char* text = nullptr;
        // The named list is consulted before the control test, so a listed line break gets its own
        // text rather than the numeric form.
        for (const auto& e : named)
            if (e.first == (char)c) text = e.second;
        if (text)
            r += text;
        else if (c < 0x20 || c == 0x7F)
            r += gx::format(control_fmt, c);
        else
            r += (char)c;
    }
    return r;
}

bool needsQuotes(const char* str) {
    char c = str[0];
    // Covers the empty string and whatever could read back as a number, such as "12", "-5" or
    // ".inf", since none starts with a letter or '_'.
    if (!(std::isalpha((unsigned char)c) || c == '_')) return true;
    for (const char* p = str; *p; p++) {
        c = *p;
        if (!(std::isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.' || c == '/'))
            return true;
    }
    return false;
}

std::string formatInt(int value) {
    // The longest int, -2147483648, takes 11 characters. to_chars writes no ending zero, so the
    // length comes from r.ptr.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof(buf), value);
    return std::string(buf, r.ptr);
}

int formatReal(char* buf, double value, int digits) {
    // These are the spellings parseRealToken accepts; a NaN is written without a sign because a
    // signed one would read back as a string.
    const char* special = std::isnan(value)   ? ".nan"
                          : std::isinf(value) ? (value < 0 ? "-.inf" : ".inf")
                                              : nullptr;
    if (special) {
        std::strcpy(buf, special);
        return (int)std::strlen(special);
    }
    // With 17 digits, a long text such as -1.7976931348623157e+308 has 24 characters, which leaves
    // room for the point and the ending zero.
    char* end = std::to_chars(buf, buf + 31, value, std::chars_format::general, digits).ptr;
    // A point is added when nothing else marks a real: 3.0 becomes "3." and not "3", which would
    // read back as an int.
    if (!std::memchr(buf, '.', end - buf) && !std::memchr(buf, 'e', end - buf)) *end++ = '.';
    *end = '\0';
    return (int)(end - buf);
}

std::string formatReal(double value, int digits) {
    char buf[32];
    int n = formatReal(buf, value, digits);
    return std::string(buf, n);
}

bool appendUtf8(std::string& out, unsigned long code) {
    // Surrogates and codes above 0x10FFFF are not valid characters, and a zero would cut a
    // zero-terminated text short. Nothing is appended on failure.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        out += (char)(0xC0 | (code >> 6));
        out += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // For 0x20AC the three bytes are E2, 82 and AC: the top 4 bits, then twice 6 bits.
        out += (char)(0xE0 | (code >> 12));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    } else {
        out += (char)(0xF0 | (code >> 18));
        out += (char)(0x80 | ((code >> 12) & 0x3F));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    }
    return true;
}

const GxFileNode* elementAt(const GxFileNode* node, int i) {
    if (!node || i < 0) return nullptr;
    if (GX_NODE_IS_COLLECTION(node->tag))
        return i < node->data.seq.count ? node->data.seq.items + i : nullptr;
    // A scalar acts as a sequence of one, so callers can read a single value and a list the same
    // way.
    return (GX_NODE_TYPE(node->tag) != GX_NODE_NONE && i == 0) ? node : nullptr;
}

} // namespace persist
} // namespace gx

using namespace gx::persist;

GxFileNode* gxGetRootFileNode(const GxFileStorage* fs, int stream_index) {
    // Writers have no tree to read, and the FileStorage constructor relies on the null to
    // recognise them.
    if (!fs || fs->writer || stream_index != 0) return nullptr;
    return const_cast<GxFileNode*>(&fs->root);
}

GxFileNode* gxGetFileNodeByName(const GxFileStorage* fs, const GxFileNode* map, const char* name) {
    // A null map stands for the root, so a caller holding a failed lookup must test it before
    // searching below it.
    if (!map) map = gxGetRootFileNode(fs, 0);
    if (!map || !name || !GX_NODE_IS_MAP(map->tag)) return nullptr;
    int n = map->data.seq.count;
    GxFileNode* items = map->data.seq.items;
    if (!map->data.seq.sorted) {
        for (int i = 0; i < n; i++)
            if (std::strcmp(items[i].name, name) == 0) return items + i;
        return nullptr;
    }
    const int* idx = map->data.seq.sorted;
    // The comparison must stay the same strcmp order that setCollection sorted by, or the binary
    // search misses keys.
    const int* it = std::lower_bound(idx, idx + n, name, [&](int a, const char* key) {
        return std::strcmp(items[a].name, key) < 0;
    });
    // lower_bound stops at the first key that is not less, so a search for "c" among "b" and "d"
    // lands on "d" and needs this equality test.
    return (it != idx + n && std::strcmp(items[*it].name, name) == 0) ? items + *it : nullptr;
}

GxFileNode* gxGetFileNode(const GxFileNode* node, int index) {
    return const_cast<GxFileNode*>(elementAt(node, index));
}

int gxGetFileNodeCount(const GxFileNode* node) {
    // Agrees with elementAt: an untyped node has no elements and a scalar has one.
    if (!node || GX_NODE_TYPE(node->tag) == GX_NODE_NONE) return 0;
    return GX_NODE_IS_COLLECTION(node->tag) ? node->data.seq.count : 1;
}

const char* gxGetFileNodeName(const GxFileNode* node) {
    return node && node->name ? node->name : "";
}

int gxReadInt(const GxFileNode* node, int default_value) {
    // The default is only for a missing node; a string or a collection gives INT_MAX instead.
    if (!node) return default_value;
    if (GX_NODE_IS_INT(node->tag)) return node->data.i;
    if (GX_NODE_IS_REAL(node->tag)) return gxRound(node->data.f);
    return INT_MAX;
}

double gxReadReal(const GxFileNode* node, double default_value) {
    if (!node) return default_value;
    if (GX_NODE_IS_INT(node->tag)) return node->data.i;
    if (GX_NODE_IS_REAL(node->tag)) return node->data.f;
    // Marks a node that exists but is not a number, as INT_MAX does in gxReadInt.
    return 1e300;
}

const char* gxReadString(const GxFileNode* node, const char* default_value) {
    if (!node) return default_value;
    // A node of another kind gives null, not the default, so callers must test the result. The
    // text belongs to the storage's pool.
    return GX_NODE_IS_STRING(node->tag) ? node->data.str.ptr : nullptr;
}

int gxReadIntByName(const GxFileStorage* fs, const GxFileNode* map, const char* name,
                    int default_value) {
    // An unknown name gives a null node, which is what turns into default_value.
    return gxReadInt(gxGetFileNodeByName(fs, map, name), default_value);
}

double gxReadRealByName(const GxFileStorage* fs, const GxFileNode* map, const char* name,
                        double default_value) {
    return gxReadReal(gxGetFileNodeByName(fs, map, name), default_value);
}

const char* gxReadStringByName(const GxFileStorage* fs, const GxFileNode* map, const char* name,
                               const char* default_value) {
    return gxReadString(gxGetFileNodeByName(fs, map, name), default_value);
}

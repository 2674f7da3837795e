// Internals of the file storage: the storage record, the node pool, the emitters of the two
// dialects and the helpers that the parsers share.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gycore/persistence.h"

namespace gx {
namespace persist {

// Deepest nesting of collections a reader accepts.
constexpr int kMaxDepth = 256;
// Output lines of scalars are wrapped after this many columns.
constexpr int kLineWidth = 100;

// Bump allocator: nodes, index arrays and texts of one read file, freed together.
class Pool {
  public:
    GxFileNode* nodes(size_t n);
    int* ints(size_t n);
    // A zero-terminated copy of s.
    const char* text(std::string_view s);
    // One shared copy per distinct key.
    const char* key(std::string_view s);

  private:
    void* alloc(size_t bytes, size_t align);
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    unsigned char* cur_ = nullptr;
    size_t left_ = 0;
    std::unordered_map<std::string_view, const char*> keys_;
};

// Where an emitter's text goes: a file, flushed in pieces, or memory. Keeps the column of
// the current line (put() takes text without line breaks).
class Sink {
  public:
    Sink(FILE* file) : file_(file) {}
    void put(std::string_view s) {
        buf_.append(s.data(), s.size());
        col_ += s.size();
        if (file_ && buf_.size() > (1 << 16)) flush();
    }
    void newline(size_t indent) {
        buf_.push_back('\n');
        buf_.append(indent, ' ');
        col_ = indent;
    }
    size_t column() const { return col_; }
    // Writes the buffer to the file; false after any write error.
    bool flush();
    const std::string& text() const { return buf_; }

  private:
    FILE* file_;
    std::string buf_;
    size_t col_ = 0;
    bool failed_ = false;
};

// One dialect's writer. The storage has checked names and nesting before any call.
class Emitter {
  public:
    virtual ~Emitter() = default;
    virtual void begin() = 0;
    virtual void startStruct(const char* key, bool seq, bool flow, const char* type_name) = 0;
    virtual void endStruct() = 0;
    // token: a number, or a string already quoted by quote().
    virtual void scalar(const char* key, std::string_view token) = 0;
    virtual void comment(const char* text, bool eol) = 0;
    virtual void end() = 0;
    // A string as a token of this dialect, quoted and escaped where needed.
    virtual std::string quote(const char* str, bool force) const = 0;
};

std::unique_ptr<Emitter> makeXmlEmitter(Sink& sink);
std::unique_ptr<Emitter> makeYamlEmitter(Sink& sink);

// Fills fs->root from a whole text; raises GX_ERR_PARSE_ERROR with the line on bad input.
void parseXml(GxFileStorage* fs, std::string_view text);
void parseYaml(GxFileStorage* fs, std::string_view text);

// Values (scalars) of one record of the raw data layout dt.
int rawFieldCount(const char* dt);
// Reads count values of node from value index first into dst (record 0 at dst).
void readRawValues(const GxFileStorage* fs, const GxFileNode* node, int first, int count, void* dst,
                   const char* dt);

// Writes one scalar token under name after the storage's checks.
void writeScalarToken(GxFileStorage* fs, const char* name, std::string_view token);
// True for a writer whose innermost open structure is a sequence.
bool insideSequence(const GxFileStorage* fs);
// The file's base name without extension, as a valid element name.
std::string defaultObjectName(const std::string& path);

// ---- shared by the parsers and the emitters -------------------------------------------------

// GX_ERR_PARSE_ERROR "file(line): msg".
[[noreturn]] void parseError(const GxFileStorage* fs, int line, const std::string& msg);

// A scalar node from an unquoted token: int, real or string.
void setPlainScalar(GxFileStorage* fs, GxFileNode& node, std::string_view token);
void setString(GxFileStorage* fs, GxFileNode& node, std::string_view str);
// Moves items into the pool as the elements of node (GX_NODE_SEQ or GX_NODE_MAP, with
// flags); a map gets its key index and raises on a repeated key.
void setCollection(GxFileStorage* fs, GxFileNode& node, int tag, std::vector<GxFileNode>& items);
// Marks a collection as an object of the registered type (unknown names stay plain maps).
void setTypeName(GxFileStorage* fs, GxFileNode& node, std::string_view type_name);

// str with the characters of named replaced by their texts and other control characters
// (below 0x20, 0x7F) written with control_fmt (a printf format of one int).
std::string escapeText(const char* str, std::initializer_list<std::pair<char, const char*>> named,
                       const char* control_fmt);
// True when the string must be quoted to read back as the same string.
bool needsQuotes(const char* str);
// The shortest text of an int.
std::string formatInt(int value);
// digits significant digits; always reads back as a real. The buffer form writes at most
// 32 bytes and returns the length.
std::string formatReal(double value, int digits);
int formatReal(char* buf, double value, int digits);
// Appends the UTF-8 bytes of a code point; false for invalid ones (and 0).
bool appendUtf8(std::string& out, unsigned long code);

// Element i of a collection, or a scalar as its own only element.
const GxFileNode* elementAt(const GxFileNode* node, int i);

// The memory storage that read sequences and graphs go to: the one given at opening, else
// the storage's own (released with it).
GxMemStorage* objectStorage(GxFileStorage* fs);

} // namespace persist
} // namespace gx

struct GxFileStorage {
    ~GxFileStorage();

    bool writer = false;
    bool memory = false;
    std::string filename;
    GxMemStorage* memstorage = nullptr;
    // Holds the sequences and graphs read when no memory storage was given.
    GxMemStorage* own_memstorage = nullptr;

    // reading
    gx::persist::Pool pool;
    GxFileNode root{};

    // writing
    FILE* file = nullptr;
    std::unique_ptr<gx::persist::Sink> sink;
    std::unique_ptr<gx::persist::Emitter> emitter;
    struct Level {
        bool seq;
        std::unordered_set<std::string> keys; // names used in a map
    };
    std::vector<Level> levels;
};

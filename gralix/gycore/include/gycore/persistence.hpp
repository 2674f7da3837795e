// Persistence of gycore, class interface: gx::FileStorage, gx::FileNode, gx::FileNodeIterator
// and the write / read functions of values, matrices and vectors. The classes wrap the plain
// records of gycore/persistence.h.
//
// Writing with operator<<: inside a map (the top level is one) a text is a key, and the
// value that follows goes under it; "{" and "[" open a block map or sequence, "{:" and "[:"
// a flow map or sequence (any text after the bracket names a registered type), "}" and "]"
// close them; inside a sequence every value is an element.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "gycore/matnd.hpp"
#include "gycore/persistence.h"
#include "gycore/sparse.hpp"

namespace gx {

class FileNode;
class FileNodeIterator;

class FileStorage {
  public:
    enum {
        READ = GX_STORAGE_READ,
        WRITE = GX_STORAGE_WRITE,
        MEMORY = GX_STORAGE_MEMORY,
        FORMAT_AUTO = GX_STORAGE_FORMAT_AUTO,
        FORMAT_XML = GX_STORAGE_FORMAT_XML,
        FORMAT_YAML = GX_STORAGE_FORMAT_YAML
    };
    // Writer states.
    enum { UNDEFINED = 0, VALUE_EXPECTED = 1, NAME_EXPECTED = 2, INSIDE_MAP = 4 };

    FileStorage();
    // Opens at once; see open().
    FileStorage(const std::string& filename, int flags);
    // Takes over an open plain storage.
    explicit FileStorage(GxFileStorage* fs);
    // Releases the storage; a failure to write the file is lost here, so writers call
    // release() themselves to see it.
    ~FileStorage();
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;
    // Takes over the storage of fs, which is left closed.
    FileStorage(FileStorage&& fs) noexcept;
    FileStorage& operator=(FileStorage&& fs) noexcept;

    // Opens a file for READ or WRITE (| MEMORY, | FORMAT_*); false when it cannot be
    // opened. A damaged file raises GX_ERR_PARSE_ERROR.
    bool open(const std::string& filename, int flags);
    bool isOpened() const { return fs != nullptr; }
    // Finishes a writer and writes its file (raises when that fails).
    void release();
    // Finishes a MEMORY writer and returns its text.
    std::string releaseAndGetString();

    // The first top-level node, the map of all top-level nodes, a top-level node by name.
    FileNode getFirstTopLevelNode() const;
    FileNode root(int streamidx = 0) const;
    FileNode operator[](const std::string& nodename) const;
    FileNode operator[](const char* nodename) const;

    GxFileStorage* operator*() { return fs; }
    const GxFileStorage* operator*() const { return fs; }

    // len bytes of records of the layout fmt into the open sequence.
    void writeRaw(const std::string& fmt, const uchar* vec, size_t len);
    // An object of a registered type.
    void writeObj(const std::string& name, const void* obj);

    // The base name of the path without its extension, each character other than a letter,
    // digit or "_" replaced by "_", with "_" before a leading digit ("stage0.xml": "stage0").
    static std::string getDefaultObjectName(const std::string& filename);

    GxFileStorage* fs;
    std::string elname;        // the key waiting for its value
    std::vector<char> structs; // open structures: '{' or '['
    int state;
};

class FileNode {
  public:
    enum {
        NONE = GX_NODE_NONE,
        INT = GX_NODE_INT,
        REAL = GX_NODE_REAL,
        FLOAT = REAL,
        STR = GX_NODE_STRING,
        STRING = STR,
        SEQ = GX_NODE_SEQ,
        MAP = GX_NODE_MAP,
        TYPE_MASK = GX_NODE_TYPE_MASK,
        FLOW = GX_NODE_FLOW,
        USER = GX_NODE_USER,
        EMPTY = GX_NODE_EMPTY,
        NAMED = GX_NODE_NAMED
    };

    FileNode() : fs(nullptr), node(nullptr) {}
    FileNode(const GxFileStorage* fs_, const GxFileNode* node_) : fs(fs_), node(node_) {}

    // Element of a map by name; empty when missing or when this is not a map.
    FileNode operator[](const std::string& nodename) const;
    FileNode operator[](const char* nodename) const;
    // Element i of a sequence or map (a scalar is its own element 0); empty when out of range.
    FileNode operator[](int i) const;

    int type() const { return node ? GX_NODE_TYPE(node->tag) : NONE; }
    // No node at all (a missing name).
    bool empty() const { return node == nullptr; }
    bool isNone() const { return type() == NONE; }
    bool isInt() const { return type() == INT; }
    bool isReal() const { return type() == REAL; }
    bool isString() const { return type() == STR; }
    bool isSeq() const { return type() == SEQ; }
    bool isMap() const { return type() == MAP; }
    bool isNamed() const { return node && GX_NODE_HAS_NAME(node->tag); }
    bool isFlow() const { return node && GX_NODE_IS_FLOW(node->tag); }
    bool isUser() const { return node && GX_NODE_IS_USER(node->tag); }
    std::string name() const { return gxGetFileNodeName(node); }
    // Elements of a collection; 1 for a scalar; 0 for none.
    size_t size() const { return (size_t)gxGetFileNodeCount(node); }

    // The plain readers' rules: a missing node gives 0 (""), other kinds 2147483647 (int),
    // 1e300 (real) or "" (string).
    operator int() const { return gxReadInt(node, 0); }
    operator float() const { return (float)gxReadReal(node, 0.); }
    operator double() const { return gxReadReal(node, 0.); }
    operator std::string() const;

    FileNodeIterator begin() const;
    FileNodeIterator end() const;

    // Reads records of the layout fmt into vec, at most len bytes of whole records.
    void readRaw(const std::string& fmt, uchar* vec, size_t len) const;
    // The object of a registered type that the node holds.
    void* readObj() const;

    GxFileNode* operator*() { return const_cast<GxFileNode*>(node); }
    const GxFileNode* operator*() const { return node; }

    const GxFileStorage* fs;
    const GxFileNode* node;
};

// Walks the elements of a sequence or map (a scalar: itself once) in file order. Positions
// stay within [0, size].
class FileNodeIterator {
  public:
    FileNodeIterator() : fs(nullptr), container(nullptr), index(0), count(0) {}
    FileNodeIterator(const GxFileStorage* fs, const GxFileNode* node, size_t ofs = 0);

    FileNode operator*() const {
        return FileNode(fs, gxGetFileNode(container, index < count ? index : -1));
    }
    FileNodeIterator& operator++() { return *this += 1; }
    FileNodeIterator operator++(int) {
        FileNodeIterator it = *this;
        *this += 1;
        return it;
    }
    FileNodeIterator& operator--() { return *this += -1; }
    FileNodeIterator operator--(int) {
        FileNodeIterator it = *this;
        *this += -1;
        return it;
    }
    FileNodeIterator& operator+=(int ofs);
    FileNodeIterator& operator-=(int ofs) { return *this += -ofs; }

    // Reads up to maxCount records of the layout fmt from here on and moves past them.
    FileNodeIterator& readRaw(const std::string& fmt, uchar* vec, size_t maxCount = INT_MAX);

    const GxFileStorage* fs;
    const GxFileNode* container;
    int index;
    int count;
};

inline bool operator==(const FileNodeIterator& a, const FileNodeIterator& b) {
    return a.container == b.container && a.index == b.index;
}
inline bool operator!=(const FileNodeIterator& a, const FileNodeIterator& b) {
    return !(a == b);
}
inline ptrdiff_t operator-(const FileNodeIterator& a, const FileNodeIterator& b) {
    return a.index - b.index;
}

// ---- writing ---------------------------------------------------------------------------------

// name is empty inside a sequence.
void write(FileStorage& fs, const std::string& name, int value);
// Floats with 9 significant digits, doubles with 17.
void write(FileStorage& fs, const std::string& name, float value);
void write(FileStorage& fs, const std::string& name, double value);
void write(FileStorage& fs, const std::string& name, const std::string& value);
void write(FileStorage& fs, const std::string& name, const Mat& value);
void write(FileStorage& fs, const std::string& name, const MatND& value);
// Every stored element, zero ones included; a matrix without a header raises.
void write(FileStorage& fs, const std::string& name, const SparseMat& value);
// A flow sequence of the elements.
template <typename T>
void write(FileStorage& fs, const std::string& name, const std::vector<T>& vec) {
    gxStartWriteStruct(*fs, name.empty() ? nullptr : name.c_str(), GX_NODE_SEQ | GX_NODE_FLOW);
    for (const T& v : vec) write(fs, std::string(), v);
    gxEndWriteStruct(*fs);
}

// A key, a structure bracket or a string value, as the writer's state asks.
FileStorage& operator<<(FileStorage& fs, const std::string& str);
inline FileStorage& operator<<(FileStorage& fs, const char* str) {
    return fs << std::string(str);
}
// Writes one value: under the pending key inside a map, as an element inside a sequence.
void checkValueState(FileStorage& fs);
void valueWritten(FileStorage& fs);
template <typename T> FileStorage& operator<<(FileStorage& fs, const T& value) {
    checkValueState(fs);
    write(fs, fs.elname, value);
    valueWritten(fs);
    return fs;
}

// ---- reading ---------------------------------------------------------------------------------

void read(const FileNode& node, int& value, int default_value);
void read(const FileNode& node, float& value, float default_value);
void read(const FileNode& node, double& value, double default_value);
void read(const FileNode& node, std::string& value, const std::string& default_value);
// An empty node gives default_value; a node that is not a matrix raises GX_ERR_PARSE_ERROR.
void read(const FileNode& node, Mat& mat, const Mat& default_mat = Mat());
void read(const FileNode& node, MatND& mat, const MatND& default_mat = MatND());
void read(const FileNode& node, SparseMat& mat, const SparseMat& default_mat = SparseMat());
// Every element of the node, each read with the rules above.
template <typename T> void read(const FileNode& node, std::vector<T>& vec) {
    vec.clear();
    for (FileNodeIterator it = node.begin(); it != node.end(); ++it) {
        T v;
        read(*it, v, T());
        vec.push_back(v);
    }
}
template <typename T>
void read(const FileNode& node, std::vector<T>& vec, const std::vector<T>& default_vec) {
    if (node.empty())
        vec = default_vec;
    else
        read(node, vec);
}

template <typename T> void operator>>(const FileNode& node, T& value) {
    read(node, value, T());
}
template <typename T> void operator>>(const FileNode& node, std::vector<T>& vec) {
    read(node, vec);
}
template <typename T> FileNodeIterator& operator>>(FileNodeIterator& it, T& value) {
    read(*it, value, T());
    return ++it;
}

} // namespace gx
